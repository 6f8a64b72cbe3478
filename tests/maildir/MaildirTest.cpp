/*
 * Exercises the maildir store on a real directory tree: folders are made with Ensure, messages put
 * in with Deliver and shifted with Move or MoveInto, then the files are read back from disk.
 * Failures are expected as mailclient::Error, and each such test also checks that nothing was
 * changed or left behind. The later tests prepare hostile or restrictive surroundings first, such
 * as links, loose permissions and a read-only folder, and then call the store, so the order of
 * set-up and call matters.
 */
#include "platform/maildir/Maildir.h"
#include "platform/mailclient/MailClient.h"

#include "common/StoreFixture.h"

#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using Store = StoreFixture;

// Keeps the permission bits with setuid, setgid and sticky, so a stray special bit also breaks a
// comparison with 0700. If stat fails, the zeroed info gives 0 and the caller's comparison fails
// as well.
mode_t Mode(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST_F(Store, FoldersAreMadeForTheOwnerOnlyWithTheirMarker)
{
    maildir::Ensure(maildir_, ".Cestino");
    for (const std::string folder : {"", ".Cestino"})
        for (const char* sub : {"cur", "new", "tmp"})
            EXPECT_EQ(Mode(FolderPath(folder) + "/" + sub), 0700u) << folder << "/" << sub;
    EXPECT_TRUE(fs::exists(FolderPath(".Cestino") + "/maildirfolder"));
    // Only subfolders carry the marker; the root must stay without one.
    EXPECT_FALSE(fs::exists(maildir_ + "/maildirfolder"));
}

TEST_F(Store, AMoveNeverReplacesAMessage)
{
    maildir::Ensure(maildir_, ".Sent");
    maildir::Deliver(maildir_, "new", "a", "primo");
    maildir::Deliver(FolderPath(".Sent"), "cur", "a:2,S", "già lì");
    try {
        maildir::Move(maildir_ + "/new/a", FolderPath(".Sent") + "/cur/a:2,S");
        ADD_FAILURE() << "the move replaced a message";
    } catch (const mailclient::Error& error) {
        // errc is a portable condition, so this holds for whatever system code maps to "file
        // exists".
        EXPECT_EQ(error.code(), std::errc::file_exists);
    }
    // Both ends are read: a refused move must leave the target as it was and the source still in
    // place.
    EXPECT_EQ(ReadBytes(FolderPath(".Sent") + "/cur/a:2,S"), "già lì");
    EXPECT_EQ(ReadBytes(maildir_ + "/new/a"), "primo");
}

// A move into a folder keeps the flags for cur/, drops them for new/, and
// takes a suffixed name where one of the same name already is.
TEST_F(Store, MoveIntoKeepsBothMessagesOfTheSameName)
{
    maildir::Ensure(maildir_, ".Cestino");
    maildir::Deliver(maildir_, "cur", "m:2,DS", "uno");
    maildir::Deliver(FolderPath(".Cestino"), "cur", "m:2,DS", "due");
    const std::string moved = maildir::MoveInto(maildir_ + "/cur/m:2,DS", FolderPath(".Cestino"), false);
    // The suffix goes before the colon, so m:2,DS becomes m_1:2,DS and the flags can still be read
    // from the name.
    EXPECT_EQ(moved, FolderPath(".Cestino") + "/cur/m_1:2,DS");
    EXPECT_EQ(ReadBytes(moved), "uno");
    EXPECT_EQ(ReadBytes(FolderPath(".Cestino") + "/cur/m:2,DS"), "due");

    const std::string back = maildir::MoveInto(moved, maildir_, true);
    // With true the message lands in new/ and loses ":2,DS", but the m_1 it was given earlier
    // stays part of its name.
    EXPECT_EQ(back, maildir_ + "/new/m_1");
    EXPECT_EQ(Files("", "cur"), std::vector<std::string>{});
}

TEST_F(Store, AFailedWriteLeavesNoFileAndSaysWhy)
{
    // no tmp/: the store was never made
    try {
        maildir::Deliver(maildir_, "new", "x", "testo");
        ADD_FAILURE() << "delivered into a missing folder";
    } catch (const mailclient::Error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_NE(std::string(error.what()).find(maildir_), std::string::npos) << error.what();
    }
    // Deliver must not create the store on its own; that is left to Ensure.
    EXPECT_FALSE(fs::exists(maildir_));
}

// What another account could plant in a store it may write into: links where the store's files go.
TEST_F(Store, TheStoreNeverFollowsALinkOfItsOwnFiles)
{
    const std::string outside = temp_ + "/fuori";
    fs::create_directories(outside + "/Documenti/tmp");
    // The two old files sit where a clean-up that followed the links would look:
    // .Sent/tmp/vecchio.odt leads to the first, .Cestino/tmp/vecchio.odt to the second.
    WriteBytes(outside + "/Documenti/vecchio.odt", "lavoro");
    WriteBytes(outside + "/Documenti/tmp/vecchio.odt", "lavoro");
    maildir::Ensure(maildir_, ".Sent");
    // three days old, as a stale temporary file would be
    const struct timespec old[2] = {{::time(nullptr) - 3 * 24 * 3600, 0}, {::time(nullptr) - 3 * 24 * 3600, 0}};
    for (const std::string& file : {outside + "/Documenti/vecchio.odt", outside + "/Documenti/tmp/vecchio.odt"})
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    // tmp of a folder is a link; a folder is a link; the marker of a new folder is a link to nowhere yet
    fs::remove_all(FolderPath(".Sent") + "/tmp");
    fs::create_directory_symlink(outside + "/Documenti", FolderPath(".Sent") + "/tmp");
    fs::create_directory_symlink(outside + "/Documenti", maildir_ + "/.Cestino");
    fs::create_directories(FolderPath(".Drafts"));
    // Creating the marker through this dangling link would make the file "creato" outside the
    // store.
    fs::create_symlink(outside + "/creato", FolderPath(".Drafts") + "/maildirfolder");
    // a real stale file in a real tmp goes
    WriteBytes(maildir_ + "/tmp/morto", "x");
    ASSERT_EQ(::utimensat(AT_FDCWD, (maildir_ + "/tmp/morto").c_str(), old, 0), 0);

    maildir::RemoveStaleTemporaries(maildir_);
    maildir::Ensure(maildir_, ".Drafts");

    // These files are as old as tmp/morto, which does go, so only the links can explain why they
    // are still here.
    EXPECT_TRUE(fs::exists(outside + "/Documenti/vecchio.odt"));
    EXPECT_TRUE(fs::exists(outside + "/Documenti/tmp/vecchio.odt"));
    EXPECT_FALSE(fs::exists(outside + "/creato"));
    EXPECT_FALSE(fs::exists(maildir_ + "/tmp/morto"));
}

TEST_F(Store, ARootOtherAccountsMayWriteIsRefused)
{
    maildir::Ensure(maildir_, "");
    for (const fs::perms extra : {fs::perms::group_write, fs::perms::others_write}) {
        // Replaces the whole mode: 0720 on the first round, 0702 on the second.
        fs::permissions(maildir_, fs::perms::owner_all | extra);
        try {
            maildir::Ensure(maildir_, ".Outbox");
            ADD_FAILURE() << "a store others may write into was used";
        } catch (const mailclient::Error& error) {
            EXPECT_NE(std::string(error.what()).find("può essere scritta da altri utenti"), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find("chmod go-w"), std::string::npos) << error.what();
        }
        // The refusal must come before anything is made inside the root.
        EXPECT_FALSE(fs::exists(FolderPath(".Outbox")));
    }
    // Same call, mode back to 0700: the permissions alone decided the refusal.
    fs::permissions(maildir_, fs::perms::owner_all);
    EXPECT_NO_THROW(maildir::Ensure(maildir_, ".Outbox"));
}

TEST_F(Store, AReadOnlyFolderWithItsMarkerIsUsable)
{
    maildir::Ensure(maildir_, ".Sent");
    fs::permissions(FolderPath(".Sent") + "/maildirfolder", fs::perms::owner_read);
    // Folder 0500 and marker 0400: Ensure can look but not write, so it must accept what already
    // exists without rewriting it.
    fs::permissions(FolderPath(".Sent"), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_NO_THROW(maildir::Ensure(maildir_, ".Sent"));
    // Entries can be removed from a directory only with write permission on it, so it is given
    // back before the store is cleared.
    fs::permissions(FolderPath(".Sent"), fs::perms::owner_all);
}

} // namespace

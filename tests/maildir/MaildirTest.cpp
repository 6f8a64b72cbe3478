#include "platform/maildir/Maildir.h"
#include "platform/mailclient/MailClient.h"

#include "common/StoreFixture.h"

#include <sys/stat.h>

namespace {

using Store = StoreFixture;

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
        EXPECT_EQ(error.code(), std::errc::file_exists);
    }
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
    EXPECT_EQ(moved, FolderPath(".Cestino") + "/cur/m_1:2,DS");
    EXPECT_EQ(ReadBytes(moved), "uno");
    EXPECT_EQ(ReadBytes(FolderPath(".Cestino") + "/cur/m:2,DS"), "due");

    const std::string back = maildir::MoveInto(moved, maildir_, true);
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
    EXPECT_FALSE(fs::exists(maildir_));
}

} // namespace

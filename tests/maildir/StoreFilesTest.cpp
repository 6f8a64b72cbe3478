/*
 * Checks that a maildir store does not follow symbolic links when it lists, reads, delivers,
 * renames, replaces, journals or locks, and that it tells the user what it passed over. The
 * fixture keeps a file outside the store, and Link plants links to it where the store will look;
 * the tests then check both the refusal and that the target was left alone. Refusals take several
 * forms: a line in the skipped list, false with words in why, an exception, or an errno value from
 * Rename. The last test applies the same care to entries that are neither links nor regular files.
 */
#include "platform/maildir/StoreFiles.h"

#include "platform/mailclient/MailClient.h"
#include "platform/maildir/Journal.h"
#include "platform/maildir/Maildir.h"

#include "common/StoreFixture.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using testing::HasSubstr;

// A store with a file of another account's choosing outside it, and links to
// it put where the store reads.
class StoreLinks : public StoreFixture {
protected:
    // The base set-up goes first, because the folders are made under its maildir_. The file
    // outside the store comes last and its path becomes the target of the links.
    void SetUp() override
    {
        StoreFixture::SetUp();
        for (const char* folder : {maildir::Outbox, maildir::Drafts})
            maildir::Ensure(maildir_, folder);
        secret_ = UserFile("segreto.eml", "To: altro@esterno.example\n\nsegreto\n");
    }

    void Link(const std::string& at) const { fs::create_symlink(secret_, at); }

    std::string secret_;
};

// The common end of the refusals; where a test compares the whole text, it puts the quoted path
// and a space before it.
constexpr const char* Words = "è un collegamento simbolico: non viene seguito.";

TEST_F(StoreLinks, ALinkAmongTheMessagesIsSkippedWithAWordNeverRead)
{
    struct Case {
        const char* folder;
        const char* sub;
    };
    for (const Case& place : {Case{maildir::Outbox, "new"}, Case{maildir::Drafts, "cur"}}) {
        SCOPED_TRACE(std::string(place.folder) + "/" + place.sub);
        const std::string folder = FolderPath(place.folder);
        // A real message beside the link shows that skipping one entry does not end the listing.
        maildir::Deliver(folder, place.sub, "vero", "To: sede@sedi.example\n\nvero\n");
        const std::string link = folder + "/" + place.sub + "/collegamento";
        Link(link);

        std::vector<std::string> skipped;
        EXPECT_EQ(maildir::Messages(folder, place.sub, &skipped),
                  std::vector<std::string>{folder + "/" + place.sub + "/vero"});
        ASSERT_EQ(skipped.size(), 1u);
        EXPECT_EQ(skipped[0], "\"" + link + "\" " + Words);

        // Filled beforehand to show that a failed read empties it, so a caller reusing the string
        // cannot mistake an earlier message's bytes for this one's.
        std::string bytes = "prima";
        std::string why;
        EXPECT_FALSE(maildir::ReadWhole(link, bytes, &why));
        EXPECT_EQ(bytes, "");
        EXPECT_EQ(why, "\"" + link + "\" " + Words);
        try {
            maildir::OpenFile(link, O_RDONLY);
            ADD_FAILURE() << "a link was opened";
        } catch (const mailclient::Error& error) {
            // This is ELOOP, the error POSIX gives when a file opened with O_NOFOLLOW turns out to
            // be a link.
            EXPECT_EQ(error.code(), std::errc::too_many_symbolic_link_levels);
        }
    }
}

TEST_F(StoreLinks, ALinkInPlaceOfAFoldersSubfolderIsNeverListedNorWrittenThrough)
{
    const std::string outbox = FolderPath(maildir::Outbox);
    const std::string elsewhere = temp_ + "/altrove";
    maildir::Ensure(temp_, "altrove");
    maildir::Deliver(elsewhere, "new", "estraneo", "To: altro@esterno.example\n\n");
    // fs::remove takes away a directory only when it is empty, which new and tmp still are at this
    // point.
    fs::remove(outbox + "/new");
    fs::create_directory_symlink(elsewhere + "/new", outbox + "/new");
    fs::remove(outbox + "/tmp");
    fs::create_directory_symlink(elsewhere + "/tmp", outbox + "/tmp");

    std::vector<std::string> skipped;
    EXPECT_TRUE(maildir::Messages(outbox, "new", &skipped).empty());
    // The subfolder is reported once as a whole; the message behind it is not named.
    EXPECT_EQ(skipped, std::vector<std::string>{"\"" + outbox + "/new\" " + Words});
    // The target folder cur is a real one, but delivery passes through tmp, which is now a link,
    // so it must fail before writing anything there.
    EXPECT_THROW(maildir::Deliver(outbox, "cur", "scritto", "x"), mailclient::Error);
    EXPECT_TRUE(fs::is_empty(elsewhere + "/tmp"));
    // Rename returns the error number instead of throwing. The link here is a folder on the way to
    // the message, not the message itself, and that is enough to refuse.
    EXPECT_EQ(maildir::Rename(outbox + "/new/estraneo", outbox + "/cur/estraneo", true), ELOOP);
    EXPECT_TRUE(fs::exists(elsewhere + "/new/estraneo"));
}

TEST_F(StoreLinks, TheJournalAndTheLockAreNeverOpenedThroughALink)
{
    const std::string before = ReadBytes(secret_);
    Link(maildir_ + "/posta-inviati.journal");
    try {
        maildir::Journal journal(maildir_);
        ADD_FAILURE() << "the journal was read through a link";
    } catch (const maildir::JournalError& error) {
        EXPECT_THAT(error.what(), HasSubstr("registro degli invii"));
        EXPECT_THAT(error.what(), HasSubstr(Words));
    }
    fs::remove(maildir_ + "/posta-inviati.journal");

    // made while the journal is in use: the next record is not written through it
    maildir::Journal journal(maildir_);
    // This works only because opening the Journal created no file: create_symlink fails when the
    // name is taken.
    Link(maildir_ + "/posta-inviati.journal");
    // The link was not there at opening, so the check has to happen again at the time of writing.
    EXPECT_THROW(journal.Record("accepted", "a", {"sede@sedi.example"}), maildir::JournalError);

    Link(maildir_ + "/posta-invio.lock");
    try {
        maildir::Lock lock(maildir_);
        ADD_FAILURE() << "the lock was taken through a link";
    } catch (const mailclient::Error& error) {
        EXPECT_THAT(error.what(), HasSubstr(Words));
    }
    EXPECT_EQ(ReadBytes(secret_), before);
}

TEST_F(StoreLinks, AReplacedFileReplacesALinkAndLeavesItsTargetAlone)
{
    const std::string before = ReadBytes(secret_);
    const std::string index = FolderPath(maildir::Drafts) + "/posta-indice";
    Link(index);
    // The name is given a new file and the link disappears, where a plain write would have gone
    // through to the target.
    maildir::ReplaceFile(index, "nuovo");
    EXPECT_EQ(ReadBytes(secret_), before);
    EXPECT_FALSE(fs::is_symlink(index));
    EXPECT_EQ(maildir::ReadFile(index), "nuovo");
    struct stat info {};
    ASSERT_EQ(::stat(index.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission and special bits: the new file is for
    // its owner only.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // nothing left beside it
    EXPECT_EQ(Files(maildir::Drafts, "."), (std::vector<std::string>{"cur", "maildirfolder", "new", "posta-indice", "tmp"}));
}

TEST_F(StoreLinks, OnlyARegularFileIsReadAndAFifoDoesNotHang)
{
    const std::string fifo = FolderPath(maildir::Outbox) + "/new/coda";
    // Opening a fifo to read normally waits for a writer, and none comes here, so a plain open
    // would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(FolderPath(maildir::Outbox) + "/new/cartella");
    std::vector<std::string> skipped;
    EXPECT_TRUE(maildir::Messages(FolderPath(maildir::Outbox), "new", &skipped).empty());
    // The two are the fifo and the directory; both are reported, neither is listed as a message.
    EXPECT_EQ(skipped.size(), 2u);
    std::string why;
    std::string bytes;
    EXPECT_FALSE(maildir::ReadWhole(fifo, bytes, &why));
    EXPECT_EQ(why, "\"" + fifo + "\" non è un file ordinario: non viene letto.");
    // taken away meanwhile: nothing to say
    why.clear();
    // False with empty words means the file is gone, which callers must tell apart from a refusal
    // that has something to say.
    EXPECT_FALSE(maildir::ReadWhole(FolderPath(maildir::Outbox) + "/new/mancante", bytes, &why));
    EXPECT_EQ(why, "");
}

} // namespace

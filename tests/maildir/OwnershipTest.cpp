#include "platform/maildir/Ownership.h"

#include "platform/mailclient/MailClient.h"
#include "platform/maildir/Maildir.h"

#include "common/OtherAccount.h"
#include "common/StoreFixture.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string UserName()
{
    const passwd* user = ::getpwuid(::geteuid());
    return user ? user->pw_name : std::to_string(::geteuid());
}

class Ownership : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        for (const char* folder : {maildir::Outbox, maildir::Sent, ".Cestino"})
            maildir::Ensure(maildir_, folder);
    }

    // The words of the refusal, "" when the store passes.
    std::string Refusal() const
    {
        try {
            maildir::CheckSenderFolders(maildir_);
            return "";
        } catch (const mailclient::Error& error) {
            EXPECT_EQ(error.code(), std::errc::operation_not_permitted) << error.what();
            return error.what();
        }
    }

    OtherAccount other_;
};

TEST_F(Ownership, APrivateStorePassesAndMissingFoldersToo)
{
    EXPECT_EQ(Refusal(), "");
    // a link of the user's own to the root is the root
    fs::create_directory_symlink(maildir_, temp_ + "/collegata");
    EXPECT_NO_THROW(maildir::CheckSenderFolders(temp_ + "/collegata"));
    fs::remove_all(FolderPath(maildir::Sent));
    EXPECT_EQ(Refusal(), "");
}

TEST_F(Ownership, AFolderOthersMayWriteIntoIsNamedWithTheChmodThatMendsIt)
{
    struct Case {
        const char* folder; // below the root, "" for the root itself
        mode_t mode;
    };
    for (const Case& c : {Case{"", 0775}, Case{".Outbox/new", 0777}, Case{".Outbox", 0720}, Case{".Sent/cur", 0702},
                          Case{".Cestino/tmp", 0770}, Case{"cur", 0722}}) {
        const std::string path = FolderPath(c.folder);
        SCOPED_TRACE(path);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
        EXPECT_EQ(Refusal(), "La cartella di posta \"" + path + "\" può essere scritta da altri utenti (permessi " + mode
                                 + "): non si invia nulla. Renderla privata con: chmod go-w \"" + path + "\"");
        ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
    }
    EXPECT_EQ(Refusal(), "");
}

TEST_F(Ownership, AFolderOfAnotherAccountIsNamedWithTheChownThatMendsIt)
{
    if (other_.Uid() < 0)
        GTEST_SKIP() << "another account is made only by root";
    for (const char* folder : {"", ".Outbox", ".Outbox/new", ".Cestino/cur"}) {
        const std::string path = FolderPath(folder);
        SCOPED_TRACE(path);
        ASSERT_EQ(::chown(path.c_str(), other_.Uid(), static_cast<gid_t>(-1)), 0);
        EXPECT_EQ(Refusal(), "La cartella di posta \"" + path + "\" appartiene a un altro utente: non si invia nulla. "
                                 "Renderla propria con: chown " + UserName() + " \"" + path + "\"");
        ASSERT_EQ(::chown(path.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    }
}

TEST_F(Ownership, ALinkInPlaceOfAFolderIsRefused)
{
    const std::string elsewhere = temp_ + "/altrove";
    maildir::Ensure(elsewhere, "");
    for (const char* folder : {".Sent", ".Outbox/new"}) {
        const std::string path = FolderPath(folder);
        SCOPED_TRACE(path);
        fs::rename(path, temp_ + "/messa da parte");
        fs::create_directory_symlink(elsewhere, path);
        EXPECT_EQ(Refusal(), "La cartella di posta \"" + path
                                 + "\" è un collegamento simbolico: non viene seguito e non si invia nulla.");
        fs::remove(path);
        fs::rename(temp_ + "/messa da parte", path);
    }
    EXPECT_EQ(Refusal(), "");
}

TEST_F(Ownership, AMessageOfAnotherAccountIsNeverRead)
{
    const std::string folder = FolderPath(maildir::Outbox);
    maildir::Deliver(folder, "new", "mio", "To: sede@sedi.example\n\nmio\n");
    std::string bytes, why;
    EXPECT_TRUE(maildir::ReadOwnMessage(folder + "/new/mio", bytes, &why)) << why;
    EXPECT_EQ(bytes, "To: sede@sedi.example\n\nmio\n");
    if (other_.Uid() < 0)
        GTEST_SKIP() << "another account is made only by root";
    maildir::Deliver(folder, "new", "altrui", "To: altro@esterno.example\n\naltrui\n");
    ASSERT_EQ(::chown((folder + "/new/altrui").c_str(), other_.Uid(), static_cast<gid_t>(-1)), 0);
    EXPECT_FALSE(maildir::ReadOwnMessage(folder + "/new/altrui", bytes, &why));
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(why, "Il messaggio \"" + folder + "/new/altrui\" appartiene a un altro utente: non viene inviato.");
    maildir::OwnMessage message;
    why.clear();
    EXPECT_FALSE(maildir::ReadOwnHeader(folder + "/new/altrui", message, &why));
    EXPECT_FALSE(message.fd);
    EXPECT_EQ(why, "Il messaggio \"" + folder + "/new/altrui\" appartiene a un altro utente: non viene inviato.");
}

// Only the header of a message to be sent is read, up to the blank line that
// ends it, however the lines end and wherever the reading's pieces are cut;
// the rest is read from the descriptor, which is the file's, never a link's.
TEST_F(Ownership, OnlyTheHeaderOfAMessageIsRead)
{
    const std::string folder = FolderPath(maildir::Outbox);
    const std::string piece(16 * 1024 - 4, 'x'); // "X: " and this fill the reading's first piece
    struct Case {
        std::string bytes;
        size_t header; // where the blank line is
        bool whole;
    } cases[] = {
        {"To: roma@sedi.example\nSubject: Prova\n\nTesto.\n\nAltro.\n", 37, true},
        {"To: roma@sedi.example\r\nSubject: Prova\r\n\r\nTesto.\r\n", 39, true},
        {"To: roma@sedi.example\nSubject: senza testo\n", 43, true},
        {"\nsolo testo\n", 0, true},
        {"\r\nsolo testo\r\n", 0, true},
        {"To: roma@sedi.example\nX: piegata\n \n\ncorpo\n", 35, true}, // a line of a space folds, it ends nothing
        // the blank line where the first piece ends, split between two pieces
        {"X: " + piece + "\n\ncorpo\n", piece.size() + 4, true},
        {"X: " + piece.substr(1) + "\n\ncorpo\n", piece.size() + 3, true},
        {"X: " + piece + "\n\r\ncorpo\r\n", piece.size() + 4, true},
        {"X: " + piece.substr(1) + "\n\r\ncorpo\n", piece.size() + 3, true},
        {"X: " + piece.substr(2) + "\n\r\ncorpo\n", piece.size() + 2, true},
        // a large body after a small header
        {"To: roma@sedi.example\n\n" + std::string(3 << 20, 'c'), 22, true},
        // a header without end, and one that ends just past where reading stops
        {"X-Lunga: " + std::string(maildir::MaxHeader + 100000, 'l') + "\n\ncorpo\n", maildir::MaxHeader, false},
        {"X: " + std::string(maildir::MaxHeader - 4, 'l') + "\n\ncorpo\n", maildir::MaxHeader, true},
        {"X: " + std::string(maildir::MaxHeader - 3, 'l') + "\n\ncorpo\n", maildir::MaxHeader, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "m" + std::to_string(++n);
        SCOPED_TRACE(name);
        maildir::Deliver(folder, "new", name, c.bytes);
        maildir::OwnMessage message;
        std::string why;
        ASSERT_TRUE(maildir::ReadOwnHeader(folder + "/new/" + name, message, &why)) << why;
        EXPECT_EQ(message.whole, c.whole);
        EXPECT_EQ(message.head, c.bytes.substr(0, c.header));
        EXPECT_EQ(message.bodyFrom, static_cast<std::int64_t>(c.header));
        // the descriptor reads the file from its start, the rest included
        std::string all(c.bytes.size() + 1, '\0');
        EXPECT_EQ(::pread(message.fd.Get(), all.data(), all.size(), 0), static_cast<ssize_t>(c.bytes.size()));
        all.resize(c.bytes.size());
        EXPECT_TRUE(all == c.bytes);
    }

    // a link is never followed: no descriptor, and the words say why
    const std::string elsewhere = temp_ + "/altrove";
    WriteBytes(elsewhere, "To: altro@esterno.example\n\nnon mio\n");
    fs::create_symlink(elsewhere, folder + "/new/collegamento");
    maildir::OwnMessage message;
    std::string why;
    EXPECT_FALSE(maildir::ReadOwnHeader(folder + "/new/collegamento", message, &why));
    EXPECT_FALSE(message.fd);
    EXPECT_EQ(message.head, "");
    EXPECT_EQ(why, maildir::LinkWords(folder + "/new/collegamento"));
    // one taken away meanwhile says nothing
    why.clear();
    EXPECT_FALSE(maildir::ReadOwnHeader(folder + "/new/andato", message, &why));
    EXPECT_EQ(why, "");
}

} // namespace

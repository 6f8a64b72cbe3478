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
}

} // namespace

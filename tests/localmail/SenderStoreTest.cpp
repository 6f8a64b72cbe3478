#include "MaildirFixture.h"

#include "platform/localmail/RunWords.h"
#include "platform/localmail/SendAndReceive.h"
#include "platform/maildir/Journal.h"
#include "platform/maildir/Maildir.h"

#include "common/OtherAccount.h"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing::HasSubstr;

// What the sender reads of the store: only the user's own messages, in the
// user's own folders, never through a link; and what it remembers of a
// message while the message is anywhere in the store.
class SenderStore : public MaildirFixture {
protected:
    void SetUp() override
    {
        MaildirFixture::SetUp();
        record_ = RecordSendmail();
        WriteSettings("[mailclient]\nfrom = Ufficio <ufficio@example.it>\nsendmail = " + FakeSendmail() + "\n");
        for (const char* folder : {maildir::Outbox, maildir::Sent, ".Cestino"})
            maildir::Ensure(maildir_, folder);
    }

    // A message put into the Outbox as another program would.
    std::string Queued(const std::string& name, const std::string& to) const
    {
        const std::string bytes = "From: Ufficio <ufficio@example.it>\nTo: " + to + "\nSubject: Prova\n\nTesto.\n";
        maildir::Deliver(FolderPath(maildir::Outbox), "new", name, bytes);
        return bytes;
    }

    // The recipients of each call of the stand-in sendmail, in order.
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> calls;
        for (int n = 1; fs::exists(record_ + "/args-" + std::to_string(n)); ++n) {
            const std::string args = ReadBytes(record_ + "/args-" + std::to_string(n));
            const size_t dashes = args.find("--\n");
            calls.push_back(dashes == std::string::npos ? args : args.substr(dashes + 3));
        }
        return calls;
    }

    std::string Inputs() const
    {
        std::string all;
        for (int n = 1; fs::exists(record_ + "/input-" + std::to_string(n)); ++n)
            all += ReadBytes(record_ + "/input-" + std::to_string(n));
        return all;
    }

    // The words of the run's refusal, "" when it ran.
    std::string Refusal() const
    {
        try {
            localmail::SendAndReceive();
            return "";
        } catch (const mailclient::Error& error) {
            return error.what();
        }
    }

    std::string record_;
};

TEST_F(SenderStore, ALinkInTheOutboxIsNeverSent)
{
    const std::string secret = UserFile("segreto.eml", "To: altro@esterno.example\nSubject: segreto\n\nsegreto\n");
    fs::create_symlink(secret, FolderPath(maildir::Outbox) + "/new/1.M1P1Q1.host");
    Queued("2.M1P1Q1.host", "roma@sedi.example");

    const localmail::SendReceiveResult result = localmail::SendAndReceive();
    EXPECT_EQ(result.sent, 1);
    EXPECT_EQ(Calls(), std::vector<std::string>{"roma@sedi.example\n"});
    EXPECT_THAT(Inputs(), testing::Not(HasSubstr("segreto")));
    EXPECT_TRUE(fs::is_symlink(FolderPath(maildir::Outbox) + "/new/1.M1P1Q1.host"));
    const std::string words = "\"" + FolderPath(maildir::Outbox) + "/new/1.M1P1Q1.host\" è un collegamento simbolico: "
                              "non viene seguito.";
    EXPECT_EQ(result.skipped, std::vector<std::string>{words});
    EXPECT_EQ(localmail::ClosingLines(result),
              std::vector<std::string>{"Non letti, restano nella posta in uscita: 1\n• " + words});
    const localmail::ResultBox box = localmail::ResultWords(result);
    EXPECT_TRUE(box.warning);
    EXPECT_THAT(box.text, HasSubstr("Non letti, restano nella posta in uscita: 1\n• " + words));
}

TEST_F(SenderStore, AFolderOthersMayWriteIntoStopsTheRunBeforeAnythingIsSent)
{
    Queued("1.M1P1Q1.host", "roma@sedi.example");
    const std::string path = FolderPath(maildir::Outbox) + "/new";
    ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
    EXPECT_EQ(Refusal(), "La cartella di posta \"" + path
                             + "\" può essere scritta da altri utenti (permessi 0777): non si invia nulla. "
                               "Renderla privata con: chmod go-w \"" + path + "\"");
    EXPECT_TRUE(Calls().empty());
    ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
    EXPECT_EQ(Refusal(), "");
    EXPECT_EQ(Calls().size(), 1u);
}

TEST_F(SenderStore, WhatAnotherAccountOwnsIsNeverSent)
{
    const OtherAccount other;
    if (other.Uid() < 0)
        GTEST_SKIP() << "another account is made only by root";
    Queued("1.M1P1Q1.host", "roma@sedi.example");
    for (const std::string& folder : {maildir_, FolderPath(maildir::Outbox)}) {
        SCOPED_TRACE(folder);
        ASSERT_EQ(::chown(folder.c_str(), other.Uid(), static_cast<gid_t>(-1)), 0);
        EXPECT_THAT(Refusal(), HasSubstr("\"" + folder + "\" appartiene a un altro utente: non si invia nulla."));
        ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    }
    EXPECT_TRUE(Calls().empty());

    // a message file of the other account, in the user's own Outbox: left there, never read
    const std::string foreign = FolderPath(maildir::Outbox) + "/new/0.M1P1Q1.host";
    maildir::Deliver(FolderPath(maildir::Outbox), "new", "0.M1P1Q1.host",
                     "From: altro@esterno.example\nTo: lontano@esterno.example\nSubject: altrui\n\naltrui\n");
    ASSERT_EQ(::chown(foreign.c_str(), other.Uid(), static_cast<gid_t>(-1)), 0);
    const localmail::SendReceiveResult result = localmail::SendAndReceive();
    EXPECT_EQ(result.sent, 1);
    EXPECT_EQ(Calls(), std::vector<std::string>{"roma@sedi.example\n"});
    EXPECT_THAT(Inputs(), testing::Not(HasSubstr("altrui")));
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_EQ(result.skipped,
              std::vector<std::string>{"Il messaggio \"" + foreign + "\" appartiene a un altro utente: non viene inviato."});
}

TEST_F(SenderStore, AHalfSentMessageRestoredFromTheTrashGoesOnlyToThoseWhoDidNotHaveIt)
{
    const std::string unique = "1.M1P1Q1.host";
    Queued(unique, "roma@sedi.example, milano@sedi.example");
    {
        // an earlier run: Roma has it, Milano is owed it
        maildir::Journal journal(maildir_);
        journal.RecordPrepared(unique, "", "Thu, 24 Dec 2026 10:00:00 +0100");
        journal.Record("accepted", unique, {"roma@sedi.example"});
    }
    // Elimina, then a run, then Ripristina
    const std::string trashed = FolderPath(".Cestino") + "/cur/" + unique + ":2,";
    maildir::Move(FolderPath(maildir::Outbox) + "/new/" + unique, trashed);
    localmail::SendAndReceive();
    EXPECT_TRUE(Calls().empty());
    maildir::Move(trashed, FolderPath(maildir::Outbox) + "/new/" + unique);
    localmail::SendAndReceive();
    EXPECT_EQ(Calls(), std::vector<std::string>{"milano@sedi.example\n"});
}

} // namespace

#include "MaildirFixture.h"

#include "common/OpenedFile.h"

#include "platform/mime/MessageReader.h"
#include "platform/mime/Outgoing.h"
#include "platform/localmail/SendAndReceive.h"

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using namespace std::string_literals;

constexpr const char* From = "Ufficio Protocollo <protocollo@example.it>";

// The Outbox handed to a stand-in sendmail that records its arguments and stdin.
class SendAndReceive : public MaildirFixture {
protected:
    void SetUp() override
    {
        MaildirFixture::SetUp();
        record_ = RecordSendmail();
        for (const char* name : {"SENDMAIL_STATUS", "SENDMAIL_SAY", "SENDMAIL_SLEEP"})
            unsetenv(name);
        UseSendmail(FakeSendmail());
    }

    void TearDown() override
    {
        for (const char* name : {"SENDMAIL_STATUS", "SENDMAIL_SAY", "SENDMAIL_SLEEP"})
            unsetenv(name);
        MaildirFixture::TearDown();
    }

    void UseSendmail(const std::string& command, const std::string& more = "") const
    {
        WriteSettings(std::string("[mailclient]\nfrom = ") + From + "\nsendmail = " + command + "\n" + more);
    }

    // Composes and submits a message; returns its bytes as they wait in the Outbox.
    std::string Submitted(const std::string& address, const std::string& subject) const
    {
        const std::vector<std::string> before = Files(".Outbox", "new");
        auto item = NewItemTo(address, subject);
        item->Attachments()->Add(UserFile("RM001.pdf", std::string("%PDF\0\x01\xff", 7)), mailclient::olByValue, 1, "");
        item->Save();
        item->Send();
        for (const std::string& name : Files(".Outbox", "new"))
            if (std::find(before.begin(), before.end(), name) == before.end())
                return ReadBytes(FolderPath(".Outbox") + "/new/" + name);
        ADD_FAILURE() << "nothing new in the Outbox";
        return {};
    }

    // A message put into the Outbox by hand, as another program would.
    void Queued(const std::string& name, const std::string& bytes) const
    {
        WriteBytes(FolderPath(".Outbox") + "/tmp/" + name, bytes);
        fs::create_directories(FolderPath(".Outbox") + "/new");
        fs::create_directories(FolderPath(".Outbox") + "/cur");
        fs::rename(FolderPath(".Outbox") + "/tmp/" + name, FolderPath(".Outbox") + "/new/" + name);
    }

    // What call n of the stand-in received; empty when it was not called n times.
    std::string Input(int n) const { return ReadBytes(record_ + "/input-" + std::to_string(n)); }
    std::string Arguments(int n) const { return ReadBytes(record_ + "/args-" + std::to_string(n)); }
    bool Called(int n) const { return fs::exists(record_ + "/args-" + std::to_string(n)); }

    std::string record_;
};

TEST_F(SendAndReceive, AcceptedMessagesGoToSentAsTheyWere)
{
    // the run dates each message when it leaves, to the second: composed and sent within one
    const auto now = std::chrono::system_clock::now();
    std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now) + std::chrono::milliseconds(20));
    const std::string roma = Submitted("roma@sedi.it", "Per Roma");
    const std::string milano = Submitted("milano@sedi.it", "Per Milano");
    const std::string unique = Files(".Outbox", "new").at(0);

    std::vector<std::string> seen;
    localmail::SendObserver observer;
    observer.before = [&](int index, int total, const std::string& recipients) {
        seen.push_back(std::to_string(index) + "/" + std::to_string(total) + " " + recipients);
        return true;
    };
    const localmail::SendReceiveResult result = localmail::SendAndReceive(observer);
    EXPECT_EQ(result.sent, 2);
    EXPECT_EQ(result.Waiting() + result.Refused(), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"1/2 roma@sedi.it", "2/2 milano@sedi.it"}));
    ASSERT_EQ(result.reports.size(), 2u);
    EXPECT_EQ(result.reports[1].subject, "Per Milano");

    // in the order they entered the Outbox, each whole message on stdin; the envelope's sender and
    // recipients named one by one
    EXPECT_EQ(Input(1), roma);
    EXPECT_EQ(Input(2), milano);
    EXPECT_EQ(Arguments(1), "-oi\n-f\nprotocollo@example.it\n--\nroma@sedi.it\n");
    EXPECT_FALSE(Called(3));

    EXPECT_TRUE(Files(".Outbox", "new").empty());
    EXPECT_TRUE(Files(".Outbox", "cur").empty());
    const std::vector<std::string> sent = Files(".Sent", "cur");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(std::find(sent.begin(), sent.end(), unique + ":2,S"), sent.end());
    for (const std::string& name : sent) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(name.ends_with(":2,S"));
        const std::string bytes = ReadBytes(FolderPath(".Sent") + "/cur/" + name);
        EXPECT_TRUE(bytes == roma || bytes == milano);
    }
    EXPECT_TRUE(fs::is_regular_file(FolderPath(".Sent") + "/maildirfolder"));

    // nothing left to send: sendmail is not started again
    EXPECT_EQ(localmail::SendAndReceive().sent, 0);
    EXPECT_FALSE(Called(3));
}

TEST_F(SendAndReceive, ExitStatusDecidesBetweenRetryAndNonInviati)
{
    struct Case {
        const char* status;
        const char* say;
        localmail::Outcome outcome;
        const char* folder; // where the message is afterwards
        const char* reasonMentions;
    };
    const Case cases[] = {
        {"0", "", localmail::Outcome::Sent, ".Sent", ""},
        // what sendmail says need not be UTF-8; it accepted the message all the same
        {"0", "\\377\\376 avviso\\n", localmail::Outcome::Sent, ".Sent", ""},
        {"75", "", localmail::Outcome::Waiting, ".Outbox", "75: destinatario rifiutato"},
        {"1", "", localmail::Outcome::Waiting, ".Outbox", "codice 1"},
        {"67", "utente \\377 sconosciuto\\n", localmail::Outcome::Refused, ".Non inviati", "67: utente \xEF\xBF\xBD sconosciuto"},
        {"78", "", localmail::Outcome::Refused, ".Non inviati", "78"},
        // msmtp: 69 for a server's refusal, which waits when the server's reply was a 4xx
        {"69", "msmtp: server message: 451 4.7.1 greylisted\\n", localmail::Outcome::Waiting, ".Outbox", "451 4.7.1"},
        {"69", "msmtp: server message: 550 5.1.1 no\\n", localmail::Outcome::Refused, ".Non inviati", "550 5.1.1"},
        {"74", "msmtp: network read error\\n", localmail::Outcome::Waiting, ".Outbox", "network read error"},
        {"71", "", localmail::Outcome::Waiting, ".Outbox", "codice 71"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + c.say);
        fs::remove_all(maildir_);
        const std::string bytes = Submitted("roma@sedi.it", "Esito");
        const std::string name = Files(".Outbox", "new").at(0);
        setenv("SENDMAIL_STATUS", c.status, 1);
        setenv("SENDMAIL_SAY", c.say, 1);
        const localmail::SendReceiveResult result = localmail::SendAndReceive();
        ASSERT_EQ(result.reports.size(), 1u);
        EXPECT_EQ(result.reports[0].outcome, c.outcome);
        EXPECT_EQ(result.reports[0].file, name);
        EXPECT_NE(result.reports[0].reason.find(c.reasonMentions), std::string::npos) << result.reports[0].reason;
        // the message and the lock; and the journal while it says who has a message still in the store
        EXPECT_EQ(StoreFiles().size(), c.outcome == localmail::Outcome::Sent ? 3u : 2u);
        const std::string folder = c.folder;
        const std::vector<std::string> there = Files(folder, folder == ".Outbox" ? "new" : "cur");
        ASSERT_EQ(there.size(), 1u);
        const std::string kept = ReadBytes(FolderPath(folder) + "/" + (folder == ".Outbox" ? "new/" : "cur/") + there[0]);
        if (c.outcome == localmail::Outcome::Refused) {
            // the reply is recorded in the message, which is otherwise unchanged
            EXPECT_TRUE(kept.starts_with(std::string(mime::RefusalHeader) + ": ")) << kept;
            EXPECT_TRUE(kept.ends_with(bytes));
            EXPECT_NE(ParseMessage(kept).Header("x-posta-rifiuto").find("codice " + std::string(c.status)), std::string::npos)
                << ParseMessage(kept).Header("x-posta-rifiuto");
        } else {
            EXPECT_EQ(kept, bytes);
        }
    }
}

TEST_F(SendAndReceive, RefusalRecordIsNotSentWhenTheUserRetries)
{
    Submitted("roma@sedi.it", "Di nuovo");
    setenv("SENDMAIL_STATUS", "67", 1);
    localmail::SendAndReceive();
    const std::string name = Files(".Non inviati", "cur").at(0);
    fs::rename(FolderPath(".Non inviati") + "/cur/" + name, FolderPath(".Outbox") + "/cur/" + name);

    setenv("SENDMAIL_STATUS", "0", 1);
    EXPECT_EQ(localmail::SendAndReceive().sent, 1);
    EXPECT_EQ(Input(2).find(mime::RefusalHeader), std::string::npos);
    EXPECT_EQ(ReadBytes(FolderPath(".Sent") + "/cur/" + Files(".Sent", "cur").at(0)), Input(2));
}

TEST_F(SendAndReceive, FromIsAddedAtSubmissionAndBccGivenToSendmailOnlyAsARecipient)
{
    Queued("1.M1P1Q1.host", "To: roma@sedi.it\nBcc: archivio@sedi.it\nSubject: Senza mittente\n\nTesto.\n");
    EXPECT_EQ(localmail::SendAndReceive().sent, 1);
    const std::string from = "From: Ufficio Protocollo <protocollo@example.it>\n";
    EXPECT_EQ(Arguments(1), "-oi\n-f\nprotocollo@example.it\n--\nroma@sedi.it\narchivio@sedi.it\n");
    // a Date too, the time it left
    const std::string input = Input(1);
    ASSERT_TRUE(input.starts_with(from + "Date: ")) << input;
    EXPECT_EQ(input.substr(input.find('\n', from.size()) + 1), "To: roma@sedi.it\nSubject: Senza mittente\n\nTesto.\n");
    // the Sent copy is what the recipients get
    EXPECT_EQ(ReadBytes(FolderPath(".Sent") + "/cur/1.M1P1Q1.host:2,S"), Input(1));
}

TEST_F(SendAndReceive, NothingGoesToAnAddressThePreviewDoesNotShow)
{
    struct Case {
        const char* name;
        std::string header;
        const char* sentTo; // the arguments after "--", or nullptr when it is refused unsent
    };
    const Case cases[] = {
        {"a NUL in a field's name", "To\0: nascosto@altrove.example\nTo: roma@sedi.it\n"s, nullptr},
        {"a space before the colon", "To : nascosto@altrove.example\nCc: roma@sedi.it\n", nullptr},
        {"a bare CR", "To: roma@sedi.it\rCc: nascosto@altrove.example\n", nullptr},
        {"a line that is no field", "To: roma@sedi.it\nnascosto@altrove.example\n", nullptr},
        // the mail system is given the recipients: it reads none from the header
        {"Resent-To", "Resent-To: nascosto@altrove.example\nTo: roma@sedi.it\n", "roma@sedi.it\n"},
    };
    int calls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(maildir_);
        Queued("1.M1P1Q1.host", c.header + "Subject: Nascosto\n\nTesto.\n");
        const localmail::SendReceiveResult result = localmail::SendAndReceive();
        ASSERT_EQ(result.reports.size(), 1u);
        if (!c.sentTo) {
            EXPECT_EQ(result.reports[0].outcome, localmail::Outcome::Refused);
            EXPECT_TRUE(result.reports[0].reason.starts_with("intestazione non valida, il messaggio non si invia: la riga "))
                << result.reports[0].reason;
            EXPECT_EQ(Files(".Non inviati", "cur").size(), 1u);
            EXPECT_FALSE(Called(calls + 1));
            continue;
        }
        ++calls;
        const std::string arguments = Arguments(calls);
        EXPECT_EQ(arguments.substr(arguments.find("--\n") + 3), c.sentTo);
        EXPECT_EQ(result.reports[0].outcome, localmail::Outcome::Sent);
        // the preview's reading of the message shows whom it went to
        const mime::MessageSummary shown = mime::ReadMessage(OpenedFile(FolderPath(".Sent") + "/cur/1.M1P1Q1.host:2,S").Fd());
        EXPECT_EQ(shown.to, "roma@sedi.it");
    }
}

TEST_F(SendAndReceive, LinksWhereTheJournalAndTheLockGoAreNeverFollowed)
{
    const std::string outside = temp_ + "/fuori";
    WriteBytes(outside + "/.bashrc", "originale\n");
    Queued("1.M1P1Q1.host", "To: roma@sedi.it\nSubject: Prova\n\nTesto.\n");
    fs::create_symlink(outside + "/.bashrc", maildir_ + "/posta-inviati.journal");
    fs::create_symlink(outside + "/bloccato", maildir_ + "/posta-invio.lock");

    // planted while another account could write into the store: such a store is not used
    fs::permissions(maildir_, fs::perms::owner_all | fs::perms::others_all);
    try {
        localmail::SendAndReceive();
        ADD_FAILURE() << "a store others may write into was used";
    } catch (const mailclient::Error& error) {
        EXPECT_NE(std::string(error.what()).find("può essere scritta da altri utenti"), std::string::npos) << error.what();
    }
    fs::permissions(maildir_, fs::perms::owner_all);
    // private again, the links are still there: refused, not followed
    try {
        localmail::SendAndReceive();
        ADD_FAILURE() << "the lock was opened through a link";
    } catch (const mailclient::Error& error) {
        EXPECT_EQ(error.code(), std::errc::too_many_symbolic_link_levels) << error.what();
    }
    fs::remove(maildir_ + "/posta-invio.lock");
    try {
        localmail::SendAndReceive();
        ADD_FAILURE() << "the journal was read through a link";
    } catch (const maildir::JournalError& error) {
        EXPECT_NE(std::string(error.what()).find("posta-inviati.journal"), std::string::npos) << error.what();
    }
    EXPECT_EQ(ReadBytes(outside + "/.bashrc"), "originale\n");
    EXPECT_FALSE(fs::exists(outside + "/bloccato"));
    EXPECT_FALSE(Called(1));
    EXPECT_EQ(Files(".Outbox", "new").size(), 1u);
}

TEST_F(SendAndReceive, MessagesLeaveInTheOrderTheyEnteredTheOutbox)
{
    // names sort the other way round
    for (const char* name : {"3.M1P1Q1.host", "2.M1P1Q1.host", "1.M1P1Q1.host"}) {
        Queued(name, std::string("To: roma@sedi.it\nSubject: ") + name + "\n\nTesto.\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(15)); // beyond the file system's clock step
    }
    // a reader marking one as seen moves it: it counts from then
    fs::rename(FolderPath(".Outbox") + "/new/3.M1P1Q1.host", FolderPath(".Outbox") + "/cur/3.M1P1Q1.host:2,");
    EXPECT_EQ(localmail::SendAndReceive().sent, 3);
    EXPECT_EQ(ParseMessage(Input(1)).subject, "2.M1P1Q1.host");
    EXPECT_EQ(ParseMessage(Input(2)).subject, "1.M1P1Q1.host");
    EXPECT_EQ(ParseMessage(Input(3)).subject, "3.M1P1Q1.host");
}

TEST_F(SendAndReceive, SettingsErrorsStopBeforeAnythingIsSent)
{
    struct Case {
        const char* name;
        std::string settings;
        const char* mentions;
    };
    const Case cases[] = {
        {"bad quoting", "from = a@b.it\nsendmail = 'non chiuso\n", "sendmail"},
        {"missing sendmail", "from = a@b.it\nsendmail = " + temp_ + "/manca/sendmail -t\n", "smtp"},
        {"no sendmail on the path", "from = a@b.it\nsendmail = sendmail-che-non-esiste -t\n", "sendmail"},
        {"no from", "sendmail = " + FakeSendmail() + "\n", "\"from\""},
        {"bad from", "from = non un indirizzo\nsendmail = " + FakeSendmail() + "\n", "from"},
        {"plain SMTP to another host", "from = a@b.it\nsmtp = smtp://posta.example.it:25\nsmtp-starttls = no\n", "localhost"},
        {"no scheme", "from = a@b.it\nsmtp = posta.example.it:587\n", "smtps://"},
        {"password in the URL", "from = a@b.it\nsmtp = smtp://u:segreta@posta.example.it:587\n", "smtp-user"},
        {"user without password", "from = a@b.it\nsmtp = smtp://localhost:1\nsmtp-user = u\n", "smtp-password-command"},
        {"failing password command", "from = a@b.it\nsmtp = smtp://localhost:1\nsmtp-user = u\nsmtp-password-command = false\n",
         "smtp-password-command"},
        {"bad timeout", "from = a@b.it\ntimeout = presto\n", "timeout"},
    };
    Submitted("roma@sedi.it", "Fermo");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings("[mailclient]\n" + c.settings);
        try {
            localmail::SendAndReceive();
            ADD_FAILURE() << "no error";
        } catch (const localmail::Busy&) {
            ADD_FAILURE() << "busy";
        } catch (const mailclient::Error& error) {
            EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos) << error.what();
        }
        EXPECT_FALSE(Called(1));
        EXPECT_EQ(Files(".Outbox", "new").size(), 1u);
    }
}

TEST_F(SendAndReceive, HangingSendmailIsStoppedAfterTheTimeout)
{
    Submitted("roma@sedi.it", "Lento");
    UseSendmail(FakeSendmail(), "timeout = 1\n");
    setenv("SENDMAIL_SLEEP", "30", 1);
    const auto start = std::chrono::steady_clock::now();
    const localmail::SendReceiveResult result = localmail::SendAndReceive();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_EQ(result.reports.size(), 1u);
    EXPECT_EQ(result.reports[0].outcome, localmail::Outcome::Waiting);
    EXPECT_NE(result.reports[0].reason.find("1 secondi"), std::string::npos) << result.reports[0].reason;
    EXPECT_EQ(Files(".Outbox", "new").size(), 1u);
}

TEST_F(SendAndReceive, RateSpacesTheMessages)
{
    for (const char* office : {"roma", "milano", "napoli"})
        Submitted(std::string(office) + "@sedi.it", office);
    UseSendmail(FakeSendmail(), "rate = 120\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(localmail::SendAndReceive().sent, 3);
    // 120 a minute: half a second between two
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST_F(SendAndReceive, OneRunAtATimeAndStoppableBetweenMessages)
{
    Submitted("roma@sedi.it", "Uno");
    Submitted("milano@sedi.it", "Due");
    {
        const std::string lock = maildir_ + "/posta-invio.lock";
        int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        try {
            localmail::SendAndReceive();
            ADD_FAILURE() << "no error";
        } catch (const localmail::Busy& busy) {
            EXPECT_STREQ(busy.what(), "Invio già in corso");
        }
        ::close(fd);
        EXPECT_FALSE(Called(1));
    }

    localmail::SendObserver observer;
    observer.before = [](int index, int, const std::string&) { return index < 2; };
    const localmail::SendReceiveResult result = localmail::SendAndReceive(observer);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.sent, 1);
    EXPECT_FALSE(Called(2));
    EXPECT_EQ(Files(".Outbox", "new").size(), 1u);
}

} // namespace

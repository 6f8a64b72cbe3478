/*
 * Drives outgoing mail from a temporary Maildir to an SMTP server on the loopback interface and
 * checks both ends. A test starts the server, writes settings that hold the server's port, puts
 * messages into .Outbox, then runs the program or calls the send function in this process. It
 * compares exit status, stderr text, the folders the messages ended in and what the server
 * recorded. The server has to be started before the settings are written, since the port is read
 * from it. Loops over cases empty the Maildir, and the server's records where messages may have
 * arrived, because both pile up from run to run.
 */
#include "MaildirFixture.h"

#include "platform/localmail/RunWords.h"
#include "platform/localmail/SendAndReceive.h"
#include "platform/maildir/Ownership.h"
#include "platform/mime/Outgoing.h"
#include "platform/transport/Keyring.h"
#include "platform/transport/Account.h"
#include "platform/transport/Smtp.h"

#include "common/Process.h"
#include "common/SavedVariable.h"
#include "common/SmtpServer.h"

#include <gmime/gmime.h>

#include <csignal>
#include <random>
#include <set>
#include <sstream>

#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// It contains a space, so it stands between single quotes in the shell command of UseServer. For
// the same reason it must not contain a single quote itself.
constexpr const char* Password = "parola segreta";

using Received = SmtpServer::Received;

// A Maildir, settings for an SMTP account on a loopback server, and
// certificates made with openssl for the server's STARTTLS.
class SmtpDelivery : public MaildirFixture {
protected:
    // One key and certificate serve the whole suite, since making them runs an outside program.
    // The process id in the folder name keeps test processes that run side by side from
    // overwriting each other's files.
    static void SetUpTestSuite()
    {
        certs_ = new std::string(fs::temp_directory_path() / ("posta-certs-" + std::to_string(::getpid())));
        fs::create_directories(*certs_);
        const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                                    " -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '"
            + *certs_ + "/key.pem' -out '" + *certs_ + "/cert.pem' 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // Gives back what SetUpTestSuite made, the folder first, as its path is held in the string
    // that is deleted after it.
    static void TearDownTestSuite()
    {
        fs::remove_all(*certs_);
        delete certs_;
    }

    void SetUp() override
    {
        MaildirFixture::SetUp();
        // The base is set up first because the server's folder lies under temp_, which belongs to
        // the base.
        server_ = std::make_unique<SmtpServer>(temp_ + "/server");
    }

    // Undoes SetUp in reverse: the server goes while the folder it writes to is still there.
    void TearDown() override
    {
        server_.reset();
        MaildirFixture::TearDown();
    }

    static std::string Cert() { return *certs_ + "/cert.pem"; }

    // The usual options: a certificate for TLS and a login. The list is returned by value, so a
    // test can append its own options without changing those of the next one.
    std::vector<std::string> TlsServer() const
    {
        return {"--cert", Cert(), "--key", *certs_ + "/key.pem", "--user", "protocollo", "--password", Password};
    }

    // Settings for the server on port; more is appended as it is.
    void UseServer(const std::string& more = "", const std::string& scheme = "smtp") const
    {
        // The values in more come last because a key given twice takes its later value: "timeout =
        // 1" after the "timeout = 5" here gives one second. An empty value, as in "smtp-user =",
        // switches the earlier one off in the same way. The password command prints a second line
        // after the password, so a login works just when the first line alone is used.
        WriteSettings("[mailclient]\nfrom = Ufficio Protocollo <protocollo@example.it>\n"
                      "smtp = " + scheme + "://localhost:" + std::to_string(server_->Port()) + "\n"
                      "smtp-user = protocollo\nsmtp-ca-file = " + Cert() + "\n"
                      "smtp-password-command = printf '%s\\nnon questa\\n' '" + Password + "'\ntimeout = 5\n" + more);
    }

    // An msmtp configuration for the running server; returns its path.
    std::string MsmtpConfig() const
    {
        // The port is written into the file, so this too must be called after the server has
        // started, and again after a restart on another port.
        const std::string rc = temp_ + "/msmtprc";
        WriteBytes(rc, "account default\nhost localhost\nport " + std::to_string(server_->Port())
                       + "\nfrom protocollo@example.it\ntls on\ntls_starttls on\ntls_trust_file " + Cert()
                       + "\nauth on\nuser protocollo\npassword " + Password + "\n");
        // The file holds a password, and msmtp may refuse such a configuration when others can
        // read it. The call replaces the whole mode, which leaves 0600.
        fs::permissions(rc, fs::perms::owner_read | fs::perms::owner_write);
        return rc;
    }

    // Composes and submits a message as the program does; returns the Outbox file name.
    std::string Submitted(const std::string& address, const std::string& subject,
                          const std::string& attachment = std::string("%PDF\0\x01\xff\r\n.\n", 11)) const
    {
        // Sending does not hand back a file name, so the folder is listed before and after: the
        // name that was not there before is the new message.
        const std::vector<std::string> before = Files(".Outbox", "new");
        auto item = NewItemTo(address, subject);
        // The default attachment is built with its length, 11, because it has a zero byte after
        // "%PDF" and a plain literal would end there. It also has a line with a lone dot, which
        // ends a message in SMTP when it is not escaped.
        item->Attachments()->Add(UserFile("RM001.pdf", attachment), mailclient::olByValue, 1, "");
        item->Save();
        item->Send();
        for (const std::string& name : Files(".Outbox", "new"))
            if (std::find(before.begin(), before.end(), name) == before.end())
                return name;
        // A function that returns a value cannot use the ASSERT macros, so the failure is recorded
        // and the test goes on with an empty name.
        ADD_FAILURE() << "nothing new in the Outbox";
        return {};
    }

    // A small message put into the Outbox by hand; returns its file name. Messages that enter
    // the Outbox within one tick of the file system's clock leave by name, so the name sorts
    // after those the program gives: one queued after a Submitted one stays behind it.
    std::string Queued(int n, const std::string& headers) const
    {
        // The number is padded to six digits so that names sort as the numbers do: 2 gives M000002
        // and 10 gives M000010, where unpadded text would put 10 first.
        char name[64];
        std::snprintf(name, sizeof name, "9000000000.M%06dP1Q1.host", n);
        // The headers are pasted in as they are, so each line in them must end with a newline. The
        // Message-ID comes from n, and the counting helpers tell messages apart by it: two
        // messages of one test need different numbers.
        const std::string bytes = "Date: Tue, 22 Dec 2026 06:00:00 +0100\n" + headers + "Subject: Messaggio " + std::to_string(n) + "\nMessage-ID: <m" + std::to_string(n)
            + "@sedi.example>\n\nTesto " + std::to_string(n) + ".\n";
        // Written in tmp and then renamed into new, as Maildir asks, so that a run going on at the
        // same time cannot pick up half a message.
        WriteBytes(FolderPath(".Outbox") + "/tmp/" + name, bytes);
        // A rename does not create its target folder, and new may be gone after a test has removed
        // the whole Maildir.
        fs::create_directories(FolderPath(".Outbox") + "/new");
        fs::rename(FolderPath(".Outbox") + "/tmp/" + name, FolderPath(".Outbox") + "/new/" + name);
        return name;
    }

    // Runs Posta --invia-e-ricevi; returns its exit status, its stderr in err.
    int Posta(std::string* err = nullptr) const
    {
        // Runs share this path, and the caller's string is assigned, not appended to. One string
        // can therefore serve for several runs and holds the words of the latest one.
        const std::string path = temp_ + "/posta.err";
        int status = WaitForProcess(StartProcess({POSTA_EXECUTABLE, "--invia-e-ricevi"}, path));
        if (err)
            *err = ReadBytes(path);
        return status;
    }

    // The sent copy keeps the part of the name before the colon and gets the flag S, seen:
    // "9000000000.M000001P1Q1.host" is looked for as "9000000000.M000001P1Q1.host:2,S" in cur. A
    // name without a colon is used whole, as find then gives npos.
    std::string SentCopy(const std::string& name) const
    {
        return ReadBytes(FolderPath(".Sent") + "/cur/" + name.substr(0, name.find(':')) + ":2,S");
    }

    // Set for as long as the suite runs. It is a pointer so that SetUpTestSuite and
    // TearDownTestSuite decide when the string is made and destroyed.
    static inline std::string* certs_ = nullptr;
    std::unique_ptr<SmtpServer> server_;
};


// Files in the Maildir may end lines with LF alone, while SMTP carries CR LF. Stored text goes
// through this before it is compared with received text.
std::string CrLf(const std::string& text)
{
    return mime::WithCrLf(text);
}

// Message-IDs of what the server received, with how often each came.
std::map<std::string, int> Counted(const std::vector<Received>& all)
{
    // A message sent again carries the same Message-ID, so a repeat shows as a count of 2, and a
    // lost message as a map with fewer entries.
    std::map<std::string, int> counts;
    for (const Received& r : all)
        ++counts[ParseMessage(r.data).Header("message-id")];
    return counts;
}

// The message without its Date line.
std::string WithoutDate(const std::string& message)
{
    // The match counts just when it starts a line; when the first match lies inside a line the
    // message comes back unchanged.
    const size_t at = message.find("Date: ");
    if (at == std::string::npos || (at > 0 && message[at - 1] != '\n'))
        return message;
    // Cuts from the D up to and including the newline: "From: a\nDate: x\nTo: b" becomes "From:
    // a\nTo: b". A CR before the newline goes with it, so the same code serves for stored text and
    // for received text.
    return message.substr(0, at) + message.substr(message.find('\n', at) + 1);
}

// How many times each recipient got each message: "recipient message-id" -> count.
std::map<std::string, int> PerRecipient(const std::vector<Received>& all)
{
    // One received message counts once for each RCPT line in its envelope. With three recipients
    // it adds three entries, so a message that went twice to one recipient and once to another can
    // be told from one sent twice to both.
    std::map<std::string, int> counts;
    for (const Received& r : all) {
        const std::string id = ParseMessage(r.data).Header("message-id");
        std::istringstream lines(r.envelope);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("RCPT "))
                ++counts[line.substr(5) + " " + id];
    }
    return counts;
}

// Covers the plain way through: two messages made by the program and one left by hand, sent in one
// run and compared byte by byte, then a second run that must find nothing to do.
TEST_F(SmtpDelivery, EachMessageArrivesOnceAsSentAndIsNotSentAgain)
{
    server_->Start(TlsServer());
    UseServer();
    const std::string roma = Submitted("roma@sedi.example", "Per Roma");
    // Three thousand zero bytes, then lines that hold just dots and a mixed line end: content that
    // would arrive changed if it were sent without encoding or dot escaping.
    const std::string milano = Submitted("milano@sedi.example", "Per Milano", std::string(3000, '\0') + "\n.\n..\r\n");
    // no From and a Bcc, as another program may leave them
    const std::string hidden = Queued(1, "To: Napoli <napoli@sedi.example>\nCc: bari@sedi.example\nBcc: archivio@sedi.example\n");
    // Read now, because the files leave the Outbox once they are sent.
    const std::vector<std::string> stored = {ReadBytes(FolderPath(".Outbox") + "/new/" + roma),
                                             ReadBytes(FolderPath(".Outbox") + "/new/" + milano)};

    // Called in this process and not through Posta, so that the count of messages sent can be read
    // from the result.
    const localmail::SendReceiveResult result = localmail::SendAndReceive();
    EXPECT_EQ(result.sent, 3);
    const std::vector<Received> all = server_->All();
    ASSERT_EQ(all.size(), 3u);
    // The order can be relied on: the names given by Queued sort after those the program gives, so
    // the two submitted messages go first.
    EXPECT_EQ(all[0].envelope, "MAIL protocollo@example.it\nRCPT roma@sedi.example\n");
    EXPECT_EQ(all[1].envelope, "MAIL protocollo@example.it\nRCPT milano@sedi.example\n");
    EXPECT_EQ(all[2].envelope,
              "MAIL protocollo@example.it\nRCPT napoli@sedi.example\nRCPT bari@sedi.example\nRCPT archivio@sedi.example\n");
    // byte for byte what was stored, with CR LF; the Sent copy is what went out
    // byte for byte what was stored but for the Date, which is the time it left
    EXPECT_EQ(WithoutDate(all[0].data), CrLf(WithoutDate(stored[0])));
    EXPECT_EQ(WithoutDate(all[1].data), CrLf(WithoutDate(stored[1])));
    EXPECT_EQ(all[0].data, CrLf(SentCopy(roma)));
    EXPECT_EQ(all[1].data, CrLf(SentCopy(milano)));
    const ParsedMessage parsed = ParseMessage(all[1].data);
    ASSERT_EQ(parsed.attachments.size(), 1u);
    EXPECT_EQ(parsed.attachments[0].bytes, std::string(3000, '\0') + "\n.\n..\r\n");
    // The Bcc recipient is in the envelope above but must appear nowhere in the text that the
    // other recipients get.
    EXPECT_EQ(all[2].data.find("archivio"), std::string::npos);
    // The queued message had no From. The one from the settings is added at the top, ahead of the
    // Date line.
    EXPECT_TRUE(all[2].data.starts_with("From: Ufficio Protocollo <protocollo@example.it>\r\nDate: "));
    EXPECT_EQ(CrLf(SentCopy(hidden)), all[2].data);
    EXPECT_TRUE(Files(".Outbox", "new").empty());

    // a run again: nothing is sent
    std::string err;
    // With an empty Outbox the run succeeds and prints nothing at all, not even a progress line.
    EXPECT_EQ(Posta(&err), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(server_->All().size(), 3u);
}

// The same single message over TLS from the first byte, and in clear without a login.
TEST_F(SmtpDelivery, SmtpsAndAPlainLoopbackRelayDeliverToo)
{
    struct Case {
        const char* name;
        std::vector<std::string> server;
        std::string scheme, more;
    };
    const std::vector<std::string> tls = TlsServer();
    std::vector<std::string> smtps = tls;
    smtps.insert(smtps.end(), {"--mode", "smtps"});
    // The relay case blanks smtp-user, which UseServer has already written, and turns STARTTLS
    // off. This server gets neither a certificate nor a login among its options.
    const Case cases[] = {
        {"smtps", smtps, "smtps", ""},
        {"plain relay on loopback", {"--mode", "plain"}, "smtp", "smtp-starttls = no\nsmtp-user =\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides are emptied: the Maildir of what the case before left in it, and the server's
        // records so that the count below starts from zero.
        fs::remove_all(maildir_);
        fs::remove_all(temp_ + "/server");
        server_->Start(c.server);
        UseServer(c.more, c.scheme);
        Queued(1, "To: roma@sedi.example\n");
        std::string err;
        EXPECT_EQ(Posta(&err), 0) << err;
        // The whole of stderr is compared, so a stray warning fails the test as well.
        EXPECT_EQ(err, "Invio 1 di 1: roma@sedi.example … inviato\n");
        EXPECT_EQ(server_->All().size(), 1u);
        server_->Stop();
    }
}

// The message is handed to an outside command instead of the built-in SMTP client. The same checks
// apply, since the server cannot tell the two apart by its records.
TEST_F(SmtpDelivery, MsmtpAsSendmailDeliversToTheSameServer)
{
    server_->Start(TlsServer());
    const std::string rc = MsmtpConfig();
    // There is no smtp line here: the sendmail line takes its place. The path of the configuration
    // stands in quotes because the value is split like a command line.
    WriteSettings("[mailclient]\nfrom = Ufficio Protocollo <protocollo@example.it>\nsendmail = msmtp -C '" + rc
                  + "'\ntimeout = 10\n");
    const std::string roma = Submitted("roma@sedi.example", "Per Roma");
    const std::string hidden = Queued(1, "To: napoli@sedi.example\nBcc: archivio@sedi.example\n");

    std::string err;
    EXPECT_EQ(Posta(&err), 0) << err;
    const std::vector<Received> all = server_->All();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].data, CrLf(SentCopy(roma)));
    // The Bcc recipient gets the message although its header line is taken out, so the recipients
    // cannot have been read from the text that was sent.
    EXPECT_EQ(all[1].envelope, "MAIL protocollo@example.it\nRCPT napoli@sedi.example\nRCPT archivio@sedi.example\n");
    EXPECT_EQ(all[1].data.find("archivio"), std::string::npos);
    EXPECT_EQ(all[1].data, CrLf(SentCopy(hidden)));

    // msmtp says 75 when the server is away: the message waits
    server_->Stop();
    Queued(2, "To: bari@sedi.example\n");
    // The waiting message gives the run itself status 75, the customary code for a temporary
    // failure, which tells a timer to try again.
    EXPECT_EQ(Posta(&err), 75);
    EXPECT_NE(err.find("Invio 1 di 1: bari@sedi.example … in attesa: il comando di invio è terminato con il codice 75: msmtp: "),
              std::string::npos)
        << err;
    EXPECT_EQ(Files(".Outbox", "new").size(), 1u);
}

// msmtp -ti reads Resent-To, which the preview does not show: such a setting
// is refused with its reason, never rewritten, and nothing leaves.
TEST_F(SmtpDelivery, MsmtpReadingTheRecipientsFromTheMessageIsRefused)
{
    server_->Start(TlsServer());
    const std::string rc = MsmtpConfig();
    // Without the refusal, msmtp would send to the second address, which is in neither To, Cc nor
    // Bcc.
    Queued(1, "To: roma@sedi.example\nResent-To: altrove@sedi.example\n");
    for (const char* spelling : {"-ti", "-t", "--read-recipients"}) {
        SCOPED_TRACE(spelling);
        WriteSettings("[mailclient]\nfrom = Ufficio Protocollo <protocollo@example.it>\nsendmail = msmtp -C '" + rc + "' "
                      + spelling + "\ntimeout = 10\n");
        std::string err;
        // Status 2 is the one for wrong settings, as in the last test. The message is queued once
        // for the three spellings, since a refused run must leave it where it is.
        EXPECT_EQ(Posta(&err), 2) << err;
        EXPECT_NE(err.find(std::string("\"") + spelling + "\", che fa leggere i destinatari dal messaggio"), std::string::npos)
            << err;
        EXPECT_TRUE(server_->All().empty());
        EXPECT_EQ(Files(".Outbox", "new").size(), 1u);
    }
}

// msmtp hands over a message for all of its recipients or for none, so one refused address holds
// back the other as well. The code it ends with decides whether the message waits or is given up.
TEST_F(SmtpDelivery, MsmtpRefusingForNowLeavesTheMessageWaiting)
{
    struct Case {
        const char* name;
        std::vector<std::string> server;
        int exit;
        const char* outcome;
        int again; // exit status of a second run against the same server
    };
    // Code 69 leaves the message in the Outbox, code 65 moves it to "Non inviati". The last number
    // is the second run: the greylisted message passes, the recipient limit still stands, and the
    // refused message is no longer in the Outbox, so there is nothing left to fail.
    const Case cases[] = {
        {"greylisted", {"--greylist", "roma@sedi.example"}, 75, "in attesa: il comando di invio è terminato con il codice 69: ", 0},
        {"too many recipients", {"--recipient-limit", "1"}, 75, "in attesa: il comando di invio è terminato con il codice 69: ", 75},
        {"no such mailbox", {"--reply", "roma@sedi.example=550 5.1.1 Casella inesistente"}, 1,
         "non inviato: il comando di invio è terminato con il codice 65: ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(maildir_);
        fs::remove_all(temp_ + "/server");
        std::vector<std::string> options = TlsServer();
        options.insert(options.end(), c.server.begin(), c.server.end());
        server_->Start(options);
        const std::string rc = MsmtpConfig();
        WriteSettings("[mailclient]\nfrom = protocollo@example.it\nsendmail = msmtp -C '" + rc + "'\ntimeout = 10\n");
        Queued(1, "To: roma@sedi.example\nCc: milano@sedi.example\n");
        std::string err;
        EXPECT_EQ(Posta(&err), c.exit) << err;
        EXPECT_NE(err.find(c.outcome), std::string::npos) << err;
        // The two lines belong together: a status of 75 means one message still in the Outbox, a
        // status of 1 means one in "Non inviati".
        EXPECT_EQ(Files(".Outbox", "new").size(), c.exit == 75 ? 1u : 0u);
        EXPECT_EQ(Files(".Non inviati", "cur").size(), c.exit == 1 ? 1u : 0u);
        // Run again against the same server, which has not been restarted, so that the greylisted
        // address is known to it by now.
        EXPECT_EQ(Posta(&err), c.again) << err;
        const std::map<std::string, int> counts = PerRecipient(server_->All());
        for (const auto& [key, count] : counts)
            EXPECT_EQ(count, 1) << key;
        // Two entries, one for each recipient, in the single case where the second run gets
        // through (75, then 0). In the other two nobody received the message, although milano
        // alone would have been accepted.
        EXPECT_EQ(counts.size(), c.again == 0 && c.exit == 75 ? 2u : 0u);
        server_->Stop();
    }
}

TEST_F(SmtpDelivery, TwoRunsTogetherSendEachMessageOnce)
{
    server_->Start(TlsServer());
    UseServer();
    for (int n = 1; n <= 40; ++n)
        Queued(n, "To: ufficio" + std::to_string(n) + "@sedi.example\n");
    // Both are started before either is waited for, so that they really compete for the same
    // Outbox.
    const pid_t first = StartProcess({POSTA_EXECUTABLE, "--invia-e-ricevi"}, temp_ + "/first.err");
    const pid_t second = StartProcess({POSTA_EXECUTABLE, "--invia-e-ricevi"}, temp_ + "/second.err");
    const int a = WaitForProcess(first), b = WaitForProcess(second);
    const std::string errors = ReadBytes(temp_ + "/first.err") + ReadBytes(temp_ + "/second.err");
    // one sends; the other finds it at work, or nothing left
    EXPECT_TRUE((a == 0 || a == 75) && (b == 0 || b == 75)) << a << " " << b << "\n" << errors;
    // Both ending with 75 would mean that each gave way to the other and nobody sent. Allowed are
    // 0 with 0, and 0 with 75 in either order.
    EXPECT_TRUE(a == 0 || b == 0);
    if (a == 75 || b == 75) {
        EXPECT_NE(errors.find("Invio già in corso\n"), std::string::npos) << errors;
    }
    const std::map<std::string, int> counts = Counted(server_->All());
    // Forty different messages and, below, one copy of each: nothing was skipped and nothing went
    // out from both runs.
    EXPECT_EQ(counts.size(), 40u);
    for (const auto& [id, count] : counts)
        EXPECT_EQ(count, 1) << id;
    EXPECT_EQ(Files(".Sent", "cur").size(), 40u);
}

// Four messages in one run, with answers of each kind, so that the result of one cannot leak into
// the next: accepted, refused for good, refused for now, and refused for good to one of two
// recipients.
TEST_F(SmtpDelivery, PermanentRefusalGoesToNonInviatiTemporaryWaits)
{
    std::vector<std::string> options = TlsServer();
    options.insert(options.end(), {"--reply", "napoli@sedi.example=550 5.1.1 Casella inesistente", "--reply",
                                   "bari@sedi.example=451 4.3.0 Riprovare piu tardi"});
    server_->Start(options);
    UseServer();
    Queued(1, "To: roma@sedi.example\n");
    const std::string refused = Queued(2, "To: napoli@sedi.example\n");
    const std::string later = Queued(3, "To: bari@sedi.example\n");
    const std::string partly = Queued(4, "To: milano@sedi.example\nCc: napoli@sedi.example\n");

    std::string err;
    // A refusal for good alone would give 1, as in other tests. A message that still waits weighs
    // more, so the run ends with 75.
    EXPECT_EQ(Posta(&err), 75);
    EXPECT_EQ(err,
              "Invio 1 di 4: roma@sedi.example … inviato\n"
              "Invio 2 di 4: napoli@sedi.example … non inviato: il server ha rifiutato napoli@sedi.example: "
              "550 5.1.1 Casella inesistente\n"
              "Invio 3 di 4: bari@sedi.example … in attesa: il server ha rifiutato bari@sedi.example: "
              "451 4.3.0 Riprovare piu tardi\n"
              "Invio 4 di 4: milano@sedi.example, napoli@sedi.example … inviato a milano@sedi.example; non inviato: "
              "il server ha rifiutato napoli@sedi.example: 550 5.1.1 Casella inesistente\n");
    // the message refused to one of its recipients goes to "Non inviati" for that one, and to Sent as sent
    EXPECT_EQ(Files(".Non inviati", "cur"), (std::vector<std::string>{refused + ":2,", partly + ":2,"}));
    // The reason is kept in a header of the unsent copy, in the same words as on stderr.
    EXPECT_EQ(ParseFile(".Non inviati", "cur", refused + ":2,").Header("x-posta-rifiuto"),
              "il server ha rifiutato napoli@sedi.example: 550 5.1.1 Casella inesistente");
    EXPECT_EQ(Files(".Outbox", "new"), std::vector<std::string>{later});
    // The first message and the partly refused one. The latter is therefore in two folders, once
    // as sent and once as unsent.
    EXPECT_EQ(Files(".Sent", "cur").size(), 2u);
    const std::vector<Received> all = server_->All();
    // The two messages whose single recipient was refused never got as far as their content, so
    // the server has just two.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].envelope, "MAIL protocollo@example.it\nRCPT milano@sedi.example\n");
    EXPECT_EQ(all[1].data, CrLf(SentCopy(partly)));
}

// Replies are matched to the RCPT commands in the order they went out, never by
// an address read back from the dialogue: a quoted local part may hold '>'.
TEST_F(SmtpDelivery, AQuotedLocalPartWithAnAngleIsAnsweredAndNeverSentAgain)
{
    server_->Start(TlsServer());
    UseServer();
    Queued(1, "To: \"roma>sede\"@sedi.example, milano@sedi.example\n");
    // The first run sends, the other two must find nothing. If the reply to the quoted address
    // were not matched to it, that recipient would seem unanswered and get the message again.
    for (int run = 0; run < 3; ++run) {
        std::string err;
        EXPECT_EQ(Posta(&err), 0) << err;
    }
    EXPECT_EQ(PerRecipient(server_->All()), (std::map<std::string, int>{{"\"roma>sede\"@sedi.example <m1@sedi.example>", 1},
                                                                       {"milano@sedi.example <m1@sedi.example>", 1}}));
    EXPECT_TRUE(Files(".Outbox", "new").empty());
    EXPECT_EQ(Files(".Sent", "cur").size(), 1u);
}

// One envelope per message: an address given twice (the domain's case aside)
// goes once, whatever the server answers to a repeated RCPT; a local part
// that differs in case is another mailbox.
TEST_F(SmtpDelivery, AnAddressGivenTwiceIsOneRecipient)
{
    // One answer looks temporary and the other permanent. Neither may be seen, as the second RCPT
    // for the same mailbox must not be sent.
    for (const char* repeated : {"452 4.5.3 Destinatario ripetuto", "550 5.5.1 Destinatario ripetuto"}) {
        SCOPED_TRACE(repeated);
        fs::remove_all(maildir_);
        std::vector<std::string> options = TlsServer();
        options.insert(options.end(), {"--repeated-reply", repeated});
        server_->Start(options);
        UseServer();
        Queued(1, "To: roma@sedi.example, Roma@sedi.example\nCc: roma@sedi.example, roma@SEDI.Example, milano@sedi.example\n");
        for (int run = 0; run < 2; ++run) {
            std::string err;
            EXPECT_EQ(Posta(&err), 0) << err;
        }
        const std::vector<Received> all = server_->All();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].envelope,
                  "MAIL protocollo@example.it\nRCPT roma@sedi.example\nRCPT Roma@sedi.example\nRCPT milano@sedi.example\n");
        EXPECT_TRUE(Files(".Outbox", "new").empty());
        EXPECT_TRUE(Files(".Non inviati", "cur").empty());
        EXPECT_EQ(Files(".Sent", "cur").size(), 1u);
        server_->Stop();
        // The Maildir is emptied at the top of the loop, but the server's records are not, so they
        // go here: the next round again expects exactly one message.
        fs::remove_all(temp_ + "/server/received");
    }
}

// The message goes to curl as it is read, from its file, with CR LF made on
// the way: what arrives is what converting it whole would give.
TEST_F(SmtpDelivery, AMessageReadFromItsFileArrivesWhole)
{
    server_->Start(TlsServer());
    UseServer();
    std::string body;
    for (int i = 0; i < 200000; ++i)
        body += "riga " + std::to_string(i) + (i % 3 ? "\n" : "\r\n") + (i % 1000 ? "" : ".\n..\n");
    const std::string head = "From: protocollo@example.it\nTo: roma@sedi.example\nSubject: Lungo\nMessage-ID: <lungo@sedi.example>\n\n";
    const std::string path = temp_ + "/corpo";
    // The six bytes of "prima\n" are not part of the message. They are there to show that reading
    // starts at bodyFrom: a wrong offset would bring them into the received text.
    WriteBytes(path, "prima\n" + body);
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    mime::Outgoing message;
    // The header is sent from memory and the body from the open descriptor. The test opened the
    // file, so the test closes it, after Send has come back.
    message.bytes = head;
    message.bodyFile = file;
    message.bodyFrom = 6;
    message.recipients = {"roma@sedi.example"};
    // The transport is called directly, without an Outbox or a run of the program, since the split
    // between header and body is set by hand here.
    const auto smtp = transport::MakeSmtpTransport(transport::ReadSettings(), Password);
    const transport::Attempt attempt = smtp->Send("protocollo@example.it", message);
    ::close(file);
    ASSERT_EQ(attempt.recipients.size(), 1u);
    EXPECT_EQ(attempt.recipients[0].outcome, transport::Outcome::Sent) << attempt.recipients[0].reason;
    const std::vector<Received> all = server_->All();
    ASSERT_EQ(all.size(), 1u);
    // A plain comparison with the two sizes as its message. EXPECT_EQ would print both texts,
    // megabytes of them, on a failure.
    EXPECT_TRUE(all[0].data == CrLf(head + body)) << all[0].data.size() << " bytes, not " << CrLf(head + body).size();
}

// A message bigger than the server's SIZE is refused before any of it is
// sent, goes to "Non inviati" with the reason, and the others go on.
TEST_F(SmtpDelivery, AMessageOverTheServersSizeIsRefusedBeforeItIsSent)
{
    // Two messages over the limit with a small one between them. The first is refused by the
    // server's own answer, the third by the client, which has learned the limit by then. The
    // differing words on stderr show which of the two happened.
    std::vector<std::string> options = TlsServer();
    options.insert(options.end(), {"--size-limit", "100000"});
    server_->Start(options);
    UseServer();
    // The weight is in a header line of 200000 characters, twice what the server takes, so the
    // stored message is too big whatever its body.
    const std::string big = Queued(1, "To: roma@sedi.example\nX-Riempimento: " + std::string(200000, 'x') + "\n");
    Queued(2, "To: milano@sedi.example\n");
    // once the server has said its SIZE, a message over it is not offered at all
    const std::string later = Queued(3, "To: bari@sedi.example\nX-Riempimento: " + std::string(200000, 'y') + "\n");
    std::string err;
    // Both refusals are for good and nothing waits, so the status is 1 and not 75.
    EXPECT_EQ(Posta(&err), 1) << err;
    EXPECT_NE(err.find("Invio 1 di 3: roma@sedi.example … non inviato: il messaggio è più grande di quanto il server "
                       "localhost accetti: 552"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Invio 2 di 3: milano@sedi.example … inviato"), std::string::npos) << err;
    EXPECT_NE(err.find("Invio 3 di 3: bari@sedi.example … non inviato: il messaggio è più grande di quanto il server "
                       "localhost accetti ("),
              std::string::npos)
        << err;
    // The limit is given in bytes in the refusal made on this side, where there is no reply of the
    // server to quote.
    EXPECT_NE(err.find(" byte, al massimo 100000)"), std::string::npos) << err;
    EXPECT_EQ(Files(".Non inviati", "cur"), (std::vector<std::string>{big + ":2,", later + ":2,"}));
    const std::vector<Received> all = server_->All();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].envelope, "MAIL protocollo@example.it\nRCPT milano@sedi.example\n");
    // the server heard only the size, never the messages
    EXPECT_EQ(ReadBytes(temp_ + "/server/server.log").find("xxxxxxxx"), std::string::npos);
    EXPECT_EQ(ReadBytes(temp_ + "/server/server.log").find("yyyyyyyy"), std::string::npos);
}

// A header that goes on past what any server takes is not read on: the message
// goes to "Non inviati" with the reason, whole as it was, and the next one goes.
TEST_F(SmtpDelivery, AHeaderWithoutEndIsRefusedWithTheReasonAndTheNextGoes)
{
    server_->Start(TlsServer());
    UseServer();
    // The padding alone is as long as the limit, so with the lines around it the header is certain
    // to be over it.
    const std::string endless = Queued(1, "To: roma@sedi.example\nX-Riempimento: " + std::string(maildir::MaxHeader, 'x') + "\n");
    Queued(2, "To: milano@sedi.example\n");
    // Kept for the comparison below, since the file leaves the Outbox.
    const std::string original = ReadBytes(FolderPath(".Outbox") + "/new/" + endless);
    std::string err;
    // Failure output in this test is cut short, because a header of this length might otherwise be
    // printed whole.
    EXPECT_EQ(Posta(&err), 1) << err.substr(0, 2000);
    EXPECT_NE(err.find(" … non inviato: intestazione non valida, il messaggio non si invia: è più lunga di 1 MiB"),
              std::string::npos)
        << err.substr(0, 2000);
    EXPECT_NE(err.find("Invio 2 di 2: milano@sedi.example … inviato"), std::string::npos) << err.substr(0, 2000);
    ASSERT_EQ(Files(".Non inviati", "cur"), std::vector<std::string>{endless + ":2,"});
    const std::string unsent = ReadBytes(FolderPath(".Non inviati") + "/cur/" + endless + ":2,");
    // The refusal goes in front as a new first line and the original follows unchanged. The two
    // checks, on the start and on the end, show this without depending on what else might stand
    // between them.
    EXPECT_TRUE(unsent.starts_with(std::string(mime::RefusalHeader) + ": ")) << unsent.substr(0, 300);
    EXPECT_TRUE(unsent.ends_with(original)) << unsent.size() << " bytes";
    const std::vector<Received> all = server_->All();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].envelope, "MAIL protocollo@example.it\nRCPT milano@sedi.example\n");
}

// curl's cap on a server's answers is said as such, not as a closed connection.
TEST_F(SmtpDelivery, AnswersWithoutEndAreSaidAsTooLong)
{
    server_->Start({"--mode", "flood"});
    // Written out here and not with UseServer, because this server speaks in clear and has no
    // login: no user, authority file or password command is set.
    WriteSettings("[mailclient]\nfrom = protocollo@example.it\nsmtp = smtp://localhost:" + std::to_string(server_->Port())
                  + "\nsmtp-starttls = no\ntimeout = 5\n");
    Queued(1, "To: roma@sedi.example\n");
    Queued(2, "To: milano@sedi.example\n");
    std::string err;
    // An answer that is too long counts as a fault that may pass, so both messages stay in the
    // Outbox.
    EXPECT_EQ(Posta(&err), 75);
    EXPECT_NE(err.find("Invio 1 di 2: roma@sedi.example … in attesa: il server localhost ha mandato una risposta troppo "
                       "lunga (oltre 300 KiB)"),
              std::string::npos)
        << err;
    // the greeting fails alike for every message
    EXPECT_NE(err.find("Invio 2 di 2: milano@sedi.example … in attesa: non tentato: "), std::string::npos) << err;
    EXPECT_EQ(err.find("ha chiuso la connessione"), std::string::npos) << err;
    // curl's own words only on the line that names them as its
    EXPECT_GT(err.find("Too large"), err.find("\n    libcurl: ")) << err;
    // Searched from the second message on: a message that was not tried gets the reason in the
    // program's words and no detail line of its own.
    EXPECT_EQ(err.find("Too large", err.find("Invio 2 di 2")), std::string::npos) << err;
    EXPECT_EQ(Files(".Outbox", "new").size(), 2u);
}

TEST_F(SmtpDelivery, AMessageThatReachedSomeOfItsRecipientsIsCountedAsSentInTheBox)
{
    std::vector<std::string> options = TlsServer();
    options.insert(options.end(), {"--reply", "bari@sedi.example=451 4.3.0 Riprovare piu tardi"});
    server_->Start(options);
    UseServer();
    Queued(1, "To: milano@sedi.example\nCc: bari@sedi.example\n");
    // The result is needed as a value here, to be turned into the text that a message box shows.
    const localmail::SendReceiveResult result = localmail::SendAndReceive();
    EXPECT_EQ(result.sent, 1);
    const std::string text = localmail::ResultWords(result).text;
    // One message is counted in two lines of the text: as sent, because milano has it, and as
    // waiting, because bari is still owed it.
    EXPECT_TRUE(text.starts_with("Inviati: 1\n")) << text;
    EXPECT_NE(text.find("In attesa, restano nella posta in uscita: 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("inviato a milano@sedi.example; in attesa: il server ha rifiutato bari@sedi.example: 451"),
              std::string::npos)
        << text;
}

// Follows one message through several runs while the server's answers change. After each run the
// test checks who has it so far and in which folders it lies.
TEST_F(SmtpDelivery, EachRecipientGetsTheMessageOnceOverRuns)
{
    struct Run {
        std::vector<std::string> server; // the server's options for this run; restarted when they change
        int exit;
        std::map<std::string, int> received; // recipient -> copies of the message so far
        // How many files are expected in each of the three folders after the run.
        size_t outbox, sent, unsent;
    };
    struct Case {
        const char* name;
        std::string headers;
        std::vector<Run> runs;
    };
    const std::string five = "To: uno@sedi.example, due@sedi.example\nCc: tre@sedi.example, quattro@sedi.example\n"
                             "Bcc: cinque@sedi.example\n";
    const std::map<std::string, int> all5 = {{"uno@sedi.example", 1}, {"due@sedi.example", 1}, {"tre@sedi.example", 1},
                                             {"quattro@sedi.example", 1}, {"cinque@sedi.example", 1}};
    // The tables show when a message moves. As long as one recipient is owed it, it stays in the
    // Outbox, and the other two folders remain empty even if somebody has it already or was
    // refused for good. When nobody is owed it any more, it goes to Sent and, if there was a
    // refusal, to "Non inviati" as well, with status 1.
    const Case cases[] = {
        {"452 past the second recipient, then the limit lifted", five,
         {{{"--recipient-limit", "2"}, 75, {{"uno@sedi.example", 1}, {"due@sedi.example", 1}}, 1, 0, 0},
          {{}, 0, all5, 0, 1, 0},
          {{}, 0, all5, 0, 1, 0}}},
        {"greylisted Cc", "To: roma@sedi.example\nCc: milano@sedi.example\n",
         {{{"--greylist", "milano@sedi.example"}, 75, {{"roma@sedi.example", 1}}, 1, 0, 0},
          {{"--greylist", "milano@sedi.example"}, 0, {{"roma@sedi.example", 1}, {"milano@sedi.example", 1}}, 0, 1, 0}}},
        {"one refused for good, one greylisted", "To: napoli@sedi.example, roma@sedi.example\nCc: milano@sedi.example\n",
         {{{"--reply", "napoli@sedi.example=550 5.1.1 Casella inesistente", "--greylist", "milano@sedi.example"}, 75,
           {{"roma@sedi.example", 1}}, 1, 0, 0},
          {{"--reply", "napoli@sedi.example=550 5.1.1 Casella inesistente", "--greylist", "milano@sedi.example"}, 1,
           {{"roma@sedi.example", 1}, {"milano@sedi.example", 1}}, 0, 1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(maildir_);
        fs::remove_all(temp_ + "/server");
        const std::string name = Queued(1, c.headers);
        // Points at the options the server was started with, inside the table of cases. The server
        // is left running while they stay the same, so that an address greylisted in one run is
        // accepted in the next.
        const std::vector<std::string>* running = nullptr;
        // Zero for the first start. A restart asks for the port of the start before, so the
        // account keeps the same address across the runs.
        int port = 0;
        for (size_t n = 0; n < c.runs.size(); ++n) {
            const Run& run = c.runs[n];
            SCOPED_TRACE("run " + std::to_string(n + 1));
            if (!running || *running != run.server) {
                server_->Stop();
                std::vector<std::string> options = TlsServer();
                options.insert(options.end(), run.server.begin(), run.server.end());
                server_->Start(options, port);
                port = server_->Port();
                UseServer();
                running = &run.server;
            }
            std::string err;
            EXPECT_EQ(Posta(&err), run.exit) << err;
            // The server's records are not cleared between runs, not even when it is restarted, so
            // the numbers in the table are totals and not what one run added.
            const std::vector<Received> all = server_->All();
            std::map<std::string, int> received;
            for (const auto& [key, count] : PerRecipient(all))
                received[key.substr(0, key.find(' '))] += count;
            EXPECT_EQ(received, run.received) << err;
            // every copy is the same message, and the one kept in Sent
            for (const Received& r : all)
                EXPECT_EQ(r.data, all.front().data);
            EXPECT_EQ(Files(".Outbox", "new").size(), run.outbox);
            EXPECT_EQ(Files(".Sent", "cur").size(), run.sent);
            EXPECT_EQ(Files(".Non inviati", "cur").size(), run.unsent);
            if (run.sent) {
                EXPECT_EQ(CrLf(SentCopy(name)), all.front().data);
            }
            if (run.unsent) {
                // it names only the recipient refused for good, with the reply
                EXPECT_EQ(ParseFile(".Non inviati", "cur", name + ":2,").Header("x-posta-rifiuto"),
                          "il server ha rifiutato napoli@sedi.example: 550 5.1.1 Casella inesistente");
            }
        }
        server_->Stop();
    }
}

// The Maildir on a small file system of its own (tmpfs), which a filler file fills up.
class FullDisk {
public:
    // Mounts over the folder, which has to exist first. A failed mount is no error here: it is
    // remembered, and the test asks for it with Mounted and is skipped.
    explicit FullDisk(const std::string& path) : path_(path)
    {
        fs::create_directories(path);
        // 512 KiB is 128 pages of 4096 bytes, small enough for a filler to take up quickly.
        mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=512k,mode=0700") == 0;
    }
    ~FullDisk()
    {
        // Unmounts just what was mounted here. MNT_DETACH takes the file system out of the tree
        // even if a file on it is still open, so that the folder above can be removed.
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }

    // Leaves this many pages free.
    void Leave(int pages)
    {
        // The old filler is deleted first, so that the free space measured next includes what it
        // took.
        const std::string filler = path_ + "/zz-riempitivo";
        ::unlink(filler.c_str());
        struct statvfs info {};
        ASSERT_EQ(::statvfs(path_.c_str(), &info), 0);
        // With 100 free blocks of 4096 bytes and pages at 3, the filler gets 409600 - 12288 =
        // 397312 bytes and three pages stay free.
        const off_t room = static_cast<off_t>(info.f_bavail * info.f_frsize) - pages * 4096;
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // fallocate refuses a length of zero or less. When there is less room than asked for, the
        // filler stays empty and nothing is gained.
        if (room > 0) {
            // fallocate takes the pages for real. Setting the file's length would leave a hole
            // that uses no space.
            ASSERT_EQ(::fallocate(fd, 0, 0, room), 0) << std::strerror(errno);
        }
        ::close(fd);
    }
    // Gives back the room by removing the filler, whose name must be the same as in Leave.
    void Free() { ::unlink((path_ + "/zz-riempitivo").c_str()); }

private:
    std::string path_;
    bool mounted_ = false;
};

// The journal records who has received which message. If a record cannot be written the run has to
// stop, since a later run could not know of the sending and would repeat it.
TEST_F(SmtpDelivery, AJournalThatCannotBeWrittenStopsTheRunAndNothingGoesTwice)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a small file system of its own needs root";
    // A local object, so the file system is unmounted when the test function returns, before
    // TearDown deals with the folders.
    FullDisk disk(maildir_);
    if (!disk.Mounted())
        GTEST_SKIP() << "no tmpfs could be mounted";
    server_->Start(TlsServer());
    UseServer();
    // many recipients a message: the journal grows by a page every few messages
    constexpr int total = 6, copies = 8;
    // Each message has eight recipients: one in To, archivio, and copia2 to copia7. Six messages
    // make the 48 entries expected at the end.
    std::string cc = "Cc: archivio@sedi.example";
    for (int n = 2; n < copies; ++n)
        cc += ", copia" + std::to_string(n) + "@sedi.example";
    for (int n = 1; n <= total; ++n)
        Queued(n, "To: ufficio" + std::to_string(n) + "@sedi.example\n" + cc + "\n");

    // four runs, each with a little more room than the one before
    for (int pages : {0, 3, 4, 6}) {
        SCOPED_TRACE(std::to_string(pages) + " pages free");
        disk.Leave(pages);
        // The server's records run on through all the rounds, so what this round delivered is the
        // difference.
        const size_t before = server_->All().size();
        std::string err;
        const int status = Posta(&err);
        const size_t received = server_->All().size() - before;
        // How far a run gets depends on the room that is left, so three endings are allowed:
        // everything done, sent but not yet moved, or stopped at the journal. Each has its own
        // status and words.
        if (Files(".Outbox", "new").empty()) {
            EXPECT_EQ(status, 0) << err;
        } else if (status == 75) {
            // all recorded, but no room for the copies in Sent: they move at the next run
            EXPECT_NE(err.find("rimasto nella posta in uscita, sarà spostato"), std::string::npos) << err;
        } else {
            // stopped at the message it could not record, said why, and a retry later would not help
            EXPECT_EQ(status, 74) << err;
            EXPECT_NE(err.find("Invio interrotto: il registro degli invii non si può scrivere"), std::string::npos) << err;
            EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
            std::istringstream lines(err);
            size_t sentLines = 0;
            for (std::string line; std::getline(lines, line);)
                sentLines += line.find(" … inviato") != std::string::npos;
            // The search text has the ellipsis directly before "inviato", so "… non inviato" is
            // not counted. As many lines must say so as the server got messages: the run neither
            // claims a sending that did not happen nor hides one that did.
            EXPECT_EQ(sentLines, received) << err;
        }
        // Checked after each round and not just at the end, so that a repeat shows at the amount
        // of room that caused it.
        for (const auto& [key, count] : PerRecipient(server_->All()))
            EXPECT_EQ(count, 1) << key;
    }
    disk.Free();
    std::string err;
    // With room again, one run finishes what the rounds left: the messages not yet sent and the
    // copies not yet moved.
    EXPECT_EQ(Posta(&err), 0) << err;
    const std::map<std::string, int> counts = PerRecipient(server_->All());
    EXPECT_EQ(counts.size(), static_cast<size_t>(copies * total));
    for (const auto& [key, count] : counts)
        EXPECT_EQ(count, 1) << key;
    EXPECT_EQ(Files(".Sent", "cur").size(), static_cast<size_t>(total));
    EXPECT_TRUE(Files(".Outbox", "new").empty());
}

TEST_F(SmtpDelivery, InternationalAddressesGoAsTheServerTakesThem)
{
    struct Case {
        const char* name;
        std::vector<std::string> server;
        std::string to;
        int exit;
        const char* envelope;  // what the server got, or "" when nothing
        const char* refusal;   // the word for a recipient refused before sending, or ""
    };
    // A domain has an ASCII form, so it can be sent to a server without SMTPUTF8 as
    // xn--citt-3na.test. A local part has none, so that recipient is refused before anything is
    // offered to the server, and roma still gets the message. With SMTPUTF8 both go as written.
    const Case cases[] = {
        {"a domain to a server without SMTPUTF8", {}, "mario@città.test", 0,
         "MAIL protocollo@example.it\nRCPT mario@xn--citt-3na.test\nRCPT roma@sedi.example\n", ""},
        {"a local part to a server without SMTPUTF8", {}, "però@sedi.example", 1,
         "MAIL protocollo@example.it\nRCPT roma@sedi.example\n",
         "l'indirizzo però@sedi.example ha lettere non inglesi prima della @ e il server localhost non accetta indirizzi "
         "internazionali (SMTPUTF8)"},
        {"both to a server with SMTPUTF8", {"--smtputf8"}, "però@città.test", 0,
         "MAIL protocollo@example.it\nRCPT però@città.test\nRCPT roma@sedi.example\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(maildir_);
        fs::remove_all(temp_ + "/server");
        std::vector<std::string> options = TlsServer();
        options.insert(options.end(), c.server.begin(), c.server.end());
        server_->Start(options);
        UseServer();
        const std::string name = Queued(1, "To: " + c.to + "\nCc: roma@sedi.example\n");
        std::string err;
        EXPECT_EQ(Posta(&err), c.exit) << err;
        const std::vector<Received> all = server_->All();
        ASSERT_EQ(all.size(), 1u) << err;
        EXPECT_EQ(all[0].envelope, c.envelope);
        // An empty refusal means that nobody was refused in this case, and then there is no unsent
        // copy to read.
        if (*c.refusal) {
            EXPECT_NE(err.find(std::string("non inviato: ") + c.refusal), std::string::npos) << err;
            EXPECT_EQ(ParseFile(".Non inviati", "cur", name + ":2,").Header("x-posta-rifiuto"), c.refusal);
        }
        server_->Stop();
    }
}

// The Date is set when the message first goes out and must then stay, although one recipient gets
// the message in a later run.
TEST_F(SmtpDelivery, TheDateIsTheSubmissionsAndStaysForTheRecipientsStillOwed)
{
    server_->Start([this] {
        std::vector<std::string> o = TlsServer();
        o.insert(o.end(), {"--greylist", "milano@sedi.example"});
        return o;
    }());
    UseServer();
    // composed two days ago
    const std::string name = Queued(1, "To: roma@sedi.example\nCc: milano@sedi.example\n");
    // Taken in whole seconds, as a Date header has no fractions. With microseconds, a message sent
    // within the same second could seem older than the start of the run.
    const gint64 before = g_get_real_time() / G_USEC_PER_SEC;
    std::string err;
    EXPECT_EQ(Posta(&err), 75) << err;
    const gint64 after = g_get_real_time() / G_USEC_PER_SEC;
    // More than a second, so that a Date made anew in the second run would differ from the first
    // and be noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(Posta(&err), 0) << err;

    const std::vector<Received> all = server_->All();
    ASSERT_EQ(all.size(), 2u);
    const ParsedMessage first = ParseMessage(all[0].data);
    // GMime returns a new GDateTime or null. It is checked before use and has to be released with
    // g_date_time_unref.
    GDateTime* date = g_mime_utils_header_decode_date(first.Header("date").c_str());
    ASSERT_NE(date, nullptr) << first.Header("date");
    EXPECT_GE(g_date_time_to_unix(date), before);
    EXPECT_LE(g_date_time_to_unix(date), after);
    g_date_time_unref(date);
    EXPECT_EQ(first.Header("message-id"), "<m1@sedi.example>");
    // the Cc greylisted at first gets the very same message later
    EXPECT_EQ(all[1].data, all[0].data);
    EXPECT_EQ(CrLf(SentCopy(name)), all[0].data);
}

TEST_F(SmtpDelivery, RefusalOfTheSenderOrOfTheMessageByItsCode)
{
    struct Case {
        std::vector<std::string> options;
        int exit;
        const char* folder;
        const char* line;
    };
    // The first digit decides the folder: 5 goes to "Non inviati" with status 1, 4 stays in the
    // Outbox with 75. Some codes get words of their own: 552 on the sender's line speaks of the
    // size and not of the sender, and 421 of a closed connection. A connection dropped in the
    // middle of the content counts as temporary.
    const Case cases[] = {
        {{"--mail-reply", "553 5.7.1 Mittente non ammesso"}, 1, ".Non inviati",
         "non inviato: il server ha rifiutato il mittente protocollo@example.it: 553 5.7.1 Mittente non ammesso"},
        {{"--mail-reply", "421 4.7.0 Troppe connessioni"}, 75, ".Outbox",
         "in attesa: il server localhost ha chiuso la connessione: 421 4.7.0 Troppe connessioni"},
        {{"--mail-reply", "552 5.3.4 Message size exceeds fixed limit"}, 1, ".Non inviati",
         "non inviato: il messaggio è più grande di quanto il server localhost accetti: 552 5.3.4 Message size exceeds fixed limit"},
        {{"--data-reply", "554 5.6.0 Contenuto rifiutato"}, 1, ".Non inviati",
         "non inviato: il server ha rifiutato il messaggio: 554 5.6.0 Contenuto rifiutato"},
        {{"--data-reply", "452 4.3.1 Spazio esaurito"}, 75, ".Outbox",
         "in attesa: il server ha rifiutato il messaggio: 452 4.3.1 Spazio esaurito"},
        {{"--drop-data"}, 75, ".Outbox",
         "in attesa: il server localhost ha chiuso la connessione durante l'invio del messaggio (ultima risposta: 354 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.front());
        fs::remove_all(maildir_);
        fs::remove_all(temp_ + "/server");
        std::vector<std::string> options = TlsServer();
        options.insert(options.end(), c.options.begin(), c.options.end());
        server_->Start(options);
        UseServer();
        Queued(1, "To: roma@sedi.example\n");
        std::string err;
        EXPECT_EQ(Posta(&err), c.exit);
        // Just the start is compared, because further text may follow the reason, such as the end
        // of the server's last reply or a line of details.
        EXPECT_TRUE(err.starts_with(std::string("Invio 1 di 1: roma@sedi.example … ") + c.line)) << err;
        EXPECT_EQ(err.find("errno"), std::string::npos) << err;
        // Waiting messages lie in new and refused ones in cur, so the subfolder depends on the
        // folder.
        EXPECT_EQ(Files(c.folder, std::string(c.folder) == ".Outbox" ? "new" : "cur").size(), 1u);
        // In the other cases the server turned the message down, so it must have recorded none.
        // For a dropped connection the test leaves this open.
        if (c.options.front() != "--drop-data") {
            EXPECT_TRUE(server_->All().empty());
        }
        server_->Stop();
    }
}

TEST_F(SmtpDelivery, EhloGivesAFullNameOrAnAddress)
{
    server_->Start(TlsServer());
    UseServer();
    Queued(1, "To: roma@sedi.example\n");
    std::string err;
    EXPECT_EQ(Posta(&err), 0) << err;
    std::string ehlo;
    // The server leaves the name it was greeted with in a file ending in .ehlo. With a single
    // message in the Outbox one file is expected; among several, the last one read would count.
    for (const auto& entry : fs::directory_iterator(temp_ + "/server/received"))
        if (entry.path().extension() == ".ehlo")
            ehlo = ReadBytes(entry.path().string());
    // this computer's full name, or the address it reached the server from
    const bool full = ehlo.find('.') != std::string::npos && ehlo.front() != '[';
    // A short name without a dot, such as localhost, fails both tests. The first character is
    // looked at just when a dot was found, so an empty text cannot be read past its end.
    EXPECT_TRUE(full || ehlo == "[127.0.0.1]") << ehlo;
}

// The server is started once to get a port and then stopped, so that the settings point at a port
// where nothing listens and where the same server can come back later.
TEST_F(SmtpDelivery, StoppedServerKeepsEverythingUntilItIsBack)
{
    server_->Start(TlsServer());
    const int port = server_->Port();
    server_->Stop();
    UseServer();
    for (int n = 1; n <= 3; ++n)
        Queued(n, "To: ufficio" + std::to_string(n) + "@sedi.example\n");

    std::string err;
    EXPECT_EQ(Posta(&err), 75);
    EXPECT_NE(err.find("Invio 1 di 3: ufficio1@sedi.example … in attesa: impossibile collegarsi al server localhost"),
              std::string::npos)
        << err;
    // libcurl's own words on the next line, indented and named; never in ours
    const size_t first = err.find('\n');
    // The first letter is left out so that both "Connect to" and "connect to" would be found.
    EXPECT_EQ(err.substr(0, first).find("onnect to"), std::string::npos) << err;
    // Thirteen is the length of "    libcurl: ", with its four spaces in front and one behind.
    EXPECT_EQ(err.compare(first + 1, 13, "    libcurl: "), 0) << err;
    EXPECT_NE(err.find("Couldn't connect to server", first), std::string::npos) << err;
    // The detail line belongs to the first message, so it has to come before the line of the
    // second.
    EXPECT_TRUE(err.find("Invio 2 di 3") > err.find("    libcurl: ")) << err;
    EXPECT_NE(err.find("Invio 3 di 3: ufficio3@sedi.example … in attesa: non tentato: "), std::string::npos) << err;
    EXPECT_EQ(Files(".Outbox", "new").size(), 3u);

    // Started on the old port, so the settings need no change, just as for a user whose server was
    // away for a while.
    server_->Start(TlsServer(), port);
    EXPECT_EQ(Posta(&err), 0) << err;
    const std::map<std::string, int> counts = Counted(server_->All());
    EXPECT_EQ(counts.size(), 3u);
    for (const auto& [id, count] : counts)
        EXPECT_EQ(count, 1) << id;
}

TEST_F(SmtpDelivery, SilentServerEndsAfterTheTimeoutAsTemporary)
{
    server_->Start({"--mode", "silent"});
    // This comes after the timeout of 5 that UseServer writes, and replaces it. The text expected
    // below speaks of one second.
    UseServer("timeout = 1\n");
    Queued(1, "To: roma@sedi.example\n");
    Queued(2, "To: milano@sedi.example\n");
    const auto start = std::chrono::steady_clock::now();
    std::string err;
    EXPECT_EQ(Posta(&err), 75);
    // it ends, and with one timeout, not one a message
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_NE(err.find("Invio 2 di 2: milano@sedi.example … in attesa: non tentato: nessuna risposta"), std::string::npos) << err;
    EXPECT_NE(err.find("Invio 1 di 2: roma@sedi.example … in attesa: nessuna risposta dal server localhost entro 1 secondi"),
              std::string::npos)
        << err;
    EXPECT_EQ(Files(".Outbox", "new").size(), 2u);
}

// A reply that comes too late must not be taken for the answer to the next command. Sent on the
// connection of message 3, message 4 would read the late answer to its predecessor's MAIL FROM as
// its own.
TEST_F(SmtpDelivery, LateRepliesNeverAnswerAnotherMessage)
{
    // message 2's reply comes 3 s after its end; the reply to message 3's MAIL FROM comes 3 s late
    std::vector<std::string> options = TlsServer();
    options.insert(options.end(), {"--late-reply", "2=3", "--slow-mail", "3=3", "--reply",
                                   "ufficio5@sedi.example=550 5.7.1 virus trovato"});
    server_->Start(options);
    UseServer("timeout = 1\n");
    for (int n = 1; n <= 5; ++n)
        Queued(n, "To: ufficio" + std::to_string(n) + "@sedi.example\n");

    const auto start = std::chrono::steady_clock::now();
    std::string err;
    EXPECT_EQ(Posta(&err), 75);
    // ends soon after the last message: no connection is left waiting
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // Message 2 counts as sent although its reply took three seconds and the timeout is one: after
    // the content is handed over the client waits longer, as giving up there could mean sending
    // twice. Message 3 had not handed over anything, so it can wait without that risk.
    EXPECT_EQ(err,
              "Invio 1 di 5: ufficio1@sedi.example … inviato\n"
              "Invio 2 di 5: ufficio2@sedi.example … inviato\n"
              "Invio 3 di 5: ufficio3@sedi.example … in attesa: nessuna risposta dal server localhost entro 1 secondi\n"
              "Invio 4 di 5: ufficio4@sedi.example … inviato\n"
              "Invio 5 di 5: ufficio5@sedi.example … non inviato: il server ha rifiutato ufficio5@sedi.example: "
              "550 5.7.1 virus trovato\n");
    // Message 3 is the one still owed, and it must go out now without a second copy of the others.
    EXPECT_EQ(Posta(&err), 0) << err;
    EXPECT_EQ(err, "Invio 1 di 1: ufficio3@sedi.example … inviato\n");
    const std::map<std::string, int> counts = PerRecipient(server_->All());
    // Messages 1 to 4. The fifth was refused and is in "Non inviati".
    EXPECT_EQ(counts.size(), 4u);
    for (const auto& [key, count] : counts)
        EXPECT_EQ(count, 1) << key;
    EXPECT_EQ(Files(".Sent", "cur").size(), 4u);
    EXPECT_EQ(Files(".Non inviati", "cur").size(), 1u);
}

TEST_F(SmtpDelivery, UnwritableSentIsFilledLaterWithoutSendingAgain)
{
    server_->Start(TlsServer());
    UseServer();
    const std::string roma = Submitted("roma@sedi.example", "Per Roma");
    const std::string hidden = Queued(1, "To: napoli@sedi.example\nBcc: archivio@sedi.example\n");
    const std::string sentCur = FolderPath(".Sent") + "/cur";
    fs::create_directories(sentCur);
    // root writes anywhere: an immutable Sent folder refuses the move all the same (a link
    // elsewhere in its place is never followed: the sender would refuse the store)
    const auto immutable = [&](const char* flag) {
        // Tells whether chattr succeeded, as not every file system knows the immutable flag.
        return WaitForProcess(StartProcess({"/usr/bin/chattr", flag, sentCur}, temp_ + "/chattr.log")) == 0;
    };
    // left mutable whatever happens, or the temporary folder could not be removed
    const std::shared_ptr<void> mutableAgain(nullptr, [&](void*) {
        // The deleter of a shared_ptr runs even though the pointer is null, so this happens on
        // each way out of the test, including a skip or a failed ASSERT.
        if (::geteuid() == 0)
            immutable("-i");
    });
    if (::geteuid() == 0) {
        if (!immutable("+i"))
            GTEST_SKIP() << "the file system makes no folder immutable";
    } else {
        // For an ordinary user it is enough to take away the write permission: nothing can then be
        // moved into the folder.
        fs::permissions(sentCur, fs::perms::owner_read | fs::perms::owner_exec);
    }

    std::string err;
    // Both messages were delivered, but their move to Sent is still to be done, so the run ends
    // with 75 and they remain in the Outbox.
    EXPECT_EQ(Posta(&err), 75);
    EXPECT_NE(err.find("Invio 1 di 2: roma@sedi.example … inviato; rimasto nella posta in uscita"), std::string::npos) << err;
    EXPECT_EQ(server_->All().size(), 2u);
    EXPECT_EQ(Files(".Outbox", "new").size(), 2u);

    if (::geteuid() == 0) {
        ASSERT_TRUE(immutable("-i"));
    } else {
        fs::permissions(sentCur, fs::perms::owner_all);
    }
    // This run moves the two files and connects to nobody: stderr stays empty and the server's
    // count remains at two.
    EXPECT_EQ(Posta(&err), 0) << err;
    EXPECT_EQ(err, "");
    const std::vector<Received> all = server_->All();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(Files(".Outbox", "new").empty());
    EXPECT_EQ(CrLf(SentCopy(roma)), all[0].data);
    EXPECT_EQ(CrLf(SentCopy(hidden)), all[1].data);
    // the journal says who has them while they are in the store, and nothing once they are gone
    EXPECT_TRUE(fs::exists(maildir_ + "/posta-inviati.journal"));
    // With the sent copies deleted, neither message is in the store any more, and the next run can
    // drop the journal altogether.
    fs::remove_all(sentCur);
    fs::create_directories(sentCur);
    EXPECT_EQ(Posta(&err), 0) << err;
    EXPECT_FALSE(fs::exists(maildir_ + "/posta-inviati.journal"));
}

TEST_F(SmtpDelivery, KilledRunsLoseNothingAndRepeatOnlyTheMessageInFlight)
{
    server_->Start(TlsServer());
    UseServer();
    constexpr int total = 200, kills = 20;
    for (int n = 1; n <= total; ++n)
        Queued(n, "To: ufficio" + std::to_string(n) + "@sedi.example\nCc: archivio@sedi.example\n");
    // Printed below together with the kill moments, so that a failed run can be repeated with the
    // same seed.
    const unsigned seed = std::random_device{}();
    // Each kill once the server holds a chosen number of messages, then a little later,
    // anywhere within the next message, its record or its move.
    std::vector<size_t> progress;
    // The helper can fail with an ASSERT of its own, which would end just the helper. The macro
    // passes this on and ends the test. The number of messages the server holds serves as the
    // measure of progress.
    ASSERT_NO_FATAL_FAILURE(KillAtRandomProgress({POSTA_EXECUTABLE, "--invia-e-ricevi"}, temp_ + "/killed.err", kills,
                                                 total, 10000, [&] { return server_->Count(); }, seed, &progress));
    const size_t beforeCleanRun = server_->All().size();
    std::string err;
    EXPECT_EQ(Posta(&err), 0) << err;
    std::printf("kill moments from seed %u, at %zu to %zu received; received before the clean run: %zu, in all: %zu\n",
                seed, progress.front(), progress.back(), beforeCleanRun, server_->All().size());

    // every recipient has every message; only the one in flight at a kill may have gone twice, to both of its recipients
    const std::map<std::string, int> counts = PerRecipient(server_->All());
    // 200 messages to two recipients each make 400 entries; fewer would mean that a message was
    // lost in a kill.
    EXPECT_EQ(counts.size(), static_cast<size_t>(2 * total));
    int repeats = 0;
    for (const auto& [key, count] : counts)
        repeats += count - 1;
    // Each kill can catch one message that the server has taken but that is not yet recorded. It
    // goes again to both recipients, so 20 kills allow at most 40 repeats.
    EXPECT_LE(repeats, 2 * kills);
    EXPECT_EQ(Files(".Sent", "cur").size(), static_cast<size_t>(total));
    EXPECT_TRUE(Files(".Outbox", "new").empty());
    // The cur folder is checked as well, so that no message is left there by a run that was killed
    // halfway.
    EXPECT_TRUE(Files(".Outbox", "cur").empty());
}

TEST_F(SmtpDelivery, NoTlsOrAnUnverifiedCertificateSendsNothing)
{
    struct Case {
        const char* name;
        std::vector<std::string> server;
        std::string more;
        const char* why;
    };
    // The first server has no certificate among its options, so it cannot offer STARTTLS. The
    // third case blanks the authority file, after which the self-signed certificate is unknown.
    // The last prints another password from the command.
    const Case cases[] = {
        {"STARTTLS not offered", {"--user", "protocollo", "--password", Password, "--mode", "starttls"}, "",
         "non offre STARTTLS o lo rifiuta: senza cifratura"},
        {"STARTTLS offered, then refused", [&] {
             std::vector<std::string> o = TlsServer();
             o.insert(o.end(), {"--mode", "starttls-refused"});
             return o;
         }(), "", "non offre STARTTLS o lo rifiuta (454 4.7.0 TLS non disponibile)"},
        {"certificate of no known authority", TlsServer(), "smtp-ca-file =\n", "certificato del server non è stato verificato"},
        // a login refused has a status of its own: a timer must not retry it for ever
        {"wrong password", TlsServer(), "smtp-password-command = echo sbagliata\n", "accesso al server localhost rifiutato"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server's records need no clearing here, since in none of the cases may a message
        // arrive.
        fs::remove_all(maildir_);
        server_->Start(c.server);
        UseServer(c.more);
        Queued(1, "To: roma@sedi.example\n");
        std::string err;
        EXPECT_EQ(Posta(&err), std::string(c.name) == "wrong password" ? 77 : 75);
        EXPECT_NE(err.find(std::string("Invio 1 di 1: roma@sedi.example … in attesa: ")), std::string::npos) << err;
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
        // The password must not show up in the error text, whatever went wrong.
        EXPECT_EQ(err.find(Password), std::string::npos);
        EXPECT_TRUE(server_->All().empty());
        EXPECT_EQ(Files(".Outbox", "new").size(), 1u);

        transport::Settings settings = transport::ReadSettings();
        // The connection test has to fail on the same settings. It takes the password as an
        // argument and not from the command, so the case of the wrong password passes the wrong
        // one by hand.
        EXPECT_THROW(transport::TestConnection(settings, c.more.starts_with("smtp-password") ? "sbagliata" : Password),
                     mailclient::Error);
        server_->Stop();
    }
}

// Each kind of failure in our own words; curl's English only in the details.
TEST_F(SmtpDelivery, FailuresAreSaidInOurWordsWithCurlsTextInTheDetails)
{
    struct Case {
        const char* name;
        std::vector<std::string> server; // empty: nothing listens
        std::string more;
        const char* scheme;
        std::string said;
    };
    std::vector<std::string> refusing = TlsServer();
    refusing.insert(refusing.end(), {"--mode", "starttls-refused"});
    const Case cases[] = {
        {"nothing at the port", {}, "", "smtp", "impossibile collegarsi al server localhost: nessun server risponde alla porta "},
        {"STARTTLS refused on this computer", refusing, "", "smtp",
         "senza cifratura non si invia nulla. Per un server su questo computer scegliere \"Nessuna cifratura (solo server "
         "su questo computer)\" nell'account di posta"},
        {"a certificate of no known authority", TlsServer(), "smtp-ca-file =\n", "smtp",
         "il certificato del server non è stato verificato: non è firmato da un'autorità conosciuta"},
        {"TLS asked of a server that starts in clear", TlsServer(), "", "smtps",
         "connessione cifrata con il server localhost non riuscita: il server non risponde con la cifratura attesa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Even for the case where nothing listens the server is started, because UseServer needs a
        // port. It is stopped again before the test connects.
        server_->Start(c.server.empty() ? TlsServer() : c.server);
        UseServer(c.more, c.scheme);
        if (c.server.empty())
            server_->Stop();
        try {
            transport::TestConnection(transport::ReadSettings(), Password);
            ADD_FAILURE() << "the test passed";
        } catch (const transport::ServerError& error) {
            const std::string said = error.what();
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
            // Checked before the next line, because an empty text is found in every string and
            // that check would then fail for a confusing reason.
            EXPECT_FALSE(error.Details().empty());
            EXPECT_EQ(said.find(error.Details()), std::string::npos) << said;
            // A few words that are typical of curl's and OpenSSL's messages. The check looks for
            // any of them in the sentence meant for the user.
            for (const char* english : {"Failed", "Couldn't", "failed", "error", "SSL"})
                EXPECT_EQ(said.find(english), std::string::npos) << said;
        }
        // a send says the same, curl's text apart
        mime::Outgoing message;
        message.bytes = "Subject: Prova\n\nTesto.\n";
        message.recipients = {"roma@sedi.example"};
        // The settings are read again and the transport is used without the Outbox, so that the
        // reason can be compared before it is put into a progress line.
        const transport::Attempt attempt
            = transport::MakeSmtpTransport(transport::ReadSettings(), Password)->Send("protocollo@example.it", message);
        ASSERT_EQ(attempt.recipients.size(), 1u);
        // A fault of the connection is not the recipient's, so the recipient waits. The reason
        // stands in stopReason, for the attempt as a whole.
        EXPECT_EQ(attempt.recipients[0].outcome, transport::Outcome::Waiting);
        EXPECT_NE(attempt.stopReason.find(c.said), std::string::npos) << attempt.stopReason;
        EXPECT_FALSE(attempt.details.empty());
        EXPECT_EQ(attempt.stopReason.find(attempt.details), std::string::npos) << attempt.stopReason;
        server_->Stop();
    }
}

TEST_F(SmtpDelivery, ConnectionTestLogsInAndSendsNothing)
{
    server_->Start(TlsServer());
    UseServer();
    // The whole sentence is compared, so it has to name the encryption, the checked certificate
    // and the user.
    const std::string said = transport::TestConnection(transport::ReadSettings(), Password);
    EXPECT_EQ(said, "Connessione a localhost riuscita, cifrata e con certificato verificato, accesso come protocollo.");
    EXPECT_TRUE(server_->All().empty());
}

// A session bus and a Secret Service (gnome-keyring) of our own, with an unlocked login keyring.
class PrivateKeyring {
public:
    // A step that fails returns early with ready_ still false, and the destructor then stops just
    // the processes that were started. The caller finds out through Ready.
    explicit PrivateKeyring(const std::string& dir)
    {
        fs::create_directories(dir + "/run");
        fs::permissions(dir + "/run", fs::perms::owner_all);
        for (const char* tool : {"/usr/bin/dbus-daemon", "/usr/bin/dbus-send", "/usr/bin/gnome-keyring-daemon"})
            if (!fs::exists(tool))
                return;
        // The bus chooses its own address and prints it to descriptor 1, which is the writing end
        // of this pipe.
        int out[2];
        if (::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* busArgv[] = {const_cast<char*>("/usr/bin/dbus-daemon"), const_cast<char*>("--session"),
                           const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
        posix_spawn(&bus_, busArgv[0], &actions, nullptr, busArgv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string address;
        char c;
        // Read byte by byte up to the newline, because the daemon keeps its output open and the
        // end of the file would not come. The parent has closed its own writing end, so if the
        // daemon dies the loop ends with an empty address.
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            address += c;
        ::close(out[0]);
        if (address.empty())
            return;
        // Set in this process, so that the keyring calls made here and the programs started later
        // find this bus and not that of the desktop.
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        // the keyring's files and sockets stay in the test's folder
        const std::string home = "HOME=" + dir, data = "XDG_DATA_HOME=" + dir + "/data", run = "XDG_RUNTIME_DIR=" + dir + "/run",
                          busVar = "DBUS_SESSION_BUS_ADDRESS=" + address;
        // The daemon gets these four variables and nothing else, so it cannot reach the user's own
        // keyring through the environment. The strings must live until the process is started, as
        // the array just points into them.
        char* env[] = {const_cast<char*>(home.c_str()), const_cast<char*>(data.c_str()), const_cast<char*>(run.c_str()),
                       const_cast<char*>(busVar.c_str()), nullptr};
        int in[2];
        if (::pipe(in) != 0)
            return;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // With --unlock the daemon reads the keyring's password from standard input. That is why
        // the pipe is written and then closed: the closing marks the end of the password.
        char* keyringArgv[] = {const_cast<char*>("/usr/bin/gnome-keyring-daemon"), const_cast<char*>("--foreground"),
                               const_cast<char*>("--unlock"), const_cast<char*>("--components=secrets"), nullptr};
        posix_spawn(&keyring_, keyringArgv[0], &actions, nullptr, keyringArgv, env);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        (void)!::write(in[1], "chiave", 6);
        ::close(in[1]);
        // ready once it owns its name on the bus
        const std::string probe = "dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                                  "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true";
        // At most 200 tries with 25 ms between them, about five seconds besides the time the
        // probes take. After that ready_ stays false and the test is skipped.
        for (int i = 0; i < 200 && !ready_; ++i) {
            ready_ = std::system(probe.c_str()) == 0;
            if (!ready_)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }

    ~PrivateKeyring()
    {
        // The keyring goes first, as it is connected to the bus. The test on the process id
        // matters: kill with -1, the value of a process not started, would signal everything this
        // user may signal.
        for (pid_t pid : {keyring_, bus_})
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                WaitForProcess(pid);
            }
        // The address would lead to a bus that is gone. The value from before the test is put back
        // by the SavedVariable there.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    bool Ready() const { return ready_; }

private:
    pid_t bus_ = -1, keyring_ = -1;
    bool ready_ = false;
};

TEST_F(SmtpDelivery, PasswordFromTheDesktopKeyring)
{
    // Declared outside the block below, so it is destroyed after the keyring: first the private
    // address is removed, then the outer one is restored.
    const SavedVariable outer("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_FALSE(transport::KeyringAvailable());
    {
        PrivateKeyring keyring(temp_ + "/keyring");
        if (!keyring.Ready())
            GTEST_SKIP() << "no dbus-daemon, dbus-send or gnome-keyring-daemon";
        server_->Start(TlsServer());
        // An empty command takes away the password from the settings, so the run further down can
        // log in just with what the keyring holds.
        UseServer("smtp-password-command =\n");
        const std::string url = "smtp://localhost:" + std::to_string(server_->Port());
        ASSERT_TRUE(transport::KeyringAvailable());
        // Nothing has been stored yet: a missing entry is an empty optional and not an error.
        EXPECT_EQ(transport::LookupPassword(url, "protocollo"), std::nullopt);
        transport::StorePassword(url, "protocollo", Password);
        EXPECT_EQ(transport::LookupPassword(url, "protocollo"), std::optional<std::string>(Password));
        // the account is the server and the user together
        EXPECT_EQ(transport::LookupPassword(url, "altro"), std::nullopt);
        EXPECT_EQ(transport::LookupPassword("smtp://localhost:1", "protocollo"), std::nullopt);

        Queued(1, "To: roma@sedi.example\n");
        std::string err;
        // The program runs as a process of its own and inherits the bus address, so it reads the
        // password that was stored from here.
        EXPECT_EQ(Posta(&err), 0) << err;
        EXPECT_EQ(server_->All().size(), 1u);
    }
}

TEST_F(SmtpDelivery, SettingsErrorExitsWithTwo)
{
    // Sending in clear is asked for here with a server that is not on this computer. The settings
    // are turned down for it, and the reason names localhost, where this is accepted.
    WriteSettings("[mailclient]\nfrom = a@b.it\nsmtp = smtp://posta.example.it:25\nsmtp-starttls = no\n");
    Queued(1, "To: roma@sedi.example\n");
    std::string err;
    EXPECT_EQ(Posta(&err), 2);
    EXPECT_NE(err.find("localhost"), std::string::npos) << err;
    // A mistake in the settings must not cost a message: it stays in the Outbox until they are
    // corrected.
    EXPECT_EQ(Files(".Outbox", "new").size(), 1u);
}

} // namespace

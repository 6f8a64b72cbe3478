#include "MaildirFixture.h"

#include "platform/localmail/SendAndReceive.h"
#include "platform/mime/Outgoing.h"
#include "platform/transport/Keyring.h"
#include "platform/transport/Smtp.h"

#include "common/Process.h"
#include "common/SmtpServer.h"

#include <csignal>
#include <random>
#include <set>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* Password = "parola segreta";

using Received = SmtpServer::Received;

// A Maildir, settings for an SMTP account on a loopback server, and
// certificates made with openssl for the server's STARTTLS.
class SmtpDelivery : public MaildirFixture {
protected:
    static void SetUpTestSuite()
    {
        certs_ = new std::string(fs::temp_directory_path() / ("posta-certs-" + std::to_string(::getpid())));
        fs::create_directories(*certs_);
        const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                                    " -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '"
            + *certs_ + "/key.pem' -out '" + *certs_ + "/cert.pem' 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    static void TearDownTestSuite()
    {
        fs::remove_all(*certs_);
        delete certs_;
    }

    void SetUp() override
    {
        MaildirFixture::SetUp();
        server_ = std::make_unique<SmtpServer>(temp_ + "/server");
    }

    void TearDown() override
    {
        server_.reset();
        MaildirFixture::TearDown();
    }

    static std::string Cert() { return *certs_ + "/cert.pem"; }

    std::vector<std::string> TlsServer() const
    {
        return {"--cert", Cert(), "--key", *certs_ + "/key.pem", "--user", "protocollo", "--password", Password};
    }

    // Settings for the server on port; more is appended as it is.
    void UseServer(const std::string& more = "", const std::string& scheme = "smtp") const
    {
        WriteSettings("[mailclient]\nfrom = Ufficio Protocollo <protocollo@example.it>\n"
                      "smtp = " + scheme + "://localhost:" + std::to_string(server_->Port()) + "\n"
                      "smtp-user = protocollo\nsmtp-ca-file = " + Cert() + "\n"
                      "smtp-password-command = printf '%s\\nnon questa\\n' '" + Password + "'\ntimeout = 5\n" + more);
    }

    // Composes and submits a message as the program does; returns the Outbox file name.
    std::string Submitted(const std::string& address, const std::string& subject,
                          const std::string& attachment = std::string("%PDF\0\x01\xff\r\n.\n", 11)) const
    {
        const std::vector<std::string> before = Files(".Outbox", "new");
        auto item = NewItemTo(address, subject);
        item->Attachments()->Add(UserFile("RM001.pdf", attachment), mailclient::olByValue, 1, "");
        item->Save();
        item->Send();
        for (const std::string& name : Files(".Outbox", "new"))
            if (std::find(before.begin(), before.end(), name) == before.end())
                return name;
        ADD_FAILURE() << "nothing new in the Outbox";
        return {};
    }

    // A small message put into the Outbox by hand; returns its file name. Messages that enter
    // the Outbox within one tick of the file system's clock leave by name, so the name sorts
    // after those the program gives: one queued after a Submitted one stays behind it.
    std::string Queued(int n, const std::string& headers) const
    {
        char name[64];
        std::snprintf(name, sizeof name, "9000000000.M%06dP1Q1.host", n);
        const std::string bytes = "Date: Tue, 22 Dec 2026 06:00:00 +0100\n" + headers + "Subject: Messaggio " + std::to_string(n) + "\nMessage-ID: <m" + std::to_string(n)
            + "@sedi.example>\n\nTesto " + std::to_string(n) + ".\n";
        WriteBytes(FolderPath(".Outbox") + "/tmp/" + name, bytes);
        fs::create_directories(FolderPath(".Outbox") + "/new");
        fs::rename(FolderPath(".Outbox") + "/tmp/" + name, FolderPath(".Outbox") + "/new/" + name);
        return name;
    }

    // Runs Posta --invia-e-ricevi; returns its exit status, its stderr in err.
    int Posta(std::string* err = nullptr) const
    {
        const std::string path = temp_ + "/posta.err";
        int status = WaitForProcess(StartProcess({POSTA_EXECUTABLE, "--invia-e-ricevi"}, path));
        if (err)
            *err = ReadBytes(path);
        return status;
    }

    std::string SentCopy(const std::string& name) const
    {
        return ReadBytes(FolderPath(".Sent") + "/cur/" + name.substr(0, name.find(':')) + ":2,S");
    }

    static inline std::string* certs_ = nullptr;
    std::unique_ptr<SmtpServer> server_;
};


std::string CrLf(const std::string& text)
{
    return mime::WithCrLf(text);
}

// Message-IDs of what the server received, with how often each came.
std::map<std::string, int> Counted(const std::vector<Received>& all)
{
    std::map<std::string, int> counts;
    for (const Received& r : all)
        ++counts[ParseMessage(r.data).Header("message-id")];
    return counts;
}

TEST_F(SmtpDelivery, EachMessageArrivesOnceAsSentAndIsNotSentAgain)
{
    server_->Start(TlsServer());
    UseServer();
    const std::string roma = Submitted("roma@sedi.example", "Per Roma");
    const std::string milano = Submitted("milano@sedi.example", "Per Milano", std::string(3000, '\0') + "\n.\n..\r\n");
    // no From and a Bcc, as another program may leave them
    const std::string hidden = Queued(1, "To: Napoli <napoli@sedi.example>\nCc: bari@sedi.example\nBcc: archivio@sedi.example\n");
    const std::vector<std::string> stored = {ReadBytes(FolderPath(".Outbox") + "/new/" + roma),
                                             ReadBytes(FolderPath(".Outbox") + "/new/" + milano)};

    const localmail::SendReceiveResult result = localmail::SendAndReceive();
    EXPECT_EQ(result.sent, 3);
    const std::vector<Received> all = server_->All();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].envelope, "MAIL protocollo@example.it\nRCPT roma@sedi.example\n");
    EXPECT_EQ(all[1].envelope, "MAIL protocollo@example.it\nRCPT milano@sedi.example\n");
    EXPECT_EQ(all[2].envelope,
              "MAIL protocollo@example.it\nRCPT napoli@sedi.example\nRCPT bari@sedi.example\nRCPT archivio@sedi.example\n");
    // byte for byte what was stored, with CR LF; the Sent copy is what went out
    EXPECT_EQ(all[0].data, CrLf(stored[0]));
    EXPECT_EQ(all[1].data, CrLf(stored[1]));
    EXPECT_EQ(SentCopy(roma), stored[0]);
    EXPECT_EQ(SentCopy(milano), stored[1]);
    const ParsedMessage parsed = ParseMessage(all[1].data);
    ASSERT_EQ(parsed.attachments.size(), 1u);
    EXPECT_EQ(parsed.attachments[0].bytes, std::string(3000, '\0') + "\n.\n..\r\n");
    EXPECT_EQ(all[2].data.find("archivio"), std::string::npos);
    EXPECT_TRUE(all[2].data.starts_with("From: Ufficio Protocollo <protocollo@example.it>\r\nDate: "));
    EXPECT_EQ(CrLf(SentCopy(hidden)), all[2].data);
    EXPECT_TRUE(Files(".Outbox", "new").empty());

    // a run again: nothing is sent
    std::string err;
    EXPECT_EQ(Posta(&err), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(server_->All().size(), 3u);
}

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
    const Case cases[] = {
        {"smtps", smtps, "smtps", ""},
        {"plain relay on loopback", {"--mode", "plain"}, "smtp", "smtp-starttls = no\nsmtp-user =\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(maildir_);
        fs::remove_all(temp_ + "/server");
        server_->Start(c.server);
        UseServer(c.more, c.scheme);
        Queued(1, "To: roma@sedi.example\n");
        std::string err;
        EXPECT_EQ(Posta(&err), 0) << err;
        EXPECT_EQ(err, "Invio 1 di 1: roma@sedi.example … inviato\n");
        EXPECT_EQ(server_->All().size(), 1u);
        server_->Stop();
    }
}

TEST_F(SmtpDelivery, MsmtpAsSendmailDeliversToTheSameServer)
{
    server_->Start(TlsServer());
    const std::string rc = temp_ + "/msmtprc";
    WriteBytes(rc, "account default\nhost localhost\nport " + std::to_string(server_->Port())
                   + "\nfrom protocollo@example.it\ntls on\ntls_starttls on\ntls_trust_file " + Cert()
                   + "\nauth on\nuser protocollo\npassword " + Password + "\n");
    fs::permissions(rc, fs::perms::owner_read | fs::perms::owner_write);
    WriteSettings("[mailclient]\nfrom = Ufficio Protocollo <protocollo@example.it>\nsendmail = msmtp -C '" + rc
                  + "' -t\ntimeout = 10\n");
    const std::string roma = Submitted("roma@sedi.example", "Per Roma");
    const std::string hidden = Queued(1, "To: napoli@sedi.example\nBcc: archivio@sedi.example\n");

    std::string err;
    EXPECT_EQ(Posta(&err), 0) << err;
    const std::vector<Received> all = server_->All();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].data, CrLf(SentCopy(roma)));
    EXPECT_EQ(all[1].envelope, "MAIL protocollo@example.it\nRCPT napoli@sedi.example\nRCPT archivio@sedi.example\n");
    EXPECT_EQ(all[1].data.find("archivio"), std::string::npos);
    EXPECT_EQ(all[1].data, CrLf(SentCopy(hidden)));

    // msmtp says 75 when the server is away: the message waits
    server_->Stop();
    Queued(2, "To: bari@sedi.example\n");
    EXPECT_EQ(Posta(&err), 75);
    EXPECT_NE(err.find("Invio 1 di 1: bari@sedi.example … in attesa: il comando di invio è terminato con il codice 75: msmtp: "),
              std::string::npos)
        << err;
    EXPECT_EQ(Files(".Outbox", "new").size(), 1u);
}

TEST_F(SmtpDelivery, TwoRunsTogetherSendEachMessageOnce)
{
    server_->Start(TlsServer());
    UseServer();
    for (int n = 1; n <= 40; ++n)
        Queued(n, "To: ufficio" + std::to_string(n) + "@sedi.example\n");
    const pid_t first = StartProcess({POSTA_EXECUTABLE, "--invia-e-ricevi"}, temp_ + "/first.err");
    const pid_t second = StartProcess({POSTA_EXECUTABLE, "--invia-e-ricevi"}, temp_ + "/second.err");
    const int a = WaitForProcess(first), b = WaitForProcess(second);
    const std::string errors = ReadBytes(temp_ + "/first.err") + ReadBytes(temp_ + "/second.err");
    // one sends; the other finds it at work, or nothing left
    EXPECT_TRUE((a == 0 || a == 75) && (b == 0 || b == 75)) << a << " " << b << "\n" << errors;
    EXPECT_TRUE(a == 0 || b == 0);
    if (a == 75 || b == 75) {
        EXPECT_NE(errors.find("Invio già in corso\n"), std::string::npos) << errors;
    }
    const std::map<std::string, int> counts = Counted(server_->All());
    EXPECT_EQ(counts.size(), 40u);
    for (const auto& [id, count] : counts)
        EXPECT_EQ(count, 1) << id;
    EXPECT_EQ(Files(".Sent", "cur").size(), 40u);
}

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
    EXPECT_EQ(Posta(&err), 1);
    EXPECT_EQ(err,
              "Invio 1 di 4: roma@sedi.example … inviato\n"
              "Invio 2 di 4: napoli@sedi.example … non inviato: il server ha rifiutato napoli@sedi.example: "
              "550 5.1.1 Casella inesistente\n"
              "Invio 3 di 4: bari@sedi.example … in attesa: il server ha rifiutato bari@sedi.example: "
              "451 4.3.0 Riprovare piu tardi\n"
              "Invio 4 di 4: milano@sedi.example, napoli@sedi.example … inviato; destinatari rifiutati: "
              "napoli@sedi.example: 550 5.1.1 Casella inesistente\n");
    EXPECT_EQ(Files(".Non inviati", "cur"), std::vector<std::string>{refused + ":2,"});
    EXPECT_EQ(ParseFile(".Non inviati", "cur", refused + ":2,").Header("x-posta-rifiuto"),
              "il server ha rifiutato napoli@sedi.example: 550 5.1.1 Casella inesistente");
    EXPECT_EQ(Files(".Outbox", "new"), std::vector<std::string>{later});
    EXPECT_EQ(Files(".Sent", "cur").size(), 2u);
    const std::vector<Received> all = server_->All();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].envelope, "MAIL protocollo@example.it\nRCPT milano@sedi.example\n");
    EXPECT_EQ(all[1].data, CrLf(SentCopy(partly)));
}

TEST_F(SmtpDelivery, RefusalOfTheSenderOrOfTheMessageByItsCode)
{
    struct Case {
        const char* option;
        const char* reply;
        int exit;
        const char* folder;
        const char* line;
    };
    const Case cases[] = {
        {"--mail-reply", "553 5.7.1 Mittente non ammesso", 1, ".Non inviati",
         "non inviato: il server ha rifiutato il mittente protocollo@example.it: 553 5.7.1 Mittente non ammesso"},
        {"--mail-reply", "421 4.7.0 Troppe connessioni", 75, ".Outbox",
         "in attesa: il server ha rifiutato il mittente protocollo@example.it: 421 4.7.0 Troppe connessioni"},
        {"--data-reply", "554 5.6.0 Contenuto rifiutato", 1, ".Non inviati",
         "non inviato: il server ha rifiutato il messaggio: 554 5.6.0 Contenuto rifiutato"},
        {"--data-reply", "452 4.3.1 Spazio esaurito", 75, ".Outbox",
         "in attesa: il server ha rifiutato il messaggio: 452 4.3.1 Spazio esaurito"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        fs::remove_all(maildir_);
        std::vector<std::string> options = TlsServer();
        options.insert(options.end(), {c.option, c.reply});
        server_->Start(options);
        UseServer();
        Queued(1, "To: roma@sedi.example\n");
        std::string err;
        EXPECT_EQ(Posta(&err), c.exit);
        EXPECT_EQ(err, std::string("Invio 1 di 1: roma@sedi.example … ") + c.line + "\n");
        EXPECT_EQ(Files(c.folder, std::string(c.folder) == ".Outbox" ? "new" : "cur").size(), 1u);
        EXPECT_TRUE(server_->All().empty());
        server_->Stop();
    }
}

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
    EXPECT_NE(err.find("Invio 3 di 3: ufficio3@sedi.example … in attesa: non tentato: "), std::string::npos) << err;
    EXPECT_EQ(Files(".Outbox", "new").size(), 3u);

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

TEST_F(SmtpDelivery, UnwritableSentIsFilledLaterWithoutSendingAgain)
{
    server_->Start(TlsServer());
    UseServer();
    const std::string roma = Submitted("roma@sedi.example", "Per Roma");
    const std::string hidden = Queued(1, "To: napoli@sedi.example\nBcc: archivio@sedi.example\n");
    const std::string sentCur = FolderPath(".Sent") + "/cur";
    fs::create_directories(sentCur);
    // root writes anywhere: a Sent folder on another file system refuses the move all the same
    const std::string elsewhere = "/dev/shm/posta-sent-" + std::to_string(::getpid());
    if (::geteuid() == 0) {
        struct stat shm {}, tmp {};
        if (::stat("/dev/shm", &shm) != 0 || ::stat(temp_.c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
            GTEST_SKIP() << "no second file system for an unwritable Sent folder";
        fs::remove(sentCur);
        fs::create_directories(elsewhere);
        fs::create_directory_symlink(elsewhere, sentCur);
    } else {
        fs::permissions(sentCur, fs::perms::owner_read | fs::perms::owner_exec);
    }

    std::string err;
    EXPECT_EQ(Posta(&err), 75);
    EXPECT_NE(err.find("Invio 1 di 2: roma@sedi.example … inviato; rimasto nella posta in uscita"), std::string::npos) << err;
    EXPECT_EQ(server_->All().size(), 2u);
    EXPECT_EQ(Files(".Outbox", "new").size(), 2u);

    if (::geteuid() == 0) {
        fs::remove(sentCur);
        fs::remove_all(elsewhere);
        fs::create_directories(sentCur);
    } else {
        fs::permissions(sentCur, fs::perms::owner_all);
    }
    EXPECT_EQ(Posta(&err), 0) << err;
    EXPECT_EQ(err, "");
    const std::vector<Received> all = server_->All();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(Files(".Outbox", "new").empty());
    EXPECT_EQ(CrLf(SentCopy(roma)), all[0].data);
    EXPECT_EQ(CrLf(SentCopy(hidden)), all[1].data);
    EXPECT_FALSE(fs::exists(maildir_ + "/posta-inviati.journal"));
}

TEST_F(SmtpDelivery, KilledRunsLoseNothingAndRepeatOnlyTheMessageInFlight)
{
    server_->Start(TlsServer());
    UseServer();
    constexpr int total = 200, kills = 20;
    for (int n = 1; n <= total; ++n)
        Queued(n, "To: ufficio" + std::to_string(n) + "@sedi.example\n");
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    // The moments follow the run's progress, not the clock, so on a slow machine too the kills
    // spread over the whole run: each comes once the server holds a chosen number of messages,
    // then a little later, anywhere within the next message, its record or its move.
    std::vector<size_t> progress(kills);
    std::uniform_int_distribution<size_t> received(0, total - 1);
    for (size_t& target : progress)
        target = received(random);
    std::sort(progress.begin(), progress.end());
    std::uniform_int_distribution<int> within(0, 10000);
    for (const size_t target : progress) {
        const pid_t pid = StartProcess({POSTA_EXECUTABLE, "--invia-e-ricevi"}, temp_ + "/killed.err");
        // A start that failed leaves -1, and kill(-1) reaches every process the user may signal.
        ASSERT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (server_->Count() < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        EXPECT_GE(server_->Count(), target) << "the run made no progress; seed " << seed;
        std::this_thread::sleep_for(std::chrono::microseconds(within(random)));
        ::kill(pid, SIGKILL);
        WaitForProcess(pid);
    }
    const size_t beforeCleanRun = server_->All().size();
    std::string err;
    EXPECT_EQ(Posta(&err), 0) << err;
    std::printf("kill moments from seed %u, at %zu to %zu received; received before the clean run: %zu, in all: %zu\n",
                seed, progress.front(), progress.back(), beforeCleanRun, server_->All().size());

    const std::map<std::string, int> counts = Counted(server_->All());
    EXPECT_EQ(counts.size(), static_cast<size_t>(total));
    int repeats = 0;
    for (const auto& [id, count] : counts)
        repeats += count - 1;
    EXPECT_LE(repeats, kills);
    EXPECT_EQ(Files(".Sent", "cur").size(), static_cast<size_t>(total));
    EXPECT_TRUE(Files(".Outbox", "new").empty());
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
    const Case cases[] = {
        {"STARTTLS not offered", {"--user", "protocollo", "--password", Password, "--mode", "starttls"}, "",
         "non offre STARTTLS o lo rifiuta: senza cifratura"},
        {"STARTTLS offered, then refused", [&] {
             std::vector<std::string> o = TlsServer();
             o.insert(o.end(), {"--mode", "starttls-refused"});
             return o;
         }(), "", "non offre STARTTLS o lo rifiuta (454 4.7.0 TLS non disponibile)"},
        {"certificate of no known authority", TlsServer(), "smtp-ca-file =\n", "certificato del server non è stato verificato"},
        {"wrong password", TlsServer(), "smtp-password-command = echo sbagliata\n", "accesso al server localhost rifiutato"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(maildir_);
        server_->Start(c.server);
        UseServer(c.more);
        Queued(1, "To: roma@sedi.example\n");
        std::string err;
        EXPECT_EQ(Posta(&err), 75);
        EXPECT_NE(err.find(std::string("Invio 1 di 1: roma@sedi.example … in attesa: ")), std::string::npos) << err;
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
        EXPECT_EQ(err.find(Password), std::string::npos);
        EXPECT_TRUE(server_->All().empty());
        EXPECT_EQ(Files(".Outbox", "new").size(), 1u);

        transport::Settings settings = transport::ReadSettings();
        EXPECT_THROW(transport::TestConnection(settings, c.more.starts_with("smtp-password") ? "sbagliata" : Password),
                     mailclient::Error);
        server_->Stop();
    }
}

TEST_F(SmtpDelivery, ConnectionTestLogsInAndSendsNothing)
{
    server_->Start(TlsServer());
    UseServer();
    const std::string said = transport::TestConnection(transport::ReadSettings(), Password);
    EXPECT_EQ(said, "Connessione a localhost riuscita, cifrata e con certificato verificato, accesso come protocollo.");
    EXPECT_TRUE(server_->All().empty());
}

// A session bus and a Secret Service (gnome-keyring) of our own, with an unlocked login keyring.
class PrivateKeyring {
public:
    explicit PrivateKeyring(const std::string& dir)
    {
        fs::create_directories(dir + "/run");
        fs::permissions(dir + "/run", fs::perms::owner_all);
        for (const char* tool : {"/usr/bin/dbus-daemon", "/usr/bin/dbus-send", "/usr/bin/gnome-keyring-daemon"})
            if (!fs::exists(tool))
                return;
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
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            address += c;
        ::close(out[0]);
        if (address.empty())
            return;
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        // the keyring's files and sockets stay in the test's folder
        const std::string home = "HOME=" + dir, data = "XDG_DATA_HOME=" + dir + "/data", run = "XDG_RUNTIME_DIR=" + dir + "/run",
                          busVar = "DBUS_SESSION_BUS_ADDRESS=" + address;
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
        for (int i = 0; i < 200 && !ready_; ++i) {
            ready_ = std::system(probe.c_str()) == 0;
            if (!ready_)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }

    ~PrivateKeyring()
    {
        for (pid_t pid : {keyring_, bus_})
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                WaitForProcess(pid);
            }
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    bool Ready() const { return ready_; }

private:
    pid_t bus_ = -1, keyring_ = -1;
    bool ready_ = false;
};

TEST_F(SmtpDelivery, PasswordFromTheDesktopKeyring)
{
    const char* outer = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string saved = outer ? outer : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_FALSE(transport::KeyringAvailable());
    {
        PrivateKeyring keyring(temp_ + "/keyring");
        if (!keyring.Ready())
            GTEST_SKIP() << "no dbus-daemon, dbus-send or gnome-keyring-daemon";
        server_->Start(TlsServer());
        UseServer("smtp-password-command =\n");
        const std::string url = "smtp://localhost:" + std::to_string(server_->Port());
        ASSERT_TRUE(transport::KeyringAvailable());
        EXPECT_EQ(transport::LookupPassword(url, "protocollo"), std::nullopt);
        transport::StorePassword(url, "protocollo", Password);
        EXPECT_EQ(transport::LookupPassword(url, "protocollo"), std::optional<std::string>(Password));
        // the account is the server and the user together
        EXPECT_EQ(transport::LookupPassword(url, "altro"), std::nullopt);
        EXPECT_EQ(transport::LookupPassword("smtp://localhost:1", "protocollo"), std::nullopt);

        Queued(1, "To: roma@sedi.example\n");
        std::string err;
        EXPECT_EQ(Posta(&err), 0) << err;
        EXPECT_EQ(server_->All().size(), 1u);
    }
    if (!saved.empty())
        setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
}

TEST_F(SmtpDelivery, SettingsErrorExitsWithTwo)
{
    WriteSettings("[mailclient]\nfrom = a@b.it\nsmtp = smtp://posta.example.it:25\nsmtp-starttls = no\n");
    Queued(1, "To: roma@sedi.example\n");
    std::string err;
    EXPECT_EQ(Posta(&err), 2);
    EXPECT_NE(err.find("localhost"), std::string::npos) << err;
    EXPECT_EQ(Files(".Outbox", "new").size(), 1u);
}

} // namespace

/*
 * Checks how the settings file is read into a Settings and written back, using a real file at
 * SettingsPath(). Two functions of one name are at work: the unqualified WriteSettings puts raw
 * text in the file as a user would type it, while transport::WriteSettings saves a Settings over
 * what is there. Tests go from text to fields with ReadSettings, or from fields to text and back
 * again. A file of the wrong kind or size yields a warning and the defaults, whereas a bad value
 * inside a readable file throws an error naming its key.
 */
#include "platform/transport/Settings.h"
#include "platform/mailclient/MailClient.h"

#include "common/StoreFixture.h"

#include <sys/stat.h>

namespace {

using transport::ReadSettings;
using transport::Settings;
using transport::SettingsPath;

class SettingsFile : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        // Only the folder is made, not the file: each test puts its own entry there, and making
        // one fails without a parent folder.
        fs::create_directories(fs::path(SettingsPath()).parent_path());
    }
};

// The defaults are spelled out as values, so a changed default in Settings fails here until this
// list follows; only sendmail is compared with a fresh Settings.
void ExpectDefaults(const Settings& s)
{
    const Settings defaults;
    EXPECT_EQ(s.from, "");
    EXPECT_EQ(s.sendmail, defaults.sendmail);
    EXPECT_EQ(s.smtp, "");
    EXPECT_TRUE(s.smtpStartTls);
    EXPECT_EQ(s.timeoutSeconds, 60);
    EXPECT_EQ(s.rate, 0);
    EXPECT_FALSE(s.pec);
    EXPECT_EQ(s.pecReceipt, "completa");
    EXPECT_FALSE(s.readReceipt);
    EXPECT_FALSE(s.deliveryReports);
}

TEST_F(SettingsFile, AnythingButASmallRegularFileIsIgnoredWithAWarning)
{
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* why;
    };
    // The last row has a valid from line ahead of its 70000 bytes of filler, so the empty from
    // checked below shows that the whole file is ignored, not merely cut at the limit.
    const Case cases[] = {
        // a FIFO would block the reader until someone writes to it
        {"fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "non è un file normale"},
        // /dev/zero never ends
        {"link to /dev/zero", [](const std::string& path) { fs::create_symlink("/dev/zero", path); }, "non è un file normale"},
        {"folder", [](const std::string& path) { fs::create_directory(path); }, "non è un file normale"},
        {"too big", [](const std::string& path) { WriteBytes(path, "[mailclient]\nfrom = a@b.it\n# " + std::string(70000, 'x') + "\n"); },
         "64 KiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // mkfifo and create_symlink fail on a path that exists, so the entry of the row before
        // goes first. remove_all does not follow a symbolic link: it deletes the link and leaves
        // /dev/zero alone.
        fs::remove_all(SettingsPath());
        c.make(SettingsPath());
        testing::internal::CaptureStderr();
        const Settings settings = ReadSettings();
        const std::string warning = testing::internal::GetCapturedStderr();
        ExpectDefaults(settings);
        const std::string named = std::string(1, '"').append(SettingsPath()).append(1, '"');
        EXPECT_NE(warning.find(named), std::string::npos) << warning;
        EXPECT_NE(warning.find(c.why), std::string::npos) << warning;
    }
    // exactly 64 KiB is still read
    fs::remove_all(SettingsPath());
    // The head is 15 bytes, so 65536 - 15 - 1 = 65520 filler bytes and the final newline make
    // 65536 in all, the largest size accepted.
    const std::string head = "from = a@b.it\n#";
    WriteBytes(SettingsPath(), head + std::string(64 * 1024 - head.size() - 1, 'x') + "\n");
    EXPECT_EQ(ReadSettings().from, "a@b.it");
}

TEST_F(SettingsFile, EveryKeyIsReadAndBadValuesAreNamed)
{
    // The from line stands before the section header and is still read. True is written three
    // ways, si, sì and yes, and Breve must come back in lower case.
    WriteSettings("from = Ufficio <u@example.it>\n"
                  "[mailclient]\nsmtp = smtps://posta.example.it:465\nsmtp-user = protocollo\n"
                  "smtp-ca-file = /etc/ca.pem\nsmtp-starttls = no\nsmtp-password-command = pass show posta\n"
                  "imap = imaps://posta.example.it:993\nimap-user = archivio\nimap-ca-file = /etc/imap-ca.pem\n"
                  "imap-starttls = no\nimap-password-command = pass show imap\n"
                  "timeout = 15\nrate = 30\nricevi-giorni = 7\nricevi-massimo = 20\npec = si\npec-ricevuta = Breve\nconferma-lettura = sì\n"
                  "conferma-consegna = yes\n");
    const Settings s = ReadSettings();
    EXPECT_TRUE(s.pec);
    EXPECT_EQ(s.pecReceipt, "breve");
    EXPECT_TRUE(s.readReceipt);
    EXPECT_TRUE(s.deliveryReports);
    EXPECT_EQ(s.from, "Ufficio <u@example.it>");
    EXPECT_EQ(s.smtp, "smtps://posta.example.it:465");
    EXPECT_EQ(s.smtpUser, "protocollo");
    EXPECT_EQ(s.smtpCaFile, "/etc/ca.pem");
    EXPECT_FALSE(s.smtpStartTls);
    EXPECT_EQ(s.smtpPasswordCommand, "pass show posta");
    EXPECT_EQ(s.imap, "imaps://posta.example.it:993");
    EXPECT_EQ(s.ImapLogin(), "archivio");
    EXPECT_EQ(s.imapCaFile, "/etc/imap-ca.pem");
    EXPECT_FALSE(s.imapStartTls);
    EXPECT_EQ(s.imapPasswordCommand, "pass show imap");
    EXPECT_EQ(s.timeoutSeconds, 15);
    EXPECT_EQ(s.rate, 30);
    EXPECT_EQ(s.receiveDays, 7);
    EXPECT_EQ(s.receiveMaxMb, 20);
    // the IMAP account logs in as the SMTP user unless told otherwise
    WriteSettings("smtp-user = protocollo\nimap = imaps://posta.example.it:993\n");
    EXPECT_EQ(ReadSettings().ImapLogin(), "protocollo");

    // Each entry is alone in its file, so the error can come from nothing else. Zero is refused
    // for timeout, ricevi-giorni and ricevi-massimo, but it is the default of rate, where -1 is
    // refused instead; 10s shows that digits followed by other text are no number.
    for (const char* bad : {"timeout = 0", "timeout = 10s", "rate = -1", "ricevi-giorni = 0", "ricevi-massimo = 0", "smtp-starttls = forse", "imap-starttls = forse",
                            "pec = forse", "pec-ricevuta = lunga", "conferma-consegna = forse"}) {
        SCOPED_TRACE(bad);
        WriteSettings(std::string("[mailclient]\n") + bad + "\n");
        try {
            ReadSettings();
            ADD_FAILURE() << "accepted";
        } catch (const mailclient::Error& error) {
            // The key is what stands before the first space, so "rate = -1" gives rate, which the
            // message must hold between quotes.
            const std::string key = std::string(bad).substr(0, std::string(bad).find(' '));
            EXPECT_NE(std::string(error.what()).find("\"" + key + "\""), std::string::npos) << error.what();
        }
    }
}

TEST_F(SettingsFile, WritingKeepsWhatItDoesNotKnowAndNeverAPassword)
{
    WriteSettings("# scritto a mano\n[mailclient]\nreader = neomutt -f\nsmtp-password = in chiaro\nimap-password = anche\nfuturo = 1\n"
                  "[altro]\nchiave = valore\n");
    // Reading must accept the two password keys and the unknown one without throwing; it is the
    // write below that drops the passwords.
    Settings s = ReadSettings();
    s.from = "Ufficio <u@example.it>";
    s.smtp = "smtp://posta.example.it:587";
    s.smtpUser = "protocollo";
    s.rate = 30;
    s.imap = "imaps://posta.example.it:993";
    transport::WriteSettings(s);

    const std::string text = ReadBytes(SettingsPath());
    // Keys are written back without spaces around the equals sign, so "futuro = 1" is looked for
    // as "futuro=1".
    for (const char* kept : {"# scritto a mano", "futuro=1", "[altro]", "chiave=valore", "reader=neomutt -f"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
    EXPECT_EQ(text.find("in chiaro"), std::string::npos) << text;
    EXPECT_EQ(text.find("anche"), std::string::npos) << text;
    // defaults are not written out
    EXPECT_EQ(text.find("timeout"), std::string::npos) << text;
    EXPECT_EQ(text.find("sendmail"), std::string::npos) << text;
    EXPECT_EQ(fs::status(SettingsPath()).permissions() & fs::perms::others_read, fs::perms::none);

    const Settings back = ReadSettings();
    EXPECT_EQ(back.from, s.from);
    EXPECT_EQ(back.smtp, s.smtp);
    EXPECT_EQ(back.smtpUser, s.smtpUser);
    EXPECT_EQ(back.rate, 30);
    EXPECT_EQ(back.imap, s.imap);
    EXPECT_EQ(back.reader, "neomutt -f");
}

// Reading and writing walk the same keys: every field set away from its
// default comes back, and every one set back to its default leaves the file.
TEST_F(SettingsFile, EveryFieldIsWrittenAndReadBackAndDefaultsLeaveTheFile)
{
    // Each value set here differs from its default: a default is not written out, so it would come
    // back equal even if its key were never saved.
    Settings s;
    s.from = "Ufficio <u@example.it>";
    s.reader = "neomutt -f";
    s.sendmail = "msmtp -C /etc/msmtprc";
    s.smtp = "smtps://posta.example.it:465";
    s.smtpUser = "protocollo";
    s.smtpCaFile = "/etc/ca.pem";
    s.smtpStartTls = false;
    s.smtpPasswordCommand = "pass show posta";
    s.imap = "imaps://posta.example.it:993";
    s.imapUser = "archivio";
    s.imapCaFile = "/etc/imap-ca.pem";
    s.imapStartTls = false;
    s.imapPasswordCommand = "pass show imap";
    s.timeoutSeconds = 15;
    s.rate = 30;
    s.pec = true;
    s.pecReceipt = "sintetica";
    s.readReceipt = true;
    s.deliveryReports = true;
    transport::WriteSettings(s);
    const Settings back = ReadSettings();
    EXPECT_EQ(back.from, s.from);
    EXPECT_EQ(back.reader, s.reader);
    EXPECT_EQ(back.sendmail, s.sendmail);
    EXPECT_EQ(back.smtp, s.smtp);
    EXPECT_EQ(back.smtpUser, s.smtpUser);
    EXPECT_EQ(back.smtpCaFile, s.smtpCaFile);
    EXPECT_EQ(back.smtpStartTls, s.smtpStartTls);
    EXPECT_EQ(back.smtpPasswordCommand, s.smtpPasswordCommand);
    EXPECT_EQ(back.imap, s.imap);
    EXPECT_EQ(back.imapUser, s.imapUser);
    EXPECT_EQ(back.imapCaFile, s.imapCaFile);
    EXPECT_EQ(back.imapStartTls, s.imapStartTls);
    EXPECT_EQ(back.imapPasswordCommand, s.imapPasswordCommand);
    EXPECT_EQ(back.timeoutSeconds, s.timeoutSeconds);
    EXPECT_EQ(back.rate, s.rate);
    EXPECT_EQ(back.pec, s.pec);
    EXPECT_EQ(back.pecReceipt, s.pecReceipt);
    EXPECT_EQ(back.readReceipt, s.readReceipt);
    EXPECT_EQ(back.deliveryReports, s.deliveryReports);

    // keys written twice by hand: what is saved is what is read next, a
    // value put back to its default leaves no older line behind, nor does a password
    WriteSettings("[mailclient]\nsmtp = smtp://vecchio.example.it\nsmtp = smtp://vecchissimo.example.it\n"
                  "rate = 5\nrate = 7\nsmtp-password = prima\nsmtp-password = seconda\n");
    Settings saved = ReadSettings();
    // The last of several lines with the same key wins: 5 and then 7 reads as 7.
    EXPECT_EQ(saved.rate, 7);
    saved.smtp = "smtps://nuovo.example.it:465";
    // 0 is the default of rate, so no new line is written for it. Both old lines have to go, or
    // the next read would find 5 or 7 again.
    saved.rate = 0;
    transport::WriteSettings(saved);
    const Settings reread = ReadSettings();
    EXPECT_EQ(reread.smtp, saved.smtp) << ReadBytes(SettingsPath());
    EXPECT_EQ(reread.rate, 0) << ReadBytes(SettingsPath());
    EXPECT_EQ(ReadBytes(SettingsPath()).find("prima"), std::string::npos) << ReadBytes(SettingsPath());

    // No equals sign may be left at all. This holds because the text written above has no unknown
    // keys, which would have been kept.
    transport::WriteSettings(Settings());
    const std::string text = ReadBytes(SettingsPath());
    EXPECT_EQ(text.find('='), std::string::npos) << text;
    ExpectDefaults(ReadSettings());
}

} // namespace

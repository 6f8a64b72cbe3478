/*
 * Drives the mail account dialog as a user would, then checks the message boxes it raised and the
 * mailclient.ini it left behind. Settings a test needs are written before the dialog opens, since
 * the dialog fills its fields from them. The test then hands its steps to WithDialog(), which runs
 * them while the dialog is open. ModalHelper gathers the message boxes in the order shown, and
 * tests read them through Boxes() once the dialog is gone.
 */
#include "PostaFixture.h"

#include "common/Dovecot.h"
#include "common/Loopback.h"
#include "common/SavedVariable.h"
#include "common/SmtpServer.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

namespace {

class Account : public PostaFixture {
protected:
    void SetUp() override
    {
        PostaFixture::SetUp();
        // No Secret Service here, whatever the machine runs.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    // Opens "Account di posta…" and runs steps on the dialog from inside its event loop.
    void WithDialog(ModalHelper& modal, std::function<void(QDialog*)> steps)
    {
        bool done = false;
        modal.OnDialog([&, steps](QWidget* widget) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), "Account di posta");
            // A zero timer puts the steps off until the dialog's own event loop turns, so the
            // clicks reach a dialog that is already running. With dialog as its context, the timer
            // is dropped if the dialog is destroyed first.
            QTimer::singleShot(0, dialog, [&, dialog, steps] {
                steps(dialog);
                // A successful save may have closed the dialog already. After a connection test or
                // a refused field it is still open, and its event loop would go on without
                // reject().
                if (dialog->isVisible())
                    dialog->reject();
                done = true;
            });
        });
        // done turns true while the dialog may still be closing, so the wait also asks that no
        // modal window is left.
        Click("actionAccount", [&] { return done && !QApplication::activeModalWidget(); });
    }

    // setText() replaces what the settings had put in the first three fields. The password is
    // typed key by key, which adds to the text and raises the signals of real editing. An empty
    // password sends no keys and leaves that field as the dialog opened it.
    static void Fill(QDialog* dialog, const QString& from, const QString& smtp, const QString& user,
                     const QString& password)
    {
        dialog->findChild<QLineEdit*>("accountFrom")->setText(from);
        dialog->findChild<QLineEdit*>("accountSmtp")->setText(smtp);
        dialog->findChild<QLineEdit*>("accountUser")->setText(user);
        QTest::keyClicks(dialog->findChild<QLineEdit*>("accountPassword"), password);
    }

    static void Press(QDialog* dialog, const char* button)
    {
        QTest::mouseClick(dialog->findChild<QPushButton*>(button), Qt::LeftButton);
    }

    SavedVariable bus_{"DBUS_SESSION_BUS_ADDRESS"};
};

TEST_F(Account, WithoutAKeyringTheDialogSaysSoAndThePasswordNeverReachesTheSettings)
{
    // The comment line and rate have no field in the dialog. They show that saving keeps what it
    // does not edit: from changes, while rate stays 30 and the comment survives.
    WriteSettings("# nota dell'utente\n[mailclient]\nfrom = vecchio@sedi.it\nrate = 30\n");
    ModalHelper modal;
    QString note;
    WithDialog(modal, [&](QDialog* dialog) {
        EXPECT_EQ(dialog->findChild<QLineEdit*>("accountFrom")->text(), "vecchio@sedi.it");
        EXPECT_EQ(dialog->findChild<QLineEdit*>("accountPassword")->echoMode(), QLineEdit::Password);
        note = dialog->findChild<QLabel*>("keyringNote")->text();
        Fill(dialog, "Ufficio Centrale <centrale@sedi.it>", "smtps://smtp.sedi.it:465", "centrale", "Segreta-123");
        Press(dialog, "saveAccount");
    });
    EXPECT_TRUE(note.contains("portachiavi")) << note.toStdString();
    EXPECT_TRUE(note.contains("smtp-password-command")) << note.toStdString();
    ASSERT_EQ(modal.Boxes().size(), 1u);
    EXPECT_EQ(modal.Boxes()[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(modal.Boxes()[0].text.contains("smtp-password-command")) << modal.Boxes()[0].text.toStdString();

    // The raw bytes are searched, so the password would be found under any key or in a comment,
    // which a look at the parsed settings would miss.
    const std::string ini = ReadBytes(temp_ + "/config/spedisci-email/mailclient.ini");
    EXPECT_EQ(ini.find("Segreta-123"), std::string::npos) << ini;
    const transport::Settings settings = transport::ReadSettings();
    EXPECT_EQ(settings.from, "Ufficio Centrale <centrale@sedi.it>");
    EXPECT_EQ(settings.smtp, "smtps://smtp.sedi.it:465");
    EXPECT_EQ(settings.smtpUser, "centrale");
    EXPECT_EQ(settings.rate, 30) << "a key the dialog does not show is kept";
    EXPECT_NE(ini.find("# nota dell'utente"), std::string::npos) << ini;
}

// A relay on this computer may be spoken to without encryption, and only such a one.
TEST_F(Account, NoEncryptionIsOfferedForALocalServerOnly)
{
    struct Case {
        QString smtp;
        bool offered;
    };
    const Case cases[] = {
        {"smtp://localhost:25", true},
        {"smtp://127.0.0.1:2525", true},
        {"smtp://[::1]:25", true},
        {"smtp://posta.sedi.it:587", false},
        {"smtps://localhost:465", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.smtp.toStdString());
        // Starts each case without settings; otherwise the smtp-starttls saved for a local server
        // would still be there when the dialog opens for posta.sedi.it.
        fs::remove(temp_ + "/config/spedisci-email/mailclient.ini");
        ModalHelper modal;
        WithDialog(modal, [&](QDialog* dialog) {
            auto* plain = dialog->findChild<QCheckBox*>("accountPlain");
            ASSERT_NE(plain, nullptr);
            Fill(dialog, "centrale@sedi.it", c.smtp, "", "");
            EXPECT_EQ(plain->isEnabled(), c.offered);
            plain->setChecked(true);
            Press(dialog, "saveAccount");
        });
        EXPECT_EQ(transport::ReadSettings().smtpStartTls, !c.offered);
    }
}

TEST_F(Account, ABadAddressOrServerIsRefusedAndNothingIsWritten)
{
    // Each pair has one bad half and one good one, so the refusal comes from the field meant: two
    // addresses for one sender, then a server without its scheme.
    const std::pair<QString, QString> cases[] = {
        {"due@sedi.it, tre@sedi.it", "smtps://smtp.sedi.it:465"},
        {"centrale@sedi.it", "smtp.sedi.it"},
    };
    for (const auto& [from, smtp] : cases) {
        SCOPED_TRACE(from.toStdString() + " " + smtp.toStdString());
        ModalHelper modal;
        WithDialog(modal, [&](QDialog* dialog) {
            Fill(dialog, from, smtp, "", "");
            Press(dialog, "saveAccount");
            EXPECT_TRUE(dialog->isVisible()) << "the dialog stays open to mend the field";
        });
        ASSERT_EQ(modal.Boxes().size(), 1u);
        EXPECT_EQ(modal.Boxes()[0].icon, QMessageBox::Warning);
        EXPECT_FALSE(fs::exists(temp_ + "/config/spedisci-email/mailclient.ini"));
    }
}

TEST_F(Account, ProvaConnessioneSaysWhatWorkedOrWhatFailed)
{
    SmtpServer server(temp_ + "/smtp");
    server.Start({"--mode", "plain"});
    const std::string port = std::to_string(server.Port());
    // The form does not touch the checkbox, so leave to talk to this server without encryption has
    // to come from the settings the dialog opens with.
    WriteSettings("[mailclient]\nsmtp-starttls = no\n");

    ModalHelper modal;
    WithDialog(modal, [&](QDialog* dialog) {
        Fill(dialog, "centrale@sedi.it", QString::fromStdString("smtp://127.0.0.1:" + port), "", "");
        Press(dialog, "testConnection");
        // Same form and same port, but nobody listens now. The first click must have finished its
        // attempt before this line, or both would fail.
        server.Stop();
        Press(dialog, "testConnection");
    });
    ASSERT_EQ(modal.Boxes().size(), 2u);
    EXPECT_EQ(modal.Boxes()[0].icon, QMessageBox::Information);
    EXPECT_TRUE(modal.Boxes()[0].text.contains("riuscita")) << modal.Boxes()[0].text.toStdString();
    EXPECT_EQ(modal.Boxes()[1].icon, QMessageBox::Warning);
    EXPECT_TRUE(modal.Boxes()[1].text.startsWith("Connessione non riuscita")) << modal.Boxes()[1].text.toStdString();
    EXPECT_FALSE(server.Running());
}

// The same for the SMTP server: nothing typed, the password command of the settings.
TEST_F(Account, TheSmtpTestTakesThePasswordCommandWhenNothingIsTyped)
{
    SmtpServer server(temp_ + "/smtp");
    // The server asks for this user and password. The password field stays empty, so a success box
    // proves that the login used what the command printed.
    server.Start({"--mode", "plain", "--user", "centrale", "--password", "Segreta-123"});
    WriteSettings("[mailclient]\nsmtp = smtp://127.0.0.1:" + std::to_string(server.Port())
                  + "\nsmtp-starttls = no\nsmtp-user = centrale\nsmtp-password-command = printf '%s\\n' 'Segreta-123'\n");
    ModalHelper modal;
    WithDialog(modal, [&](QDialog* dialog) { Press(dialog, "testConnection"); });
    ASSERT_EQ(modal.Boxes().size(), 1u);
    EXPECT_EQ(modal.Boxes()[0].icon, QMessageBox::Information) << modal.Boxes()[0].text.toStdString();
    EXPECT_TRUE(modal.Boxes()[0].text.contains("riuscita")) << modal.Boxes()[0].text.toStdString();
}

// Runs both login results and a save in one dialog, which gives three boxes in a fixed order:
// login refused, login accepted, then the warning that the password was not stored.
TEST_F(Account, TheImapServerIsTriedWithItsOwnButtonAndSavedBesideTheSmtpOne)
{
    Dovecot dovecot;
    dovecot.Start({"--mailbox", "Bozze=\\Drafts", "--mailbox", "Posta inviata=\\Sent"});
    // Lets the certificate of the local server be verified. The steps never set it, so finding it
    // again after the save shows that this key is kept.
    WriteSettings("[mailclient]\nimap-ca-file = " + dovecot.CaFile() + "\n");
    ModalHelper modal;
    WithDialog(modal, [&](QDialog* dialog) {
        Fill(dialog, "centrale@sedi.it", "smtps://smtp.sedi.it:465", "centrale", "");
        dialog->findChild<QLineEdit*>("accountImap")->setText(QString::fromStdString(dovecot.Url()));
        dialog->findChild<QLineEdit*>("accountImapUser")->setText(Dovecot::User);
        auto* password = dialog->findChild<QLineEdit*>("accountImapPassword");
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        QTest::keyClicks(password, "non questa");
        Press(dialog, "testImapConnection");
        // keyClicks() adds to the text, so without clear() the second attempt would send "non
        // questa" followed by the right password and be refused as well.
        password->clear();
        QTest::keyClicks(password, Dovecot::Password);
        Press(dialog, "testImapConnection");
        Press(dialog, "saveAccount");
    });
    ASSERT_EQ(modal.Boxes().size(), 3u);
    EXPECT_EQ(modal.Boxes()[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(modal.Boxes()[0].text.startsWith("Connessione non riuscita")) << modal.Boxes()[0].text.toStdString();
    EXPECT_TRUE(modal.Boxes()[0].text.contains("rifiutato")) << modal.Boxes()[0].text.toStdString();
    EXPECT_EQ(modal.Boxes()[1].icon, QMessageBox::Information);
    for (const char* part : {"riuscita", "cifrata e con certificato verificato", "\"Bozze\"", "\"Posta inviata\""})
        EXPECT_TRUE(modal.Boxes()[1].text.contains(part)) << part << ": " << modal.Boxes()[1].text.toStdString();
    // no keyring here: said so, and the password is nowhere on disk
    EXPECT_TRUE(modal.Boxes()[2].text.contains("imap-password-command")) << modal.Boxes()[2].text.toStdString();

    const std::string ini = ReadBytes(temp_ + "/config/spedisci-email/mailclient.ini");
    EXPECT_EQ(ini.find(Dovecot::Password), std::string::npos) << ini;
    const transport::Settings settings = transport::ReadSettings();
    EXPECT_EQ(settings.imap, dovecot.Url());
    EXPECT_EQ(settings.imapUser, Dovecot::User);
    EXPECT_EQ(settings.imapCaFile, dovecot.CaFile());
}

// The password field left empty: the settings' password command gives it, as when sending.
TEST_F(Account, TheImapTestTakesThePasswordCommandAndNamesTheFoldersAsTheUserReadsThem)
{
    Dovecot dovecot;
    // IMAP's modified UTF-7 writes this folder as "Bozze &AOg-", since è is not ASCII. The box
    // must show the decoded name, hence the check that no & is left in it.
    dovecot.Start({"--mailbox", "Bozze è=\\Drafts", "--mailbox", "Posta inviata=\\Sent"});
    WriteSettings("[mailclient]\n" + dovecot.SettingsLines());
    ModalHelper modal;
    WithDialog(modal, [&](QDialog* dialog) {
        EXPECT_EQ(dialog->findChild<QLineEdit*>("accountImap")->text(), QString::fromStdString(dovecot.Url()));
        EXPECT_TRUE(dialog->findChild<QLineEdit*>("accountImapPassword")->text().isEmpty());
        Press(dialog, "testImapConnection");
    });
    ASSERT_EQ(modal.Boxes().size(), 1u);
    EXPECT_EQ(modal.Boxes()[0].icon, QMessageBox::Information) << modal.Boxes()[0].text.toStdString();
    EXPECT_TRUE(modal.Boxes()[0].text.contains("\"Bozze è\"")) << modal.Boxes()[0].text.toStdString();
    EXPECT_FALSE(modal.Boxes()[0].text.contains("&")) << modal.Boxes()[0].text.toStdString();
}

// With the IMAP field empty the test takes the password as sending does (transport's one
// rule): the password command first, even with the SMTP password typed for the same user;
// with neither a command nor a keyring, it says so instead of logging in with none.
TEST_F(Account, TheImapTestTakesItsPasswordAsSendingDoes)
{
    Dovecot dovecot;
    dovecot.Start();
    // Written by hand in place of SettingsLines(), which would bring the password command along;
    // two of the cases need a server without one.
    const std::string server = "imap = " + dovecot.Url() + "\nimap-user = " + Dovecot::User + "\nimap-ca-file = "
        + dovecot.CaFile() + "\n";
    // The typed password is chosen so that the box tells which source was used. In the first case
    // it is wrong, so success means the command won. In the last it is right and there is no
    // command, so success means the SMTP entry was taken.
    const struct {
        const char* rule;
        std::string settings;
        QString smtpTyped;
        QMessageBox::Icon icon;
        QString says;
    } cases[] = {
        {"the command before the SMTP password typed for the same user",
         dovecot.SettingsLines() + "smtp = smtps://smtp.sedi.it:465\nsmtp-user = " + Dovecot::User + "\n", "non questa",
         QMessageBox::Information, "riuscita"},
        {"no command, no keyring", server, "", QMessageBox::Warning,
         QString("Connessione non riuscita: Nessuna password per l'utente \"%1\"").arg(Dovecot::User)},
        {"the SMTP password typed, where sending takes the SMTP entry",
         server + "smtp = smtps://smtp.sedi.it:465\nsmtp-user = " + Dovecot::User + "\n", Dovecot::Password,
         QMessageBox::Information, "riuscita"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        WriteSettings("[mailclient]\n" + c.settings);
        ModalHelper modal;
        WithDialog(modal, [&](QDialog* dialog) {
            EXPECT_TRUE(dialog->findChild<QLineEdit*>("accountImapPassword")->text().isEmpty());
            QTest::keyClicks(dialog->findChild<QLineEdit*>("accountPassword"), c.smtpTyped);
            Press(dialog, "testImapConnection");
        });
        ASSERT_EQ(modal.Boxes().size(), 1u);
        EXPECT_EQ(modal.Boxes()[0].icon, c.icon) << modal.Boxes()[0].text.toStdString();
        EXPECT_TRUE(modal.Boxes()[0].text.contains(c.says)) << modal.Boxes()[0].text.toStdString();
    }
}

// libcurl's English only behind "Mostra dettagli…".
TEST_F(Account, AFailedTestSaysItInItalianWithLibcurlsWordsInTheDetails)
{
    // Nothing is started on this port, so the connection fails on this computer, with no outside
    // network needed.
    const std::string port = std::to_string(FreePort());
    WriteSettings("[mailclient]\nsmtp-starttls = no\n");
    ModalHelper modal;
    WithDialog(modal, [&](QDialog* dialog) {
        Fill(dialog, "centrale@sedi.it", QString::fromStdString("smtp://127.0.0.1:" + port), "", "");
        Press(dialog, "testConnection");
    });
    ASSERT_EQ(modal.Boxes().size(), 1u);
    const ShownBox& box = modal.Boxes()[0];
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_TRUE(box.text.startsWith("Connessione non riuscita: impossibile collegarsi al server 127.0.0.1")) << box.text.toStdString();
    EXPECT_FALSE(box.text.contains("Couldn't")) << box.text.toStdString();
    EXPECT_TRUE(box.details.startsWith("Testo originale di libcurl, per l'assistenza:\nFailed to connect to 127.0.0.1 port " + QString::fromStdString(port)))
        << box.details.toStdString();
}

} // namespace

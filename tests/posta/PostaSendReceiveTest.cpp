/*
 * Drives the window's "Invia e ricevi" action from click to result box and checks both what the
 * user is told and which folder the messages end up in. A test writes the settings, composes mail,
 * creates a RunWatcher and calls RunAndWait, which clicks the action and keeps the event loop
 * turning. The watcher's timer fires in that loop and in the nested loops of modal dialogs, so it
 * can read the dialogs and press OK while the click is still being handled. It must therefore
 * exist before the click. Folder counts are then read from the Maildir on disk, apart from what
 * the window shows.
 */
#include "PostaFixture.h"

#include "common/Dovecot.h"
#include "common/Loopback.h"
#include "common/SmtpServer.h"

#include <QPointer>
#include <QProcess>
#include <QPushButton>

namespace {

// Watches an "Invia e ricevi" run from inside the event loop: what the progress
// dialog said, whether it was on screen while the result box was, and the box.
// The box stays open a while before OK, so a dialog that comes back is caught.
class RunWatcher {
public:
    // Called once for a label that differs from the last one recorded, with the dialog still
    // visible, so a test can click inside it. Left empty, it is skipped.
    std::function<void(QWidget* progress, const QString& label)> onProgress;

    // Polling starts here and stops when the timer dies with the watcher. The slot holds a pointer
    // to this object, so a watcher stays where it was made.
    RunWatcher()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }

    // What Poll gathered, to be read once RunAndWait is back. Repeated labels are folded into one
    // entry, and a label shown for less than the 5 ms between two polls may be missing.
    bool progressSeen = false;
    QStringList labels;
    bool progressOverBox = false;
    int boxes = 0;
    QString boxText;
    QString boxDetails;
    QMessageBox::Icon icon = QMessageBox::NoIcon;

private:
    // Finds the dialog by object name among the top-level widgets. One that exists but is hidden
    // counts as absent, so the caller gets null before it shows and after it closes.
    static QWidget* Progress()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == "sendReceiveProgress" && widget->isVisible())
                return widget;
        return nullptr;
    }

    // One tick: first the progress dialog, then the result box. The progress part comes first so
    // that a dialog still visible beside the box is noticed in the same tick.
    void Poll()
    {
        QWidget* progress = Progress();
        if (progress) {
            progressSeen = true;
            const QString label = progress->findChild<QLabel*>("progressLabel")->text();
            if (labels.isEmpty() || labels.last() != label) {
                labels << label;
                if (onProgress)
                    onProgress(progress, label);
            }
        }
        QMessageBox* box = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* shown = qobject_cast<QMessageBox*>(widget); shown && shown->isVisible())
                box = shown;
        if (!box)
            return;
        if (progress) {
            progressOverBox = true;
            progress->hide(); // or it would block the box for good
        }
        // A box is read once, when it first appears, because its texts are gone after it closes.
        // The QPointer turns null when a box is destroyed, so a later box counts as new even at
        // the same address.
        if (box != box_) {
            box_ = box;
            shown_.start();
            ++boxes;
            boxText = box->text();
            boxDetails = box->detailedText();
            icon = box->icon();
        }
        // The box has been up for more than 700 ms, some 140 polls, by the time it is answered.
        // Without a default button it is accepted directly, so the modal loop ends either way.
        if (shown_.elapsed() > 700)
            box->defaultButton() ? box->defaultButton()->click() : box->accept();
    }

    QTimer timer_;
    QPointer<QMessageBox> box_;
    QElapsedTimer shown_;
};

class SendReceive : public PostaFixture {
protected:
    void SetUp() override
    {
        PostaFixture::SetUp();
        record_ = RecordSendmail();
    }

    // The variable lives in this process's environment, so it would reach the tests that follow.
    // Clearing it here also covers a test that left early through a failed ASSERT.
    void TearDown() override
    {
        unsetenv("SENDMAIL_STATUS");
        PostaFixture::TearDown();
    }

    // sendmail is the stand-in, slowed down by delay seconds a message.
    void UseSendmail(const char* delay = "0")
    {
        const std::string script = temp_ + "/sendmail-lento";
        WriteBytes(script, std::string("#!/bin/sh\nsleep ") + delay + "\nexec '" + TEST_TOOLS_DIR
                               + "/fake-sendmail' \"$@\"\n");
        // The script was written as plain bytes; it needs the execute bit to be started as a
        // command.
        fs::permissions(script, fs::perms::owner_all);
        WriteSettings("[mailclient]\nfrom = centrale@sedi.it\nsendmail = '" + script + "' -oi\n");
    }

    void Outbox(int count)
    {
        for (int i = 1; i <= count; ++i)
            Compose("sede" + std::to_string(i) + "@sedi.it", "Invio " + std::to_string(i), {}, true);
    }

    // Clicks "Invia e ricevi" and waits until its result box was answered.
    void RunAndWait(RunWatcher& watcher)
    {
        // The box is counted when it appears, not when it is answered, so the second condition
        // waits for the modal dialogs to close as well. The whole run, with the 700 ms of the box,
        // has to fit in RunUntil's default 5 seconds.
        Click("actionInviaRicevi", [&] { return watcher.boxes > 0 && !QApplication::activeModalWidget(); });
        // Long enough for a forgotten show timer of the progress dialog to fire.
        RunFor(300);
    }

    std::string record_;
};

// The delay keeps the run going long enough for the 5 ms polls to catch the progress dialog and
// its second label. The two messages must then be gone from the Outbox and be in Sent, on disk and
// in the folder list.
TEST_F(SendReceive, SendsTheOutboxWithProgressAndThenListsWhatLeft)
{
    UseSendmail("0.1");
    Outbox(2);
    ShowFolder(posta::Outbox, 2);
    RunWatcher watcher;
    RunAndWait(watcher);

    EXPECT_TRUE(watcher.progressSeen);
    EXPECT_TRUE(watcher.labels.join("|").contains("Messaggio 2 di 2")) << watcher.labels.join("|").toStdString();
    EXPECT_FALSE(watcher.progressOverBox) << "the progress dialog showed over the result box";
    EXPECT_EQ(watcher.boxes, 1);
    EXPECT_EQ(watcher.icon, QMessageBox::Information);
    EXPECT_TRUE(watcher.boxText.contains("Inviati: 2")) << watcher.boxText.toStdString();
    EXPECT_EQ(Count(posta::Outbox), 0u);
    EXPECT_EQ(Count(posta::Sent), 2u);
    // The window refreshes its folder list on its own, later than the files move, hence the wait.
    // A folder with nothing in it shows its bare name, without "(0)".
    EXPECT_TRUE(RunUntil([&] { return FolderText(posta::Sent) == "Posta inviata (2)"; }));
    EXPECT_EQ(FolderText(posta::Outbox), "Posta in uscita");
    // Hidden widgets are listed here too, so this checks that the dialog was destroyed and not
    // merely hidden.
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(widget->objectName() == "sendReceiveProgress") << "the progress dialog outlived its run";
}

// Without a delay the run may be over before the progress dialog is due, so progressSeen is not
// checked. What matters is the box's 700 ms and the 300 ms after it, in which a late dialog would
// show.
TEST_F(SendReceive, AFastRunNeverBringsTheProgressBackOverTheBox)
{
    UseSendmail();
    Outbox(1);
    RunWatcher watcher;
    RunAndWait(watcher);
    EXPECT_EQ(watcher.boxes, 1);
    EXPECT_FALSE(watcher.progressOverBox);
    EXPECT_EQ(Count(posta::Sent), 1u);
}

TEST_F(SendReceive, AnnullaStopsBetweenTwoMessages)
{
    UseSendmail("0.3");
    Outbox(4);
    RunWatcher watcher;
    // Presses cancel as soon as the first message is announced; the 0.3 second delay leaves that
    // message still under way.
    watcher.onProgress = [](QWidget* progress, const QString& label) {
        if (label.startsWith("Messaggio 1 di 4"))
            QTest::mouseClick(progress->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    };
    RunAndWait(watcher);

    EXPECT_FALSE(watcher.progressOverBox);
    EXPECT_EQ(watcher.icon, QMessageBox::Warning);
    EXPECT_TRUE(watcher.boxText.contains("Annulla")) << watcher.boxText.toStdString();
    // The exact number depends on timing, so a range is checked: the message under way is
    // finished, the last one must not leave. The sum is exact: with 1 sent, 3 must still be in the
    // Outbox.
    const size_t sent = Count(posta::Sent);
    EXPECT_GE(sent, 1u);
    EXPECT_LT(sent, 4u) << "Annulla did not stop the run";
    EXPECT_EQ(Count(posta::Outbox) + sent, 4u) << "a message was lost or sent twice";
}

TEST_F(SendReceive, WhatWaitsIsListedWithTheWordsOfWhoRefusedIt)
{
    UseSendmail();
    setenv("SENDMAIL_STATUS", "75", 1);
    Outbox(1);
    RunWatcher watcher;
    RunAndWait(watcher);
    EXPECT_EQ(watcher.icon, QMessageBox::Warning);
    EXPECT_TRUE(watcher.boxText.contains("Inviati: 0")) << watcher.boxText.toStdString();
    EXPECT_TRUE(watcher.boxText.contains("destinatario rifiutato")) << watcher.boxText.toStdString();
    // The refused message stays in the Outbox, where a later run can take it again.
    EXPECT_EQ(Count(posta::Outbox), 1u);
}

TEST_F(SendReceive, AnEmptyOutboxSaysSo)
{
    UseSendmail();
    RunWatcher watcher;
    RunAndWait(watcher);
    EXPECT_FALSE(watcher.progressOverBox);
    EXPECT_TRUE(watcher.boxText.contains("Nessun messaggio da inviare")) << watcher.boxText.toStdString();
}

TEST_F(SendReceive, AnImapServerAwayIsToldAndTheMessageLeavesAnyway)
{
    // The server runs just long enough to give the settings lines of a real account. Once stopped,
    // the same lines point to a place where nobody answers.
    Dovecot dovecot;
    dovecot.Start();
    const std::string account = dovecot.SettingsLines();
    dovecot.Stop();
    UseSendmail();
    // The account is added to what UseSendmail has just written. Called the other way round,
    // UseSendmail would write its settings over it.
    WriteBytes(temp_ + "/config/spedisci-email/mailclient.ini",
               ReadBytes(temp_ + "/config/spedisci-email/mailclient.ini") + account);
    Outbox(1);
    RunWatcher watcher;
    RunAndWait(watcher);
    EXPECT_EQ(watcher.icon, QMessageBox::Warning);
    // Two separate results: the message itself left, while its copy for the IMAP server is still
    // waiting. Only the second makes the box a warning, and the local Sent folder has the message
    // already.
    EXPECT_TRUE(watcher.boxText.contains("Inviati: 1")) << watcher.boxText.toStdString();
    EXPECT_TRUE(watcher.boxText.contains("In attesa del server IMAP, saranno salvate al prossimo invio: 1"))
        << watcher.boxText.toStdString();
    EXPECT_TRUE(watcher.boxText.contains("impossibile collegarsi")) << watcher.boxText.toStdString();
    EXPECT_EQ(Count(posta::Sent), 1u);
}

TEST_F(SendReceive, ADraftDeletedInPostaLeavesTheServersDrafts)
{
    Dovecot dovecot;
    dovecot.Start();
    UseSendmail();
    WriteBytes(temp_ + "/config/spedisci-email/mailclient.ini",
               ReadBytes(temp_ + "/config/spedisci-email/mailclient.ini") + dovecot.SettingsLines());
    Compose("roma@sedi.it", "Per Roma");
    Compose("milano@sedi.it", "Per Milano");
    // Asks the server again until it holds that many drafts. The copying goes on in the
    // background, so it gets 20 seconds instead of the usual 5.
    const auto onServer = [&](size_t count) {
        return RunUntil([&] { return dovecot.Messages("Drafts").size() == count; }, 20000);
    };
    ASSERT_TRUE(onServer(2));

    QTableView* list = ShowFolder(posta::Drafts, 2);
    // The list's order is not taken for granted: the row to delete is found by its subject.
    const int roma = Cell(list, 0, 1) == "Per Roma" ? 0 : 1;
    SelectRow(list, roma);
    Click("actionElimina", [&] { return Count(posta::Trash) == 1; });
    // The click above waits for the local move to the Trash; the server loses its copy later, so
    // that is waited for separately. Stopping here on failure also keeps the index below within
    // range.
    ASSERT_TRUE(onServer(1));
    EXPECT_EQ(dovecot.Messages("Drafts")[0].subject, "Per Milano");
}

// Three messages, one of them to an address the server answers with 550. The two others must still
// be delivered, and the refused one must go to the Unsent folder and not stay in the Outbox, where
// the next run would try it again.
TEST_F(SendReceive, OverLoopbackSmtpTheMessagesArriveAndMoveToPostaInviata)
{
    SmtpServer server(temp_ + "/smtp");
    server.Start({"--mode", "plain", "--reply", "ignoto@sedi.it=550 5.1.1 Utente sconosciuto"});
    const std::string port = std::to_string(server.Port());
    ASSERT_FALSE(port.empty()) << "the SMTP server did not start";
    WriteSettings("[mailclient]\nfrom = Ufficio Centrale <centrale@sedi.it>\nsmtp = smtp://127.0.0.1:" + port
                  + "\nsmtp-starttls = no\n");
    Compose("roma@sedi.it", "Relazione di Roma", {}, true);
    Compose("milano@sedi.it", "Relazione di Milano", {}, true);
    Compose("ignoto@sedi.it", "Relazione per nessuno", {}, true);
    RunWatcher watcher;
    RunAndWait(watcher);

    EXPECT_FALSE(watcher.progressOverBox);
    EXPECT_EQ(watcher.icon, QMessageBox::Warning);
    const QString text = watcher.boxText;
    EXPECT_TRUE(text.contains("Inviati: 2")) << text.toStdString();
    EXPECT_TRUE(text.contains("roma@sedi.it") && text.contains("milano@sedi.it")) << text.toStdString();
    EXPECT_TRUE(text.contains("Relazione di Roma")) << text.toStdString();
    EXPECT_TRUE(text.contains("Rifiutati")) << text.toStdString();
    EXPECT_TRUE(text.contains("Utente sconosciuto")) << "the server's own words: " << text.toStdString();

    EXPECT_EQ(server.All().size(), 2u);
    QStringList sent;
    for (const auto& message : ReadFolder(QString::fromStdString(maildir_), posta::Sent))
        sent << message.subject;
    // Folder reading order is not part of the check, so the subjects are compared sorted.
    sent.sort();
    EXPECT_EQ(sent, (QStringList{"Relazione di Milano", "Relazione di Roma"}));
    EXPECT_EQ(Count(posta::Outbox), 0u);
    // An ASSERT, because the steps below select and retry this one message.
    ASSERT_EQ(Count(posta::Unsent), 1u);
    EXPECT_TRUE(RunUntil([&] { return FolderText(posta::Sent) == "Posta inviata (2)"; }));

    // "Riprova" puts the refused one back in the Outbox.
    QTableView* unsent = ShowFolder(posta::Unsent, 1);
    SelectRow(unsent, 0);
    EXPECT_TRUE(Find<QLabel>("previewRefusal")->text().contains("Utente sconosciuto"))
        << Find<QLabel>("previewRefusal")->text().toStdString();
    SelectAll();
    Click("actionRiprova", [&] { return Count(posta::Outbox) == 1; });
    EXPECT_EQ(ReadFolder(QString::fromStdString(maildir_), posta::Outbox)[0].subject, "Relazione per nessuno");
}

// Our own words in the box; libcurl's English only behind "Mostra dettagli…".
TEST_F(SendReceive, AnSmtpServerAwayIsToldInItalianWithLibcurlsWordsInTheDetails)
{
    // A free port has no listener, so the connection is refused at once instead of timing out.
    const std::string port = std::to_string(FreePort());
    WriteSettings("[mailclient]\nfrom = centrale@sedi.it\nsmtp = smtp://127.0.0.1:" + port + "\nsmtp-starttls = no\n");
    Compose("roma@sedi.it", "Relazione di Roma", {}, true);
    RunWatcher watcher;
    RunAndWait(watcher);

    EXPECT_EQ(watcher.icon, QMessageBox::Warning);
    const QString text = watcher.boxText;
    EXPECT_TRUE(text.contains("impossibile collegarsi al server 127.0.0.1: nessun server risponde alla porta " + QString::fromStdString(port)))
        << text.toStdString();
    // Checks that none of libcurl's usual wording leaks into the main text; the same words are
    // expected in the details below.
    for (const char* english : {"libcurl", "Failed", "Couldn't"})
        EXPECT_FALSE(text.contains(english)) << english << ": " << text.toStdString();
    const QString details = watcher.boxDetails;
    EXPECT_TRUE(details.startsWith("Testo originale di libcurl, per l'assistenza:\n• roma@sedi.it — Relazione di Roma\n    libcurl: "))
        << details.toStdString();
    EXPECT_TRUE(details.contains("Couldn't connect to server")) << details.toStdString();
    EXPECT_EQ(Count(posta::Outbox), 1u);
}

TEST_F(SendReceive, WhileAnotherRunSendsTheWindowSaysSoAndSendsNothing)
{
    UseSendmail();
    Outbox(2);

    // An unattended run, as a timer would start it, is in the middle of its first message.
    setenv("SENDMAIL_SLEEP", "1.5", 1);
    // The child copies the environment when it starts, so the variable is set just before and
    // removed right after. That way the pause slows the other run and not what this process starts
    // later.
    QProcess other;
    other.start(POSTA_EXECUTABLE, {"--invia-e-ricevi"});
    unsetenv("SENDMAIL_SLEEP");
    ASSERT_TRUE(RunUntil([&] { return fs::exists(record_ + "/input-1"); }, 10000));
    RunWatcher watcher;
    RunAndWait(watcher);
    EXPECT_EQ(watcher.icon, QMessageBox::Warning);
    EXPECT_TRUE(watcher.boxText.contains("Invio già in corso")) << watcher.boxText.toStdString();
    EXPECT_FALSE(watcher.progressOverBox);

    // Two messages at 1.5 seconds take at least 3, well within the limit of 15.
    EXPECT_TRUE(RunUntil([&] { return other.state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();
    EXPECT_EQ(Count(posta::Sent), 2u);
    EXPECT_FALSE(fs::exists(record_ + "/input-3")) << "a message was handed over twice";
}

} // namespace

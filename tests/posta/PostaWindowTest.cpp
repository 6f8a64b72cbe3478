/*
 * Checks the window as a user meets it: folder counts, the message list, the preview with its
 * attachments, and the actions that move messages. It also checks how the program starts: its
 * arguments, a second start and a start without a display. The window tests put messages in a
 * temporary Maildir, by the local client or as raw files, act on widgets found by object name, and
 * compare both the widgets and the files on disk. The window follows the Maildir by itself, so
 * most results are waited for with RunUntil. The start tests change environment variables or run
 * the real executable.
 */
#include "PostaFixture.h"

#include "posta/PreviewPane.h"
#include "posta/SingleInstance.h"
#include "posta/StartArguments.h"

#include "common/SavedVariable.h"
#include "common/StandInEditor.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>
#include <QPushButton>

namespace {

// Adds a way to begin again inside one test, so that a table of cases can run without one case's
// messages or folder choice reaching the next.
class Window : public PostaFixture {
protected:
    // A new window on an empty store, after a quiet moment; with oldDraft Bozze already holds one.
    void StartOver(bool oldDraft)
    {
        // The fixture's own steps, run by hand: the old window is destroyed before its store goes,
        // then a new pair is made. The framework's final TearDown takes care of the last pair.
        TearDown();
        SetUp();
        if (oldDraft)
            Compose("vecchia@sedi.it", "Bozza di ieri");
        // Gives the window time to take in the old draft, so that it counts as already there and
        // not as newly arrived.
        RunFor(300);
    }
};

// Wherever it opens, the window fits the screen's free area, frame room included.
TEST_F(Window, OpensInsideTheScreen)
{
    // geometry() is the window without its frame, so being contained in the free area is not
    // enough: the title bar needs room too.
    const QRect area = window_->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(window_->geometry())) << area.width() << "x" << area.height();
    QWidget other;
    posta::PlaceOnScreen(&other, QSize(5000, 5000));
    EXPECT_TRUE(area.contains(other.geometry()));
    // Strictly lower, though 5000 was asked for: the difference is what is left for the frame.
    EXPECT_LT(other.height(), area.height());
}

// An empty folder is shown by its bare name, and a number appears with the first message. The
// second message goes to the Outbox and must leave the count of Bozze at 1.
TEST_F(Window, FolderCountsFollowWhatTheLocalClientComposesWhileOpen)
{
    EXPECT_EQ(FolderText(posta::Drafts), "Bozze");
    EXPECT_EQ(FolderText(posta::Outbox), "Posta in uscita");

    Compose("roma@sedi.it", "Prima sede");
    EXPECT_TRUE(RunUntil([&] { return FolderText(posta::Drafts) == "Bozze (1)"; })) << FolderText(posta::Drafts).toStdString();

    Compose("milano@sedi.it", "Seconda sede", {}, true);
    EXPECT_TRUE(RunUntil([&] { return FolderText(posta::Outbox) == "Posta in uscita (1)"; }))
        << FolderText(posta::Outbox).toStdString();
    EXPECT_EQ(FolderText(posta::Drafts), "Bozze (1)");

    // The open folder's list follows too.
    QTableView* list = ShowFolder(posta::Drafts, 1);
    Compose("napoli@sedi.it", "Terza sede");
    EXPECT_TRUE(RunUntil([&] { return Rows(list) == 2; }));
    EXPECT_EQ(FolderText(posta::Drafts), "Bozze (2)");
}

// A folder left while its list is still being read keeps its count: it is counted by listing it.
TEST_F(Window, AFolderLeftBeforeItsListIsReadStillShowsItsCount)
{
    // FolderPath("") is the Maildir itself, which is the Inbox. Both messages are on disk before
    // the new window is made, so the count can't come from seeing them arrive.
    for (const char* name : {"1766000000.M1P1Q1.host:2,S", "1766000001.M1P1Q2.host:2,S"})
        WriteBytes(FolderPath("") + "/cur/" + name, "From: roma@sedi.it\nSubject: Relazione\n\nTesto\n");
    window_.reset();
    window_ = std::make_unique<posta::PostaWindow>(QString::fromStdString(maildir_));
    // as a start asked for Bozze does: the Inbox the window opens on is still being read
    window_->ShowRequested(posta::Drafts);
    EXPECT_EQ(window_->CurrentFolder(), posta::Drafts);
    // Nobody goes back to the Inbox here, so the count has to come from finishing or repeating the
    // reading that was interrupted.
    EXPECT_TRUE(RunUntil([&] { return FolderText(posta::Inbox) == "Posta in arrivo (2)"; }))
        << FolderText(posta::Inbox).toStdString();
}

// SpedisciEmail asks for the Inbox before it composes; the window then goes where the
// new messages land, unless the user picked a folder in between.
TEST_F(Window, AskedForTheInboxItMovesToWhereTheNewMessagesLand)
{
    // An old draft is the trap in these cases: Bozze then holds a message, but not a new one. With
    // an old draft and mail sent straight out, the window must go to the Outbox and not to Bozze.
    struct Case {
        const char* name;
        bool oldDraft;      // Bozze already holds one when the Inbox is asked for
        bool send;          // "Trasmetti email senza controllarla": straight to the Outbox
        int userPicks;      // folder row the user clicks before the message comes, -1 none
        QString expected;
    };
    const Case cases[] = {
        {"review", false, false, -1, posta::Drafts},
        {"review with an old draft", true, false, -1, posta::Drafts},
        {"straight out with an old draft", true, true, -1, posta::Outbox},
        {"the user's own choice", false, false, 3, posta::Sent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old draft has to be in place before the Inbox is asked for, since that request is
        // the moment from which messages count as new.
        StartOver(c.oldDraft);
        window_->ShowRequested(posta::Inbox);
        EXPECT_EQ(window_->CurrentFolder(), posta::Inbox);
        // Changing the list's current row stands for the user's click. From then on new messages
        // must not move the window.
        if (c.userPicks >= 0)
            Find<QListWidget>("folderList")->setCurrentRow(c.userPicks);
        Compose("roma@sedi.it", "Nuova", {}, c.send);
        Compose("milano@sedi.it", "Nuova", {}, c.send);
        // When the user has chosen a folder this holds at once, so for that case the real check is
        // the one after the further message and 300 ms.
        EXPECT_TRUE(RunUntil([&] { return window_->CurrentFolder() == c.expected; }))
            << window_->CurrentFolder().toStdString();
        // and stays there as more arrive elsewhere
        Compose("napoli@sedi.it", "Altra", {}, !c.send);
        RunFor(300);
        EXPECT_EQ(window_->CurrentFolder(), c.expected);
    }
}

// Posta started by SpedisciEmail is slower to come up than the messages are to be
// composed: what entered Bozze or the Outbox after the start still counts as arrived.
TEST_F(Window, AStartOvertakenByTheMessagesStillGoesWhereTheyLanded)
{
    // Here the messages come before the request. The window has to work out from the start time
    // which ones are new, instead of seeing them arrive.
    struct Case {
        const char* name;
        bool oldDraft; // Bozze held one before the start
        bool send;     // "Trasmetti email senza controllarla"
        QString expected;
    };
    const Case cases[] = {
        {"review", false, false, posta::Drafts},
        {"straight out with an old draft", true, true, posta::Outbox},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartOver(c.oldDraft);
        // Taken after the old draft and before the new messages, so that it separates the two.
        const QDateTime started = QDateTime::currentDateTime();
        // past the coarse clock of the file times
        RunFor(50);
        Compose("roma@sedi.it", "Nuova", {}, c.send);
        Compose("milano@sedi.it", "Nuova", {}, c.send);
        // The result is checked without running the event loop, so the folder must be settled
        // within this call.
        window_->ShowRequested(posta::Inbox, started);
        EXPECT_EQ(window_->CurrentFolder(), c.expected);
    }
    // Asked for later than the messages came, the window stays on the Inbox.
    TearDown();
    // A fresh store for the opposite case: the same kind of message, but no start time is given,
    // so what came before the request is old.
    SetUp();
    Compose("roma@sedi.it", "Vecchia", {}, true);
    RunFor(300);
    window_->ShowRequested(posta::Inbox);
    RunFor(300);
    EXPECT_EQ(window_->CurrentFolder(), posta::Inbox);
}

// The second save leaves one message in the folder, so a window that compared just the number of
// messages would keep the old subject. It has to notice that the content changed.
TEST_F(Window, ADraftSavedAgainUnderItsNameShowsItsNewSubject)
{
    auto item = NewItemTo("roma@sedi.it", "Prima stesura");
    item->Save();
    QTableView* list = ShowFolder(posta::Drafts, 1);
    EXPECT_EQ(Cell(list, 0, 1), "Prima stesura");
    item->SetSubject("Seconda stesura, più lunga");
    item->Save();
    EXPECT_TRUE(RunUntil([&] {
        return Rows(list) == 1 && Cell(list, 0, 1) == "Seconda stesura, più lunga";
    })) << Cell(list, 0, 1).toStdString();
}

// Follows the selection through to disk: the two picked drafts move, the third stays, and the list
// and folder counts catch up.
TEST_F(Window, InviaMovesTheSelectedDraftsToTheOutbox)
{
    Compose("roma@sedi.it", "Roma");
    Compose("milano@sedi.it", "Milano");
    Compose("napoli@sedi.it", "Napoli");
    QTableView* list = ShowFolder(posta::Drafts, 3);
    EXPECT_FALSE(Find<QAction>("actionInvia")->isEnabled()) << "nothing selected";

    // Two of the three, as a user picks them.
    for (int i = 0; i < Rows(list); ++i)
        if (Cell(list, i, 1) != "Milano")
            AddRow(list, i);
    // Count reads the Maildir, so this waits for the files to have moved, whatever the list shows
    // at that time.
    Click("actionInvia", [&] { return Count(posta::Outbox) == 2; });

    const auto outbox = ReadFolder(QString::fromStdString(maildir_), posta::Outbox);
    ASSERT_EQ(outbox.size(), 2u);
    QStringList subjects{outbox[0].subject, outbox[1].subject};
    // The two may be read back in either order, hence the sorting.
    subjects.sort();
    EXPECT_EQ(subjects, (QStringList{"Napoli", "Roma"}));
    EXPECT_EQ(Files(".Outbox", "new").size(), 2u) << "the outbox takes them as new, without flags";
    const auto drafts = ReadFolder(QString::fromStdString(maildir_), posta::Drafts);
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].subject, "Milano");
    EXPECT_TRUE(RunUntil([&] { return Rows(list) == 1; }));
    EXPECT_EQ(FolderText(posta::Outbox), "Posta in uscita (2)");
}

// A mixed selection is handled message by message: "Roma" leaves, while the draft with no
// recipient stays in Bozze and is named in one warning.
TEST_F(Window, InviaKeepsADraftWithoutRecipientAndSaysSo)
{
    Compose("", "Senza destinatario");
    Compose("roma@sedi.it", "Roma");
    ShowFolder(posta::Drafts, 2);
    SelectAll();
    // Must exist before the click: the box is modal and blocks the click's handler until someone
    // answers it.
    ModalHelper modal;
    // Waits for both effects, as the move and the warning need not come in a fixed order.
    Click("actionInvia", [&] { return Count(posta::Outbox) == 1 && !modal.Boxes().empty(); });
    ASSERT_EQ(modal.Boxes().size(), 1u);
    EXPECT_EQ(modal.Boxes()[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(modal.Boxes()[0].text.contains("Senza destinatario")) << modal.Boxes()[0].text.toStdString();
    ASSERT_EQ(Count(posta::Drafts), 1u);
    EXPECT_EQ(ReadFolder(QString::fromStdString(maildir_), posta::Drafts)[0].subject, "Senza destinatario");
}

TEST_F(Window, EliminaAndRiprovaMoveWithoutLosingTheMessage)
{
    struct Case {
        const char* what;
        QString from;
        const char* action;
        QString to;
        const char* sub;
    };
    const Case cases[] = {
        {"Elimina a draft", posta::Drafts, "actionElimina", posta::Trash, "cur"},
        {"Elimina a sent message", posta::Sent, "actionElimina", posta::Trash, "cur"},
        {"Riprova an unsent one", posta::Unsent, "actionRiprova", posta::Outbox, "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the store under the open window and has its folders made again, so the counts of
        // 1 below belong to this case alone.
        fs::remove_all(maildir_);
        ASSERT_NO_THROW(window_->Store().EnsureFolders());
        const std::string name = "1766000000.M1P1Q1.host:2,S";
        const std::string raw = "From: centrale@sedi.it\nTo: roma@sedi.it\nSubject: Mossa\n\nTesto\n";
        // Written as a raw file, so the test knows the exact name and bytes to look for after the
        // move.
        WriteBytes(FolderPath(c.from.toStdString()) + "/cur/" + name, raw);
        ShowFolder(c.from, 1);
        SelectAll();
        Click(c.action, [&] { return Count(c.to) == 1; });
        EXPECT_EQ(Count(c.from), 0u);
        const std::vector<std::string> moved = Files(c.to.toStdString(), c.sub);
        ASSERT_EQ(moved.size(), 1u);
        // Moving must not rewrite the message: the file is compared byte for byte.
        EXPECT_EQ(ReadBytes(FolderPath(c.to.toStdString()) + "/" + c.sub + "/" + moved[0]), raw);
        // Only the part before the colon has to survive, here "1766000000.M1P1Q1.host". The flags
        // after it may change, as a message going to the Outbox is new again.
        EXPECT_EQ(moved[0].substr(0, moved[0].find(':')), name.substr(0, name.find(':')));
    }
}

// Both folders hold a file with the very same name. A plain rename would replace the older
// message, so the count of 2 and both subjects show that another name was found.
TEST_F(Window, MovingNeverReplacesAMessageOfTheSameName)
{
    WriteBytes(FolderPath(".Drafts") + "/cur/1766000000.M1P1Q1.host:2,DS", "To: a@b.it\nSubject: Nuovo\n\nx\n");
    WriteBytes(FolderPath(".Cestino") + "/cur/1766000000.M1P1Q1.host:2,DS", "To: a@b.it\nSubject: Vecchio\n\nx\n");
    ShowFolder(posta::Drafts, 1);
    SelectAll();
    Click("actionElimina", [&] { return Count(posta::Trash) == 2; });
    QStringList subjects;
    for (const auto& message : ReadFolder(QString::fromStdString(maildir_), posta::Trash))
        subjects << message.subject;
    subjects.sort();
    EXPECT_EQ(subjects, (QStringList{"Nuovo", "Vecchio"}));
}

TEST_F(Window, EliminaInTheTrashAsksBeforeRemovingForGood)
{
    WriteBytes(FolderPath(".Cestino") + "/cur/1766000000.M1P1Q1.host:2,S", "To: a@b.it\nSubject: Via\n\nx\n");
    ShowFolder(posta::Trash, 1);
    SelectAll();
    ModalHelper modal; // presses the default button, which is No
    Click("actionElimina", [&] { return !modal.Boxes().empty(); });
    ASSERT_EQ(modal.Boxes().size(), 1u);
    EXPECT_EQ(modal.Boxes()[0].icon, QMessageBox::Question);
    // Time for a removal that started in spite of the answer to reach the disk; without it the
    // count could be read too early.
    RunFor(200);
    EXPECT_EQ(Count(posta::Trash), 1u);
}

// The list shows the attachments' names alone, the preview adds their sizes. Accents must survive
// in the subject and in the file name.
TEST_F(Window, PreviewShowsAccentedSubjectAndEachAttachmentWithItsSize)
{
    WriteSettings("from = Ufficio Centrale <centrale@sedi.it>\n");
    // Chosen on either side of 1000: 1500 bytes are shown as "1,5 kB", with a decimal comma, and
    // 830 are shown as plain bytes.
    const std::string pdf = UserFile("relazione è.pdf", std::string(1500, 'x'));
    const std::string small = UserFile("nota.txt", std::string(830, 'n'));
    Compose("Sede di Roma <roma@sedi.it>", "Verifica qualità: è già là", {pdf, small});
    QTableView* list = ShowFolder(posta::Drafts, 1);
    EXPECT_EQ(Cell(list, 0, 1), "Verifica qualità: è già là");
    EXPECT_EQ(Cell(list, 0, 3), "relazione è.pdf, nota.txt");
    SelectRow(list, 0);

    // Read right after the selection, with no wait: the preview is filled while the selection
    // changes.
    EXPECT_EQ(Find<QLabel>("previewSubject")->text(), "Verifica qualità: è già là");
    EXPECT_TRUE(Find<QLabel>("previewFrom")->text().contains("centrale@sedi.it"));
    EXPECT_TRUE(Find<QLabel>("previewTo")->text().contains("roma@sedi.it"));
    EXPECT_FALSE(Find<QLabel>("previewDate")->text().isEmpty());
    EXPECT_TRUE(Find<QPlainTextEdit>("previewBody")->toPlainText().contains("in allegato il file."));
    EXPECT_EQ(Entries(*Find<QListWidget>("previewAttachments")),
              (QStringList{"relazione è.pdf (1,5 kB)", "nota.txt (830 byte)"}));
}

// "Scarica" is offered in Posta in arrivo for a message received with its header only, and for nothing else.
TEST_F(Window, ScaricaIsOfferedForAMessageReceivedWithItsHeaderOnly)
{
    // The X-Posta-Da-Scaricare header is the difference that counts between the two messages: the
    // one that has it can be downloaded, the complete one can't.
    WriteBytes(FolderPath("") + "/new/1766000000.M1P1Q1.host",
               "From: roma@sedi.it\nSubject: Planimetrie\nX-Posta-Da-Scaricare: 1767 12 77594624\n\nSolo l'intestazione.\n");
    WriteBytes(FolderPath("") + "/new/1766000001.M1P1Q2.host", "From: milano@sedi.it\nSubject: Intero\n\nTesto\n");
    QTableView* list = ShowFolder(posta::Inbox, 2);
    auto* download = Find<QAction>("actionScarica");
    EXPECT_TRUE(download->isVisible());
    EXPECT_FALSE(download->isEnabled()) << "nothing selected";
    for (int row = 0; row < 2; ++row) {
        // Either row may come first, so what is expected is worked out from the subject of the row
        // just selected.
        SelectRow(list, row);
        EXPECT_EQ(download->isEnabled(), Cell(list, row, 1) == "Planimetrie") << Cell(list, row, 1).toStdString();
    }
    // Outside the Inbox the action is hidden, not just disabled.
    ShowFolder(posta::Drafts, 0);
    EXPECT_FALSE(download->isVisible());
}

// Saving the account (here by another program) shows in the preview of the draft already selected.
TEST_F(Window, ThePreviewFollowsTheSettingsWhenTheyChange)
{
    // The draft has no From line, so the preview has to take the sender from the settings and says
    // so in brackets.
    WriteBytes(FolderPath(".Drafts") + "/cur/1766000000.M1P1Q1.host:2,DS",
               "To: roma@sedi.it\nSubject: Senza mittente\n\nTesto\n");
    QTableView* list = ShowFolder(posta::Drafts, 1);
    SelectRow(list, 0);
    auto* from = Find<QLabel>("previewFrom");
    EXPECT_EQ(from->text(), QString::fromUtf8("(nessun mittente: File › Account di posta…)"));
    WriteSettings("[mailclient]\nfrom = Ufficio Centrale <centrale@sedi.it>\n");
    // The draft is not selected again: the open preview must renew itself when the settings file
    // changes.
    EXPECT_TRUE(RunUntil([&] { return from->text() == "Ufficio Centrale <centrale@sedi.it> (dalle impostazioni)"; }))
        << from->text().toStdString();
    // A second change, because following the file must go on after its first rewrite.
    WriteSettings("[mailclient]\nfrom = Sede di Roma <roma@sedi.it>\n");
    EXPECT_TRUE(RunUntil([&] { return from->text() == "Sede di Roma <roma@sedi.it> (dalle impostazioni)"; }))
        << from->text().toStdString();
}

TEST_F(Window, AnAttachmentOpensAsACopyThroughXdgOpenAndSavesWhereTheUserSays)
{
    const std::string bytes = "%PDF-1.4 contenuto\n";
    // The file name holds a space and $(uname). If a shell read it on the way, it would be split
    // or replaced, and the single argument and the exact name below would not match.
    Compose("roma@sedi.it", "Con allegato", {UserFile("RM001 $(uname).pdf", bytes)});
    QTableView* list = ShowFolder(posta::Drafts, 1);
    SelectRow(list, 0);

    // The stand-in xdg-open first on PATH records its arguments.
    const std::string record = temp_ + "/xdg-open-record";
    StandInEditor xdgOpen(QString::fromStdString(record));
    // The file can exist before its content is written, so the wait also looks at its size.
    ClickLater(Find<QPushButton>("openAttachment"), [&] { return fs::exists(record) && ReadBytes(record).size() > 2; });

    const QStringList arguments = xdgOpen.Arguments();
    EXPECT_EQ(arguments.size(), 1);
    const std::string file = arguments.value(0).toStdString();
    EXPECT_EQ(fs::path(file).filename(), "RM001 $(uname).pdf");
    EXPECT_EQ(ReadBytes(file), bytes);
    // The viewer gets a file from a folder of its own, so whatever it does to that file leaves the
    // message as it was.
    EXPECT_NE(file.find("/posta-allegati-"), std::string::npos) << "a copy, not a file of the store";

    ModalHelper modal;
    const std::string saved = temp_ + "/salvato.pdf";
    // Set up before the click, because the file dialog is modal and needs its answer while it is
    // open.
    modal.OnDialog(AcceptFileDialogWith(QString::fromStdString(saved)));
    ClickLater(Find<QPushButton>("saveAttachment"), [&] { return fs::exists(saved); });
    EXPECT_EQ(ReadBytes(saved), bytes);
}

// A name longer than a folder takes ("File name too long") opens under a shorter one, its extension kept.
TEST_F(Window, AnAttachmentWithAVeryLongNameStillOpens)
{
    // 304 bytes, above the 255 that Linux file systems usually allow for one name. The message
    // below carries it as two continued pieces, of 150 and 154 characters, which have to be joined
    // first.
    const std::string name = std::string(300, 'r') + ".pdf";
    WriteBytes(FolderPath(".Drafts") + "/cur/1766000000.M1P1Q1.host:2,DS",
               "To: roma@sedi.it\nSubject: Nome lungo\nMIME-Version: 1.0\n"
               "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\nTesto\n--b\n"
               "Content-Type: application/pdf\nContent-Disposition: attachment;\n filename*0=\""
                   + name.substr(0, 150) + "\";\n filename*1=\"" + name.substr(150)
                   + "\"\n\n%PDF-1.4 lungo\n--b--\n");
    QTableView* list = ShowFolder(posta::Drafts, 1);
    SelectRow(list, 0);
    const std::string record = temp_ + "/xdg-open-record";
    StandInEditor xdgOpen(QString::fromStdString(record));
    ModalHelper modal;
    // A warning box also ends the wait, so a failure to open is reported below in the box's own
    // words and not as a timeout.
    ClickLater(Find<QPushButton>("openAttachment"),
               [&] { return (fs::exists(record) && ReadBytes(record).size() > 2) || !modal.Boxes().empty(); });
    for (const auto& box : modal.Boxes())
        ADD_FAILURE() << box.text.toStdString();

    const std::string file = xdgOpen.Arguments().value(0).toStdString();
    const std::string opened = fs::path(file).filename();
    EXPECT_LE(opened.size(), 255u);
    // The name must be cut before its extension: one of 255 characters would be 251 times "r"
    // followed by ".pdf".
    EXPECT_EQ(name.substr(0, opened.size() - 4) + ".pdf", opened);
    // The line break before a boundary belongs to the boundary, so the content ends without one.
    EXPECT_EQ(ReadBytes(file), "%PDF-1.4 lungo");
}

// A bounce carries the returned message as a part with no name: it opens as
// mail (".eml"), while a nameless part of another kind keeps the plain fallback.
TEST_F(Window, AReturnedMessageWithNoNameOpensAsMail)
{
    // Four parts: a text, a delivery status, the returned message, and a nameless attachment of a
    // general type. The last two are the ones opened below.
    WriteBytes(FolderPath(".Drafts") + "/cur/1766000000.M2P1Q1.host:2,DS",
               "To: roma@sedi.it\nSubject: Restituito\nMIME-Version: 1.0\n"
               "Content-Type: multipart/report; report-type=delivery-status; boundary=\"b\"\n\n"
               "--b\nContent-Type: text/plain\n\nNon consegnato.\n"
               "--b\nContent-Type: message/delivery-status\n\nReporting-MTA: dns; posta.test\n\n"
               "Final-Recipient: rfc822; forli@sedi.test\nAction: failed\nStatus: 5.1.1\n"
               "--b\nContent-Type: message/rfc822\n\nTo: forli@sedi.test\nSubject: Rendiconto\n\nTesto\n"
               "--b\nContent-Type: application/octet-stream\nContent-Disposition: attachment\n\nxyz\n--b--\n");
    QTableView* list = ShowFolder(posta::Drafts, 1);
    SelectRow(list, 0);
    auto* attachments = Find<QListWidget>("previewAttachments");
    const std::string record = temp_ + "/xdg-open-record";
    StandInEditor xdgOpen(QString::fromStdString(record));
    const std::pair<std::string, std::string> opens[] = {{"message/rfc822", "messaggio.eml"},
                                                         {"application/octet-stream", "allegato"}};
    std::vector<std::string> names;
    for (const auto& [type, name] : opens) {
        SCOPED_TRACE(type);
        // The record of the first opening would satisfy the wait of the second, so it is removed
        // first.
        fs::remove(record);
        const QList<QListWidgetItem*> items = attachments->findItems("(senza nome)", Qt::MatchStartsWith);
        // Exactly two nameless entries: the text and the delivery status are not listed under that
        // label.
        ASSERT_EQ(items.size(), 2) << Entries(*attachments).join(", ").toStdString();
        // The size of names is the number of parts opened so far, so it picks entry 0 and then
        // entry 1, in the order of the message's parts.
        attachments->setCurrentItem(items[names.size()]);
        ClickLater(Find<QPushButton>("openAttachment"), [&] { return fs::exists(record) && ReadBytes(record).size() > 2; });
        names.push_back(fs::path(xdgOpen.Arguments().value(0).toStdString()).filename());
        EXPECT_EQ(names.back(), name);
    }
}

TEST_F(Window, MessagesSortByDateAsTimeNotAsText)
{
    // In text order "01/02" comes before "15/01"; in time it is after.
    const std::pair<const char*, const char*> messages[] = {
        {"a", "Thu, 15 Jan 2026 10:00:00 +0100"},
        {"b", "Sun, 01 Feb 2026 10:00:00 +0100"},
        {"c", "Mon, 01 Dec 2025 10:00:00 +0100"},
    };
    for (const auto& [subject, date] : messages)
        WriteBytes(FolderPath(".Sent") + "/cur/" + subject + ":2,S",
                   std::string("To: x@y.it\nSubject: ") + subject + "\nDate: " + date + "\n\nt\n");
    QTableView* list = ShowFolder(posta::Sent, 3);
    // Column 2 is the date. As time the order is December 2025, January 2026, February 2026, that
    // is c, a, b.
    list->sortByColumn(2, Qt::AscendingOrder);
    QStringList order;
    for (int i = 0; i < Rows(list); ++i)
        order << Cell(list, i, 1);
    EXPECT_EQ(order, (QStringList{"c", "a", "b"}));
}

// The test itself plays the open window: it listens for this Maildir while the real program is
// started twice. The second process must pass on its folder, its start time and whether it is to
// stay in the background, and then end with status 0.
TEST_F(Window, ASecondStartHandsItsFolderToTheOpenWindowAndEnds)
{
    posta::SingleInstance instance(QString::fromStdString(maildir_));
    QDateTime askedAt;
    bool background = false;
    // The listener runs in this process's event loop and keeps what it was told, so the checks can
    // be made after the other process has ended.
    ASSERT_TRUE(instance.Listen([&](const QString& folder, const QDateTime& when, bool quiet) {
        askedAt = when;
        background = quiet;
        window_->ShowFolder(folder);
    }));

    // By hand the window comes to the front; started by SpedisciEmail it leaves the focus to its box.
    const std::pair<QStringList, bool> starts[] = {
        {{"--cartella", QString::fromStdString(FolderPath(".Outbox"))}, false},
        {{"--in-secondo-piano", "--cartella", QString::fromStdString(FolderPath(".Drafts"))}, true},
    };
    for (const auto& [arguments, quiet] : starts) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const QDateTime before = QDateTime::currentDateTime();
        QProcess second;
        second.setProgram(POSTA_EXECUTABLE);
        second.setArguments(arguments);
        second.start();
        ASSERT_TRUE(second.waitForStarted());
        // Waiting through the event loop is needed here: the other process talks to the listener
        // above, which could not answer during a blocking waitForFinished.
        EXPECT_TRUE(RunUntil([&] { return second.state() == QProcess::NotRunning; }, 10000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
        // Follows from the table: the quiet start names .Drafts, the other one .Outbox.
        EXPECT_EQ(window_->CurrentFolder(), quiet ? posta::Drafts : posta::Outbox);
        EXPECT_EQ(background, quiet);
        // it tells when it was started, which is before it handed the folder over
        ASSERT_TRUE(askedAt.isValid());
        // Two seconds of tolerance, for a start time that is not as exact as the clock read here.
        EXPECT_GT(askedAt, before.addSecs(-2));
        EXPECT_LT(askedAt, QDateTime::currentDateTime());
    }
}

// A folder can be given by its directory name, by its Italian label or by its full path, with or
// without a final slash. The results must be the same short folder name and the same root.
TEST(StartArguments, NameTheFolderByNameLabelOrPath)
{
    const QString root = "/tmp/una posta";
    // The root has a space in it, so that a path taken apart at spaces would show up.
    qputenv("MAILDIR", root.toUtf8());
    struct Case {
        QStringList arguments;
        QString root;
        QString folder;
        bool background = false;
    };
    // "INBOX" and the path of the root itself must give the same folder as no argument at all.
    const Case cases[] = {
        {{}, root, ""},
        {{"--cartella", ""}, root, ""},
        {{"--cartella", ".Drafts"}, root, ".Drafts"},
        {{"--cartella=Bozze"}, root, ".Drafts"},
        {{"--cartella", "INBOX"}, root, ""},
        {{"--cartella", root}, root, ""},
        {{"--cartella", root + "/.Outbox"}, root, ".Outbox"},
        {{"--cartella", root + "/.Non inviati/"}, root, ".Non inviati"},
        {{"--in-secondo-piano", "--cartella", root + "/.Drafts"}, root, ".Drafts", true},
    };
    for (const Case& c : cases) {
        posta::StartArguments parsed;
        try {
            parsed = posta::ParseStartArguments(QStringList{"Posta"} + c.arguments);
        } catch (const std::invalid_argument& error) {
            FAIL() << c.arguments.join(' ').toStdString() << ": " << error.what();
        }
        EXPECT_EQ(parsed.root, c.root) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(parsed.folder, c.folder) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(parsed.background, c.background) << c.arguments.join(' ').toStdString();
    }
    // An unknown folder, an unknown option, and a path whose parent is no Maildir. They must be
    // refused with an exception that has a text, and not fall back to the Inbox.
    for (const QStringList& bad : {QStringList{"--cartella", "Spam"}, QStringList{"--altro"},
                                   QStringList{"--cartella", "/tmp/non una posta/.Outbox"}}) {
        try {
            posta::ParseStartArguments(QStringList{"Posta"} + bad);
            ADD_FAILURE() << bad.join(' ').toStdString();
        } catch (const std::invalid_argument& error) {
            EXPECT_STRNE(error.what(), "");
        }
    }
    // Clears the variable for the tests that follow in this process.
    qunsetenv("MAILDIR");
}

TEST(StartArguments, ARelativeMaildirIsTheSameFolderForPosta)
{
    TempDir work;
    const QString was = QDir::currentPath();
    // A relative MAILDIR depends on the current folder, so the test moves into a temporary one and
    // goes back at the end.
    ASSERT_TRUE(QDir::setCurrent(work.Path()));
    qputenv("MAILDIR", "posta/");
    // Display() hands over the folder path as it built it from MAILDIR.
    posta::StartArguments parsed;
    EXPECT_NO_THROW(parsed = posta::ParseStartArguments({"Posta", "--cartella", "posta//.Drafts"}));
    // "posta/" and "posta//.Drafts" differ in their slashes; both have to come down to one
    // absolute root, or the same store would seem to be two.
    EXPECT_EQ(parsed.root, QDir::cleanPath(QDir(work.Path()).absoluteFilePath("posta")));
    EXPECT_EQ(parsed.folder, posta::Drafts);
    QDir::setCurrent(was);
    qunsetenv("MAILDIR");
}

// The path given wins over MAILDIR: its parent becomes the root, even though the variable names
// another place.
TEST(StartArguments, AFolderOfAnotherMaildirBecomesTheStore)
{
    TempDir other;
    // The cur folders are what makes this look like a Maildir; a path without them is refused in
    // the test of names and paths above.
    other.MakeFolder("cur");
    other.MakeFolder(".Sent/cur");
    qputenv("MAILDIR", "/tmp/una posta");
    posta::StartArguments parsed;
    ASSERT_NO_THROW(parsed = posta::ParseStartArguments({"Posta", "--cartella", other.Path() + "/.Sent"}));
    EXPECT_EQ(parsed.root, QDir::cleanPath(other.Path()));
    EXPECT_EQ(parsed.folder, posta::Sent);
    qunsetenv("MAILDIR");
}

} // namespace

namespace {

// Started from a terminal with no display, a wrong start is told there, as any command says it.
TEST(PostaStart, AnUnknownOptionWithoutADisplayPrintsTheUsage)
{
    // One process object does for both starts, because the first has finished before the second
    // begins.
    QProcess posta;
    posta.setProcessEnvironment(WithoutADisplay());
    for (const QStringList& arguments : {QStringList{"--sconosciuta"}, QStringList{"--cartella", "Nessuna"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        posta.start(POSTA_EXECUTABLE, arguments);
        // A blocking wait will do here: these starts ask nothing of the test's own process.
        ASSERT_TRUE(posta.waitForFinished(10000));
        const QString said = QString::fromLocal8Bit(posta.readAllStandardError());
        EXPECT_EQ(posta.exitStatus(), QProcess::NormalExit) << said.toStdString();
        // Status 2 stands for wrong arguments; a missing display, tested next, has a status of its
        // own.
        EXPECT_EQ(posta.exitCode(), 2) << said.toStdString();
        EXPECT_TRUE(said.contains("Uso: Posta")) << said.toStdString();
    }
}

// A right start with no display, or with one named that is not there: our words, the two
// commands that need none, and a status of ours instead of Qt's abort.
TEST(PostaStart, AWindowWithoutADisplaySaysSoAndNamesTheCommandsThatNeedNone)
{
    QTemporaryDir temp;
    // Looks for a display number with no X11 socket file: if X1999 is there it tries 2000, and so
    // on. That way no running server can answer by chance.
    int unused = 1999;
    while (QFileInfo::exists(QString("/tmp/.X11-unix/X%1").arg(unused)))
        ++unused;
    // The text "unused" serves as a label and as a sign that DISPLAY is to be set. The value
    // really used is the number found above, such as ":1999".
    const struct {
        const char* display; // nullptr: none set
        const char* says;
        bool qtWords;
    } cases[] = {
        {nullptr, "nessun display grafico (DISPLAY o WAYLAND_DISPLAY) è impostato", false},
        {"unused", "non risponde", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display ? c.display : "none");
        QProcess posta;
        QProcessEnvironment environment = WithoutADisplay();
        if (c.display)
            environment.insert("DISPLAY", QString(":%1").arg(unused));
        // Store and settings are kept in the temporary folder, so the started program does not
        // touch the user's own.
        environment.insert("MAILDIR", temp.filePath("Maildir"));
        environment.insert("XDG_CONFIG_HOME", temp.filePath("config"));
        posta.setProcessEnvironment(environment);
        posta.start(POSTA_EXECUTABLE, {"--cartella", "Bozze"});
        ASSERT_TRUE(posta.waitForFinished(10000));
        const QString said = QString::fromLocal8Bit(posta.readAllStandardError());
        EXPECT_EQ(posta.exitStatus(), QProcess::NormalExit) << said.toStdString();
        // NormalExit and this status together show that the program ended by itself and was not
        // aborted by Qt.
        EXPECT_EQ(posta.exitCode(), 69) << said.toStdString();
        EXPECT_TRUE(said.startsWith("La finestra di Posta ha bisogno di uno schermo: ")) << said.toStdString();
        EXPECT_TRUE(said.contains(c.says)) << said.toStdString();
        EXPECT_TRUE(said.contains("Senza schermo funzionano \"Posta --invia-e-ricevi\" e \"Posta --esiti FILE.csv\"."))
            << said.toStdString();
        // Qt's own English only on the lines named as its
        for (const QString& line : said.split('\n', Qt::SkipEmptyParts).mid(2))
            EXPECT_TRUE(line.startsWith("    Qt: ")) << line.toStdString();
        // Qt's lines are expected only where a display was named, since with none set there was
        // nothing for Qt to try.
        EXPECT_EQ(said.contains("\n    Qt: "), c.qtWords) << said.toStdString();
    }
}

// Without XDG_RUNTIME_DIR the socket must not sit under a guessable name in the shared
// temporary folder: it goes into a folder of the user's own, which must really be private.
TEST(SingleInstance, WithoutARuntimeFolderTheSocketIsInAPrivateFolder)
{
    TempDir temp;
    const SavedVariable runtime("XDG_RUNTIME_DIR"), tmp("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    // With no runtime folder the program falls back to the temporary one; pointing TMPDIR here
    // keeps the test away from the shared /tmp.
    qputenv("TMPDIR", QFile::encodeName(temp.Path()));
    // The user's number is part of the name, so two users of one temporary folder don't ask for
    // the same one.
    const QString folder = temp.Path() + "/spedisci-posta-" + QString::number(::getuid());
    {
        // In a block of its own, so that this instance is gone before the same folder name is
        // taken in other ways below.
        posta::SingleInstance instance("/tmp/una posta");
        EXPECT_EQ(QFileInfo(instance.ServerName()).path(), folder);
        // In Qt's permission flags the last two hex digits are group and others, so 0x0077 covers
        // read, write and execute for both.
        EXPECT_EQ(QFile::permissions(folder) & 0x0077, 0) << "closed to group and others";
        // (a second start through it, checked by the peer's credentials: ASecondStartHands...)
        ASSERT_TRUE(instance.Listen({}));
        EXPECT_EQ(QFileInfo(instance.ServerName()).permissions() & (QFile::ReadOther | QFile::WriteOther), 0);
    }
    // A folder of that name that is open to others, a link, or one another account made first
    // is not used: the socket goes into the Maildir, the user's own, and every start finds it there.
    const QString elsewhere = temp.MakeFolder("altrove");
    const QString maildir = temp.MakeFolder("Maildir");
    const std::function<void()> takenFirst[] = {
        [&] {
            QDir().mkdir(folder);
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                              | QFile::WriteOther | QFile::ExeOther);
        },
        [&] { QFile::link(elsewhere, folder); },
        [&] {
            QDir().mkdir(folder);
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
            if (::getuid() == 0) {
                ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
            }
        },
    };
    for (const auto& take : takenFirst) {
        // The order matters for the case of the link: remove() takes the link itself away, while
        // clearing the folder first would go through it into "altrove". On a real folder remove()
        // does nothing and the next line clears it.
        QFile::remove(folder);
        QDir(folder).removeRecursively();
        take();
        posta::SingleInstance first(maildir);
        ASSERT_TRUE(first.Listen({}));
        // The Maildir is the fallback, so the socket's folder must be exactly that one.
        EXPECT_EQ(QFileInfo(first.ServerName()).path(), maildir);
        // A later start knows just the Maildir and does not listen yet. It must arrive at the same
        // name, or it would not find the open window.
        EXPECT_EQ(posta::SingleInstance(maildir).ServerName(), first.ServerName()) << "a later start finds it";
        EXPECT_TRUE(QDir(folder).isEmpty() && QDir(elsewhere).isEmpty()) << "nothing left where another can reach";
    }
    QFile::remove(folder);
}

} // namespace

namespace {

// Deletes and restores through the window, once from each of three folders. The message has to go
// back to the folder it came from, not to a fixed one, with the same name, flags and bytes.
TEST_F(Window, RipristinaPutsAMessageBackWhereItWasDeletedFrom)
{
    struct Case {
        const char* what;
        QString from;
        const char* name;
        QString expected;
    };
    const Case cases[] = {
        {"a draft", posta::Drafts, "1766000000.M1P1Q1.host:2,DS", posta::Drafts},
        {"a sent message", posta::Sent, "1766000000.M1P1Q2.host:2,S", posta::Sent},
        {"a refused one", posta::Unsent, "1766000000.M1P1Q3.host:2,S", posta::Unsent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string raw = "To: roma@sedi.it\nSubject: Di nuovo\n\nTesto\n";
        WriteBytes(FolderPath(c.from.toStdString()) + "/cur/" + c.name, raw);
        ShowFolder(c.from, 1);
        SelectAll();
        Click("actionElimina", [&] { return Count(posta::Trash) == 1; });
        // The action needs the Trash to be shown with the message selected, so the window goes
        // there and waits for its one row.
        ShowFolder(posta::Trash, 1);
        EXPECT_FALSE(Find<QAction>("actionInvia")->isVisible()) << "nothing to send from the Trash";
        SelectAll();
        Click("actionRipristina", [&] { return Count(c.expected) == 1; });
        EXPECT_EQ(Count(posta::Trash), 0u);
        const std::vector<std::string> back = Files(c.expected.toStdString(), "cur");
        ASSERT_EQ(back.size(), 1u);
        // Stricter than for the other moves: the part after the colon must come back too, such as
        // "DS" for the draft.
        EXPECT_EQ(back[0], c.name) << "its name and flags as they were";
        EXPECT_EQ(ReadBytes(FolderPath(c.expected.toStdString()) + "/cur/" + back[0]), raw);
        fs::remove(FolderPath(c.expected.toStdString()) + "/cur/" + back[0]);
    }
}

TEST_F(Window, AfterInviaTheNextDraftIsSelectedAndAnEmptyFolderSaysSo)
{
    Compose("roma@sedi.it", "Roma");
    Compose("milano@sedi.it", "Milano");
    QTableView* list = ShowFolder(posta::Drafts, 2);
    EXPECT_EQ(list->model()->headerData(0, Qt::Horizontal).toString(), "Destinatari");
    SelectRow(list, 0);
    // Keys reach their shortcuts in the active window.
    QApplication::setActiveWindow(window_.get());
    list->setFocus();
    // Read before sending: once the first draft has left, row 1 becomes row 0.
    const QString other = Cell(list, 1, 1);
    // Ctrl+Return is sent from a timer, so that it arrives while RunUntil keeps the event loop
    // running, as a real key press would.
    QTimer::singleShot(0, list, [list] { QTest::keyClick(list, Qt::Key_Return, Qt::ControlModifier); });
    ASSERT_TRUE(RunUntil([&] { return Count(posta::Outbox) == 1; }));
    ASSERT_EQ(Rows(list), 1);
    EXPECT_TRUE(list->selectionModel()->isRowSelected(0)) << "the next one takes the selection";
    EXPECT_EQ(Find<QLabel>("previewSubject")->text(), other);

    // Nothing is selected by hand before this second press. It can only send the remaining draft
    // because the window selected that draft itself.
    QTimer::singleShot(0, list, [list] { QTest::keyClick(list, Qt::Key_Return, Qt::ControlModifier); });
    ASSERT_TRUE(RunUntil([&] { return Count(posta::Outbox) == 2; }));
    EXPECT_TRUE(Find<QLabel>("emptyFolder")->isVisible());
    EXPECT_EQ(Find<QLabel>("emptyFolder")->text(), "Nessun messaggio");
    // The Inbox shows who wrote, not to whom.
    window_->ShowFolder(posta::Inbox);
    // The first column changes its heading with the folder: recipients in Bozze, sender in the
    // Inbox.
    EXPECT_EQ(list->model()->headerData(0, Qt::Horizontal).toString(), "Mittente");
}

TEST_F(Window, OpeningAnAttachmentWithNoViewerSaysWhy)
{
    Compose("roma@sedi.it", "Con allegato", {UserFile("RM001.pdf", "%PDF-1.4\n")});
    QTableView* list = ShowFolder(posta::Drafts, 1);
    SelectRow(list, 0);
    // The stand-in xdg-open fails as the real one does when no program opens the type.
    const std::string record = temp_ + "/xdg-open-record";
    StandInEditor xdgOpen(QString::fromStdString(record));
    xdgOpen.EndWith(3);
    ModalHelper modal;
    ClickLater(Find<QPushButton>("openAttachment"), [&] { return !modal.Boxes().empty(); });
    ASSERT_EQ(modal.Boxes().size(), 1u);
    EXPECT_EQ(modal.Boxes()[0].icon, QMessageBox::Warning);
    // The warning names the attachment and points to saving it, which needs no viewer.
    EXPECT_TRUE(modal.Boxes()[0].text.contains("RM001.pdf")) << modal.Boxes()[0].text.toStdString();
    EXPECT_TRUE(modal.Boxes()[0].text.contains("Salva")) << modal.Boxes()[0].text.toStdString();
}

} // namespace

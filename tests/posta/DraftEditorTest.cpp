/*
 * Drives the draft editor of the mail window and judges the outcome from the message files it
 * leaves. A message is put in the Maildir with Compose or as raw bytes; EditOnly then opens it
 * with Enter, applies the changes described by an Edit and presses the button that ends the
 * editor. Where the editor is expected to refuse, the test registers a handler of its own, because
 * it must answer a message box and then cancel. The files are compared byte for byte or parsed,
 * before and after.
 */
#include "PostaFixture.h"

#include "platform/mime/Outgoing.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include <sys/stat.h>

namespace {

// What the user does in the editor before the button that ends it.
struct Edit {
    QString to;      // empty: left as it is
    QString subject; // empty: left as it is
    QString text;    // empty: left as it is
    bool removeFirstAttachment = false;
    QString addFile; // empty: none added
    // Object name of the button pressed last: draftSave leaves the message in its folder,
    // draftSend is for the tests that expect it in the Outbox.
    const char* button = "draftSave";
};

class DraftEditing : public PostaFixture {
protected:
    // Opens the only message of folder with Enter in the list and edits it, all in a running event loop.
    void EditOnly(const QString& folder, const Edit& edit)
    {
        // Waiting for exactly one message is what makes row 0 the one meant.
        QTableView* list = ShowFolder(folder, 1);
        SelectRow(list, 0);
        bool finished = false;
        // Registered before the key press that opens the editor, so that the handler is there when
        // the dialog appears.
        modal_.OnDialog([&](QWidget* dialog) {
            // Since empty means untouched, an Edit cannot ask for a field to be cleared.
            if (!edit.to.isEmpty())
                dialog->findChild<QLineEdit*>("draftTo")->setText(edit.to);
            if (!edit.subject.isEmpty())
                dialog->findChild<QLineEdit*>("draftSubject")->setText(edit.subject);
            if (!edit.text.isEmpty())
                dialog->findChild<QPlainTextEdit*>("draftText")->setPlainText(edit.text);
            if (edit.removeFirstAttachment) {
                // A row is made current first, so that the button has an attachment to act on.
                dialog->findChild<QListWidget*>("draftAttachments")->setCurrentRow(0);
                QTest::mouseClick(dialog->findChild<QPushButton*>("removeAttachment"), Qt::LeftButton);
            }
            if (!edit.addFile.isEmpty()) {
                // The file dialog opens inside this click: answered from a timer of its own.
                QTimer::singleShot(50, [file = edit.addFile] {
                    // The active modal window is looked up when the timer fires and not before:
                    // until the click opens the file dialog it would be the editor.
                    AcceptFileDialogWith(file)(QApplication::activeModalWidget());
                });
                QTest::mouseClick(dialog->findChild<QPushButton*>("addAttachment"), Qt::LeftButton);
            }
            QTest::mouseClick(dialog->findChild<QPushButton*>(edit.button), Qt::LeftButton);
            finished = true;
        });
        list->setFocus();
        // Sent from a timer, so that the key arrives while RunUntil below has its loop running.
        QTimer::singleShot(0, list, [list] { QTest::keyClick(list, Qt::Key_Return); });
        EXPECT_TRUE(RunUntil([&] { return finished; }));
        // finished is set from inside the handler, with the editor perhaps still closing; this
        // gives the window time to end its work before the files are read.
        RunFor(50);
    }

    // Gives the full path of the one file in a Maildir subfolder. A wrong count fails the test
    // without stopping it: with no file the path is empty, with several it is the first one
    // listed.
    std::string OnlyFile(const std::string& folder, const std::string& sub)
    {
        const auto names = Files(folder, sub);
        EXPECT_EQ(names.size(), 1u) << folder << "/" << sub;
        return names.empty() ? std::string() : FolderPath(folder) + "/" + sub + "/" + names[0];
    }

    ModalHelper modal_;
};

TEST_F(DraftEditing, SalvaReplacesTheDraftWithTheCorrectionKeepingEverythingElse)
{
    // 300,000 bytes become 400,000 base64 characters, over 5,000 lines at the 76 characters MIME
    // allows, so encoding them anew with other line breaks would show below.
    const std::string pdf(300 * 1000, '\x07');
    Compose("rmoa@sedi.it", "Relazione sbagliata", {UserFile("RM001.pdf", pdf)});
    const std::string path = OnlyFile(".Drafts", "cur");
    const std::string before = ReadBytes(path);
    struct stat was {};
    stat(path.c_str(), &was);

    // Recipient and subject change; the empty text and file leave the rest alone, and button keeps
    // its default, draftSave.
    EditOnly(posta::Drafts, {"Sede di Roma <roma@sedi.it>", "Relazione di dicembre", "", false, ""});

    // The same file name, a new file put in place by one rename: no half-written draft was ever seen.
    ASSERT_EQ(OnlyFile(".Drafts", "cur"), path);
    struct stat now {};
    stat(path.c_str(), &now);
    // Writing into the old file would have kept its inode number. With a rename the old file still
    // exists while the new one is written, so the number cannot be a reused one.
    EXPECT_NE(now.st_ino, was.st_ino);
    // A file put in place by rename brings its own mode, so the replacement has to be created
    // readable by its owner alone.
    EXPECT_EQ(now.st_mode & 0777, 0600u);
    EXPECT_TRUE(Files(".Drafts", "tmp").empty());
    const ParsedMessage old = ParseMessage(before);
    const ParsedMessage edited = ParseMessage(ReadBytes(path));
    EXPECT_EQ(edited.subject, "Relazione di dicembre");
    ASSERT_EQ(edited.to.size(), 1u);
    EXPECT_EQ(edited.to[0], (std::pair<std::string, std::string>{"Sede di Roma", "roma@sedi.it"}));
    EXPECT_EQ(edited.Header("message-id"), old.Header("message-id"));
    // Two missing headers would compare equal too, so the old one must be there for the line above
    // to mean anything.
    EXPECT_FALSE(old.Header("message-id").empty());
    EXPECT_EQ(edited.Header("date"), old.Header("date"));
    // the sender reads the saved draft as one field a line, to the corrected address
    const mime::Outgoing outgoing = mime::Prepare(ReadBytes(path), "");
    EXPECT_EQ(outgoing.fault, "");
    EXPECT_EQ(outgoing.recipients, std::vector<std::string>{"roma@sedi.it"});
    EXPECT_EQ(mime::MessageId(ReadBytes(path)), mime::MessageId(before));
    EXPECT_EQ(edited.body, old.body);
    ASSERT_EQ(edited.attachments.size(), 1u);
    EXPECT_EQ(edited.attachments[0].fileName, "RM001.pdf");
    EXPECT_TRUE(edited.attachments[0].bytes == pdf);
    // What was not edited is written as it was: the attachment's encoded lines included.
    const std::string encodedStart = before.substr(before.find("Content-Transfer-Encoding: base64"));
    // The text looked for runs from the first base64 header to the end of the old draft, so one
    // changed byte in that stretch is enough to fail.
    EXPECT_NE(ReadBytes(path).find(encodedStart), std::string::npos);
    // and the list shows the correction
    EXPECT_TRUE(RunUntil([&] { return Cell(Find<QTableView>("messageList"), 0, 1) == "Relazione di dicembre"; }));
}

TEST_F(DraftEditing, NothingChangedSavesTheSameBytes)
{
    // The accented letters need encoding in the headers, where a rewrite could spell the same
    // words differently.
    Compose("roma@sedi.it", "Com'è", {UserFile("nota è.txt", "testo\n")});
    const std::string path = OnlyFile(".Drafts", "cur");
    const std::string before = ReadBytes(path);
    // An Edit with nothing set only opens the draft and presses draftSave.
    EditOnly(posta::Drafts, {});
    EXPECT_EQ(ReadBytes(path), before);
}

TEST_F(DraftEditing, TextAndAttachmentsChangeAndInviaPutsItInTheOutbox)
{
    Compose("roma@sedi.it", "Due file", {UserFile("vecchio.pdf", "VECCHIO"), UserFile("tenuto.csv", "a;b\n")});
    const std::string added = UserFile("nuovo è.pdf", std::string(5000, 'N'));
    Edit edit;
    edit.text = "Gentile sede,\nil file giusto è questo.\n";
    edit.removeFirstAttachment = true;
    edit.addFile = QString::fromStdString(added);
    edit.button = "draftSend";
    EditOnly(posta::Drafts, edit);

    EXPECT_EQ(Count(posta::Drafts), 0u);
    // OnlyFile also fails here if sending left a second copy in the Outbox.
    const ParsedMessage sent = ParseMessage(ReadBytes(OnlyFile(".Outbox", "new")));
    EXPECT_EQ(sent.subject, "Due file");
    EXPECT_NE(sent.body.find("il file giusto è questo."), std::string::npos) << sent.body;
    ASSERT_EQ(sent.attachments.size(), 2u);
    // The kept file moves up and the added one follows it: vecchio.pdf, tenuto.csv has become
    // tenuto.csv, nuovo è.pdf.
    EXPECT_EQ(sent.attachments[0].fileName, "tenuto.csv");
    EXPECT_EQ(sent.attachments[0].bytes, "a;b\n");
    EXPECT_EQ(sent.attachments[1].fileName, "nuovo è.pdf");
    EXPECT_EQ(sent.attachments[1].bytes, std::string(5000, 'N'));
}

TEST_F(DraftEditing, ARefusedMessageIsCorrectedAndSentFromNonInviati)
{
    // Written as raw bytes because a refused message carries the server's answer in
    // X-Posta-Rifiuto, which Compose does not add.
    WriteBytes(FolderPath(".Non inviati") + "/cur/1766000000.M1P1Q1.host:2,S",
               "To: rmoa@sedi.it\nSubject: Relazione\nMessage-ID: <r1@sedi.it>\n"
               "X-Posta-Rifiuto: 550 5.1.1 rmoa@sedi.it: utente sconosciuto\n\nTesto\n");
    Edit edit;
    edit.to = "roma@sedi.it";
    edit.button = "draftSend";
    EditOnly(posta::Unsent, edit);
    EXPECT_EQ(Count(posta::Unsent), 0u);
    const ParsedMessage sent = ParseMessage(ReadBytes(OnlyFile(".Outbox", "new")));
    ASSERT_EQ(sent.to.size(), 1u);
    EXPECT_EQ(sent.to[0].second, "roma@sedi.it");
    // The id of the refused message is kept: the same message leaves, with another recipient.
    EXPECT_EQ(sent.Header("message-id"), "<r1@sedi.it>");
    EXPECT_EQ(sent.body, "Testo\n");
}

// A header line the sender would not read as one field stays what it was in
// a saved draft only if no edit mends it: such a draft is not saved, and says why.
TEST_F(DraftEditing, ADraftTheSenderWouldRefuseIsNotSavedSoAndStaysAsItWas)
{
    const std::string path = FolderPath(".Non inviati") + "/cur/1766000000.M1P1Q1.host:2,S";
    // The carriage return inside the subject has no line feed after it, so one reader sees a
    // single long subject where another sees a Bcc field of its own.
    WriteBytes(path, "To: rmoa@sedi.it\nSubject: Relazione\rBcc: altro@esterno.example\nMessage-ID: <r2@sedi.it>\n"
                     "X-Posta-Rifiuto: 550 5.1.1 rmoa@sedi.it: utente sconosciuto\n\nTesto\n");
    const std::string before = ReadBytes(path);
    QTableView* list = ShowFolder(posta::Unsent, 1);
    SelectRow(list, 0);
    bool finished = false;
    QString said;
    modal_.OnDialog([&](QWidget* dialog) {
        dialog->findChild<QLineEdit*>("draftTo")->setText("roma@sedi.it");
        // Armed before the click on Salva, which opens the box; the box's own event loop still
        // serves this timer.
        QTimer::singleShot(50, dialog, [&, dialog] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            said = box->text();
            box->accept();
            // One more turn of the loop lets the box go before the editor is looked at and
            // cancelled.
            QTimer::singleShot(0, dialog, [&, dialog] {
                EXPECT_TRUE(dialog->isVisible());
                QTest::mouseClick(dialog->findChild<QPushButton*>("draftCancel"), Qt::LeftButton);
                finished = true;
            });
        });
        QTest::mouseClick(dialog->findChild<QPushButton*>("draftSave"), Qt::LeftButton);
    });
    // Triggered from a timer, so that the editor opens inside the loop of RunUntil, where the
    // handlers above can run.
    QTimer::singleShot(0, [this] { Find<QAction>("actionModifica")->trigger(); });
    EXPECT_TRUE(RunUntil([&] { return finished; }));
    EXPECT_TRUE(said.startsWith("La bozza non è stata salvata")) << said.toStdString();
    EXPECT_TRUE(said.contains("ritorno a capo isolato")) << said.toStdString();
    EXPECT_EQ(ReadBytes(path), before);
    // A file left in tmp would mean that the refused version had been written and then abandoned.
    EXPECT_TRUE(Files(".Non inviati", "tmp").empty());
}

TEST_F(DraftEditing, AWrongAddressIsRefusedAndTheDraftStays)
{
    Compose("roma@sedi.it", "Indirizzo");
    const std::string path = OnlyFile(".Drafts", "cur");
    const std::string before = ReadBytes(path);
    QTableView* list = ShowFolder(posta::Drafts, 1);
    SelectRow(list, 0);
    bool finished = false;
    QString said;
    modal_.OnDialog([&](QWidget* dialog) {
        // The good address comes first, so a check that stopped there would let the list pass.
        dialog->findChild<QLineEdit*>("draftTo")->setText("roma@sedi.it, non un indirizzo");
        // The box saying why opens inside the click on Salva.
        QTimer::singleShot(50, dialog, [&, dialog] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            said = box->text();
            box->accept();
            QTimer::singleShot(0, dialog, [&, dialog] {
                EXPECT_TRUE(dialog->isVisible()) << "the editor stays open to correct the address";
                QTest::mouseClick(dialog->findChild<QPushButton*>("draftCancel"), Qt::LeftButton);
                finished = true;
            });
        });
        QTest::mouseClick(dialog->findChild<QPushButton*>("draftSave"), Qt::LeftButton);
    });
    QTimer::singleShot(0, [this] { Find<QAction>("actionModifica")->trigger(); });
    EXPECT_TRUE(RunUntil([&] { return finished; }));
    EXPECT_TRUE(said.startsWith("Indirizzo non valido")) << said.toStdString();
    EXPECT_EQ(ReadBytes(path), before);
}

TEST_F(DraftEditing, OnlyDraftsAndRefusedMessagesAreOffered)
{
    WriteBytes(FolderPath(".Sent") + "/cur/1766000000.M1P1Q1.host:2,S", "To: a@b.it\nSubject: Inviato\n\nx\n");
    QTableView* list = ShowFolder(posta::Sent, 1);
    SelectRow(list, 0);
    EXPECT_FALSE(Find<QAction>("actionModifica")->isEnabled());
    // Enter is the other way into the editor, the one EditOnly uses, so the disabled action alone
    // would not prove the message closed to editing.
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(modal_.DialogsSeen() == 0);
}

} // namespace

#include "PostaFixture.h"
#include "PythonCsv.h"

#include "platform/localmail/SendAndReceive.h"
#include "platform/maildir/Maildir.h"
#include "platform/maildir/Outcomes.h"
#include "posta/MessageListModel.h"

#include "common/QtTestSupport.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDialog>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTreeWidget>

namespace {

using maildir::Examination;
using maildir::Examined;
using maildir::OutcomeState;

constexpr int EsitoColumn = posta::MessageListModel::OutcomeColumn;

// One message to three offices sent through the sendmail stand-in; then the
// reports that came back, as the match phase records them: Forlì's address
// is unknown there, Roma got it, Bari is not heard of. A second report matched nothing.
class Esiti : public PostaFixture {
protected:
    // The order matters: the outcomes are recorded against the unique name of the file in Sent,
    // which exists only after the send has succeeded.
    void SetUp() override
    {
        PostaFixture::SetUp();
        record_ = RecordSendmail();
        WriteSettings("[mailclient]\nfrom = centrale@sedi.it\nsendmail = " + FakeSendmail() + "\n");
        auto item = NewItem();
        // The tests rely on this order: preview lines, table rows, CSV rows and the arguments
        // given to sendmail are all expected as Forlì, Roma, Bari.
        for (const char* office : {"forli@sedi.it", "roma@sedi.it", "bari@sedi.it"})
            item->Recipients()->Add(office);
        item->SetSubject("Relazione di gennaio");
        item->SetBody("Gentile sede,\r\nin allegato il file.\r\n");
        item->Attachments()->Add(UserFile("relazione.pdf", "%PDF-1.4\n"), mailclient::olByValue, 1, "");
        item->Save();
        item->Send();
        // Send may leave work still running. Waiting for it puts the message in place before
        // SendAndReceive looks for something to send; otherwise the count of 1 below would depend
        // on timing.
        if (const auto rest = item->Unfinished())
            rest->Wait();
        const localmail::SendReceiveResult result = localmail::SendAndReceive({});
        ASSERT_EQ(result.sent, 1);
        const std::vector<std::string> sent = Files(".Sent", "cur");
        ASSERT_EQ(sent.size(), 1u);
        // The outcomes name the message without its flags, because the flags are part of the file
        // name and change while the message stays the same.
        sent_ = maildir::UniquePart(sent.front());

        const std::string inbox = FolderPath("");
        // The part before ":2," is the name by which the examinations below refer to the message:
        // "rapporto", "orfana" and "lettera" must match their received fields.
        maildir::Deliver(inbox, "cur", "rapporto:2,", Report("Undelivered Mail Returned to Sender"));
        maildir::Deliver(inbox, "cur", "orfana:2,", Report("Undelivered Mail Returned to Sender"));
        maildir::Deliver(inbox, "cur", "lettera:2,", Report("Buongiorno"));
        maildir::OutcomeStore store(maildir_);
        Examination bounce;
        bounce.received = "rapporto";
        bounce.kind = Examined::Matched;
        bounce.reportId = "<dsn@mx.sedi.it>";
        bounce.sent = sent_;
        // Bari has no entry here, so its line stays at "Inviato" with neither a time nor a detail.
        bounce.said = {{sent_, "forli@sedi.it", OutcomeState::Failed, false, "", "5.1.1", "550 5.1.1 unknown user"},
                       {sent_, "roma@sedi.it", OutcomeState::Delivered, false, "", "2.0.0", "250 2.0.0 Ok"}};
        Examination orphan;
        orphan.received = "orfana";
        orphan.kind = Examined::Unmatched;
        orphan.reportId = "<altro@mx.sedi.it>";
        // An ordinary letter is recorded too, with its kind left at the default. Its Esito cell in
        // the Inbox is expected to be blank, just like that of the matched report.
        Examination letter;
        letter.received = "lettera";
        store.Record(std::vector<Examination>{bounce, orphan, letter});
    }

    // The Message-ID takes the first three letters of the subject: "Und" for both reports, "Buo"
    // for the letter. The two reports therefore differ only in their file names, and a test that
    // looks for one by subject needs something more to tell them apart.
    static std::string Report(const std::string& subject)
    {
        return "From: MAILER-DAEMON@mx.sedi.it\r\nTo: centrale@sedi.it\r\nSubject: " + subject
            + "\r\nDate: Fri, 15 Jan 2027 09:40:00 +0100\r\nMessage-ID: <" + subject.substr(0, 3)
            + "@mx.sedi.it>\r\n\r\nTesto.\r\n";
    }

    // The Sent folder shown, its one message selected, once its Esito is read.
    QTableView* ShowSent()
    {
        QTableView* list = ShowFolder(posta::Sent, 1);
        // Until the outcomes are read the cell counts all three recipients as sent. Waiting for
        // that text to go, rather than for a given result, lets each test check the final text
        // itself.
        EXPECT_TRUE(RunUntil([&] { return Cell(list, 0, EsitoColumn) != "Inviato (3 di 3)"; }));
        SelectRow(list, 0);
        return list;
    }

    // The recipients the sendmail stand-in was given at its call number n: what follows "--".
    QStringList SendmailRecipients(int n) const
    {
        const QStringList arguments
            = QString::fromStdString(ReadBytes(record_ + "/args-" + std::to_string(n))).split('\n', Qt::SkipEmptyParts);
        // Without a "--" indexOf gives -1, so the whole list comes back and a comparison with the
        // recipients fails visibly instead of matching an empty list.
        return arguments.mid(arguments.indexOf("--") + 1);
    }

    std::string record_;
    // Unique name of the message in Sent, without flags: the key that ties the recorded outcomes
    // to it.
    std::string sent_;
};

TEST_F(Esiti, SentShowsTheLeastGoodStateAndThePreviewALinePerRecipient)
{
    QTableView* list = ShowSent();
    EXPECT_FALSE(list->isColumnHidden(EsitoColumn));
    EXPECT_EQ(list->model()->headerData(EsitoColumn, Qt::Horizontal).toString(), "Esito");
    // One failure outweighs a delivery and a recipient not heard of, and the count is of those in
    // the state shown: only Forlì failed, hence 1 of 3.
    EXPECT_EQ(Cell(list, 0, EsitoColumn), "Non consegnato (1 di 3)");

    auto* lines = Find<QTreeWidget>("outcomeLines");
    // The preview fills after the selection, so the lines are awaited before their texts are
    // compared.
    ASSERT_TRUE(RunUntil([&] { return lines->topLevelItemCount() == 3; }));
    EXPECT_TRUE(lines->isVisible());
    const QStringList want[] = {
        {"forli@sedi.it", "Non consegnato", "550 5.1.1 unknown user"},
        {"roma@sedi.it", "Consegnato", "250 2.0.0 Ok"},
        {"bari@sedi.it", "Inviato", ""},
    };
    for (int i = 0; i < 3; ++i) {
        QTreeWidgetItem* item = lines->topLevelItem(i);
        // Column 2 holds a time that depends on the run, so it is left out here and only checked
        // below for being empty or not.
        EXPECT_EQ((QStringList{item->text(0), item->text(1), item->text(3)}), want[i]);
        // Only Bari, at index 2, has no known outcome and so no time.
        EXPECT_EQ(item->text(2).isEmpty(), i == 2) << "the time the outcome became known";
    }
    // The undelivered line is the current one: "Mostra ricevuta" opens its report, in the Inbox.
    EXPECT_EQ(lines->currentItem(), lines->topLevelItem(0));
    // The same list view now shows the Inbox. Two messages there have this subject, so subject and
    // preview alone could be satisfied by the wrong one: the blank Esito tells the matched report
    // from the one marked "non abbinata".
    ClickLater(Find<QPushButton>("showReport"), [&] {
        return window_->CurrentFolder() == posta::Inbox && Find<QLabel>("previewSubject")->text() == "Undelivered Mail Returned to Sender"
            && Cell(list, list->currentIndex().row(), posta::MessageListModel::SubjectColumn) == "Undelivered Mail Returned to Sender"
            && list->model()->index(list->currentIndex().row(), EsitoColumn).data().toString().isEmpty();
    });

    // In the Inbox, the report that matched nothing says so; the others say nothing.
    ASSERT_EQ(Rows(list), 3);
    QStringList marks;
    for (int row = 0; row < Rows(list); ++row)
        marks << Cell(list, row, EsitoColumn);
    // Sorted because the row order of the Inbox is not what is checked here; the blanks come
    // first.
    marks.sort();
    EXPECT_EQ(marks, (QStringList{"", "", "non abbinata"}));
    // Other folders have no such column.
    ShowFolder(posta::Drafts, 0);
    EXPECT_TRUE(list->isColumnHidden(EsitoColumn));
}

TEST_F(Esiti, SortedByEsitoTheUndeliveredComeFirst)
{
    Compose("napoli@sedi.it", "Zeta", {}, true);
    ASSERT_EQ(localmail::SendAndReceive({}).sent, 1);
    QTableView* list = ShowFolder(posta::Sent, 2);
    ASSERT_TRUE(RunUntil([&] {
        QStringList esiti{Cell(list, 0, EsitoColumn), Cell(list, 1, EsitoColumn)};
        esiti.sort();
        // A message with a single recipient shows the bare state, without a count. Either row may
        // come first until the list is sorted below.
        return esiti == QStringList{"Inviato", "Non consegnato (1 di 3)"};
    }));
    for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        list->sortByColumn(EsitoColumn, order);
        // By the alphabet "Inviato" would come before "Non consegnato". Finding the failure at row
        // 0 in ascending order shows that the column sorts by how bad the state is and not by its
        // text.
        EXPECT_EQ(Cell(list, order == Qt::AscendingOrder ? 0 : 1, EsitoColumn), "Non consegnato (1 di 3)");
    }
}

TEST_F(Esiti, CorreggiEInviaDiNuovoGoesOnlyToTheRecipientsWhoDidNotGetIt)
{
    ShowSent();
    EXPECT_TRUE(Find<QAction>("actionCorreggi")->isEnabled());
    // The click leaves a copy in "Non inviati" and sends nothing yet; the sending takes "Riprova"
    // and another SendAndReceive, further down.
    ClickLater(Find<QPushButton>("sendAgain"), [&] { return Count(posta::Unsent) == 1; });
    // The copy is shown in "Non inviati" with the report's words, as a refused message is.
    QTableView* unsent = Find<QTableView>("messageList");
    EXPECT_TRUE(RunUntil([&] { return window_->CurrentFolder() == posta::Unsent && unsent->currentIndex().isValid(); }));
    // Roma has the message, and Bari is merely not heard of: neither is in the copy, since a
    // second sending could give them the message twice.
    EXPECT_EQ(Find<QLabel>("previewTo")->text(), "forli@sedi.it");
    EXPECT_EQ(Find<QLabel>("previewRefusal")->text(), "forli@sedi.it: 550 5.1.1 unknown user");
    const auto copies = ReadFolder(QString::fromStdString(maildir_), posta::Unsent);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].subject, "Relazione di gennaio");
    ASSERT_EQ(copies[0].attachments.size(), 1u);
    EXPECT_EQ(copies[0].attachments[0].fileName, "relazione.pdf");

    // "Riprova", then the next send: only Forlì is sent to, and the first message stays as it was.
    SelectAll();
    // "Riprova" moves the copy from "Non inviati" to the Outbox, where the next SendAndReceive
    // finds it.
    Click("actionRiprova", [&] { return Count(posta::Outbox) == 1; });
    const localmail::SendReceiveResult result = localmail::SendAndReceive({});
    EXPECT_EQ(result.sent, 1);
    // Call 1 is the send in SetUp and call 2 the one just made. The missing args-3 shows that
    // nobody was sent to a further time.
    EXPECT_EQ(SendmailRecipients(1), (QStringList{"forli@sedi.it", "roma@sedi.it", "bari@sedi.it"}));
    EXPECT_EQ(SendmailRecipients(2), QStringList{"forli@sedi.it"});
    EXPECT_FALSE(fs::exists(record_ + "/args-3"));
    // The first message and the corrected copy are both in Sent, and nothing is left waiting in
    // "Non inviati".
    EXPECT_EQ(Count(posta::Sent), 2u);
    EXPECT_EQ(Count(posta::Unsent), 0u);
}

TEST_F(Esiti, TheEsitiViewListsEachRecipientFiltersAndExportsTheRows)
{
    // Ctrl+E, from the message list, as a user presses it.
    QTableView* list = Find<QTableView>("messageList");
    // Keys reach their shortcuts in the active window.
    QApplication::setActiveWindow(window_.get());
    list->setFocus();
    // Pressed from the event loop, not directly: if the shortcut ran the dialog in a loop of its
    // own, keyClick would return only once the dialog closed, and the wait below would never
    // begin.
    QTimer::singleShot(0, list, [list] { QTest::keyClick(list, Qt::Key_E, Qt::ControlModifier); });
    QDialog* dialog = nullptr;
    ASSERT_TRUE(RunUntil([&] {
        dialog = window_->findChild<QDialog*>("esitiDialog");
        return dialog && dialog->isVisible();
    }));
    auto* table = dialog->findChild<QTableWidget*>("esitiTable");
    ASSERT_NE(table, nullptr);
    QStringList header;
    for (int c = 0; c < table->columnCount(); ++c)
        header << table->horizontalHeaderItem(c)->text();
    EXPECT_EQ(header, (QStringList{"Destinatario", "Oggetto", "Allegati", "Inviato il", "Esito", "Dettaglio"}));
    // Reads the table afresh at each call, so the same lambda serves before and after filtering.
    // Each cell needs an item, even an empty one, as item() gives null otherwise.
    auto shown = [table] {
        QList<QStringList> rows;
        for (int r = 0; r < table->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < table->columnCount(); ++c)
                cells << table->item(r, c)->text();
            rows << cells;
        }
        return rows;
    };
    // today's message, one row per recipient
    QList<QStringList> rows = shown();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0][0], "forli@sedi.it");
    EXPECT_EQ(rows[0][1], "Relazione di gennaio");
    EXPECT_EQ(rows[0][2], "relazione.pdf");
    EXPECT_EQ(rows[0][4], "Non consegnato");
    // Only the beginning is compared, which leaves room for more text after the server's words.
    EXPECT_TRUE(rows[0][5].startsWith("550 5.1.1 unknown user")) << rows[0][5].toStdString();
    EXPECT_EQ(rows[1][4], "Consegnato");
    EXPECT_EQ(rows[2][4], "Inviato");

    // "Esporta…" through its file dialog: the file reads back as the rows shown.
    const QString path = QString::fromStdString(temp_) + "/esiti di oggi.csv";
    {
        // The helper must be there before the click, since the file dialog opens during it and has
        // to be answered for the click to finish. The block ends its watch once the file exists.
        ModalHelper modal;
        modal.OnDialog(AcceptFileDialogWith(path));
        ClickLater(dialog->findChild<QPushButton*>("esitiExport"), [&] { return fs::exists(path.toStdString()); });
    }
    // The file must hold the header and then the rows exactly as the table showed them, in the
    // same order. The rows were read before any filter was applied.
    EXPECT_EQ(ReadWithPython(path), QList<QStringList>{QStringList{header}} + rows);

    // "Solo non consegnati"
    ClickLater(dialog->findChild<QCheckBox*>("esitiOnlyFailed"), [&] { return table->rowCount() == 1; });
    EXPECT_EQ(shown()[0][0], "forli@sedi.it");
    // another day: nobody
    auto* yesterday = dialog->findChild<QDateEdit*>("esitiDay");
    // The box is still ticked and one row was left, so it is the change of day alone that empties
    // the table. There is no wait: the table must be refilled by the time setDate returns.
    yesterday->setDate(QDate::currentDate().addDays(-1));
    EXPECT_EQ(table->rowCount(), 0);
    dialog->close();
}

// Posta run as a program with no display at all.
int RunPosta(const QStringList& arguments, QString* said)
{
    QProcess posta;
    posta.setProcessEnvironment(WithoutADisplay());
    posta.start(POSTA_EXECUTABLE, arguments);
    EXPECT_TRUE(posta.waitForFinished(30000));
    *said = QString::fromLocal8Bit(posta.readAllStandardError());
    // A crash becomes -1, which none of the tests expects, so it can't be taken for one of the
    // program's own statuses.
    return posta.exitStatus() == QProcess::NormalExit ? posta.exitCode() : -1;
}

TEST_F(Esiti, TheCommandLineWritesTheSameFileWithoutADisplay)
{
    const QString path = QString::fromStdString(temp_) + "/esiti.csv";
    QString said;
    // some recipient is "Non consegnato": 1, as a run that left some in "Non inviati"
    EXPECT_EQ(RunPosta({"--esiti", path}, &said), 1) << said.toStdString();
    // The summary counts recipients, not messages: one message gives 3.
    EXPECT_TRUE(said.contains("Destinatari: 3, non consegnati: 1.")) << said.toStdString();
    const QList<QStringList> all = ReadWithPython(path);
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(all[0], (QStringList{"Destinatario", "Oggetto", "Allegati", "Inviato il", "Esito", "Dettaglio"}));
    EXPECT_EQ(all[1][0], "forli@sedi.it");
    EXPECT_EQ(all[1][4], "Non consegnato");
    EXPECT_TRUE(all[1][5].startsWith("550 5.1.1 unknown user"));
    EXPECT_EQ((QStringList{all[2][0], all[2][4], all[3][0], all[3][4]}),
              (QStringList{"roma@sedi.it", "Consegnato", "bari@sedi.it", "Inviato"}));

    const QString today = QDate::currentDate().toString("yyyy-MM-dd");
    // Without "--giorno" the day is today, so naming today must give the same file. This run also
    // covers the "--esiti=FILE" form beside the one with a separate value.
    EXPECT_EQ(RunPosta({"--esiti=" + path, "--giorno", today}, &said), 1) << said.toStdString();
    EXPECT_EQ(ReadWithPython(path), all);
    // The options are accepted in either order. A day with no messages is a success, status 0, and
    // the file is replaced by one with the header alone.
    EXPECT_EQ(RunPosta({"--giorno", "2001-01-01", "--esiti", path}, &said), 0) << said.toStdString();
    EXPECT_EQ(ReadWithPython(path), QList<QStringList>{all[0]});

    // bad arguments: the usage, status 2, and the file as it was
    const struct {
        QStringList arguments;
        // The words that name the cause of the refusal. The usage line is the same for every case
        // and is checked in the loop.
        QString says;
    } bad[] = {
        {{"--esiti"}, "Manca il valore"},
        {{"--esiti", path, "--giorno", "2027-13-01"}, "Giorno non valido"},
        {{"--esiti", path, "--giorno=15/01/2027"}, "Giorno non valido"},
        {{"--esiti", path, "--cartella", "INBOX"}, "Argomento non riconosciuto"},
        {{"--esiti", path, "--esiti", path}, "due volte"},
    };
    for (const auto& c : bad) {
        EXPECT_EQ(RunPosta(c.arguments, &said), 2) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(said.contains(c.says) && said.contains("Uso: Posta --esiti FILE.csv [--giorno AAAA-MM-GG]"))
            << said.toStdString();
    }
    // The last good run left only the header, so a refused run that had written today's rows all
    // the same would show up here.
    EXPECT_EQ(ReadWithPython(path), QList<QStringList>{all[0]});
    // a file that cannot be written: 74, as a store that cannot be used
    EXPECT_EQ(RunPosta({"--esiti", QString::fromStdString(temp_) + "/nessuna/esiti.csv"}, &said), 74);
    EXPECT_TRUE(said.contains("Impossibile scrivere")) << said.toStdString();
}

} // namespace

/*
 * Follows sent mail from the stored reports to the words, rows and CSV file a user sees. Say()
 * records a report under the unique name of a sent message, Sent() builds the list entry with that
 * same name, and SentOutcomes joins the two by it. Reports are recorded before Outcomes() is
 * called, or picked up later with Refresh(). EsitiRowsOf() then makes one row per recipient,
 * EsitiCells() turns a row into text, and WriteCsv() writes such tables.
 */
#include "posta/CsvFile.h"
#include "posta/EsitiRows.h"
#include "posta/SentOutcomes.h"
#include "platform/localmail/RunWords.h"
#include "platform/maildir/Outcomes.h"

#include "PythonCsv.h"

#include "common/QtTestSupport.h"
#include "common/StoreFixture.h"

namespace {

using maildir::Examination;
using maildir::Examined;
using maildir::OutcomeState;
using posta::ListEntry;

// Passed in where the code needs the current time, so ages such as 25 hours are exact whenever the
// tests run.
constexpr qint64 Now = 1800000000; // 2027-01-15 08:00 UTC
constexpr qint64 Hour = 3600;

class Esiti : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        fs::create_directories(maildir_ + "/cur");
    }

    // A report that came back about sent, saying state of recipient.
    void Say(const std::string& received, const std::string& sent, const std::string& recipient, OutcomeState state,
             const std::string& words = "", const std::string& time = "")
    {
        maildir::OutcomeStore store(maildir_);
        Examination e;
        e.received = received;
        e.kind = Examined::Matched;
        e.reportId = "<" + received + "@mx>";
        e.sent = sent;
        // The false says this is no read receipt; the read receipt test fills in its own record to
        // pass true there.
        e.said.push_back({sent, recipient, state, false, time, "", words});
        store.Record(e);
    }

    // The default date is one hour before Now, well inside the wait after which a PEC message is
    // overdue, so a test meets that state only by asking for an older date.
    static ListEntry Sent(const QString& unique, const QStringList& recipients, qint64 date = Now - Hour,
                          const QString& subject = "Relazione", bool pec = false)
    {
        ListEntry entry;
        // ":2,S" is the Maildir suffix with the Seen flag. Reports know the message only by the
        // part before the colon.
        entry.SetFile("cur", unique + ":2,S");
        entry.parsed = true;
        entry.recipients = recipients;
        entry.date = date;
        entry.subject = subject;
        entry.pec = pec;
        entry.attachmentNames = {"relazione.pdf"};
        return entry;
    }

    posta::SentOutcomes Outcomes() const { return posta::SentOutcomes(QString::fromStdString(maildir_)); }
};

// The cases fix the order from worst to best: failed, delayed, sent, then accepted or delivered.
// The count is the recipients in the state shown, out of all of them. With one delayed and two
// failed, failed wins and the text is "Non consegnato (2 di 3)"; the delay is not counted.
TEST_F(Esiti, TheColumnShowsTheLeastGoodStateWithItsCount)
{
    const QStringList three{"forli@sedi.it", "roma@sedi.it", "bari@sedi.it"};
    struct Case {
        const char* rule;
        QStringList recipients;
        std::vector<std::pair<std::string, OutcomeState>> said;
        QString esito;
    } cases[] = {
        {"nothing came back: sent, never shown as delivered", three, {}, "Inviato (3 di 3)"},
        {"one bounce among three", three, {{"forli@sedi.it", OutcomeState::Failed}}, "Non consegnato (1 di 3)"},
        {"a failure outweighs a delay", three,
         {{"forli@sedi.it", OutcomeState::Delayed}, {"roma@sedi.it", OutcomeState::Failed}, {"bari@sedi.it", OutcomeState::Failed}},
         "Non consegnato (2 di 3)"},
        {"a delay outweighs what is merely sent", three, {{"roma@sedi.it", OutcomeState::Delayed}}, "In ritardo (1 di 3)"},
        {"sent outweighs delivered", three, {{"roma@sedi.it", OutcomeState::Delivered}, {"bari@sedi.it", OutcomeState::Accepted}},
         "Inviato (1 di 3)"},
        {"all delivered", {"forli@sedi.it", "roma@sedi.it"},
         {{"forli@sedi.it", OutcomeState::Delivered}, {"roma@sedi.it", OutcomeState::Delivered}}, "Consegnato (2 di 2)"},
        {"one recipient: the state alone", {"forli@sedi.it"}, {{"forli@sedi.it", OutcomeState::Failed}}, "Non consegnato"},
        {"a Bcc only a report names counts too", {"forli@sedi.it"}, {{"nascosto@sedi.it", OutcomeState::Failed}},
         "Non consegnato (1 di 2)"},
        {"the same address twice is one recipient", {"forli@sedi.it", "forli@sedi.it"}, {}, "Inviato"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A name of its own for each case, since all share one store and a reused name would bring
        // along the reports of earlier cases.
        const std::string unique = "sent" + std::to_string(++n);
        for (const auto& [recipient, state] : c.said) {
            std::string received = unique;
            received += recipient;
            Say(received, unique, recipient, state, "parole");
        }
        const posta::SentOutcomes outcomes = Outcomes();
        const ListEntry entry = Sent(QString::fromStdString(unique), c.recipients);
        EXPECT_EQ(outcomes.Summary(entry, Now), c.esito) << c.rule;
        // Must agree with the column: failure outweighs the rest, so one failed recipient is
        // enough to put that text there.
        EXPECT_EQ(outcomes.AnyFailed(entry), c.esito.startsWith("Non consegnato")) << c.rule;
    }
}

TEST_F(Esiti, PreviewLinesCarryStateTimeAndTheServersOwnWords)
{
    // The reports are recorded in another order than the recipients are listed, bari before roma.
    // The lines must follow the message, and ancona, which no report mentions, still gets one.
    Say("dsn1", "s1", "forli@sedi.it", OutcomeState::Failed, "550 5.1.1 unknown user", "Fri, 15 Jan 2027 09:40:00 +0100");
    Say("pec1", "s1", "bari@sedi.it", OutcomeState::Failed, "5.1.1 - Utente non riconosciuto - indirizzo non valido",
        "2027-01-15T09:45:00+01:00");
    Say("dsn2", "s1", "roma@sedi.it", OutcomeState::Delayed, "4.4.1 connessione scaduta", "ieri sera");
    const posta::SentOutcomes outcomes = Outcomes();
    const auto lines = outcomes.Lines(Sent("s1", {"forli@sedi.it", "roma@sedi.it", "bari@sedi.it", "ancona@sedi.it"}), Now);
    ASSERT_EQ(lines.size(), 4u);
    struct Want {
        QString recipient, state, time, words, report;
    } want[] = {
        {"forli@sedi.it", "Non consegnato", "15/01/2027 09:40", "550 5.1.1 unknown user", "dsn1"},
        {"roma@sedi.it", "In ritardo", "ieri sera", "4.4.1 connessione scaduta", "dsn2"}, // a time it cannot read stays as written
        {"bari@sedi.it", "Non consegnato", "15/01/2027 09:45", "5.1.1 - Utente non riconosciuto - indirizzo non valido", "pec1"},
        {"ancona@sedi.it", "Inviato", "", "", ""},
    };
    qputenv("TZ", "Europe/Rome");
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].recipient, want[i].recipient);
        EXPECT_EQ(lines[i].stateText, want[i].state) << want[i].recipient.toStdString();
        EXPECT_EQ(lines[i].words, want[i].words);
        EXPECT_EQ(lines[i].report, want[i].report);
        // The text of the two readable times depends on the local zone, so it is not compared
        // here. The check after the loop takes their difference, in which the zone cancels out:
        // 09:45 less 09:40 is 300 seconds.
        if (i != 0 && i != 2) {
            EXPECT_EQ(lines[i].time, want[i].time);
        }
    }
    // Shown in local time: whatever the zone, the two readable times are 5 minutes apart and well formed.
    EXPECT_EQ(QDateTime::fromString(lines[2].time, "dd/MM/yyyy HH:mm").toSecsSinceEpoch()
                  - QDateTime::fromString(lines[0].time, "dd/MM/yyyy HH:mm").toSecsSinceEpoch(),
              300);
}

// Report times as mail servers write them, comments and all: Postfix's Arrival-Date
// ends with the zone's name in parentheses.
TEST(OutcomeTime, AServersDateWithACommentIsShownAsPostaShowsTimes)
{
    // Times are shown in local time, so the zone is fixed to make the texts exact: 19:33 at +0100
    // becomes 18:33 in UTC.
    qputenv("TZ", "UTC");
    // Comments may stand before or after the date and may be nested. "ieri (sera" opens a
    // parenthesis it never closes and holds no date, so it comes back whole, not cut at the
    // parenthesis.
    const struct {
        const char* written;
        const char* shown;
    } cases[] = {
        {"Sat,  2 Jan 2027 18:33:44 +0000 (UTC)", "02/01/2027 18:33"},
        {"Sat, 2 Jan 2027 19:33:44 +0100 (CET)", "02/01/2027 18:33"},
        {"Sat, 2 Jan 2027 18:33:44 +0000 (a (nested) comment)", "02/01/2027 18:33"},
        {"(before) Sat, 2 Jan 2027 18:33:44 +0000", "02/01/2027 18:33"},
        {"Sat, 2 Jan 2027 18:33:44 +0000", "02/01/2027 18:33"},
        {"ieri (sera", "ieri (sera"}, // unreadable stays as written
    };
    for (const auto& c : cases)
        EXPECT_EQ(posta::OutcomeTime(c.written), c.shown) << c.written;
    qunsetenv("TZ");
}

TEST_F(Esiti, AReadReceiptIsShownApartAndNeverAsDelivered)
{
    qputenv("TZ", "UTC");
    {
        maildir::OutcomeStore store(maildir_);
        Examination e;
        e.received = "mdn";
        e.kind = Examined::Matched;
        e.reportId = "<mdn@ua>";
        e.sent = "s1";
        e.said.push_back({"s1", "roma@sedi.it", OutcomeState::Sent, true, "Fri, 15 Jan 2027 10:00:00 +0000", "", "displayed"});
        store.Record(e);
    }
    const posta::SentOutcomes outcomes = Outcomes();
    const ListEntry sent = Sent("s1", {"roma@sedi.it"});
    const auto lines = outcomes.Lines(sent, Now);
    EXPECT_EQ(lines[0].stateText, "Inviato");
    EXPECT_TRUE(lines[0].read);
    EXPECT_EQ(outcomes.Summary(sent, Now), "Inviato");
    const auto rows = posta::EsitiRowsOf({&sent}, outcomes, {}, Now);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, "Inviato");
    // The detail tells when the message was read, in place of the report's word "displayed"; the
    // outcome beside it still says no more than sent.
    EXPECT_EQ(rows[0].detail, "Letto il 15/01/2027 10:00");
}

TEST_F(Esiti, TheSentFolderIsReadWithEachMessagesRecipientsAndWhetherItWentThroughPec)
{
    const std::string sent = maildir_ + "/.Sent";
    for (const char* sub : {"cur", "new", "tmp"})
        fs::create_directories(sent + "/" + sub);
    // Stops before the empty line that closes the headers, so the first file can add one more
    // header and the second can close at once. X-TipoRicevuta is the only difference between them,
    // so it alone decides pec.
    const std::string header = "From: centrale@pec.sedi.it\r\nTo: Roma <roma@pec.it>, bari@pec.it\r\nCc: forli@pec.it\r\n"
                               "Subject: Atto\r\nDate: Fri, 15 Jan 2027 09:00:00 +0100\r\nMessage-ID: <a@sedi.it>\r\n";
    WriteBytes(sent + "/cur/pec:2,S", header + "X-TipoRicevuta: completa\r\n\r\nTesto.\r\n");
    WriteBytes(sent + "/cur/ordinaria:2,S", header + "\r\nTesto.\r\n");
    const posta::Entries entries = posta::ReadFolderEntries(QString::fromStdString(sent));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries.at("pec").pec);
    EXPECT_FALSE(entries.at("ordinaria").pec);
    EXPECT_EQ(entries.at("pec").recipients, (QStringList{"roma@pec.it", "bari@pec.it", "forli@pec.it"}));
    EXPECT_EQ(entries.at("pec").subject, "Atto");
}

TEST_F(Esiti, APecRecipientWithNoReceiptAfterADayIsOverdue)
{
    // roma is only accepted, bari is delivered and forli has no report. Acceptance does not end
    // the wait, so roma becomes overdue along with forli.
    Say("acc", "pec", "roma@pec.it", OutcomeState::Accepted, "accettazione");
    Say("con", "pec", "bari@pec.it", OutcomeState::Delivered, "avvenuta-consegna");
    const posta::SentOutcomes outcomes = Outcomes();
    const QStringList recipients{"roma@pec.it", "bari@pec.it", "forli@pec.it"};
    // a day and more after: the two without a delivery receipt are overdue, the delivered one is not
    const auto late = outcomes.Lines(Sent("pec", recipients, Now - 25 * Hour, "PEC", true), Now);
    EXPECT_EQ(late[0].stateText, localmail::OverdueWords);
    EXPECT_EQ(late[1].stateText, "Consegnato");
    EXPECT_EQ(late[2].stateText, localmail::OverdueWords);
    EXPECT_EQ(outcomes.Summary(Sent("pec", recipients, Now - 25 * Hour, "PEC", true), Now),
              QString(localmail::OverdueWords) + " (2 di 3)");
    // before the wait, and for ordinary mail at any time, the state as it is
    const auto early = outcomes.Lines(Sent("pec", recipients, Now - 2 * Hour, "PEC", true), Now);
    EXPECT_EQ(early[0].stateText, "Accettato dal gestore");
    EXPECT_EQ(early[2].stateText, "Inviato");
    EXPECT_EQ(outcomes.Lines(Sent("pec", recipients, Now - 25 * Hour, "PEC", false), Now)[2].stateText, "Inviato");
}

TEST_F(Esiti, RowsAreChosenByDayOrSubjectAndFilteredToTheUndelivered)
{
    // Set before the dates below are built, since QDateTime takes them as local time and the texts
    // expected further down are in that zone.
    qputenv("TZ", "UTC");
    const qint64 day1 = QDateTime(QDate(2027, 1, 14), QTime(10, 0)).toSecsSinceEpoch();
    const qint64 day2 = QDateTime(QDate(2027, 1, 15), QTime(9, 0)).toSecsSinceEpoch();
    Say("d1", "a", "forli@sedi.it", OutcomeState::Failed, "550 5.1.1 unknown user", "Thu, 14 Jan 2027 10:05:00 +0000");
    Say("d2", "b", "bari@sedi.it", OutcomeState::Delivered, "250 ok");
    // a and b share a subject on different days, while b and c share a day with different
    // subjects, so choosing by day and choosing by subject give different sets.
    const ListEntry a = Sent("a", {"roma@sedi.it", "forli@sedi.it"}, day1, "Relazione di gennaio");
    const ListEntry b = Sent("b", {"bari@sedi.it"}, day2, "Relazione di gennaio");
    const ListEntry c = Sent("c", {"milano@sedi.it"}, day2 + 60, "Altro");
    const std::vector<const ListEntry*> sent{&a, &b, &c};
    const posta::SentOutcomes outcomes = Outcomes();
    auto recipients = [&](const posta::EsitiChoice& choice) {
        QStringList who;
        for (const posta::EsitoRow& row : posta::EsitiRowsOf(sent, outcomes, choice, Now))
            who << row.recipient;
        return who;
    };
    EXPECT_EQ(recipients({QDate(2027, 1, 14), {}, false}), (QStringList{"roma@sedi.it", "forli@sedi.it"}));
    EXPECT_EQ(recipients({QDate(2027, 1, 15), {}, false}), (QStringList{"bari@sedi.it", "milano@sedi.it"}));
    EXPECT_EQ(recipients({{}, QString("Relazione di gennaio"), false}),
              (QStringList{"roma@sedi.it", "forli@sedi.it", "bari@sedi.it"}));
    EXPECT_EQ(recipients({{}, QString("Relazione di gennaio"), true}), (QStringList{"forli@sedi.it"}));
    // On that day bari was delivered and milano has no report. Mail that is merely sent does not
    // pass the filter, so nothing is left.
    EXPECT_EQ(recipients({QDate(2027, 1, 15), {}, true}), QStringList());
    EXPECT_EQ(recipients({QDate(2027, 1, 13), {}, false}), QStringList());

    const auto rows = posta::EsitiRowsOf(sent, outcomes, {QDate(2027, 1, 14), {}, false}, Now);
    // rows[1] is forli, the second recipient of a. The fourth cell is when the message was sent,
    // 10:00; the detail joins the server's words with the time of the report, 10:05.
    EXPECT_EQ(posta::EsitiCells(rows[1]), (QStringList{"forli@sedi.it", "Relazione di gennaio", "relazione.pdf",
                                                       "14/01/2027 10:00", "Non consegnato",
                                                       "550 5.1.1 unknown user (14/01/2027 10:05)"}));
    EXPECT_TRUE(rows[1].failed);
    EXPECT_EQ(rows[1].report, "d1");
    EXPECT_EQ(posta::EsitiCells(rows[0])[4], "Inviato");
}

TEST_F(Esiti, TheCsvFileReadsBackAsTheRowsWithPythonsCsv)
{
    // Each row holds something that breaks simple CSV writing: the separator and quotes, a line
    // break inside a cell, spaces at the edges, then an apostrophe, a backslash and letters
    // outside ASCII.
    const QList<QStringList> table{
        posta::EsitiHeader(),
        {"forlì@sedi.it", "Relazione; \"urgente\"", "a.pdf, b.pdf", "14/01/2027 10:00", "Non consegnato",
         "550 5.1.1 unknown user"},
        {"roma@sedi.it", "due\nrighe", "", "14/01/2027 10:00", "Inviato", " spazi ai lati "},
        {"bari@sedi.it", "Oggetto con ' e \\", "città €.pdf", "", "Consegnato", "5.1.1 - … - indirizzo non valido"},
    };
    const QString path = QString::fromStdString(temp_) + "/esiti.csv";
    QString why;
    ASSERT_TRUE(posta::WriteCsv(path, table, &why)) << why.toStdString();
    // Checked as bytes, because a table that reads back well does not show which mark, separator
    // and line ends the file has.
    const std::string bytes = ReadBytes(path.toStdString());
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF") << "a byte-order mark, or a spreadsheet reads it as ANSI";
    EXPECT_NE(bytes.find("Destinatario;Oggetto;Allegati;Inviato il;Esito;Dettaglio\r\n"), std::string::npos);
    EXPECT_EQ(ReadWithPython(path), table);
}

TEST_F(Esiti, ACellThatASpreadsheetWouldRunAsAFormulaStaysText)
{
    // The words come from other servers: "=HYPERLINK(…)" must not become a live formula.
    const QList<QStringList> table{{"=1+2", "+39 051", "-5", "@SUM(A1)", "5.1.1 - ok", "a=b"}};
    const QString path = QString::fromStdString(temp_) + "/formule.csv";
    ASSERT_TRUE(posta::WriteCsv(path, table, nullptr));
    // The apostrophe goes in front only when the cell begins with =, +, - or @. In "5.1.1 - ok"
    // and "a=b" such a character comes later, so they stay unchanged.
    EXPECT_EQ(ReadWithPython(path), (QList<QStringList>{{"'=1+2", "'+39 051", "'-5", "'@SUM(A1)", "5.1.1 - ok", "a=b"}}));
}

TEST_F(Esiti, AFileThatCannotBeWrittenSaysWhyAndLeavesNothingHalfWritten)
{
    // The folder in this path does not exist, so the file cannot be created, whatever rights the
    // tests run with.
    const QString path = QString::fromStdString(temp_) + "/nessuna cartella/esiti.csv";
    QString why;
    EXPECT_FALSE(posta::WriteCsv(path, {{"a"}}, &why));
    EXPECT_TRUE(why.contains(path)) << why.toStdString();
    EXPECT_FALSE(fs::exists(path.toStdString()));
}

TEST_F(Esiti, AnUnmatchedReportIsKnownByItsUniqueName)
{
    {
        maildir::OutcomeStore store(maildir_);
        Examination e;
        e.received = "orfana";
        e.kind = Examined::Unmatched;
        e.reportId = "<x@mx>";
        store.Record(e);
    }
    Say("abbinata", "s1", "forli@sedi.it", OutcomeState::Failed);
    posta::SentOutcomes outcomes = Outcomes();
    EXPECT_TRUE(outcomes.Unmatched("orfana"));
    EXPECT_FALSE(outcomes.Unmatched("abbinata"));
    EXPECT_FALSE(outcomes.Unmatched("ordinaria"));
    // read again only when the file changed
    EXPECT_FALSE(outcomes.Refresh());
    // Written through another store object, so outcomes can learn of it only from the file.
    // Refresh() then returns true, and the same object answers for s2.
    Say("altra", "s2", "roma@sedi.it", OutcomeState::Delivered);
    EXPECT_TRUE(outcomes.Refresh());
    EXPECT_EQ(outcomes.Summary(Sent("s2", {"roma@sedi.it"}), Now), "Consegnato");
}

} // namespace

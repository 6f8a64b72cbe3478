/*
 * Runs the three dispatch send functions against an in-memory mail client and checks both what
 * that client was asked to do and what the returned report says. The fixture registers a fake
 * application under the class that dispatch looks up. Its objects all write to one shared Client
 * record, whose switches also decide where a call fails. A test sets the switches, sends, then
 * reads the recorded items next to the SendReport. The last tests need no client: they fill a
 * SendReport by hand and check the Italian text made from it.
 */
#include "dispatch/Dispatch.h"

#include "mail/EmailMessage.h"
#include "platform/clientname/ClientName.h"
#include "platform/mailclient/MailClient.h"

#include <QDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using dispatch::Message;
using dispatch::Recipient;
using dispatch::SendReport;

namespace {

// One attachment as the fake item received it. The numeric type argument is not kept, so no
// expectation covers it. The defaulted comparison lets a test compare a whole vector of
// attachments at once, which checks number, order and content.
struct Attached {
    std::string source;
    int position;
    std::string displayName;
    bool operator==(const Attached&) const = default;
};

// What the mail client was asked for, one entry per created item.
struct Composed {
    // Written only when the address is accepted. An item whose recipient was refused stays in the
    // list with this field empty.
    std::string to;
    std::string subject;
    std::string body;
    std::vector<Attached> attachments;
    bool highImportance = false;
    // Set by Save, and taken back by FakeCompletion::Wait when the background part of the save
    // fails.
    bool saved = false;
    bool sent = false;
};

// The state behind all the fake objects: what was recorded, and the switches that make a call
// fail. The fixture and each fake hold it by shared_ptr, so a test can change a switch after
// registration and can read the result after the send has dropped its objects.
struct Client {
    std::vector<Composed> items;
    int inboxShown = 0;
    bool inboxFails = false;
    // Compared whole with the address given to Add. A test provokes a refusal just by using this
    // text as an office's address.
    std::string badAddress = "indirizzo sbagliato";
    bool sendFails = false;
    // The client's process goes away: when showing the Inbox, or when saving the message to this address.
    bool inboxGone = false;
    std::string goneAtSaveTo;
    // Each Save finishes after it returns; the message to this address then fails.
    bool background = false;
    std::string lateFailureTo;
    int unsettled = 0; // background saves not yet waited for
};

// The rest of a background Save: waited for once, it tells how it ended.
class FakeCompletion : public mailclient::Completion {
public:
    // Keeps the slot number and not a reference to the item: later CreateItem calls grow the
    // vector, which may move its elements while this save is still pending.
    FakeCompletion(std::shared_ptr<Client> client, size_t slot) : client_(std::move(client)), slot_(slot)
    {
        // Counted from creation, so a completion that is dropped without a Wait leaves the count
        // above zero and the background test sees it.
        ++client_->unsettled;
    }
    void Wait() override
    {
        // Only the first Wait lowers the count. A second call on the same object would otherwise
        // push it below zero and could hide another save that nobody waited for.
        if (!waited_)
            --client_->unsettled;
        waited_ = true;
        Composed& item = client_->items[slot_];
        // The failure shows only here, after Save has already returned normally. The saved mark is
        // removed before throwing, so SavedTo leaves this message out as it does one whose Save
        // threw.
        if (item.to == client_->lateFailureTo) {
            item.saved = false;
            throw mailclient::Error("disco pieno");
        }
    }

private:
    std::shared_ptr<Client> client_;
    size_t slot_;
    bool waited_ = false;
};

// Showing the folder ends in one of three ways: an ordinary error, an error marked Gone, or one
// more on the shown count. The tests expect the send to go on after the first and to stop after
// the second.
class FakeFolder : public mailclient::Folder {
public:
    explicit FakeFolder(std::shared_ptr<Client> client) : client_(std::move(client)) {}
    void Display() override
    {
        if (client_->inboxFails)
            throw mailclient::Error("nessuna finestra");
        if (client_->inboxGone)
            throw mailclient::Error("Server RPC non disponibile", mailclient::ClientFailure::Gone);
        ++client_->inboxShown;
    }

private:
    std::shared_ptr<Client> client_;
};

// The folder number is ignored, so whatever folder is asked for behaves as the Inbox and adds to
// the same count.
class FakeNameSpace : public mailclient::NameSpace {
public:
    explicit FakeNameSpace(std::shared_ptr<Client> client) : client_(std::move(client)) {}
    std::shared_ptr<mailclient::Folder> GetDefaultFolder(int) override { return std::make_shared<FakeFolder>(client_); }

private:
    std::shared_ptr<Client> client_;
};

// One object plays the mail item, its recipients and its attachments. The two Add overloads are
// told apart by their parameters. It must be owned by a shared_ptr before Recipients or
// Attachments is called, since shared_from_this throws otherwise; CreateItem sees to that with
// make_shared.
class FakeItem : public mailclient::MailItem,
                 public mailclient::Recipients,
                 public mailclient::Attachments,
                 public std::enable_shared_from_this<FakeItem> {
public:
    FakeItem(std::shared_ptr<Client> client, size_t slot) : client_(std::move(client)), slot_(slot) {}
    std::shared_ptr<mailclient::Recipients> Recipients() override { return shared_from_this(); }
    std::shared_ptr<mailclient::Attachments> Attachments() override { return shared_from_this(); }
    void Add(const std::string& address) override
    {
        // Throws before the address is written, so the refused message keeps an empty recipient
        // and is not saved unless the caller goes on to call Save.
        if (address == client_->badAddress)
            throw mailclient::Error("indirizzo non valido");
        Item().to = address;
    }
    void Add(const std::string& source, int, int position, const std::string& displayName) override
    {
        Item().attachments.push_back({source, position, displayName});
    }
    void SetSubject(const std::string& subject) override { Item().subject = subject; }
    void SetBody(const std::string& body) override { Item().body = body; }
    // Only the value 2 is recorded as high importance; any other number clears the mark.
    void SetImportance(int importance) override { Item().highImportance = importance == 2; }
    void Save() override
    {
        // Checked before the saved mark is set: a client that goes away during Save leaves an item
        // that was created but does not count as saved.
        if (Item().to == client_->goneAtSaveTo)
            throw mailclient::Error("Server RPC non disponibile (0x800706BA)", mailclient::ClientFailure::Gone);
        // Set even when the save goes on in the background, because Save itself succeeded. Whether
        // it stays set is decided later, in the completion's Wait.
        Item().saved = true;
        if (client_->background)
            unfinished_ = std::make_shared<FakeCompletion>(client_, slot_);
    }
    // A failure here leaves the saved mark alone, which is what lets a test tell a message that
    // was saved but not transmitted from one that was not made at all.
    void Send() override
    {
        if (client_->sendFails)
            throw mailclient::Error("Posta in uscita piena");
        Item().sent = true;
    }
    // Null unless the background switch was on when Save ran; null means there is nothing left to
    // wait for.
    std::shared_ptr<mailclient::Completion> Unfinished() override { return unfinished_; }

private:
    // Looks the item up by slot at each use. A reference kept from construction would dangle once
    // emplace_back reallocates the vector for the next message.
    Composed& Item() { return client_->items[slot_]; }

    std::shared_ptr<Client> client_;
    size_t slot_;
    std::shared_ptr<mailclient::Completion> unfinished_;
};

class FakeApplication : public mailclient::Application {
public:
    explicit FakeApplication(std::shared_ptr<Client> client) : client_(std::move(client)) {}
    std::shared_ptr<mailclient::NameSpace> GetNamespace(const std::string&) override
    {
        return std::make_shared<FakeNameSpace>(client_);
    }
    std::shared_ptr<mailclient::MailItem> CreateItem(int) override
    {
        // The item is recorded as soon as it is created, before it has an address or is saved.
        // Items therefore counts attempts, while SavedTo counts messages that really exist. The
        // slot is the size after the insertion minus one, so the first item gets slot 0.
        client_->items.emplace_back();
        return std::make_shared<FakeItem>(client_, client_->items.size() - 1);
    }

private:
    std::shared_ptr<Client> client_;
};

// Paths reach the mail client with the platform's separator.
std::string Native(const char* path)
{
    return QDir::toNativeSeparators(QString::fromUtf8(path)).toStdString();
}

// Gives each test a fresh Client, since GoogleTest builds a new fixture object for every test.
// Switches set in one test cannot leak into another.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The factory captures a copy of the shared pointer, not the fixture. Each application
        // that the code under test creates then works on the same Client that the test reads.
        mailclient::RegisterClass(EmailMessage::kApplicationClass,
                                  [client = client_] { return std::make_shared<FakeApplication>(client); });
    }
    // Removes the factory so that it does not outlast the test. The test without a mail client has
    // already unregistered the class by then, so this call must put up with a class that is no
    // longer there.
    void TearDown() override { mailclient::UnregisterClass(EmailMessage::kApplicationClass); }

    const std::vector<Composed>& Items() const { return client_->items; }
    // Items that were saved, that is messages that exist in the mail client.
    std::vector<std::string> SavedTo() const
    {
        std::vector<std::string> to;
        for (const Composed& item : client_->items) {
            // Filters on the saved mark and keeps the order of creation, so comparing the result
            // also checks the order of sending.
            if (item.saved)
                to.push_back(item.to);
        }
        return to;
    }

    std::shared_ptr<Client> client_ = std::make_shared<Client>();
    // Both flags are off, so messages are saved but neither marked urgent nor sent. The degree
    // sign, the accented letter and the line breaks show whether text reaches the client
    // unchanged.
    const Message message_{QStringLiteral("Circolare n° 3"), QStringLiteral("Buongiorno,\nin allegato il modello.\nCittà"),
                           false, false};
};

// The indexes have gaps, as when offices are picked out of a longer list. The first address ends
// in spaces on purpose: the message must carry them, while the report text trims them.
const std::vector<Recipient> kOffices = {
    {0, "RM001", "roma@sedi.it                            "},
    {2, "MI002", "milano@sedi.it"},
    {5, "TO003", "torino@sedi.it"},
};

// A file belongs to an office when its name contains the site code anywhere, and the first match
// in the given order wins.
TEST_F(DispatchTest, PerOfficeAttachesEachOfficesFirstMatchingFile)
{
    // RM01.pdf lacks a zero and does not match RM001, whereas xRM001.pdf does although the code is
    // not at the start. MI002_b.pdf stands before MI002_a.pdf, so a search that sorted the names
    // first would pick the wrong one.
    const QStringList files = {"RM01.pdf", "xRM001.pdf", "MI002_b.pdf", "MI002_a.pdf", "TO003.pdf"};
    const SendReport report = dispatch::SendPerOffice(kOffices, files, "/dati/modelli", message_, {});

    ASSERT_EQ(Items().size(), 3u);
    EXPECT_EQ(Items()[0].to, kOffices[0].address.toStdString()); // as it stands, trailing spaces too
    EXPECT_EQ(Items()[0].attachments, (std::vector<Attached>{{Native("/dati/modelli/xRM001.pdf"), 1, ""}}));
    EXPECT_EQ(Items()[1].attachments, (std::vector<Attached>{{Native("/dati/modelli/MI002_b.pdf"), 1, ""}}));
    EXPECT_EQ(Items()[2].attachments, (std::vector<Attached>{{Native("/dati/modelli/TO003.pdf"), 1, ""}}));
    for (const Composed& item : Items()) {
        EXPECT_EQ(item.subject, "Circolare n° 3");
        EXPECT_EQ(item.body, "Buongiorno,\nin allegato il modello.\nCittà");
        EXPECT_TRUE(item.saved);
        EXPECT_FALSE(item.sent);
        EXPECT_FALSE(item.highImportance);
    }
    // The Inbox is shown once for the whole send, not once for each message.
    EXPECT_EQ(client_->inboxShown, 1);
    EXPECT_EQ(report.selected, 3);
    EXPECT_EQ(report.composed, 3);
    EXPECT_TRUE(report.problems.empty());
    EXPECT_TRUE(report.AllComposedAsAsked());
}

// The root already ends in a separator, so joining folder and name must give /TO003.pdf and not
// //TO003.pdf.
TEST_F(DispatchTest, PerOfficeAtTheRootFolderKeepsOneSeparator)
{
    dispatch::SendPerOffice({kOffices[2]}, {"TO003.pdf"}, "/", message_, {});
    ASSERT_EQ(Items().size(), 1u);
    EXPECT_EQ(Items()[0].attachments, (std::vector<Attached>{{Native("/TO003.pdf"), 1, ""}}));
}

TEST_F(DispatchTest, OfficeWithoutFileGetsAMessageWithoutAttachmentAndIsReported)
{
    // The lower-case rm002.pdf must not serve RM002: site codes are matched with their case.
    const QStringList files = {"RM001.pdf", "rm002.pdf"};
    const std::vector<Recipient> offices = {kOffices[0], {1, "RM002", "rm2@sedi.it"}};
    const SendReport report = dispatch::SendPerOffice(offices, files, "/d", message_, {});

    ASSERT_EQ(Items().size(), 2u);
    EXPECT_TRUE(Items()[1].saved);
    EXPECT_TRUE(Items()[1].attachments.empty());
    // A message without its attachment still counts as composed. Here 2 of 2 are composed, yet
    // AllComposedAsAsked is false because a problem was recorded.
    EXPECT_EQ(report.composed, 2);
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_EQ(report.problems[0].recipient.siteCode, "RM002");
    EXPECT_EQ(report.problems[0].what, "nessun file con il codice della sede: messaggio senza allegato");
    EXPECT_FALSE(report.AllComposedAsAsked());
}

TEST_F(DispatchTest, PerOfficeListsTheOfficesWithSeveralFilesAndTheFileEachGot)
{
    // MI002 matches two files and gets the first. That is worth telling but is not a problem, so
    // AllComposedAsAsked stays true while NothingToTell turns false.
    const SendReport report = dispatch::SendPerOffice(
        kOffices, {"MI002_b.pdf", "RM001_a.pdf", "MI002_a.pdf", "TO003_TO003.pdf"}, "/d", message_, {});
    EXPECT_EQ(report.composed, 3);
    EXPECT_TRUE(report.AllComposedAsAsked());
    EXPECT_FALSE(report.NothingToTell());
    ASSERT_EQ(report.severalFiles.size(), 1u) << "a name holding the code twice is one file";
    EXPECT_EQ(report.severalFiles[0].recipient.siteCode, "MI002");
    EXPECT_EQ(report.severalFiles[0].fileName, "MI002_b.pdf");
}

TEST_F(DispatchTest, AFailedRecipientLeavesTheOthersComposedAndIsReported)
{
    const std::vector<Recipient> offices = {kOffices[0], {1, "MI002", "indirizzo sbagliato"}, kOffices[2]};
    const SendReport report =
        dispatch::SendPerOffice(offices, {"RM001.pdf", "MI002.pdf", "TO003.pdf"}, "/d", message_, {});

    // SavedTo is compared and not Items, because the refused message was created too and stays in
    // Items without an address.
    EXPECT_EQ(SavedTo(), (std::vector<std::string>{kOffices[0].address.toStdString(), "torino@sedi.it"}));
    EXPECT_EQ(report.composed, 2);
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_EQ(report.problems[0].recipient.index, 1);
    // The text is put together from the outcome, the step that failed and the client's own words,
    // in that order.
    EXPECT_EQ(report.problems[0].what, "non formato: aggiunta del destinatario: indirizzo non valido");
    EXPECT_FALSE(report.AllComposedAsAsked());
}

// Covers the two modes that the previous test leaves out. Both sends run against the same Client,
// so only the reports are compared here.
TEST_F(DispatchTest, EachModeReportsAFailedRecipient)
{
    const std::vector<Recipient> offices = {{0, "RM001", "indirizzo sbagliato"}, kOffices[1]};
    const std::vector<SendReport> reports = {
        dispatch::SendOneFile(offices, "/d/comune.pdf", message_, {}),
        dispatch::SendSelectedFiles(offices, "/d", {"a.pdf"}, message_, {}),
    };
    for (const SendReport& report : reports) {
        EXPECT_EQ(report.composed, 1);
        ASSERT_EQ(report.problems.size(), 1u);
        EXPECT_EQ(report.problems[0].recipient.siteCode, "RM001");
        EXPECT_FALSE(report.AllComposedAsAsked());
    }
}

TEST_F(DispatchTest, EachModeSkipsARefusedEntryAndGoesOn)
{
    const QString line = "FI006   ufficio.amministrazione.sede01@comune.roma.it";
    // The fourth field gives the reason for refusing the entry and the fifth the whole line it
    // came from. The address is that line cut short: it ends in comune.ro where the line goes on
    // to comune.roma.it.
    const Recipient tooLong{1, "FI006", "ufficio.amministrazione.sede01@comune.ro", "troppo lungo", line};
    const std::vector<Recipient> offices = {kOffices[0], tooLong, kOffices[2]};
    const std::vector<SendReport> reports = {
        dispatch::SendPerOffice(offices, {"RM001.pdf", "FI006.pdf", "TO003.pdf"}, "/d", message_, {}),
        dispatch::SendOneFile(offices, "/d/comune.pdf", message_, {}),
        dispatch::SendSelectedFiles(offices, "/d", {"a.pdf"}, message_, {}),
    };
    // Three modes times two usable offices. A refused entry is skipped before any item is created,
    // unlike an address that the client itself rejects.
    EXPECT_EQ(Items().size(), 6u);
    for (const Composed& item : Items())
        EXPECT_EQ(item.to.find("comune.ro"), std::string::npos);
    for (const SendReport& report : reports) {
        EXPECT_EQ(report.composed, 2);
        ASSERT_EQ(report.problems.size(), 1u);
        EXPECT_EQ(report.problems[0].recipient.siteCode, "FI006");
        EXPECT_EQ(report.problems[0].what, "troppo lungo");
        // The line is named whole: its cut address would name another mailbox.
        EXPECT_NE(dispatch::ProblemReportText(report).indexOf("Sede \"FI006\", riga \"" + line + "\": troppo lungo"), -1)
            << dispatch::ProblemReportText(report).toStdString();
        EXPECT_FALSE(report.AllComposedAsAsked());
    }
}

TEST_F(DispatchTest, FailedSubmissionSaysTheMessageWasSaved)
{
    client_->sendFails = true;
    const Message submit{"Oggetto", "Testo", true, true};
    const SendReport report = dispatch::SendOneFile({kOffices[1]}, "/d/comune.pdf", submit, {});
    ASSERT_EQ(Items().size(), 1u);
    EXPECT_TRUE(Items()[0].saved);
    // The message exists in the client but was not transmitted as asked, so it does not count as
    // composed; the problem text carries the difference.
    EXPECT_EQ(report.composed, 0);
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_EQ(report.problems[0].what, "salvato ma non trasmesso: invio: Posta in uscita piena");
}

// The client finishes each save after Save returned, and the fifth fails
// there: in every mode the send waits for each one before it returns, and the
// failure belongs to that office alone, as a failed save does.
TEST_F(DispatchTest, ASaveThatFailsInTheBackgroundIsReportedForItsOfficeAlone)
{
    client_->background = true;
    client_->lateFailureTo = "sede4@sedi.it";
    std::vector<Recipient> offices;
    QStringList files;
    // Makes sede0 to sede7. In per-office mode the fifth, S0004, has two troubles, no file and a
    // failing save, and only the save failure is expected in the report.
    for (int i = 0; i < 8; ++i) {
        const QString code = QStringLiteral("S000%1").arg(i);
        offices.push_back({i, code, QStringLiteral("sede%1@sedi.it").arg(i)});
        // The third and the failing fifth have no file of their own.
        if (i != 2 && i != 4)
            files << code + ".pdf";
    }
    struct Mode {
        const char* name;
        std::function<SendReport()> send;
        std::vector<std::pair<QString, QString>> problems;
    };
    const QString failed = "non formato: salvataggio: disco pieno";
    const std::vector<Mode> modes = {
        {"per office",
         [&] { return dispatch::SendPerOffice(offices, files, "/d", message_, {}); },
         {{"S0002", "nessun file con il codice della sede: messaggio senza allegato"}, {"S0004", failed}}},
        {"one file", [&] { return dispatch::SendOneFile(offices, "/d/comune.pdf", message_, {}); }, {{"S0004", failed}}},
        {"selected files",
         [&] { return dispatch::SendSelectedFiles(offices, "/d", {"a.pdf"}, message_, {}); },
         {{"S0004", failed}}},
        // "Annulla" before the seventh: the six before it are waited for all the same
        {"stopped by the user",
         [&] {
             // The callback gets 0, 1, 2 and so on, and refuses at 6. Messages 0 to 5 have been
             // started by then, among them the failing one with index 4.
             return dispatch::SendOneFile(offices, "/d/comune.pdf", message_,
                                          [](int done, int, const Recipient&) { return done < 6; });
         },
         {{"S0004", failed}}},
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        // The modes share one Client. The items are emptied so that slots and SavedTo start again,
        // but the count of unsettled saves carries over, so a save left pending by one mode also
        // fails the next.
        client_->items.clear();
        const SendReport report = mode.send();
        EXPECT_EQ(client_->unsettled, 0) << "the send returned before every message was stored";
        // One message fails in each mode: 7 of 8 are composed in a full run and 5 of 6 in the
        // stopped one. S0002, sent without its attachment, still counts.
        const int handled = report.cancelled ? 6 : 8;
        EXPECT_EQ(report.composed, handled - 1);
        std::vector<std::pair<QString, QString>> problems;
        for (const dispatch::Problem& problem : report.problems)
            problems.emplace_back(problem.recipient.siteCode, problem.what);
        EXPECT_EQ(problems, mode.problems);
        EXPECT_EQ(SavedTo().size(), static_cast<size_t>(handled - 1));
        EXPECT_FALSE(report.AllComposedAsAsked());
    }
}

TEST_F(DispatchTest, FlagsReachEveryMessage)
{
    const Message urgent{"Oggetto", "Testo", true, true};
    // The list of files is empty. In this mode a message without attachments is what was asked
    // for, so nothing is reported.
    const SendReport report = dispatch::SendSelectedFiles(kOffices, "/d", {}, urgent, {});
    ASSERT_EQ(Items().size(), 3u);
    for (const Composed& item : Items()) {
        EXPECT_TRUE(item.highImportance);
        EXPECT_TRUE(item.sent);
    }
    EXPECT_TRUE(report.AllComposedAsAsked());
}

TEST_F(DispatchTest, ProgressIsAskedBeforeEachMessageAndCanStopTheSend)
{
    struct Asked {
        int done;
        int total;
        QString siteCode;
        std::size_t itemsBefore;
    };
    std::vector<Asked> asked;
    auto stopAtSecond = [&](int done, int total, const Recipient& recipient) {
        // Records how many items exist at the moment of asking, which shows that the question
        // comes before the next message is created.
        asked.push_back({done, total, recipient.siteCode, Items().size()});
        return done < 1;
    };
    const SendReport report =
        dispatch::SendPerOffice(kOffices, {"RM001.pdf", "MI002.pdf", "TO003.pdf"}, "/d", message_, stopAtSecond);

    // Two questions for three offices: the refusal at the second ends the loop. The offices not
    // reached are not listed as problems; the cancelled mark alone tells of them.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].done, 0);
    EXPECT_EQ(asked[0].total, 3);
    EXPECT_EQ(asked[0].siteCode, "RM001");
    EXPECT_EQ(asked[0].itemsBefore, 0u);
    EXPECT_EQ(asked[1].done, 1);
    EXPECT_EQ(asked[1].siteCode, "MI002");
    EXPECT_EQ(asked[1].itemsBefore, 1u); // the first message was finished before asking
    ASSERT_EQ(Items().size(), 1u);
    EXPECT_TRUE(Items()[0].saved);
    EXPECT_TRUE(report.cancelled);
    EXPECT_EQ(report.composed, 1);
    EXPECT_TRUE(report.problems.empty());
    EXPECT_FALSE(report.AllComposedAsAsked());
}

TEST_F(DispatchTest, OneFileModeWithoutAFileComposesNothing)
{
    // A path made only of spaces is treated like an empty one.
    for (const QString& path : {QString(), QStringLiteral("   ")}) {
        SCOPED_TRACE(path.toStdString());
        bool asked = false;
        const SendReport report = dispatch::SendOneFile(kOffices, path, message_, [&](int, int, const Recipient&) {
            asked = true;
            return true;
        });
        EXPECT_TRUE(report.noAttachment);
        EXPECT_EQ(report.composed, 0);
        EXPECT_FALSE(asked);
        EXPECT_FALSE(report.AllComposedAsAsked());
    }
    EXPECT_TRUE(Items().empty());
    EXPECT_EQ(client_->inboxShown, 2); // the Inbox comes first, as in every send
}

TEST_F(DispatchTest, OneFileModeSendsTheSelectedFileToEveryOffice)
{
    // The name contains a site code on purpose: in this mode it must not limit the file to that
    // office.
    const SendReport report = dispatch::SendOneFile(kOffices, "/dati/circolare RM001.pdf", message_, {});
    ASSERT_EQ(Items().size(), 3u);
    for (const Composed& item : Items())
        EXPECT_EQ(item.attachments, (std::vector<Attached>{{Native("/dati/circolare RM001.pdf"), 1, ""}}));
    EXPECT_FALSE(report.noAttachment);
    EXPECT_TRUE(report.AllComposedAsAsked());
}

TEST_F(DispatchTest, SelectedFilesGoToEveryOfficeWhateverItsCode)
{
    const SendReport report = dispatch::SendSelectedFiles(kOffices, "/pagina1", {"b.pdf", "RM001.pdf"}, message_, {});
    // Here the position is the file's index in the list, starting at 0, and the display name is
    // the full native path. The other two modes pass position 1 and an empty name.
    const std::vector<Attached> expected = {{Native("/pagina1/b.pdf"), 0, Native("/pagina1/b.pdf")},
                                            {Native("/pagina1/RM001.pdf"), 1, Native("/pagina1/RM001.pdf")}};
    ASSERT_EQ(Items().size(), 3u);
    for (const Composed& item : Items())
        EXPECT_EQ(item.attachments, expected);
    EXPECT_EQ(Items()[1].to, "milano@sedi.it");
    EXPECT_TRUE(report.AllComposedAsAsked());
}

TEST_F(DispatchTest, NoOfficeSelectedShowsTheInboxAndComposesNothing)
{
    const std::vector<SendReport> reports = {
        dispatch::SendPerOffice({}, {"a.pdf"}, "/d", message_, {}),
        dispatch::SendOneFile({}, "/d/a.pdf", message_, {}),
        dispatch::SendSelectedFiles({}, "/d", {"a.pdf"}, message_, {}),
    };
    for (const SendReport& report : reports) {
        EXPECT_EQ(report.selected, 0);
        // With nothing selected, 0 of 0 counts as composed as asked, so an empty selection gives
        // no warning.
        EXPECT_TRUE(report.AllComposedAsAsked());
    }
    EXPECT_TRUE(Items().empty());
    EXPECT_EQ(client_->inboxShown, 3);
}

TEST_F(DispatchTest, AnInboxFailureIsRecordedAndTheSendGoesOn)
{
    client_->inboxFails = true;
    // An ordinary failure to show the Inbox is noted and all three messages are still made. Only
    // an error marked Gone ends the send at this point.
    const SendReport report = dispatch::SendOneFile(kOffices, "/d/a.pdf", message_, {});
    EXPECT_EQ(report.inboxError, "visualizzazione della Posta in arrivo: nessuna finestra");
    EXPECT_EQ(report.composed, 3);
    EXPECT_NE(dispatch::ProblemReportText(report).indexOf("nessuna finestra"), -1);
}

TEST_F(DispatchTest, NoMailClientStopsTheSendAtOnceWithOneSentence)
{
    mailclient::UnregisterClass(EmailMessage::kApplicationClass);
    const SendReport report = dispatch::SendOneFile(kOffices, "/d/a.pdf", message_, {});
    EXPECT_EQ(report.clientStop, dispatch::ClientStop::NotStarted);
    EXPECT_EQ(report.composed, 0);
    EXPECT_TRUE(report.problems.empty()) << "one sentence, not one line per office";
    EXPECT_FALSE(report.AllComposedAsAsked());
    const QString sentence = clientname::NotStartedSentence();
    EXPECT_EQ(dispatch::ProblemReportText(report, 8), sentence);
    // The details say what failed, after the sentence.
    const QString full = dispatch::ProblemReportText(report);
    EXPECT_TRUE(full.startsWith(sentence + "\n\nLa Posta in arrivo non è stata mostrata: avvio del programma di posta: "))
        << full.toStdString();
    // Two line breaks mean the sentence, an empty line and a single line of detail, with no list
    // of offices after it.
    EXPECT_EQ(full.count(u'\n'), 2);
}

TEST_F(DispatchTest, AMailClientThatGoesAwayStopsTheSendWithTheExactCount)
{
    struct Row {
        const char* name;
        bool inboxGone;
        std::string goneAt;
        int composed;
        std::vector<std::string> saved;
    };
    // At the second office, the first message is saved, the second is created and lost during
    // Save, and the third is not begun: two items, one saved. The last row gives three items and
    // two saved in the same way.
    const Row rows[] = {
        {"while showing the Inbox", true, "", 0, {}},
        {"at the second office", false, "milano@sedi.it", 1, {kOffices[0].address.toStdString()}},
        {"at the last office", false, "torino@sedi.it", 2, {kOffices[0].address.toStdString(), "milano@sedi.it"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        client_->items.clear();
        client_->inboxGone = row.inboxGone;
        client_->goneAtSaveTo = row.goneAt;
        const SendReport report = dispatch::SendOneFile(kOffices, "/d/a.pdf", message_, {});
        EXPECT_EQ(report.clientStop, dispatch::ClientStop::Gone);
        EXPECT_EQ(report.composed, row.composed);
        EXPECT_EQ(SavedTo(), row.saved);
        // Nothing is asked of the client after it went away.
        EXPECT_EQ(Items().size(), row.inboxGone ? 0u : row.saved.size() + 1);
        const QString sentence = clientname::GoneSentence(row.composed, 3);
        EXPECT_EQ(dispatch::ProblemReportText(report, 8), sentence);
        EXPECT_TRUE(dispatch::ProblemReportText(report).startsWith(sentence + "\n\n"));
    }
}

TEST(ProblemReportTextTest, SummaryFirstThenEachProblemInTheOrderThingsHappened)
{
    SendReport report;
    report.selected = 3;
    report.composed = 2;
    report.inboxError = "visualizzazione della Posta in arrivo: nessuna finestra";
    report.problems = {{{0, "RM   ", "roma@sedi.it      "}, "nessun file con il codice della sede: messaggio senza allegato"},
                       {{4, "MI002", "milano"}, "non formato: aggiunta del destinatario: indirizzo non valido"}};
    const QString text = dispatch::ProblemReportText(report);
    // The site code keeps its trailing spaces inside the quotes, while the address loses them.
    EXPECT_EQ(text.split(u'\n'),
              QStringList({"Messaggi formati: 2 di 3.", "",
                           "La Posta in arrivo non è stata mostrata: visualizzazione della Posta in arrivo: nessuna finestra",
                           "Alcuni messaggi non sono stati formati come richiesto:",
                           "Sede \"RM   \", indirizzo \"roma@sedi.it\": nessun file con il codice della sede: messaggio senza allegato",
                           "Sede \"MI002\", indirizzo \"milano\": non formato: aggiunta del destinatario: indirizzo non valido"}));
    EXPECT_EQ(text.indexOf("interrotto"), -1);
    // "Alcuni" only when some were made.
    report.composed = 0;
    EXPECT_NE(dispatch::ProblemReportText(report).indexOf("\nNessun messaggio è stato formato come richiesto:\n"), -1);
}

TEST(ProblemReportTextTest, ALongListIsCutButWhatTheSendCameToStays)
{
    SendReport report;
    report.selected = 40;
    report.composed = 12;
    report.withoutAttachment = 12;
    report.cancelled = true;
    for (int i = 0; i < 12; ++i)
        report.problems.push_back({{i, QString("X%1").arg(i), "x@sedi.it"}, "nessun file"});
    const QStringList lines = dispatch::ProblemReportText(report, 5).split(u'\n');
    // Three opening lines, five lines of detail and the closing count. The details come to 13
    // lines, one heading and 12 problems, so showing 5 leaves the 8 that the last line announces.
    EXPECT_EQ(lines.size(), 3 + 5 + 1);
    EXPECT_EQ(lines.mid(0, 3), QStringList({"Invio interrotto dall'utente.",
                                            "Messaggi formati: 12 di 40, di cui 12 senza allegato.", ""}));
    EXPECT_EQ(lines.at(3), "Alcuni messaggi non sono stati formati come richiesto:");
    EXPECT_EQ(lines.at(8), "... e altre 8 righe (vedi i dettagli)");
    EXPECT_EQ(dispatch::ProblemReportText(report, 20), dispatch::ProblemReportText(report)) << "short enough: whole";

    // Long lines: fewer of them are shown, never none.
    report.problems.clear();
    for (int i = 0; i < 12; ++i)
        report.problems.push_back({{i, QString("X%1").arg(i), "x@sedi.it"}, QString(500, u'a')});
    const QStringList longLines = dispatch::ProblemReportText(report, 8).split(u'\n');
    // The limit allows 8 lines, but 500-character problems use up the room sooner. The heading and
    // two problems are shown, and 13 minus 3 gives the 10 left over.
    EXPECT_EQ(longLines.size(), 3 + 3 + 1);
    EXPECT_EQ(longLines.last(), "... e altre 10 righe (vedi i dettagli)");
}

TEST(ProblemReportTextTest, SaysWhenTheUserStoppedTheSend)
{
    SendReport report;
    report.selected = 5;
    report.composed = 2;
    report.cancelled = true;
    // Without problems the text ends after the count, with no empty line or heading behind it.
    EXPECT_EQ(dispatch::ProblemReportText(report), "Invio interrotto dall'utente.\nMessaggi formati: 2 di 5.");
}

} // namespace

// Five offices sent through Debian's Postfix, one of them an unknown user: the
// report Postfix sends back is matched to that office by "Invia e ricevi".
#include "MaildirFixture.h"

#include "common/Dovecot.h"
#include "common/Postfix.h"
#include "common/Process.h"

#include "platform/localmail/RunWords.h"
#include "platform/localmail/SendAndReceive.h"
#include "platform/maildir/Maildir.h"
#include "platform/maildir/Outcomes.h"
#include "platform/mime/ReportMatch.h"

#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include <pwd.h>

namespace {

const std::vector<std::string> Offices = {"roma@sedi.test", "bari@sedi.test", "forli@sedi.test", "pisa@sedi.test",
                                          "asti@sedi.test"};
constexpr const char* Unknown = "forli@sedi.test";

class PostfixReports : public MaildirFixture {
protected:
    void SetUp() override
    {
        MaildirFixture::SetUp();
        if (const std::string why = Postfix::Available(); !why.empty())
            GTEST_SKIP() << why;
        postfix_ = std::make_unique<Postfix>(std::map<std::string, std::string>{
                                                                       {"ufficio@uffici.test", "ufficio"},
                                                                       {"roma@sedi.test", "roma"},
                                                                       {"bari@sedi.test", "bari"},
                                                                       {"pisa@sedi.test", "pisa"},
                                                                       {"asti@sedi.test", "asti"}});
    }
    void TearDown() override
    {
        postfix_.reset();
        MaildirFixture::TearDown();
    }

    // The messages of the five offices, one each, in the Outbox.
    void Submit() const
    {
        for (const std::string& office : Offices) {
            auto item = NewItemTo(office, "Rendiconto " + office.substr(0, office.find('@')));
            item->Save();
            item->Send();
        }
    }

    // The sent message of each office, by its recipient.
    std::map<std::string, std::string> SentUniques() const
    {
        std::map<std::string, std::string> sent;
        for (const std::string& name : Files(".Sent", "cur"))
            sent[mime::ReadSentHeader(ReadBytes(FolderPath(".Sent") + "/cur/" + name)).recipients.at(0)] =
                maildir::UniquePart(name);
        return sent;
    }

    // What the local mail system does for the office's own mailbox: Postfix's
    // delivery into it, here into the Inbox of the store.
    void DeliverToTheInbox(const std::vector<std::string>& arrived) const
    {
        for (const std::string& path : arrived)
            WriteBytes(maildir_ + "/new/" + fs::path(path).filename().string(), ReadBytes(path));
    }

    std::unique_ptr<Postfix> postfix_;
};

TEST_F(PostfixReports, TheUnknownOfficeIsNonConsegnatoWithPostfixsWordsTheOthersInviato)
{
    postfix_->Start();
    WriteSettings("[mailclient]\nfrom = Ufficio Protocollo <ufficio@uffici.test>\nsmtp = smtp://127.0.0.1:"
                  + std::to_string(postfix_->Port()) + "\nsmtp-starttls = no\nsmtp-user =\n");
    Submit();
    localmail::SendReceiveResult result = localmail::SendAndReceive();
    EXPECT_EQ(result.sent, 5) << postfix_->Log();
    EXPECT_EQ(result.Refused() + result.Waiting(), 0);

    // Postfix took all five; the four offices have theirs, and the unknown user's comes back
    for (const std::string& office : Offices) {
        if (office != Unknown) {
            EXPECT_EQ(postfix_->WaitFor(office, 1, 30).size(), 1u) << office << postfix_->Log();
        }
    }
    const std::vector<std::string> bounces = postfix_->WaitFor("ufficio@uffici.test", 1, 30);
    ASSERT_EQ(bounces.size(), 1u) << postfix_->Log();
    DeliverToTheInbox(bounces);

    // "Invia e ricevi": nothing to send, and what came back is matched
    result = localmail::SendAndReceive();
    EXPECT_TRUE(result.reports.empty());
    EXPECT_EQ(result.received.Arrived(), 1);
    ASSERT_EQ(result.received.outcomes.size(), 1u);
    const std::string words = "unknown user: \"forli@sedi.test\"";
    EXPECT_EQ(localmail::ClosingLines(result),
              (std::vector<std::string>{"Messaggi arrivati: 1", "Ricevute: 1 non consegnato (forli@sedi.test: " + words + ")"}));
    EXPECT_TRUE(localmail::ResultWords(result).warning);

    const std::map<std::string, std::string> sent = SentUniques();
    ASSERT_EQ(sent.size(), 5u);
    const maildir::OutcomeStore store(maildir_);
    for (const std::string& office : Offices) {
        SCOPED_TRACE(office);
        const maildir::RecipientOutcome* outcome = store.Find(sent.at(office), office);
        if (office != Unknown) {
            EXPECT_EQ(outcome, nullptr);
            EXPECT_EQ(localmail::StateWords(outcome ? outcome->state : maildir::OutcomeState::Sent), "Inviato");
            continue;
        }
        ASSERT_NE(outcome, nullptr);
        EXPECT_EQ(localmail::StateWords(outcome->state), "Non consegnato");
        EXPECT_EQ(outcome->status, "5.1.1");
        EXPECT_EQ(outcome->words, words);
        EXPECT_EQ(outcome->report, maildir::UniquePart(fs::path(bounces[0]).filename().string()));
    }

    // the next run counts it no more, and the report stays where it came, byte for byte
    result = localmail::SendAndReceive();
    EXPECT_TRUE(result.received.outcomes.empty());
    EXPECT_EQ(ReadBytes(maildir_ + "/new/" + fs::path(bounces[0]).filename().string()), ReadBytes(bounces[0]));

    // what a spreadsheet reads of "Posta --esiti", through Python's csv: the same, office by office
    const std::string csv = temp_ + "/esiti.csv";
    EXPECT_EQ(WaitForProcess(StartProcess({POSTA_EXECUTABLE, "--esiti", csv}, temp_ + "/esiti.log")), 1)
        << ReadBytes(temp_ + "/esiti.log");
    const std::string rows = temp_ + "/righe.txt";
    ASSERT_EQ(WaitForProcess(StartProcess({"/usr/bin/python3", "-c",
                                           "import csv, sys\n"
                                           "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
                                           "    for row in csv.reader(f, delimiter=';'):\n"
                                           "        print(row[0] + '|' + row[4] + '|' + row[5])\n",
                                           csv},
                                          rows)),
              0)
        << ReadBytes(rows);
    std::map<std::string, std::string> read;
    std::istringstream lines(ReadBytes(rows));
    for (std::string line; std::getline(lines, line);)
        read[line.substr(0, line.find('|'))] = line.substr(line.find('|') + 1);
    EXPECT_EQ(read.at("Destinatario"), "Esito|Dettaglio");
    for (const std::string& office : Offices) {
        if (office == Unknown) { // Postfix's words, then when the report said it happened
            EXPECT_TRUE(read.at(office).starts_with("Non consegnato|" + words + " (")) << read.at(office);
        } else {
            EXPECT_EQ(read.at(office), "Inviato|") << office;
        }
    }
    EXPECT_EQ(read.size(), Offices.size() + 1);
}

// The office's mailbox is on the IMAP server: Postfix delivers the report into
// the private Dovecot's INBOX, and "Invia e ricevi" receives it from there.
TEST_F(PostfixReports, TheReportComesFromTheImapInboxAndIsMatched)
{
    Dovecot dovecot;
    dovecot.Start();
    const passwd* user = ::getpwnam("dovecot");
    ASSERT_NE(user, nullptr);
    postfix_->AddMailbox("ufficio@uffici.test", dovecot.MailDirectory("INBOX"), user->pw_uid, user->pw_gid);
    postfix_->Start();
    WriteSettings("[mailclient]\nfrom = Ufficio Protocollo <ufficio@uffici.test>\nsmtp = smtp://127.0.0.1:"
                  + std::to_string(postfix_->Port()) + "\nsmtp-starttls = no\nsmtp-user =\n" + dovecot.SettingsLines());
    Submit();
    localmail::SendReceiveResult result = localmail::SendAndReceive();
    EXPECT_EQ(result.sent, 5) << postfix_->Log();

    // the report reaches the server's INBOX, at once or a little later: "Invia e ricevi"
    // brings it, in the run that sent or in a later one, and matches it
    size_t fetched = result.received.fetched.size();
    std::vector<std::string> lines = localmail::ClosingLines(result);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fetched == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        result = localmail::SendAndReceive();
        fetched += result.received.fetched.size();
        const std::vector<std::string> more = localmail::ClosingLines(result);
        lines.insert(lines.end(), more.begin(), more.end());
    }
    EXPECT_EQ(fetched, 1u) << postfix_->Log();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Ricevute: 1 non consegnato (forli@sedi.test: unknown user: \"forli@sedi.test\")"),
              lines.end())
        << ::testing::PrintToString(lines);
    const std::map<std::string, std::string> sent = SentUniques();
    const maildir::OutcomeStore store(maildir_);
    for (const std::string& office : Offices) {
        SCOPED_TRACE(office);
        const maildir::RecipientOutcome* outcome = store.Find(sent.at(office), office);
        EXPECT_EQ(localmail::StateWords(outcome ? outcome->state : maildir::OutcomeState::Sent),
                  office == Unknown ? "Non consegnato" : "Inviato");
    }
    // left on the server, and received once
    EXPECT_EQ(dovecot.Messages("INBOX").size(), 1u);
    EXPECT_TRUE(localmail::SendAndReceive().received.fetched.empty());
}

// Through Postfix's sendmail with conferma-consegna, each office's delivery
// comes back too: the four are "Consegnato", the unknown one "Non consegnato".
TEST_F(PostfixReports, ThroughPostfixsSendmailEachDeliveryIsReportedToo)
{
    postfix_->Start();
    WriteSettings("[mailclient]\nfrom = Ufficio Protocollo <ufficio@uffici.test>\nsendmail = /usr/sbin/sendmail -C "
                  + postfix_->ConfigDir() + "\nconferma-consegna = si\n");
    Submit();
    localmail::SendReceiveResult result = localmail::SendAndReceive();
    EXPECT_EQ(result.sent, 5) << postfix_->Log();
    // a report for each office: four deliveries and one failure
    const std::vector<std::string> reports = postfix_->WaitFor("ufficio@uffici.test", 5, 30);
    ASSERT_EQ(reports.size(), 5u) << postfix_->Log();
    DeliverToTheInbox(reports);

    result = localmail::SendAndReceive();
    EXPECT_EQ(result.received.Arrived(), 5);
    EXPECT_EQ(localmail::ClosingLines(result).back(),
              "Ricevute: 4 consegnati, 1 non consegnato (forli@sedi.test: unknown user: \"forli@sedi.test\")");
    const std::map<std::string, std::string> sent = SentUniques();
    const maildir::OutcomeStore store(maildir_);
    for (const std::string& office : Offices) {
        SCOPED_TRACE(office);
        const maildir::RecipientOutcome* outcome = store.Find(sent.at(office), office);
        ASSERT_NE(outcome, nullptr);
        EXPECT_EQ(localmail::StateWords(outcome->state), office == Unknown ? "Non consegnato" : "Consegnato");
    }
}

} // namespace

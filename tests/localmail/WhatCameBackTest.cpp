// The match phase on a real store: sent messages in .Sent, what came back in
// the Inbox, built from the public formats (RFC 3464, RFC 8098, PEC receipts).
#include "platform/localmail/WhatCameBack.h"

#include "platform/localmail/RunWords.h"

#include "common/StoreFixture.h"

#include <chrono>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using maildir::Examined;
using maildir::OutcomeState;

// The id goes in bare, since the angle brackets are added here, and the recipient list goes into
// the To header verbatim, so one call can carry several addresses and display names.
std::string SentMessage(const std::string& id, const std::string& to, const std::string& subject)
{
    return "From: Ufficio <ufficio@ufficio.example>\nTo: " + to + "\nSubject: " + subject + "\nMessage-ID: <" + id
        + ">\nDate: Sat, 2 Jan 2027 10:00:00 +0100\n\nIn allegato il file.\n";
}

// The id of the sent message appears only inside the third part, the returned headers, so matching
// has to look there; ownId identifies the report itself. The blank line after Reporting-MTA
// matters: RFC 3464 uses it to separate the per-message fields from the group of fields for one
// recipient.
std::string Dsn(const std::string& ownId, const std::string& sentId, const std::string& recipient, const std::string& action,
                const std::string& status, const std::string& diagnostic)
{
    return "From: MAILER-DAEMON@mx.example (Mail Delivery System)\nTo: ufficio@ufficio.example\n"
           "Subject: Undelivered Mail Returned to Sender\nMessage-ID: <"
        + ownId
        + ">\nMIME-Version: 1.0\nContent-Type: multipart/report; report-type=delivery-status; boundary=\"B\"\n\n"
          "--B\nContent-Type: text/plain\n\nI'm sorry to have to inform you...\n"
          "--B\nContent-Type: message/delivery-status\n\nReporting-MTA: dns; mx.example\n\n"
          "Final-Recipient: rfc822; "
        + recipient + "\nAction: " + action + "\nStatus: " + status + "\nDiagnostic-Code: smtp; " + diagnostic
        + "\n\n--B\nContent-Type: text/rfc822-headers\n\nMessage-ID: <" + sentId + ">\nSubject: x\n\n--B--\n";
}

// Here the link to the sent message is the Original-Message-ID field of the second part. The
// receipt's own Message-ID is derived from the recipient alone, so two receipts from one address
// would share it.
std::string ReadReceipt(const std::string& sentId, const std::string& recipient)
{
    return "From: " + recipient + "\nTo: ufficio@ufficio.example\nSubject: Letto: Circolare\nMessage-ID: <mdn." + recipient
        + ">\nMIME-Version: 1.0\nContent-Type: multipart/report; report-type=disposition-notification; boundary=\"D\"\n\n"
          "--D\nContent-Type: text/plain\n\nIl messaggio è stato visualizzato.\n"
          "--D\nContent-Type: message/disposition-notification\n\nReporting-UA: client.example\n"
          "Final-Recipient: rfc822; "
        + recipient + "\nOriginal-Message-ID: <" + sentId
        + ">\nDisposition: manual-action/MDN-sent-manually; displayed\n\n--D--\n";
}

// The type of receipt is written both in the X-Ricevuta header and in the tipo attribute of the
// XML, and the address both as destinatari and as consegna. The receipt's own id combines type and
// address, which keeps an acceptance and a delivery for the same mailbox apart. Day, hour and zone
// are fixed because a test compares the time assembled from them.
std::string Pec(const std::string& ricevuta, const std::string& sentId, const std::string& consegna, const std::string& tag)
{
    return "From: posta-certificata@pec.example\nTo: ufficio@pec.ufficio.example\nSubject: " + tag
        + ": Circolare\nX-Ricevuta: " + ricevuta + "\nX-Riferimento-Message-ID: <" + sentId + ">\nMessage-ID: <pec." + ricevuta
        + "." + consegna
        + ">\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"M\"\n\n"
          "--M\nContent-Type: text/plain\n\nRicevuta\n"
          "--M\nContent-Type: application/xml; name=\"daticert.xml\"\nContent-Disposition: inline; filename=\"daticert.xml\"\n\n"
          "<postacert tipo=\""
        + ricevuta
        + "\" errore=\"nessuno\"><intestazione><destinatari tipo=\"certificato\">" + consegna
        + "</destinatari></intestazione><dati><data zona=\"+0100\"><giorno>02/01/2027</giorno><ora>10:00:05</ora></data>"
          "<consegna>"
        + consegna + "</consegna></dati></postacert>\n--M--\n";
}

// Each test starts with two messages already sent, s1 to three recipients and s2 to one, and adds
// arrivals before running the match.
class WhatCameBack : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        for (const char* folder : {"/cur", "/new", "/tmp", "/.Sent/cur", "/.Sent/new", "/.Sent/tmp"})
            fs::create_directories(maildir_ + folder);
        // The domain of the second address is deliberately in mixed case: reports name it in lower
        // case, yet must find this recipient and give back the spelling used here.
        Sent("s1", SentMessage("s1@ufficio.example", "roma@sedi.example, Forli <forli@SEDI.example>, bari@sedi.example",
                               "Circolare"));
        Sent("s2", SentMessage("s2@ufficio.example", "pisa@pec.sedi.example", "Verbale"));
    }

    // The suffix is the Maildir flag for a seen message. Outcomes are looked up by the unique part
    // before it, such as s1, and not by Message-ID.
    void Sent(const std::string& unique, const std::string& bytes) const
    {
        WriteBytes(maildir_ + "/.Sent/cur/" + unique + ":2,S", bytes);
    }
    // A name gets flags only in cur, recognised by its first letter: r8 becomes cur/r8:2,S, while
    // r1 stays new/r1.
    void Arrive(const std::string& unique, const std::string& bytes, const char* sub = "new") const
    {
        WriteBytes(maildir_ + "/" + sub + "/" + unique + (sub[0] == 'c' ? ":2,S" : ""), bytes);
    }

    // The store is opened afresh and closed again on return, so whatever a later run or check
    // knows must have come from disk.
    localmail::ReceiveReport Run() const
    {
        maildir::OutcomeStore store(maildir_);
        localmail::ReceiveReport received;
        localmail::MatchWhatCameBack(maildir_, store, received);
        return received;
    }
};

TEST_F(WhatCameBack, EachReportToItsRecipientOnceOrdinaryMailLeftAlone)
{
    const std::string bounce = Dsn("b1@mx.example", "s1@ufficio.example", "forli@sedi.example", "failed", "5.1.1",
                                   "550 5.1.1 <forli@sedi.example>: Recipient address rejected: User unknown");
    Arrive("r1", bounce);
    Arrive("r2", bounce); // the same report twice
    // Two reports for one recipient, a delay followed by a delivery: both count as news, and the
    // later one must replace the earlier in the store.
    Arrive("r3", Dsn("b2@mx.example", "s1@ufficio.example", "roma@sedi.example", "delayed", "4.4.1", "timeout"));
    Arrive("r4", Dsn("b3@mx.example", "s1@ufficio.example", "roma@sedi.example", "delivered", "2.0.0", "250 ok"));
    // This report is well formed but names an id that no sent message has.
    Arrive("r5", Dsn("b4@mx.example", "mai@ufficio.example", "roma@sedi.example", "failed", "5.1.1", "550 no"));
    Arrive("r6", ReadReceipt("s1@ufficio.example", "bari@sedi.example"));
    // In-Reply-To names a sent message, but an automatic reply is no report, so it must end up as
    // ordinary mail.
    Arrive("r7", "From: Roma <roma@sedi.example>\nSubject: Fuori ufficio\nIn-Reply-To: <s1@ufficio.example>\n"
                 "Auto-Submitted: auto-replied\n\nSono in ferie fino al 10.\n");
    Arrive("r8", Pec("accettazione", "s2@ufficio.example", "pisa@pec.sedi.example", "ACCETTAZIONE"), "cur");
    Arrive("r9", Pec("avvenuta-consegna", "s2@ufficio.example", "pisa@pec.sedi.example", "CONSEGNA"));
    // This delay has its own Message-ID, so it is no duplicate of r1; it must be matched and still
    // leave the failure standing.
    const std::string failedAgain = Dsn("b5@mx.example", "s1@ufficio.example", "forli@sedi.example", "delayed", "4.0.0", "later");
    Arrive("r10", failedAgain);
    const std::string inboxBefore = ReadBytes(maildir_ + "/new/r7");

    const localmail::ReceiveReport received = Run();
    EXPECT_EQ(received.delivered, 9); // the one in cur/ was there before
    EXPECT_EQ(received.duplicates, 1);
    EXPECT_EQ(received.unmatched, 1);
    // Comparing vectors checks the order as well. Ten arrivals give five outcomes: r2 is a
    // duplicate, r5 unmatched, r7 ordinary, and r8 and r10 add nothing to what is already known.
    std::vector<std::pair<std::string, OutcomeState>> came;
    for (const localmail::ReturnedReport& r : received.outcomes)
        came.push_back({r.recipient + (r.read ? " letto" : ""), r.state});
    // the recipient as the sender wrote it; nothing "says more" after a failure, nor the
    // acceptance (in cur/, read after new/) after the delivery
    const std::vector<std::pair<std::string, OutcomeState>> expected = {
        {"forli@SEDI.example", OutcomeState::Failed},       {"roma@sedi.example", OutcomeState::Delayed},
        {"roma@sedi.example", OutcomeState::Delivered},     {"bari@sedi.example letto", OutcomeState::Sent},
        {"pisa@pec.sedi.example", OutcomeState::Delivered}};
    EXPECT_EQ(came, expected);
    EXPECT_EQ(received.outcomes.front().subject, "Circolare");

    // The checks so far used the report held in memory; from here on they read back what the run
    // saved.
    const maildir::OutcomeStore store(maildir_);
    const maildir::RecipientOutcome* forli = store.Find("s1", "forli@SEDI.example");
    ASSERT_NE(forli, nullptr);
    EXPECT_EQ(forli->state, OutcomeState::Failed);
    EXPECT_EQ(forli->words, "550 5.1.1 <forli@sedi.example>: Recipient address rejected: User unknown");
    EXPECT_EQ(forli->status, "5.1.1");
    // The report field keeps the file name of the message that settled the state, so it stays r1
    // although r10 also concerned this recipient.
    EXPECT_EQ(forli->report, "r1");
    EXPECT_EQ(store.Find("s1", "roma@sedi.example")->state, OutcomeState::Delivered);
    EXPECT_EQ(store.Find("s1", "roma@sedi.example")->report, "r4");
    const maildir::RecipientOutcome* bari = store.Find("s1", "bari@sedi.example");
    ASSERT_NE(bari, nullptr);
    // A read receipt sets only the read flag and leaves the delivery state at Sent.
    EXPECT_EQ(bari->state, OutcomeState::Sent);
    EXPECT_TRUE(bari->read);
    EXPECT_EQ(store.Find("s2", "pisa@pec.sedi.example")->state, OutcomeState::Delivered);
    EXPECT_EQ(store.Find("s2", "pisa@pec.sedi.example")->time, "02/01/2027 10:00:05 +0100");
    // Matched means that the sent message was found, not that an outcome changed: r8 and r10 are
    // matched although neither produced one.
    const std::pair<const char*, Examined> kinds[] = {
        {"r1", Examined::Matched},   {"r2", Examined::Duplicate}, {"r5", Examined::Unmatched},
        {"r7", Examined::Ordinary},  {"r8", Examined::Matched},   {"r10", Examined::Matched}};
    for (const auto& [unique, kind] : kinds)
        EXPECT_EQ(store.KindOf(unique), kind) << unique;
    EXPECT_EQ(ReadBytes(maildir_ + "/new/r7"), inboxBefore); // nothing in the Inbox is changed or moved
    EXPECT_TRUE(fs::exists(maildir_ + "/new/r5"));

    // the next run finds nothing new; a new message is read alone
    EXPECT_TRUE(Run().outcomes.empty());
    Arrive("r11", "From: a@b.example\nSubject: Ciao\n\nTesto\n");
    const localmail::ReceiveReport again = Run();
    // Messages examined by earlier runs are not counted again, so only r11 adds to the figure.
    EXPECT_EQ(again.delivered, 1);
    EXPECT_TRUE(again.outcomes.empty());
    EXPECT_EQ(maildir::OutcomeStore(maildir_).KindOf("r11"), Examined::Ordinary);
}

TEST_F(WhatCameBack, FetchedMessagesAreNotCountedTwiceAndAnUnwritableStoreWaits)
{
    Arrive("f1", Dsn("b1@mx.example", "s1@ufficio.example", "bari@sedi.example", "failed", "5.1.1", "550 no"));
    Arrive("l1", "From: a@b.example\nSubject: Ciao\n\nTesto\n");
    // a link in the outcome store's place: the store cannot be opened, the report waits
    const std::string secret = temp_ + "/altro";
    // The link's target exists and is empty, so anything written through the link would show in it
    // afterwards.
    WriteBytes(secret, "");
    fs::create_symlink(secret, maildir_ + "/posta-esiti.journal");
    EXPECT_THROW(Run(), maildir::JournalError);
    // Removing a symbolic link leaves its target alone, so the file can still be read to show that
    // it was not touched.
    fs::remove(maildir_ + "/posta-esiti.journal");
    EXPECT_EQ(ReadBytes(secret), "");

    maildir::OutcomeStore store(maildir_);
    localmail::ReceiveReport received;
    // The match is called directly here because Run starts with an empty list of fetched names.
    // With f1 listed beforehand, the total must be 2, for f1 and l1; counting f1 again as
    // delivered would give 3.
    received.fetched = {"f1"};
    localmail::MatchWhatCameBack(maildir_, store, received);
    EXPECT_EQ(received.Arrived(), 2);
    ASSERT_EQ(received.outcomes.size(), 1u);
    EXPECT_EQ(received.outcomes[0].words, "550 no");
}

TEST_F(WhatCameBack, APecAcceptanceOfAnOrdinaryMailboxWaitsForNoDeliveryReceipt)
{
    Sent("s3", SentMessage("s3@ufficio.example", "pisa@pec.sedi.example, milano@sedi.example", "Verbale"));
    std::string acceptance = Pec("accettazione", "s3@ufficio.example", "pisa@pec.sedi.example", "ACCETTAZIONE");
    // Replacing zero characters is an insertion: the second recipient, marked esterno, goes in
    // just before the closing tag, after the certified one.
    acceptance.replace(acceptance.find("</intestazione>"), 0, "<destinatari tipo=\"esterno\">milano@sedi.example</destinatari>");
    // The erased length runs from the opening tag to the end of the closing one, whose own length
    // is the 11 added. The addresses then remain only in the destinatari elements.
    acceptance.erase(acceptance.find("<consegna>"), acceptance.find("</consegna>") + 11 - acceptance.find("<consegna>"));
    Arrive("a1", acceptance);
    Run();
    const maildir::OutcomeStore store(maildir_);
    const maildir::RecipientOutcome* pisa = store.Find("s3", "pisa@pec.sedi.example");
    const maildir::RecipientOutcome* milano = store.Find("s3", "milano@sedi.example");
    ASSERT_NE(pisa, nullptr);
    ASSERT_NE(milano, nullptr);
    EXPECT_EQ(pisa->state, OutcomeState::Accepted);
    EXPECT_EQ(milano->state, OutcomeState::Accepted);
    EXPECT_EQ(milano->words, localmail::OutsidePecWords);
    // Twenty-five hours in seconds, 90000. Both calls below use the same two times, so only the
    // recipient's outcome can make the answers differ.
    const std::time_t day = 25 * 3600;
    EXPECT_TRUE(maildir::DeliveryReceiptOverdue(pisa, 1, 1 + day));
    EXPECT_FALSE(maildir::DeliveryReceiptOverdue(milano, 1, 1 + day));
}

TEST_F(WhatCameBack, AnotherAccountsFileInTheInboxChangesNoOutcome)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another account needs root";
    // Apart from its owner this is an ordinary failure report for a real recipient of s1, so it
    // would otherwise be recorded.
    Arrive("planted", Dsn("p1@mx.example", "s1@ufficio.example", "roma@sedi.example", "failed", "5.1.1", "550 finto"));
    ASSERT_EQ(::chown((maildir_ + "/new/planted").c_str(), 65534, 65534), 0);
    // Root can read the file whatever its permissions, so an empty result must come from the check
    // on ownership and not from a failed read.
    const localmail::ReceiveReport received = Run();
    EXPECT_TRUE(received.outcomes.empty());
    const maildir::OutcomeStore store(maildir_);
    EXPECT_EQ(store.Find("s1", "roma@sedi.example"), nullptr);
    // The file is not even noted as examined.
    EXPECT_EQ(store.KindOf("planted"), Examined::No);
}

TEST_F(WhatCameBack, KilledWhileMatchingNothingCountsTwiceNothingIsLost)
{
    // Each message has one recipient and one report of its own, so a complete journal holds
    // exactly this many outcomes.
    constexpr int Count = 2000;
    for (int i = 0; i < Count; ++i) {
        const std::string id = "m" + std::to_string(i) + "@ufficio.example";
        const std::string office = "sede" + std::to_string(i) + "@sedi.example";
        Sent("t" + std::to_string(i), SentMessage(id, office, "Rendiconto"));
        Arrive("b" + std::to_string(i), Dsn("b" + std::to_string(i) + "@mx.example", id, office, "failed", "5.1.1", "550 no"));
    }
    // The delays aim at different points of the run, but the checks do not depend on where the
    // kill lands, even if the child has already finished.
    for (const int afterMs : {30, 120, 400}) {
        // Each round starts without a journal, while the mail files can be reused because matching
        // does not move them. On the first pass there is nothing to remove, which is no error.
        fs::remove(maildir_ + "/posta-esiti.journal");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child must not return into the test framework: exceptions are swallowed, and _exit
        // skips exit handlers and destructors, leaving the fixture's directory to the parent.
        if (child == 0) {
            try {
                Run();
            } catch (...) {
            }
            ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
        ::kill(child, SIGKILL);
        // Waiting makes sure that the child is gone before the next run opens the same store.
        int status = 0;
        ::waitpid(child, &status, 0);

        // what the killed run recorded stands; the next run does the rest, and nothing twice
        const localmail::ReceiveReport received = Run();
        // The raw text is examined because a lookup yields one outcome per recipient and would
        // hide a record written twice.
        const std::string records = ReadBytes(maildir_ + "/posta-esiti.journal");
        // A final newline shows that no half-written record is left at the end; the test for empty
        // comes first because back() needs at least one character.
        EXPECT_TRUE(records.empty() || records.back() == '\n');
        size_t outcomes = 0;
        // Only a match at the start of a line counts as a record, and advancing by one keeps the
        // search from finding the same place again.
        for (size_t at = 0; (at = records.find("outcome\t", at)) != std::string::npos; ++at)
            outcomes += at == 0 || records[at - 1] == '\n';
        // Fewer would mean a lost report, more would mean one recorded twice.
        EXPECT_EQ(outcomes, size_t(Count)) << "killed after " << afterMs << " ms";
        const maildir::OutcomeStore store(maildir_);
        for (int i = 0; i < Count; ++i) {
            const maildir::RecipientOutcome* outcome =
                store.Find("t" + std::to_string(i), "sede" + std::to_string(i) + "@sedi.example");
            ASSERT_NE(outcome, nullptr) << i;
            EXPECT_EQ(outcome->state, OutcomeState::Failed);
            EXPECT_EQ(store.KindOf("b" + std::to_string(i)), Examined::Matched) << i;
        }
        // Only an upper bound holds, since outcomes saved before the kill are not reported again:
        // 500 already recorded would leave 1500 for this run.
        EXPECT_LE(received.outcomes.size(), size_t(Count));
    }
}

} // namespace

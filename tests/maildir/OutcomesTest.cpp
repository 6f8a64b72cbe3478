/*
 * Exercises the journal of delivery outcomes, posta-esiti.journal, and the rules that judge an
 * outcome. Report builds an Examination of a received message and OutcomeStore::Record appends it;
 * a store opened later answers by sent message and recipient (Find), by received message (KindOf,
 * SentOf) and by report id (Counted). KeepExamined drops the examinations of received messages
 * that are gone, while the outcomes learnt from them stay. The last test needs no store: it checks
 * the ranking by Goodness and the time after which a delivery receipt is overdue.
 */
#include "platform/maildir/Outcomes.h"

#include "common/StoreFixture.h"

#include <unistd.h>

namespace {

using Outcomes = StoreFixture;
using maildir::Examination;
using maildir::Examined;
using maildir::OutcomeState;

// Builds a matched examination from what a report said of its recipients. The sent message is
// taken from the first entry, so the entries of one report should share it; an empty list gives an
// empty one.
Examination Report(const std::string& received, const std::string& id, std::vector<Examination::Said> said)
{
    Examination e;
    e.received = received;
    e.kind = Examined::Matched;
    e.reportId = id;
    // Has to come before the move on the next line, which leaves said without its entries.
    e.sent = said.empty() ? "" : said.front().sent;
    e.said = std::move(said);
    return e;
}

TEST_F(Outcomes, RecordsAreReadBackByMessageAndRecipientAndAlsoWithoutTheWriter)
{
    fs::create_directories(maildir_);
    {
        maildir::OutcomeStore store(maildir_);
        // The tab in the words must not shift the columns that follow. The next report speaks of
        // the same recipient, so this delay is the outcome that gets replaced.
        store.Record(Report("r1", "<dsn1@mx>", {{"s1", "forli@sedi.it", OutcomeState::Delayed, false, "Fri, 1 Jan 2027", "4.4.1", "in\tattesa"}}));
        store.Record(Report("r2", "<dsn2@mx>", {{"s1", "forli@sedi.it", OutcomeState::Failed, false, "", "5.1.1", "550 5.1.1 unknown user"},
                                               {"s1", "roma@sedi.it", OutcomeState::Delivered, false, "", "2.0.0", "250 ok"}}));
        // A read receipt carries the state Sent, yet must not pull roma back from Delivered: it
        // only adds that the message was read, when, and by which report.
        store.Record(Report("r3", "<mdn@ua>", {{"s1", "roma@sedi.it", OutcomeState::Sent, true, "ieri", "", "displayed"}}));
        // The last value sets outsidePec; the entries that leave it out get false.
        store.Record(Report("r8", "<acc@pec>", {{"s3", "milano@sedi.it", OutcomeState::Accepted, false, "", "", "", true}}));
        Examination unmatched;
        unmatched.received = "r4";
        unmatched.kind = Examined::Unmatched;
        unmatched.reportId = "<altro@mx>";
        store.Record(unmatched);
        // The kind is left at its default, which reads back as Ordinary. That differs from No, the
        // answer for r6, which was not examined at all.
        Examination ordinary;
        ordinary.received = "r5";
        store.Record(ordinary);
    }
    // a record cut short by kill -9 does not count
    std::ofstream(maildir_ + "/posta-esiti.journal", std::ios::app) << "outcome\ts1\tbari@sedi.it\tfailed\t";

    const maildir::OutcomeStore store(maildir_);
    const maildir::RecipientOutcome* forli = store.Find("s1", "forli@sedi.it");
    ASSERT_NE(forli, nullptr);
    EXPECT_EQ(forli->state, OutcomeState::Failed); // the later record stands: the writer decides what replaces
    EXPECT_EQ(forli->status, "5.1.1");
    EXPECT_EQ(forli->words, "550 5.1.1 unknown user");
    EXPECT_EQ(forli->report, "r2");
    EXPECT_FALSE(forli->recorded.empty());
    const maildir::RecipientOutcome* roma = store.Find("s1", "roma@sedi.it");
    ASSERT_NE(roma, nullptr);
    EXPECT_EQ(roma->state, OutcomeState::Delivered);
    EXPECT_TRUE(roma->read);
    EXPECT_EQ(roma->readTime, "ieri");
    EXPECT_EQ(roma->readReport, "r3");
    EXPECT_EQ(store.Find("s1", "bari@sedi.it"), nullptr); // "Inviato"
    EXPECT_EQ(store.Find("s2", "forli@sedi.it"), nullptr);
    // The two are forli and roma; bari appears for s1 only in the line cut short.
    EXPECT_EQ(store.Recipients("s1")->size(), 2u);
    EXPECT_TRUE(store.Find("s3", "milano@sedi.it")->outsidePec);
    EXPECT_FALSE(forli->outsidePec);

    EXPECT_EQ(store.KindOf("r2"), Examined::Matched);
    EXPECT_EQ(store.SentOf("r2"), "s1");
    EXPECT_EQ(store.KindOf("r4"), Examined::Unmatched);
    EXPECT_EQ(store.SentOf("r4"), "");
    EXPECT_EQ(store.KindOf("r5"), Examined::Ordinary);
    EXPECT_EQ(store.KindOf("r6"), Examined::No);
    // A report id counts once its examination is recorded, whether it matched a sent message or
    // not. The ordinary message r5 had no id, and that must not make the empty id counted.
    EXPECT_TRUE(store.Counted("<dsn2@mx>"));
    EXPECT_TRUE(store.Counted("<altro@mx>"));
    EXPECT_FALSE(store.Counted("<nuovo@mx>"));
    EXPECT_FALSE(store.Counted(""));

    // the next record starts a line of its own after the cut one
    {
        maildir::OutcomeStore writer(maildir_);
        writer.Record(Report("r7", "<dsn3@mx>", {{"s2", "bari@sedi.it", OutcomeState::Accepted, false, "", "", "accettazione"}}));
    }
    const maildir::OutcomeStore after(maildir_);
    ASSERT_NE(after.Find("s2", "bari@sedi.it"), nullptr);
    EXPECT_EQ(after.Find("s2", "bari@sedi.it")->state, OutcomeState::Accepted);
    // Had the new record been joined to the cut line, the result could have passed for a failed
    // outcome of bari under s1.
    EXPECT_EQ(after.Find("s1", "bari@sedi.it"), nullptr);
}

TEST_F(Outcomes, ExaminationsOfMessagesGoneAreDroppedAndALinkIsNeverFollowed)
{
    fs::create_directories(maildir_);
    {
        maildir::OutcomeStore store(maildir_);
        store.Record(Report("r1", "<a@mx>", {{"s1", "a@x.it", OutcomeState::Failed, false, "", "5.1.1", "no"}}));
        store.Record(Report("r2", "<b@mx>", {{"s2", "b@x.it", OutcomeState::Delivered, false, "", "", "ok"}}));
        // The second argument is the least number of examinations worth a rewrite: only r2 could
        // go, and one is below two. The call without it, further down, drops r2.
        ASSERT_TRUE(store.KeepExamined({"r1"}, 2)); // too few to go: nothing rewritten
        EXPECT_EQ(store.KindOf("r2"), Examined::Matched);
        ASSERT_TRUE(store.KeepExamined({"r1"}));
        EXPECT_EQ(store.KindOf("r1"), Examined::Matched);
        EXPECT_EQ(store.KindOf("r2"), Examined::No);
        EXPECT_NE(store.Find("s2", "b@x.it"), nullptr);
    }
    const maildir::OutcomeStore kept(maildir_);
    EXPECT_EQ(kept.Find("s1", "a@x.it")->words, "no"); // the outcomes all stay
    EXPECT_EQ(kept.Find("s2", "b@x.it")->words, "ok");
    EXPECT_EQ(kept.KindOf("r2"), Examined::No);
    EXPECT_TRUE(kept.Counted("<a@mx>"));
    // The report id is forgotten together with its examination, so the same report would count as
    // new if it came again.
    EXPECT_FALSE(kept.Counted("<b@mx>"));

    const std::string path = maildir_ + "/posta-esiti.journal";
    const std::string secret = temp_ + "/altro";
    WriteBytes(secret, "outcome\ts9\tz@x.it\tdelivered\n");
    fs::remove(path);
    fs::create_symlink(secret, path);
    // The braces matter: with parentheses and no other change, the statement would declare a
    // variable called maildir_ instead of opening a store on that path.
    EXPECT_THROW(maildir::OutcomeStore{maildir_}, maildir::JournalError);
    EXPECT_EQ(ReadBytes(secret), "outcome\ts9\tz@x.it\tdelivered\n");
}

TEST(OutcomeValues, TheLeastGoodAndTheMissingDeliveryReceipt)
{
    // The order is strict from Failed up to Delivered, so the lowest value among several
    // recipients picks out the least good outcome.
    EXPECT_LT(maildir::Goodness(OutcomeState::Failed), maildir::Goodness(OutcomeState::Delayed));
    EXPECT_LT(maildir::Goodness(OutcomeState::Delayed), maildir::Goodness(OutcomeState::Sent));
    EXPECT_LT(maildir::Goodness(OutcomeState::Sent), maildir::Goodness(OutcomeState::Accepted));
    EXPECT_LT(maildir::Goodness(OutcomeState::Accepted), maildir::Goodness(OutcomeState::Delivered));

    // A fixed moment keeps the cases independent of the clock; the present time is passed in as
    // sent plus the seconds in after.
    const std::time_t sent = 1'800'000'000;
    maildir::RecipientOutcome accepted;
    accepted.state = OutcomeState::Accepted;
    maildir::RecipientOutcome delivered;
    delivered.state = OutcomeState::Delivered;
    maildir::RecipientOutcome ordinaryMailbox = accepted;
    ordinaryMailbox.outsidePec = true;
    const struct {
        // Null stands for a recipient of whom nothing was recorded. The limit includes its last
        // second: 23 * 3600 is not overdue, exactly 24 * 3600 is. An acceptance alone does not
        // stop the clock, a delivery does.
        const maildir::RecipientOutcome* outcome;
        std::time_t after;
        bool overdue;
    } cases[] = {
        {nullptr, 23 * 3600, false},
        {nullptr, 24 * 3600, true},
        {&accepted, 25 * 3600, true},
        {&delivered, 48 * 3600, false},
        {&ordinaryMailbox, 48 * 3600, false}, // no delivery receipt ever comes for it
    };
    for (const auto& c : cases)
        EXPECT_EQ(maildir::DeliveryReceiptOverdue(c.outcome, sent, sent + c.after), c.overdue) << c.after;
}

} // namespace

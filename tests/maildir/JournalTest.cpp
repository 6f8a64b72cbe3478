#include "platform/maildir/Journal.h"

#include "common/StoreFixture.h"

namespace {

using Journal = StoreFixture;

TEST_F(Journal, RecordsAreReadBackPerRecipientAndOtherKindsKept)
{
    fs::create_directories(maildir_);
    {
        maildir::Journal journal(maildir_);
        journal.RecordPrepared("a", "Ufficio <u@x.it>", "Thu, 24 Dec 2026 10:00:00 +0100");
        journal.Append({{"accepted", "a", {"roma@sedi.it"}}, {"refused", "a", {"napoli@sedi.it", "550 no\tsuch\nbox"}}});
        journal.Record("appended", "a", {"Sent"}); // a kind of another part of the program
        journal.Append({{"accepted", "b", {"bari@sedi.it"}}});
    }
    // an older version's line, and one cut short by a crash
    std::ofstream(maildir_ + "/posta-inviati.journal", std::ios::app) << "c\tDa <d@x.it>\naccepted\tb\tlecce@sed";

    maildir::Journal journal(maildir_);
    const maildir::Delivery* a = journal.Find("a");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->prepared);
    EXPECT_EQ(a->addedFrom, "Ufficio <u@x.it>");
    EXPECT_EQ(a->date, "Thu, 24 Dec 2026 10:00:00 +0100");
    EXPECT_EQ(a->accepted, std::set<std::string>{"roma@sedi.it"});
    EXPECT_EQ(a->refused, (std::map<std::string, std::string>{{"napoli@sedi.it", "550 no such box"}}));
    EXPECT_TRUE(a->Settled({"roma@sedi.it", "napoli@sedi.it"}));
    EXPECT_FALSE(a->Settled({"roma@sedi.it", "milano@sedi.it"}));
    EXPECT_EQ(journal.Find("b")->accepted, std::set<std::string>{"bari@sedi.it"});
    EXPECT_TRUE(journal.Find("c")->acceptedByAll);
    EXPECT_EQ(journal.Find("c")->addedFrom, "Da <d@x.it>");
    EXPECT_EQ(journal.Find("d"), nullptr);

    // put back in the Outbox: its refusals no longer hold
    journal.RecordRetry("a");
    EXPECT_TRUE(journal.Find("a")->refused.empty());

    // kept: only the records of the messages named, of every kind
    ASSERT_TRUE(journal.Keep({"a"}));
    maildir::Journal again(maildir_);
    EXPECT_EQ(again.Find("b"), nullptr);
    EXPECT_EQ(again.Find("c"), nullptr);
    EXPECT_EQ(again.Find("a")->accepted, std::set<std::string>{"roma@sedi.it"});
    EXPECT_TRUE(again.Find("a")->refused.empty());
    const auto records = again.Records("a");
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[3].first, "appended");
    EXPECT_EQ(records[3].second, std::vector<std::string>{"Sent"});
    EXPECT_EQ(records[4].first, "retry");

    ASSERT_TRUE(again.Keep({}));
    EXPECT_FALSE(fs::exists(maildir_ + "/posta-inviati.journal"));
}

} // namespace

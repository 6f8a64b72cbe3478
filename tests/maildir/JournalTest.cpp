/*
 * Exercises the tab-separated journal that a store keeps in posta-inviati.journal, and two lookups
 * that go round the Journal object. The journal tests write records through one Journal, in places
 * append raw bytes to the file behind its back, and then open another Journal to see what the file
 * alone gives back. Records come out in two views: Find gives the merged delivery state of a
 * message, Records gives its raw entries in order. Keep rewrites the file, so its effect is
 * checked through a newly opened Journal. The remaining tests collect the unique names of a
 * store's messages and read Delivered while the lock is held.
 */
#include "platform/maildir/Journal.h"
#include "platform/maildir/Maildir.h"

#include "common/StoreFixture.h"

namespace {

using Journal = StoreFixture;

TEST_F(Journal, RecordsAreReadBackPerRecipientAndOtherKindsKept)
{
    fs::create_directories(maildir_);
    {
        maildir::Journal journal(maildir_);
        journal.RecordPrepared("a", "Ufficio <u@x.it>", "Thu, 24 Dec 2026 10:00:00 +0100");
        // Tab and newline separate fields and records in the file, so a server's answer holding
        // them must not be written as it is; it reads back as "550 no such box", with a space for
        // each.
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
    // Settled needs every named recipient to have an answer, good or bad: roma is accepted and
    // napoli refused, so the pair is settled, while milano has neither and leaves the message
    // open.
    EXPECT_TRUE(a->Settled({"roma@sedi.it", "napoli@sedi.it"}));
    EXPECT_FALSE(a->Settled({"roma@sedi.it", "milano@sedi.it"}));
    EXPECT_EQ(journal.Find("b")->accepted, std::set<std::string>{"bari@sedi.it"});
    // The older line begins with the message's name instead of a kind, and its second column is
    // the sender. It lists no recipients, so the message counts as accepted by all of them.
    EXPECT_TRUE(journal.Find("c")->acceptedByAll);
    EXPECT_EQ(journal.Find("c")->addedFrom, "Da <d@x.it>");
    EXPECT_EQ(journal.Find("d"), nullptr);

    // put back in the Outbox: its refusals no longer hold
    journal.RecordRetry("a");
    EXPECT_TRUE(journal.Find("a")->refused.empty());
    // the record cut short never becomes whole by what came after it
    EXPECT_EQ(maildir::Journal(maildir_).Find("b")->accepted, std::set<std::string>{"bari@sedi.it"});

    // kept: only the records of the messages named, of every kind
    ASSERT_TRUE(journal.Keep({"a"}));
    maildir::Journal again(maildir_);
    EXPECT_EQ(again.Find("b"), nullptr);
    EXPECT_EQ(again.Find("c"), nullptr);
    EXPECT_EQ(again.Find("a")->accepted, std::set<std::string>{"roma@sedi.it"});
    EXPECT_TRUE(again.Find("a")->refused.empty());
    const auto records = again.Records("a");
    // The five are prepared, accepted, refused, appended and retry, in the order written. The
    // refusal's record is still there; it no longer shows in Find because the retry comes after
    // it.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[3].first, "appended");
    EXPECT_EQ(records[3].second, std::vector<std::string>{"Sent"});
    EXPECT_EQ(records[4].first, "retry");

    ASSERT_TRUE(again.Keep({}));
    // Keeping nothing removes the file itself instead of leaving an empty one.
    EXPECT_FALSE(fs::exists(maildir_ + "/posta-inviati.journal"));
}

// A standing that each record replaces (how far the INBOX was received) keeps only
// its newest record: the journal does not grow with every run.
TEST_F(Journal, AStandingKeepsOnlyItsLastRecord)
{
    fs::create_directories(maildir_);
    maildir::Journal journal(maildir_);
    for (int run = 1; run <= 3; ++run)
        journal.Record("imap-inbox", "INBOX", {"7", std::to_string(run * 100)});
    journal.Append({{"accepted", "a", {"roma@sedi.it"}}, {"accepted", "a", {"bari@sedi.it"}}});
    // The second set names those reduced to their newest record: of 100, 200 and 300 only 300
    // stays for INBOX. Message "a" is in the first set alone, so both its accepted records stay.
    ASSERT_TRUE(journal.Keep({"INBOX", "a"}, {"INBOX"}));
    const maildir::Journal again(maildir_); // and as the file now reads
    // The cast gives both pointers one type; a braced list mixing Journal* and const Journal*
    // would not compile in this loop.
    for (const maildir::Journal* read : {static_cast<const maildir::Journal*>(&journal), &again}) {
        EXPECT_EQ(read->Records("INBOX"),
                  (std::vector<std::pair<std::string, std::vector<std::string>>>{{"imap-inbox", {"7", "300"}}}));
        EXPECT_EQ(read->Find("a")->accepted, (std::set<std::string>{"roma@sedi.it", "bari@sedi.it"}));
    }
}

// A kind and a message name alone make two columns, the same shape as the older line appended
// below, so the reader must not take "imap-filed" for a message with a sender.
TEST_F(Journal, ARecordOfAnotherKindWithoutFieldsIsReadBackAsItsMessages)
{
    fs::create_directories(maildir_);
    {
        maildir::Journal journal(maildir_);
        journal.Record("imap-filed", "1.M1P1Q1.host");
    }
    std::ofstream(maildir_ + "/posta-inviati.journal", std::ios::app) << "2.M1P1Q1.host\tDa <d@x.it>\n";
    const maildir::Journal journal(maildir_);
    EXPECT_EQ(journal.Find("imap-filed"), nullptr);
    const auto records = journal.Records("1.M1P1Q1.host");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].first, "imap-filed");
    // A record made without fields comes back with one empty field, so readers must not expect an
    // empty vector.
    EXPECT_EQ(records[0].second, std::vector<std::string>{""});
    EXPECT_TRUE(journal.Find("2.M1P1Q1.host")->acceptedByAll);
}

TEST_F(Journal, EveryMessageOfTheStoreIsFoundByItsUniqueNameTheTrashIncluded)
{
    for (const char* folder : {maildir::Outbox, maildir::Sent, ".Cestino"})
        maildir::Ensure(maildir_, folder);
    maildir::Deliver(maildir_, "new", "arrivato", "x");
    maildir::Deliver(FolderPath(maildir::Outbox), "new", "in-uscita", "x");
    // The flags after the colon are no part of the unique name: this one is expected back as
    // "inviato", whatever its flags.
    maildir::Deliver(FolderPath(maildir::Sent), "cur", "inviato:2,S", "x");
    maildir::Deliver(FolderPath(".Cestino"), "cur", "eliminato:2,S", "x");
    // A message in tmp is not delivered yet, so its name must stay out of the set.
    maildir::Deliver(FolderPath(".Cestino"), "tmp", "a-meta", "x");
    // a folder that is a link is another store's
    maildir::Ensure(temp_ + "/altrove", "");
    maildir::Deliver(temp_ + "/altrove", "cur", "estraneo:2,", "x");
    fs::create_directory_symlink(temp_ + "/altrove", FolderPath(".Collegata"));
    EXPECT_EQ(maildir::UniqueNamesInStore(maildir_),
              (std::set<std::string>{"arrivato", "eliminato", "in-uscita", "inviato"}));
}

TEST_F(Journal, WhoAlreadyHasAMessageIsReadWithoutTheLock)
{
    fs::create_directories(maildir_);
    {
        maildir::Journal journal(maildir_);
        journal.RecordPrepared("a", "", "");
        // Message b gets only a refusal here and a cut acceptance below, and c gets no record, so
        // Delivered is to name a alone.
        journal.Append({{"accepted", "a", {"roma@sedi.it"}}, {"refused", "b", {"bari@sedi.it", "550 no"}}});
    }
    std::ofstream(maildir_ + "/posta-inviati.journal", std::ios::app) << "accepted\tb\tlecce@sed";
    const maildir::Lock held(maildir_);
    const std::map<std::string, maildir::Delivery> delivered = maildir::Delivered(maildir_, {"a", "b", "c"});
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered.at("a").accepted, std::set<std::string>{"roma@sedi.it"});
    fs::remove(maildir_ + "/posta-inviati.journal");
    // A directory under the journal's name cannot be read as a file; the answer is then an empty
    // map, not an exception.
    fs::create_directory(maildir_ + "/posta-inviati.journal");
    EXPECT_TRUE(maildir::Delivered(maildir_, {"a"}).empty());
}

} // namespace

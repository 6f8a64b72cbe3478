/*
 * Checks that messages written into a folder's tmp and handed over for a later commit end in place
 * with the right bytes, or are reported as failed and leave no file. Hand writes one message and
 * returns its target, its bytes and its Commit; the tests wait on the Commit before they look at
 * the disk. Besides plain commits they cover a further move asked while a message waits, a target
 * whose folder is missing, and a device that fills up.
 */
#include "platform/maildir/Committer.h"
#include "platform/maildir/Maildir.h"
#include "platform/mailclient/MailClient.h"

#include "common/FullDevice.h"
#include "common/StoreFixture.h"

#include <memory>
#include <random>
#include <vector>

#include <unistd.h>

namespace {

using Committer = StoreFixture;

// The same size and seed give the same bytes on each run, since the standard fixes the output of
// std::mt19937.
std::string Bytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// Keeps what a test needs after the handover, with the bytes as written for comparison with the
// file.
struct Handed {
    std::string target;
    std::string bytes;
    std::shared_ptr<maildir::Commit> commit;
};

// Writes a message into folder/tmp and hands it over, to go to folder/cur/name.
Handed Hand(const std::string& folder, const std::string& name, std::string bytes, bool unnamed = true)
{
    // This object ends with the function, while the returned commit can still be under way. The
    // bytes are moved into the result only after the write has used them, and target is copied, so
    // CommitLater still gets it whole.
    maildir::PendingMessage pending(folder, unnamed);
    EXPECT_EQ(::write(pending.Fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    const std::string target = folder + "/cur/" + name;
    return {target, std::move(bytes), pending.CommitLater(target)};
}

TEST_F(Committer, EveryMessageHandedOverEndsWholeInPlaceAndNothingStaysInTmp)
{
    maildir::Ensure(maildir_, ".Drafts");
    const std::string drafts = FolderPath(".Drafts");
    // More than the committer keeps under way, of sizes up to past its room in bytes.
    std::vector<Handed> handed;
    for (int i = 0; i < 200; ++i) {
        // Sizes grow from 1000 bytes at i = 0 to 199403 at i = 199, except at 7, 57, 107 and 157,
        // which get 70 MiB each. Every third message is written with unnamed false.
        const size_t size = i % 50 == 7 ? 70u << 20 : static_cast<size_t>(1000 + 997 * i);
        handed.push_back(Hand(drafts, "m" + std::to_string(i) + ":2,DS", Bytes(size, static_cast<unsigned>(i)),
                              i % 3 != 0));
    }
    for (Handed& one : handed) {
        EXPECT_NO_THROW(one.commit->Wait()) << one.target;
        // Compared inside EXPECT_TRUE, so that a mismatch does not print megabytes of binary data.
        EXPECT_TRUE(ReadBytes(one.target) == one.bytes) << one.target;
    }
    EXPECT_TRUE(Files(".Drafts", "tmp").empty());
    EXPECT_EQ(Files(".Drafts", "cur").size(), handed.size());
}

TEST_F(Committer, AMoveAskedBeforeTheEndIsMadeAndNeverReplacesAMessage)
{
    maildir::Ensure(maildir_, ".Drafts");
    maildir::Ensure(maildir_, ".Outbox");
    const std::string drafts = FolderPath(".Drafts");
    const std::string outbox = FolderPath(".Outbox");
    // Occupies the name preso in the Outbox, so that the move of the second case finds it taken.
    maildir::Deliver(outbox, "new", "preso", "già lì");
    struct Case {
        const char* name;
        bool moves; // the move can be made
    };
    for (const Case c : {Case{"libero", true}, Case{"preso", false}}) {
        SCOPED_TRACE(c.name);
        // Behind others, so that the move is asked while it waits.
        std::vector<Handed> before;
        for (int i = 0; i < 24; ++i)
            before.push_back(Hand(drafts, std::string(c.name) + std::to_string(i), Bytes(1 << 20, 4)));
        Handed one = Hand(drafts, std::string(c.name) + ":2,DS", Bytes(1 << 20, 3));
        // False would mean that the message had finished before the move was asked, and the rest
        // of the case would test nothing.
        ASSERT_TRUE(one.commit->MoveOnTo(outbox + "/new/" + c.name));
        if (c.moves) {
            EXPECT_NO_THROW(one.commit->WaitMoved());
            EXPECT_TRUE(ReadBytes(outbox + "/new/libero") == one.bytes);
            EXPECT_FALSE(fs::exists(one.target));
        } else {
            try {
                one.commit->WaitMoved();
                ADD_FAILURE() << "the move replaced a message";
            } catch (const mailclient::Error& error) {
                EXPECT_EQ(error.code(), std::errc::file_exists);
            }
            // Saved all the same: where the first rename put it.
            EXPECT_NO_THROW(one.commit->Wait());
            EXPECT_TRUE(ReadBytes(one.target) == one.bytes);
            EXPECT_EQ(ReadBytes(outbox + "/new/preso"), "già lì");
        }
        EXPECT_FALSE(one.commit->MoveOnTo(outbox + "/new/altro")) << "a finished message took a move";
    }
}

TEST_F(Committer, AMessageThatCannotBePutInPlaceIsToldAndLeavesNoFile)
{
    maildir::Ensure(maildir_, ".Drafts");
    const std::string drafts = FolderPath(".Drafts");
    // Both ways of writing into tmp must fail alike. The name climbs from cur out of .Drafts, to a
    // folder mancante beside it that the test does not create.
    for (bool unnamed : {false, true}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        // Its target's folder is not there.
        Handed one = Hand(drafts, "../../mancante/cur/x", Bytes(4 << 20, 5), unnamed);
        try {
            one.commit->Wait();
            ADD_FAILURE() << "a message without a folder was reported in place";
        } catch (const mailclient::Error& error) {
            EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
            EXPECT_NE(std::string(error.what()).find("Impossibile scrivere il messaggio in"), std::string::npos);
            EXPECT_NE(std::string(error.what()).find(".Drafts"), std::string::npos) << error.what();
        }
        // The failure stays in the commit: it is thrown again here, although Wait has already
        // reported it and no move was asked for.
        EXPECT_THROW(one.commit->WaitMoved(), mailclient::Error);
        EXPECT_TRUE(Files(".Drafts", "tmp").empty());
    }
}

// The flushes fail after the writes went well: each message reported in place
// is there whole, and each one reported failed has left nothing at all.
TEST_F(Committer, WhenTheDeviceFillsUpEachFailedMessageIsToldAndLeavesNoFile)
{
    FullDevice device(temp_);
    if (!device.Why().empty())
        GTEST_SKIP() << device.Why();
    const std::string folder = device.Path() + "/Mail dir";
    maildir::Ensure(folder, "");
    // The folders are made first, before space runs short. The 24 messages of 300000 bytes come to
    // 7200000 in all, against the 1048576 passed to Fill.
    device.Fill(1 << 20);
    ASSERT_EQ(device.Why(), "");
    std::vector<Handed> handed;
    for (int i = 0; i < 24; ++i)
        handed.push_back(Hand(folder, "m" + std::to_string(i), Bytes(300000, static_cast<unsigned>(i)), i % 2 == 0));
    int failed = 0;
    for (Handed& one : handed) {
        try {
            one.commit->Wait();
            EXPECT_TRUE(ReadBytes(one.target) == one.bytes) << one.target;
        } catch (const mailclient::Error& error) {
            ++failed;
            EXPECT_TRUE(error.code()) << error.what();
            EXPECT_FALSE(fs::exists(one.target)) << "failed, yet there: " << one.target;
        }
    }
    EXPECT_GT(failed, 0) << "the device took every message: nothing was tested";
    EXPECT_LT(failed, 24) << "not even the first message fitted";
    EXPECT_TRUE(fs::is_empty(folder + "/tmp"));
    EXPECT_TRUE(fs::is_empty(folder + "/new"));
}

} // namespace

#include "MaildirFixture.h"

namespace {

// The Outbox handed to a stand-in sendmail that records its arguments and stdin.
class SendAndReceive : public MaildirFixture {
protected:
    void SetUp() override
    {
        MaildirFixture::SetUp();
        record_ = temp_ + "/sendmail";
        fs::create_directories(record_);
        setenv("SENDMAIL_RECORD", record_.c_str(), 1);
        unsetenv("SENDMAIL_STATUS");
        UseSendmail(std::string("'") + TEST_TOOLS_DIR + "/fake-sendmail' -t -oi");
    }

    void TearDown() override
    {
        unsetenv("SENDMAIL_RECORD");
        unsetenv("SENDMAIL_STATUS");
        MaildirFixture::TearDown();
    }

    void UseSendmail(const std::string& command) const { WriteSettings("[mailclient]\nsendmail = " + command + "\n"); }

    // Composes and submits a message; returns its bytes as they wait in the Outbox.
    std::string Submitted(const std::string& address, const std::string& subject) const
    {
        const std::vector<std::string> before = Files(".Outbox", "new");
        auto item = NewItemTo(address, subject);
        item->Attachments()->Add(UserFile("RM001.pdf", std::string("%PDF\0\x01\xff", 7)), mailclient::olByValue, 1, "");
        item->Save();
        item->Send();
        for (const std::string& name : Files(".Outbox", "new"))
            if (std::find(before.begin(), before.end(), name) == before.end())
                return ReadBytes(FolderPath(".Outbox") + "/new/" + name);
        ADD_FAILURE() << "nothing new in the Outbox";
        return {};
    }

    // What call n of the stand-in received; empty when it was not called n times.
    std::string Input(int n) const { return ReadBytes(record_ + "/input-" + std::to_string(n)); }
    std::string Arguments(int n) const { return ReadBytes(record_ + "/args-" + std::to_string(n)); }
    bool Called(int n) const { return fs::exists(record_ + "/args-" + std::to_string(n)); }

    std::string record_;
};

TEST_F(SendAndReceive, AcceptedMessagesGoToSentAsTheyWere)
{
    const std::string roma = Submitted("roma@sedi.it", "Per Roma");
    const std::string milano = Submitted("milano@sedi.it", "Per Milano");
    const std::string unique = Files(".Outbox", "new").at(0);

    const localmail::SendReceiveResult result = localmail::SendAndReceive();
    EXPECT_EQ(result.sent, 2);
    EXPECT_EQ(result.waiting() + result.refused(), 0);

    // sendmail read each whole message on stdin, and the arguments of the setting
    const std::vector<std::string> inputs = {Input(1), Input(2)};
    EXPECT_TRUE(std::is_permutation(inputs.begin(), inputs.end(), std::vector<std::string>{roma, milano}.begin()));
    EXPECT_EQ(Arguments(1), "-t\n-oi\n");
    EXPECT_FALSE(Called(3));

    EXPECT_TRUE(Files(".Outbox", "new").empty());
    EXPECT_TRUE(Files(".Outbox", "cur").empty());
    const std::vector<std::string> sent = Files(".Sent", "cur");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(std::find(sent.begin(), sent.end(), unique + ":2,S"), sent.end());
    for (const std::string& name : sent) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(name.ends_with(":2,S"));
        const std::string bytes = ReadBytes(FolderPath(".Sent") + "/cur/" + name);
        EXPECT_TRUE(bytes == roma || bytes == milano);
    }
    EXPECT_TRUE(fs::is_regular_file(FolderPath(".Sent") + "/maildirfolder"));

    // nothing left to send: sendmail is not started again
    EXPECT_EQ(localmail::SendAndReceive().sent, 0);
    EXPECT_FALSE(Called(3));
}

TEST_F(SendAndReceive, RefusedOrUnstartableSubmissionLeavesTheMessageInTheOutbox)
{
    struct Case {
        const char* name;
        const char* status;
        std::string command;
        const char* reasonMentions;
    };
    const Case cases[] = {
        {"exit status 1", "1", std::string("'") + TEST_TOOLS_DIR + "/fake-sendmail' -t -oi", "rifiutato"},
        {"exit status 75", "75", std::string("'") + TEST_TOOLS_DIR + "/fake-sendmail' -t -oi", "75"},
        {"missing command", "0", temp_ + "/manca/sendmail -t", ""},
    };
    const std::string bytes = Submitted("roma@sedi.it", "Rifiutato");
    const std::vector<std::string> waiting = Files(".Outbox", "new");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("SENDMAIL_STATUS", c.status, 1);
        UseSendmail(c.command);
        const localmail::SendReceiveResult result = localmail::SendAndReceive();
        EXPECT_EQ(result.sent, 0);
        ASSERT_EQ(result.reports.size(), 1u);
        EXPECT_EQ(result.reports[0].file, waiting.at(0));
        EXPECT_NE(result.reports[0].reason.find(c.reasonMentions), std::string::npos) << result.reports[0].reason;
        EXPECT_EQ(Files(".Outbox", "new"), waiting);
        EXPECT_EQ(ReadBytes(FolderPath(".Outbox") + "/new/" + waiting.at(0)), bytes);
        EXPECT_TRUE(Files(".Sent", "cur").empty());
    }

    // once sendmail accepts it, it leaves
    setenv("SENDMAIL_STATUS", "0", 1);
    UseSendmail(std::string("'") + TEST_TOOLS_DIR + "/fake-sendmail'");
    EXPECT_EQ(localmail::SendAndReceive().sent, 1);
    EXPECT_TRUE(Files(".Outbox", "new").empty());
    EXPECT_EQ(Files(".Sent", "cur").size(), 1u);
}

TEST_F(SendAndReceive, OutboxCurIsSentDraftsAreNot)
{
    Submitted("roma@sedi.it", "Letto");
    const std::string name = Files(".Outbox", "new").at(0);
    fs::rename(FolderPath(".Outbox") + "/new/" + name, FolderPath(".Outbox") + "/cur/" + name + ":2,");
    NewItemTo("milano@sedi.it", "Solo bozza")->Save();

    const localmail::SendReceiveResult result = localmail::SendAndReceive();
    EXPECT_EQ(result.sent, 1);
    EXPECT_EQ(result.waiting() + result.refused(), 0);
    EXPECT_EQ(ParseMessage(Input(1)).subject, "Letto");
    EXPECT_FALSE(Called(2));
    EXPECT_EQ(Files(".Sent", "cur"), std::vector<std::string>{name + ":2,S"});
    EXPECT_EQ(Files(".Drafts", "cur").size(), 1u);
}

TEST_F(SendAndReceive, BadCommandSettingFailsBeforeAnythingIsSent)
{
    Submitted("roma@sedi.it", "Fermo");
    UseSendmail("'non chiuso");
    EXPECT_THROW(localmail::SendAndReceive(), mailclient::Error);
    EXPECT_FALSE(Called(1));
    EXPECT_EQ(Files(".Outbox", "new").size(), 1u);
}

} // namespace

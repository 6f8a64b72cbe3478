#include "platform/mime/MessageReader.h"
#include "platform/mime/Outgoing.h"

#include "common/OpenedFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct RecipientsCase {
    const char* name;
    const char* header;
    std::vector<std::string> recipients; // what the sender sends to
};

// The preview's "has recipients" and the sender's list come from the same
// reading of To, Cc and Bcc, so Posta never moves to the Outbox a message the
// sender then refuses for having none.
const RecipientsCase kCases[] = {
    {"to", "To: roma@sedi.example\n", {"roma@sedi.example"}},
    {"to_cc_bcc_in_order", "Cc: b@x.it\nTo: Roma <a@x.it>\nBcc: c@x.it\n", {"b@x.it", "a@x.it", "c@x.it"}},
    {"folded", "To: Roma <a@x.it>,\n  Napoli <b@x.it>\n", {"a@x.it", "b@x.it"}},
    {"group_opened", "To: Sedi: a@x.it, b@x.it;\n", {"a@x.it", "b@x.it"}},
    // a group that names nobody is no recipient, however it shows in the list
    {"empty_group", "To: undisclosed-recipients:;\n", {}},
    {"bcc_only", "Bcc: nascosto@x.it\n", {"nascosto@x.it"}},
    {"none", "From: u@x.it\n", {}},
    {"empty_to", "To: \n", {}},
};

class Recipients : public ::testing::TestWithParam<RecipientsCase> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/destinatari XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string dir_;
};

TEST_P(Recipients, PreviewAndSenderAgree)
{
    const std::string stored = std::string(GetParam().header) + "Subject: Prova\n\nTesto.\n";
    const std::string path = dir_ + "/messaggio";
    std::ofstream(path, std::ios::binary) << stored;

    const mime::Outgoing outgoing = mime::Prepare(stored, "");
    EXPECT_EQ(outgoing.recipients, GetParam().recipients);
    const mime::MessageSummary summary = mime::ReadMessage(OpenedFile(path).Fd());
    ASSERT_TRUE(summary.parsed);
    EXPECT_EQ(summary.hasRecipients, !GetParam().recipients.empty());
    // the preview's To, Cc and Bcc name exactly these addresses
    std::vector<std::string> shown = summary.toAddresses;
    shown.insert(shown.end(), summary.ccAddresses.begin(), summary.ccAddresses.end());
    shown.insert(shown.end(), summary.bccAddresses.begin(), summary.bccAddresses.end());
    std::vector<std::string> sent = outgoing.recipients;
    std::sort(shown.begin(), shown.end());
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(shown, sent);
}

INSTANTIATE_TEST_SUITE_P(Headers, Recipients, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

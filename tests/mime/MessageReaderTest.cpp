#include "platform/mime/MessageReader.h"
#include "platform/mailclient/MailClient.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string Sample(const std::string& name)
{
    return std::string(TEST_DATA_DIR) + "/" + name;
}

struct ReaderCase {
    const char* file;
    std::string from;
    std::string to;
    bool hasRecipients;
    std::string subject;
    std::string body;
    bool bodyIsHtml;
    std::string refusal;
};

// What the list and the preview show of each sample in tests/data.
const ReaderCase kCases[] = {
    // RFC 2047 subject and a quoted-printable body arrive decoded
    {"plain-utf8.eml", "Ufficio Protocollo <protocollo@example.it>", "Sede di Roma <roma@sedi.example>, napoli@sedi.example",
     true, "Circolare n° 3 per la città", "Buongiorno,\nla circolare vale per tutta la città.\n", false, ""},
    {"attachment.eml", "protocollo@example.it", "Sedi: roma@sedi.example, milano@sedi.example;", true, "Relazione",
     "In allegato la relazione.\n", false, ""},
    // only an HTML part: it is the body, marked as such; Bcc alone is a recipient
    {"html-only.eml", "notizie@example.it", "", true, "Solo HTML", "<p>Solo <b>HTML</b></p>\n", true, ""},
    {"refused.eml", "protocollo@example.it", "ignoto@sedi.example", true, "Non consegnato", "Testo.\n", false,
     "il server ha rifiutato ignoto@sedi.example: 550 5.1.1 Utente sconosciuto"},
    // a group naming nobody shows, but is no one to send to
    {"forwarded.eml", "protocollo@example.it", "undisclosed-recipients: ;", false, "Inoltro",
     "Vedi il messaggio inoltrato.\n", false, ""},
};

class Reader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(Reader, ShowsWhatTheMessageSays)
{
    const ReaderCase& c = GetParam();
    const mime::MessageSummary summary = mime::ReadMessage(Sample(c.file));
    ASSERT_TRUE(summary.parsed);
    EXPECT_EQ(summary.from, c.from);
    EXPECT_EQ(summary.to, c.to);
    EXPECT_EQ(summary.hasRecipients, c.hasRecipients);
    EXPECT_EQ(summary.subject, c.subject);
    EXPECT_EQ(summary.body, c.body);
    EXPECT_EQ(summary.bodyIsHtml, c.bodyIsHtml);
    EXPECT_EQ(summary.refusal, c.refusal);
}

INSTANTIATE_TEST_SUITE_P(Samples, Reader, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.file;
    name = name.substr(0, name.find('.'));
    for (char& c : name)
        if (c == '-')
            c = '_';
    return name;
});

TEST(ReaderDate, IsTheMomentTheDateHeaderNames)
{
    EXPECT_EQ(mime::ReadMessage(Sample("plain-utf8.eml")).date, 1797928200);
    EXPECT_EQ(mime::ReadMessage(Sample("attachment.eml")).date, 1797930000);
}

TEST(ReaderAttachments, NamedDecodedAndReadable)
{
    const mime::MessageSummary summary = mime::ReadMessage(Sample("attachment.eml"));
    ASSERT_EQ(summary.attachments.size(), 1u);
    EXPECT_EQ(summary.attachments[0].fileName, "relazione città.pdf"); // RFC 2231
    EXPECT_EQ(summary.attachments[0].contentType, "application/pdf");
    EXPECT_EQ(summary.attachments[0].size, 9);
    EXPECT_EQ(mime::AttachmentBytes(Sample("attachment.eml"), 0), "%PDF-1.4\n");
    EXPECT_THROW(mime::AttachmentBytes(Sample("attachment.eml"), 1), mailclient::Error);
}

TEST(ReaderAttachments, AForwardedMessageIsAnAttachment)
{
    const mime::MessageSummary summary = mime::ReadMessage(Sample("forwarded.eml"));
    ASSERT_EQ(summary.attachments.size(), 1u);
    EXPECT_EQ(summary.attachments[0].contentType, "message/rfc822");
    const std::string inner = mime::AttachmentBytes(Sample("forwarded.eml"), 0);
    EXPECT_NE(inner.find("Subject: Originale"), std::string::npos) << inner;
    EXPECT_EQ(summary.attachments[0].size, static_cast<std::int64_t>(inner.size()));
}

TEST(ReaderFailures, AMissingFileIsNoMessage)
{
    EXPECT_FALSE(mime::ReadMessage(Sample("non-esiste.eml")).parsed);
    EXPECT_THROW(mime::AttachmentBytes(Sample("non-esiste.eml"), 0), mailclient::Error);
}

} // namespace

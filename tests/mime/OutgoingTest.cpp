/*
 * Follows a stored message to the form in which it is sent. Prepare takes the stored text and a
 * From header to fall back on, and returns the bytes to send, the recipients, the decoded subject
 * and the From it added, if one was missing. ParseSender makes that fallback from the user's
 * setting, WithHeader records a refusal in the stored text and WithCrLf turns line ends into the
 * wire form.
 */
#include "platform/mime/Outgoing.h"
#include "platform/mailclient/MailClient.h"

#include "common/ParsedMessage.h"

#include <gtest/gtest.h>

namespace {

using mime::Prepare;

TEST(Outgoing, BccLeavesTheTextButNotTheEnvelope)
{
    struct Case {
        const char* name;
        std::string stored;
        std::string sent;
        std::vector<std::string> recipients;
    };
    // Recipients are expected in header order, with Bcc read before it is dropped. The header ends
    // at the first empty line, so "Bcc:" in the body is ordinary text.
    const Case cases[] = {
        {"folded Bcc goes with its continuation",
         "From: a@b.it\nTo: roma@sedi.it\nBCC: uno@sedi.it,\n  due@sedi.it\nSubject: x\n\nBcc: nel testo resta\n",
         "From: a@b.it\nTo: roma@sedi.it\nSubject: x\n\nBcc: nel testo resta\n",
         {"roma@sedi.it", "uno@sedi.it", "due@sedi.it"}},
        {"CR LF store, group and display names",
         "From: a@b.it\r\nTo: Sedi: roma@sedi.it, \"Milano, sede\" <milano@sedi.it>;\r\ncc: napoli@sedi.it\r\n\r\nciao\r\n",
         "From: a@b.it\r\nTo: Sedi: roma@sedi.it, \"Milano, sede\" <milano@sedi.it>;\r\ncc: napoli@sedi.it\r\n\r\nciao\r\n",
         {"roma@sedi.it", "milano@sedi.it", "napoli@sedi.it"}},
        {"an earlier refusal is not sent",
         "X-Posta-Rifiuto: il server ha rifiutato\n  roma@sedi.it\nFrom: a@b.it\nTo: roma@sedi.it\n\nciao\n",
         "From: a@b.it\nTo: roma@sedi.it\n\nciao\n",
         {"roma@sedi.it"}},
        {"no body at all", "From: a@b.it\nTo: roma@sedi.it\n", "From: a@b.it\nTo: roma@sedi.it\n", {"roma@sedi.it"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const mime::Outgoing out = Prepare(c.stored, "Ufficio <u@example.it>");
        EXPECT_EQ(out.bytes, c.sent);
        EXPECT_EQ(out.recipients, c.recipients);
        // Every case has its own From, so the fallback must not be used.
        EXPECT_EQ(out.addedFrom, "");
    }
}

TEST(Outgoing, FromIsAddedOnlyWhenMissingWithTheMessagesLineEnds)
{
    const mime::Sender sender = mime::ParseSender("Ufficio Protocollo Città <protocollo@example.it>");
    EXPECT_EQ(sender.address, "protocollo@example.it");
    const mime::Outgoing lf = Prepare("To: r@s.it\nSubject: =?UTF-8?Q?Citt=C3=A0?=\n\nx\n", sender.header);
    // The added field goes on top and the stored fields follow unchanged.
    EXPECT_TRUE(lf.bytes.starts_with("From: " + sender.header + "\nTo: r@s.it\n")) << lf.bytes;
    EXPECT_EQ(lf.addedFrom, sender.header);
    EXPECT_EQ(lf.subject, "Città");
    // the header is 7-bit and a reader decodes the name
    EXPECT_EQ(sender.header.find("à"), std::string::npos);
    EXPECT_EQ(ParseMessage(lf.bytes).Header("from"), "Ufficio Protocollo Città <protocollo@example.it>");

    const mime::Outgoing crlf = Prepare("To: r@s.it\r\n\r\nx\r\n", sender.header);
    EXPECT_TRUE(crlf.bytes.starts_with("From: " + sender.header + "\r\nTo: r@s.it\r\n")) << crlf.bytes;

    // A sender is exactly one mailbox: nothing, plain words, two addresses and a group are all
    // refused.
    for (const char* bad : {"", "non un indirizzo", "a@b.it, c@d.it", "Gruppo: a@b.it;"})
        EXPECT_THROW(mime::ParseSender(bad), mailclient::Error) << bad;
}

TEST(Outgoing, RefusalRecordAndWireForm)
{
    // A lone dot and a last line without a line end: neither may be altered by adding or removing
    // the header.
    const std::string stored = "From: a@b.it\nTo: r@s.it\n\nriga\n.\nfine";
    const std::string refused = mime::WithHeader(stored, mime::RefusalHeader,
                                                      "il server ha detto: 550 casella\r\ninesistente è");
    EXPECT_TRUE(refused.ends_with(stored));
    const ParsedMessage parsed = ParseMessage(refused);
    // The CR LF inside the value reads back as a single space, so it cannot start a new header
    // line.
    EXPECT_EQ(parsed.Header("x-posta-rifiuto"), "il server ha detto: 550 casella inesistente è");
    // Preparing the message again takes the refusal out and gives back the stored bytes exactly.
    EXPECT_EQ(Prepare(refused, "").bytes, stored);

    // Only the bare LFs gain a CR; the "\r\n" after b is not doubled.
    EXPECT_EQ(mime::WithCrLf("a\nb\r\nc\n\n"), "a\r\nb\r\nc\r\n\r\n");
    EXPECT_EQ(mime::WithCrLf("\n"), "\r\n");
}

} // namespace

/*
 * Checks that a message refused for some recipients can be sent again to those alone. A stored
 * message with recipients spread over To and a Cc group goes to mime::SendAgainCopy with the
 * failed addresses and the reason. The copy is then read in two ways: mime::Prepare gives the
 * recipients it would go to, and ParseMessage gives what a reader sees. An empty list of failed
 * addresses must throw.
 */
#include "platform/mailclient/MailClient.h"
#include "platform/mime/Outgoing.h"
#include "platform/mime/SendAgain.h"

#include "common/ParsedMessage.h"

#include <gtest/gtest.h>

namespace {

// The old X-Posta-Rifiuto is there to be replaced by the new reason. The comma inside the quotes
// of "Ancona, sede" must not split that address in two.
const std::string Sent = "From: Ufficio Centrale <centrale@sedi.it>\r\n"
                         "To: Forli <forli@sedi.it>, roma@sedi.it\r\n"
                         "Cc: Sedi: bari@sedi.it, \"Ancona, sede\" <ancona@sedi.it>;\r\n"
                         "Subject: =?UTF-8?Q?Relazione_di_gennaio_=E2=82=AC?=\r\n"
                         "Date: Fri, 15 Jan 2027 09:00:00 +0100\r\n"
                         "Message-ID: <primo.123@sedi.it>\r\n"
                         "X-Posta-Rifiuto: vecchio rifiuto\r\n"
                         "MIME-Version: 1.0\r\n"
                         "Content-Type: text/plain; charset=utf-8\r\n"
                         "\r\n"
                         "Gentile sede,\r\nin allegato il file.\r\n";

TEST(SendAgain, TheCopyGoesOnlyToTheRecipientsWhoDidNotGetIt)
{
    struct Case {
        const char* rule;
        std::vector<std::string> failed;
        std::vector<std::string> sentTo; // as the outbox run reads the copy
        std::string to, cc;              // as a reader sees the fields ("" for no field)
    } cases[] = {
        {"one of To, its display name kept", {"forli@sedi.it"}, {"forli@sedi.it"}, "Forli <forli@sedi.it>", ""},
        {"one from inside a group of Cc", {"bari@sedi.it"}, {"bari@sedi.it"}, "", "bari@sedi.it"},
        {"one of each field", {"roma@sedi.it", "ancona@sedi.it"}, {"roma@sedi.it", "ancona@sedi.it"}, "roma@sedi.it",
         "\"Ancona, sede\" <ancona@sedi.it>"},
        // a Bcc of the original is in no field of the Sent copy: it goes in Bcc again
        {"a Bcc only the report named", {"nascosto@sedi.it"}, {"nascosto@sedi.it"}, "", ""},
    };
    for (const Case& c : cases) {
        const std::string copy = mime::SendAgainCopy(Sent, c.failed, "forli@sedi.it: 550 5.1.1 unknown user");
        EXPECT_EQ(mime::Prepare(copy, "").recipients, c.sentTo) << c.rule;
        const ParsedMessage parsed = ParseMessage(copy);
        EXPECT_EQ(parsed.Header("to"), c.to) << c.rule;
        EXPECT_EQ(parsed.Header("cc"), c.cc) << c.rule;
        EXPECT_EQ(parsed.subject, "Relazione di gennaio €") << c.rule;
        EXPECT_EQ(parsed.body, "Gentile sede,\r\nin allegato il file.\r\n") << c.rule;
        // its own Message-ID, of the same domain: the reports about it are its own
        const std::string id = mime::MessageId(copy);
        EXPECT_NE(id, "primo.123@sedi.it") << c.rule;
        // Guards the domain, which a freshly made id must take from the original.
        EXPECT_TRUE(id.ends_with("@sedi.it")) << id;
        EXPECT_EQ(parsed.Header("x-posta-rifiuto"), "forli@sedi.it: 550 5.1.1 unknown user") << c.rule;
        EXPECT_EQ(copy.find("vecchio rifiuto"), std::string::npos) << c.rule;
    }
}

TEST(SendAgain, NoRecipientLeftIsRefused)
{
    EXPECT_THROW(mime::SendAgainCopy(Sent, {}, "parole"), mailclient::Error);
}

} // namespace

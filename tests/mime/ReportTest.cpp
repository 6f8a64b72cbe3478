// Reports built here from the public formats (RFC 3464, RFC 6533, RFC 8098, the
// PEC receipts with their daticert.xml), read as a received message.
#include "platform/mime/Report.h"

#include <gtest/gtest.h>

#include <cctype>

#include <string>
#include <vector>

namespace {

using mime::Delivery;
using mime::ReportKind;

// The angle brackets belong to the constant because it is pasted straight into header fields. The
// expectations on messageIds spell the same id without them, and Daticert writes it again in XML
// form, so a change here must be repeated in those literals and in OneSent.
const std::string Sent = "<20270102.1.rm001@ufficio.example>";

// Puts together three parts: a text for people, the status fields and the returned headers. The
// recipient blocks are followed directly by the next boundary, so each must bring its own closing
// blank line. Any reportType other than "delivery-status" makes the second part
// message/global-delivery-status, which keeps the parameter and the part type in step for the RFC
// 6533 case.
std::string DeliveryStatus(const std::string& recipientBlocks, const std::string& reportType = "delivery-status",
                           const std::string& returned = "text/rfc822-headers")
{
    // The bounce has a Message-ID of its own, different from the one in the returned headers, so a
    // reader that took the outer id would fail the tests.
    return "From: MAILER-DAEMON@mx.example (Mail Delivery System)\r\n"
           "To: ufficio@ufficio.example\r\n"
           "Subject: Undelivered Mail Returned to Sender\r\n"
           "Message-ID: <bounce.1@mx.example>\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/report; report-type="
        + reportType + "; boundary=\"B\"\r\n\r\n"
        + "--B\r\nContent-Type: text/plain\r\n\r\nI'm sorry to have to inform you...\r\n"
        + "--B\r\nContent-Type: message/" + (reportType == "delivery-status" ? "delivery-status" : "global-delivery-status")
        + "\r\n\r\n"
          "Reporting-MTA: dns; mx.example\r\n"
          "Arrival-Date: Sat,  2 Jan 2027 10:00:00 +0100 (CET)\r\n\r\n"
        + recipientBlocks + "--B\r\nContent-Type: " + returned + "\r\n\r\n"
        + "From: ufficio@ufficio.example\r\nTo: roma@sedi.example\r\nSubject: Rendiconto\r\nMessage-ID: " + Sent
        + "\r\n\r\n--B--\r\n";
}

// One group of per-recipient fields. The blank line at its end separates it from the next group,
// which lets a test join several blocks with a plus and get a report on several recipients.
std::string RecipientBlock(const std::string& address, const std::string& action, const std::string& status,
                           const std::string& diagnostic = "")
{
    std::string block = "Final-Recipient: rfc822; " + address + "\r\nOriginal-Recipient: rfc822;" + address
        + "\r\nAction: " + action + "\r\nStatus: " + status + "\r\n";
    // Without a diagnostic the field is left out altogether, not written empty. The "delayed" case
    // relies on this: its expected detail is then the Status value, "4.4.1".
    if (!diagnostic.empty())
        block += "Diagnostic-Code: smtp; " + diagnostic + "\r\n";
    return block + "\r\n";
}

// The header always lists two recipients, one "certificato" and one "esterno". A receipt about a
// single mailbox names it in consegna; with consegna empty the accettazione and presa-in-carico
// cases expect both listed recipients in the report.
std::string Daticert(const std::string& tipo, const std::string& errore, const std::string& consegna,
                     const std::string& erroreEsteso = "")
{
    // The msgid is written with entities, so the XML must be unescaped before the id can equal the
    // one in Sent. The day, the time and the zona attribute are separate pieces that the reader is
    // expected to join into "02/01/2027 10:00:05 +0100".
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE postacert SYSTEM \"Ricevuta.dtd\">\n"
                      "<postacert tipo=\""
        + tipo + "\" errore=\"" + errore
        + "\">\n"
          "  <intestazione>\n"
          "    <mittente>ufficio@pec.ufficio.example</mittente>\n"
          "    <destinatari tipo=\"certificato\">roma@pec.sedi.example</destinatari>\n"
          "    <destinatari tipo=\"esterno\">milano@sedi.example</destinatari>\n"
          "    <risposte>ufficio@pec.ufficio.example</risposte>\n"
          "    <oggetto>Rendiconto</oggetto>\n"
          "  </intestazione>\n"
          "  <dati>\n"
          "    <gestore-emittente>Gestore di prova</gestore-emittente>\n"
          "    <data zona=\"+0100\"><giorno>02/01/2027</giorno><ora>10:00:05</ora></data>\n"
          "    <identificativo>opec.123@pec.example</identificativo>\n"
          "    <msgid>&lt;20270102.1.rm001@ufficio.example&gt;</msgid>\n"
          "    <ricevuta tipo=\"completa\"/>\n";
    // An empty consegna leaves the element out, so the receipt names no mailbox of its own rather
    // than an empty address.
    if (!consegna.empty())
        xml += "    <consegna>" + consegna + "</consegna>\n";
    // Where this element is present its text is the expected detail, as in the non-accettazione
    // case, which expects "virus nel messaggio" and not the errore value "altro".
    if (!erroreEsteso.empty())
        xml += "    <errore-esteso>" + erroreEsteso + "</errore-esteso>\n";
    return xml + "  </dati>\n</postacert>\n";
}

// The text without its lines holding what.
std::string Without(const std::string& text, const std::string& what)
{
    std::string kept;
    // The step reads end, which each pass sets first. For "a\nb" the passes take "a\n" from 0 and
    // "b" from 2; then at becomes 4, past the size of 3, and the loop stops.
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        // A last line without a newline ends at the end of the text. Left at npos, end + 1 would
        // wrap to 0 and the loop would start over for ever.
        if (end == std::string::npos)
            end = text.size();
        // The extra character takes the newline along, so the lines that stay join up unchanged.
        // On a last line without one, substr stops at the end of the text.
        const std::string line = text.substr(at, end - at + 1);
        if (line.find(what) == std::string::npos)
            kept += line;
    }
    return kept;
}

// Wraps the XML as a signed receipt: the multipart/mixed that holds daticert.xml lies inside the
// multipart/signed. The header name is a parameter so that cases can vary its capitals. The XML
// must end in a newline, since the closing boundary follows it directly.
std::string PecReceipt(const std::string& headerName, const std::string& ricevuta, const std::string& xml)
{
    // The original's id also stands in X-Riferimento-Message-ID. That is what still identifies the
    // message in the case where the msgid line is taken out of the XML.
    return "From: posta-certificata@pec.example\r\n"
           "To: ufficio@pec.ufficio.example\r\n"
           "Subject: CONSEGNA: Rendiconto\r\n"
        + headerName + ": " + ricevuta + "\r\nX-Riferimento-Message-ID: " + Sent
        + "\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=sha-256; boundary=\"S\"\r\n\r\n"
          "--S\r\nContent-Type: multipart/mixed; boundary=\"M\"\r\n\r\n"
          "--M\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nRicevuta di avvenuta consegna\r\n"
          "--M\r\nContent-Type: application/xml; name=\"daticert.xml\"\r\n"
          "Content-Disposition: inline; filename=\"daticert.xml\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
        + xml
        + "--M--\r\n"
          "--S\r\nContent-Type: application/pkcs7-signature; name=\"smime.p7s\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
          "AAAA\r\n--S--\r\n";
}

// One row of the table. Rows are filled by position, so the order of the fields matters, and a row
// that gives firstDetail must write out the two fields before it even when they keep their
// defaults.
struct Case {
    const char* name;
    std::string message;
    ReportKind kind;
    // address -> state, in the report's order; empty with everyRecipient
    std::vector<std::pair<std::string, Delivery>> recipients;
    // Set for a receipt that speaks for the whole message without naming anyone, as
    // non-accettazione does; recipients is then expected to be empty.
    bool everyRecipient = false;
    // Compared only when everyRecipient is true. In the other rows the value is just a filler to
    // reach firstDetail.
    Delivery everyState = Delivery::Sent;
    // Empty means the detail is not checked, so a row that leaves it out says nothing about what
    // the report holds there.
    std::string firstDetail = "";
};

// Carries no state of its own: each test gets one Case through GetParam.
class ReportTable : public ::testing::TestWithParam<Case> {};

// Reads the message of one row and compares the result from the general to the particular: the
// kind, the original's id, the recipients in order, the state for all, then the detail.
TEST_P(ReportTable, ReadsKindRecipientsAndTheOriginal)
{
    const Case& c = GetParam();
    const mime::Report report = mime::ReadReport(c.message);
    // A wrong kind ends the test here, since the fields checked below would only add failures that
    // follow from it.
    ASSERT_EQ(report.kind, c.kind);
    // Ordinary rows have nothing more to compare. What the report holds in its other fields for
    // them is left open by this test.
    if (c.kind == ReportKind::Ordinary)
        return;
    // Must be an ASSERT, because front() on an empty vector is undefined behaviour.
    ASSERT_FALSE(report.messageIds.empty());
    // Only the first id is fixed here; a report may hold further ones. The tests on messageIds
    // below compare the whole list.
    EXPECT_EQ(report.messageIds.front(), "20270102.1.rm001@ufficio.example");
    // Equal sizes are a precondition of the loop, which indexes both vectors with the same i.
    ASSERT_EQ(report.recipients.size(), c.recipients.size());
    for (std::size_t i = 0; i < c.recipients.size(); ++i) {
        EXPECT_EQ(report.recipients[i].address, c.recipients[i].first) << i;
        EXPECT_EQ(report.recipients[i].state, c.recipients[i].second) << i;
    }
    // Checked for every report, so a receipt that names its mailbox must also leave this flag
    // false.
    EXPECT_EQ(report.everyRecipient, c.everyRecipient);
    if (c.everyRecipient) {
        EXPECT_EQ(report.everyState, c.everyState);
    }
    if (!c.firstDetail.empty()) {
        // The detail sits with the recipient when there is one and with the report itself when
        // nobody is named. For several recipients only the first one's detail is compared.
        const std::string detail = report.recipients.empty() ? report.detail : report.recipients.front().detail;
        EXPECT_EQ(detail, c.firstDetail);
    }
}

// The name of a row becomes part of a test name, so two names must still differ once their
// punctuation and spaces are turned into underscores.
std::vector<Case> Cases()
{
    // Both fields name the original, as a real report might. The vacation and office replies use
    // this header to show that a reference to a sent message does not by itself make a report.
    const std::string plainHeader = "From: Roma <roma@sedi.example>\r\nTo: ufficio@ufficio.example\r\n"
                                    "In-Reply-To: "
        + Sent + "\r\nReferences: " + Sent + "\r\n";
    // Some expectations are easy to get wrong. "relayed" and "expanded" stay at Sent, as neither
    // says that the mailbox got the message, and a read receipt with "deleted" is not Read. In the
    // global report the escape \x{E0} must come out as "à". The last row gives its length because
    // the text starts with a NUL, where a plain C string would end: 3 bytes, 8 characters and the
    // closing NUL make 12.
    return {
        {"failed", DeliveryStatus(RecipientBlock("forli@sedi.example", "failed", "5.1.1", "550 5.1.1 unknown user")),
         ReportKind::DeliveryStatus, {{"forli@sedi.example", Delivery::Failed}}, false, Delivery::Sent,
         "550 5.1.1 unknown user"},
        {"delayed", DeliveryStatus(RecipientBlock("roma@sedi.example", "delayed", "4.4.1")), ReportKind::DeliveryStatus,
         {{"roma@sedi.example", Delivery::Delayed}}, false, Delivery::Sent, "4.4.1"},
        {"delivered", DeliveryStatus(RecipientBlock("roma@sedi.example", "delivered", "2.0.0")),
         ReportKind::DeliveryStatus, {{"roma@sedi.example", Delivery::Delivered}}},
        {"relayed", DeliveryStatus(RecipientBlock("roma@sedi.example", "relayed", "2.0.0")), ReportKind::DeliveryStatus,
         {{"roma@sedi.example", Delivery::Sent}}},
        {"expanded", DeliveryStatus(RecipientBlock("lista@sedi.example", "expanded", "2.0.0")),
         ReportKind::DeliveryStatus, {{"lista@sedi.example", Delivery::Sent}}},
        // A temporary code with Action failed is a failure: Action decides.
        {"failed with a 4xx status",
         DeliveryStatus(RecipientBlock("roma@sedi.example", "failed", "4.4.7", "421 4.4.7 giving up")),
         ReportKind::DeliveryStatus, {{"roma@sedi.example", Delivery::Failed}}},
        {"two recipients in two states",
         DeliveryStatus(RecipientBlock("roma@sedi.example", "delivered", "2.0.0")
                        + RecipientBlock("forli@sedi.example", "failed", "5.1.1", "550 5.1.1 unknown user")),
         ReportKind::DeliveryStatus,
         {{"roma@sedi.example", Delivery::Delivered}, {"forli@sedi.example", Delivery::Failed}}},
        {"RFC 6533 global report", DeliveryStatus("Final-Recipient: utf-8; citt\\x{E0}@sedi.example\r\n"
                                                  "Action: failed\r\nStatus: 5.1.1\r\n\r\n",
                                                  "global-delivery-status", "message/global-headers"),
         ReportKind::DeliveryStatus, {{"città@sedi.example", Delivery::Failed}}},
        {"returned whole", DeliveryStatus(RecipientBlock("roma@sedi.example", "failed", "5.2.2"), "delivery-status",
                                          "message/rfc822"),
         ReportKind::DeliveryStatus, {{"roma@sedi.example", Delivery::Failed}}},
        {"PEC accettazione", PecReceipt("X-Ricevuta", "accettazione", Daticert("accettazione", "nessuno", "")),
         ReportKind::Pec, {{"roma@pec.sedi.example", Delivery::Accepted}, {"milano@sedi.example", Delivery::Accepted}}},
        {"PEC non-accettazione", PecReceipt("X-Ricevuta", "non-accettazione", Daticert("non-accettazione", "altro", "",
                                                                                        "virus nel messaggio")),
         ReportKind::Pec, {}, true, Delivery::Failed, "virus nel messaggio"},
        {"PEC presa in carico", PecReceipt("X-Ricevuta", "presa-in-carico", Daticert("presa-in-carico", "nessuno", "")),
         ReportKind::Pec, {{"roma@pec.sedi.example", Delivery::Sent}, {"milano@sedi.example", Delivery::Sent}}},
        {"PEC avvenuta consegna, header in another case",
         PecReceipt("X-RICEVUTA", "avvenuta-consegna",
                    Daticert("avvenuta-consegna", "nessuno", "roma@pec.sedi.example")),
         ReportKind::Pec, {{"roma@pec.sedi.example", Delivery::Delivered}}},
        {"PEC receipt known by its header alone (no msgid in daticert.xml)",
         PecReceipt("X-Ricevuta", "avvenuta-consegna",
                    Without(Daticert("avvenuta-consegna", "nessuno", "roma@pec.sedi.example"), "<msgid>")),
         ReportKind::Pec, {{"roma@pec.sedi.example", Delivery::Delivered}}},
        {"PEC errore consegna",
         PecReceipt("x-ricevuta", "errore-consegna",
                    Daticert("errore-consegna", "no-dest", "roma@pec.sedi.example",
                             "5.1.1 - Gestore di prova - indirizzo non valido")),
         ReportKind::Pec, {{"roma@pec.sedi.example", Delivery::Failed}}, false, Delivery::Sent,
         "5.1.1 - Gestore di prova - indirizzo non valido"},
        {"PEC preavviso errore consegna",
         PecReceipt("X-Ricevuta", "preavviso-errore-consegna",
                    Daticert("preavviso-errore-consegna", "nessuno", "roma@pec.sedi.example")),
         ReportKind::Pec, {{"roma@pec.sedi.example", Delivery::Delayed}}},
        {"PEC rilevazione virus",
         PecReceipt("X-Ricevuta", "rilevazione-virus",
                    Daticert("rilevazione-virus", "virus", "roma@pec.sedi.example")),
         ReportKind::Pec, {{"roma@pec.sedi.example", Delivery::Failed}}},
        {"read receipt",
         "From: roma@sedi.example\r\nTo: ufficio@ufficio.example\r\nSubject: Letto: Rendiconto\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/report; report-type=disposition-notification; boundary=\"R\"\r\n\r\n"
         "--R\r\nContent-Type: text/plain\r\n\r\nIl messaggio e' stato visualizzato.\r\n"
         "--R\r\nContent-Type: message/disposition-notification\r\n\r\n"
         "Reporting-UA: roma.sedi.example; Client\r\nFinal-Recipient: rfc822; roma@sedi.example\r\n"
         "Original-Message-ID: "
             + Sent + "\r\nDisposition: manual-action/MDN-sent-manually; displayed\r\n\r\n--R--\r\n",
         ReportKind::ReadReceipt, {{"roma@sedi.example", Delivery::Read}}},
        {"read receipt that says deleted",
         "From: roma@sedi.example\r\nTo: ufficio@ufficio.example\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/report; report-type=disposition-notification; boundary=\"R\"\r\n\r\n"
         "--R\r\nContent-Type: message/disposition-notification\r\n\r\n"
         "Final-Recipient: rfc822; roma@sedi.example\r\nOriginal-Message-ID: "
             + Sent + "\r\nDisposition: manual-action/MDN-sent-manually; deleted\r\n\r\n--R--\r\n",
         ReportKind::ReadReceipt, {{"roma@sedi.example", Delivery::Sent}}},
        {"bounce with X-Failed-Recipients",
         "From: Mail Delivery System <Mailer-Daemon@mx.example>\r\nTo: ufficio@ufficio.example\r\n"
         "Subject: Mail delivery failed\r\nX-Failed-Recipients: forli@sedi.example\r\nIn-Reply-To: "
             + Sent
             + "\r\n\r\nThis message was created automatically by mail delivery software.\r\n\r\n"
               "  forli@sedi.example\r\n    Unrouteable address\r\n",
         ReportKind::Bounce, {{"forli@sedi.example", Delivery::Failed}}},
        {"qmail bounce quoting the Message-ID",
         "From: MAILER-DAEMON@mx.example\r\nTo: ufficio@ufficio.example\r\nSubject: failure notice\r\n\r\n"
         "Hi. This is the qmail-send program at mx.example.\r\n"
         "I'm afraid I wasn't able to deliver your message to the following addresses.\r\n\r\n"
         "<forli@sedi.example>:\r\nSorry, no mailbox here by that name. (#5.1.1)\r\n\r\n"
         "--- Below this line is a copy of the message.\r\n\r\n"
         "Return-Path: <ufficio@ufficio.example>\r\nMessage-ID: "
             + Sent + "\r\nSubject: Rendiconto\r\n\r\nIn allegato.\r\n",
         ReportKind::Bounce, {{"forli@sedi.example", Delivery::Failed}}, false, Delivery::Sent,
         "Sorry, no mailbox here by that name. (#5.1.1)"},
        {"PEC anomaly wrapping a bounce",
         "From: posta-certificata@pec.example\r\nTo: ufficio@pec.ufficio.example\r\n"
         "Subject: ANOMALIA MESSAGGIO: Undelivered Mail Returned to Sender\r\nX-Trasporto: errore\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"A\"\r\n\r\n"
         "--A\r\nContent-Type: text/plain\r\n\r\nAnomalia nel messaggio\r\n"
         "--A\r\nContent-Type: message/rfc822; name=\"postacert.eml\"\r\n"
         "Content-Disposition: inline; filename=\"postacert.eml\"\r\n\r\n"
             + DeliveryStatus(RecipientBlock("forli@sedi.example", "failed", "5.1.1", "550 5.1.1 unknown user"))
             + "\r\n--A--\r\n",
         ReportKind::DeliveryStatus, {{"forli@sedi.example", Delivery::Failed}}},
        {"vacation reply", plainHeader + "Subject: Fuori sede: Rendiconto\r\nAuto-Submitted: auto-replied\r\n\r\n"
                                         "Sono fuori sede fino al 10 gennaio.\r\n",
         ReportKind::Ordinary, {}},
        {"reply from the office quoting the original",
         plainHeader + "Subject: Re: Rendiconto\r\n\r\nRicevuto, grazie.\r\n\r\n> Message-ID: " + Sent + "\r\n",
         ReportKind::Ordinary, {}},
        {"not a message at all", std::string("\x00\x01\xff garbage", 12), ReportKind::Ordinary, {}},
    };
}

// Creates one test per row of Cases; the function passed last supplies the readable part of the
// test name instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Reports, ReportTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "PEC errore consegna" becomes "PEC_errore_consegna".
                             std::string name;
                             // The cast below is needed because isalnum is undefined for negative
                             // values, which a plain char outside ASCII can have.
                             for (const char c : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST(Report, OriginalMessageIdComesFromEveryPlaceInOrder)
{
    // A report for a Message-ID never sent still names it: the matcher finds none and keeps it apart.
    const mime::Report report = mime::ReadReport(DeliveryStatus(RecipientBlock("x@y.example", "failed", "5.0.0"))
                                                 + "");
    ASSERT_EQ(report.kind, ReportKind::DeliveryStatus);
    EXPECT_EQ(report.messageIds, std::vector<std::string>{"20270102.1.rm001@ufficio.example"});
}

// Reads the same report twice, first with the returned headers and then without them, to show both
// the order of the ids and that the envelope id is enough alone.
TEST(Report, TheEnvelopeIdNamesTheMessageWhenNothingIsReturned)
{
    std::string message = DeliveryStatus(RecipientBlock("roma@sedi.example", "delivered", "2.0.0"));
    // Replacing zero characters inserts the field before Arrival-Date, among the fields about the
    // whole message. In the xtext encoding of envelope ids "+2B" stands for a plus sign, so
    // "rm001+2Bx" must be read as "rm001+x".
    message.replace(message.find("Arrival-Date"), 0, "Original-Envelope-Id: 20270102.1.rm001+2Bx@ufficio.example\r\n");
    // the returned headers name another message first: they come first
    EXPECT_EQ(mime::ReadReport(message).messageIds,
              (std::vector<std::string>{"20270102.1.rm001@ufficio.example", "20270102.1.rm001+x@ufficio.example"}));
    // The search includes the boundary line, so the part is cut together with its delimiter.
    const size_t returned = message.find("--B\r\nContent-Type: text/rfc822-headers");
    // The cut stops before the closing "--B--", which has to stay for the multipart to end
    // properly.
    message.erase(returned, message.find("--B--") - returned);
    EXPECT_EQ(mime::ReadReport(message).messageIds, std::vector<std::string>{"20270102.1.rm001+x@ufficio.example"});
}

// Here the id is found only in the quoted text of the body, not in a header or a status part. The
// flag tells the matcher to treat the message as a report only if that id was really sent.
TEST(Report, QuotedBounceNeedsAKnownMessageId)
{
    // The address in angle brackets with a colon follows the qmail form, and nothing else in this
    // message names a recipient.
    const mime::Report report = mime::ReadReport(
        "From: MAILER-DAEMON@mx.example\r\nSubject: failure notice\r\n\r\n<forli@sedi.example>:\r\nNo mailbox\r\n\r\n"
        "Message-ID: <altro@altrove.example>\r\n");
    EXPECT_EQ(report.kind, ReportKind::Bounce);
    EXPECT_TRUE(report.needsKnownMessageId);
    EXPECT_EQ(report.messageIds, std::vector<std::string>{"altro@altrove.example"});
}

// The difference comes from the tipo attribute of destinatari: "certificato" leaves outsidePec
// false and "esterno" sets it. The order of the XML is kept, so the two can be checked by index.
TEST(Report, PecAcceptanceTellsTheOrdinaryMailboxesApart)
{
    const mime::Report report =
        mime::ReadReport(PecReceipt("X-Ricevuta", "accettazione", Daticert("accettazione", "nessuno", "")));
    // Stops the test before the indexing below if a recipient is missing.
    ASSERT_EQ(report.recipients.size(), 2u);
    EXPECT_EQ(report.recipients[0].address, "roma@pec.sedi.example");
    EXPECT_FALSE(report.recipients[0].outsidePec);
    EXPECT_EQ(report.recipients[1].address, "milano@sedi.example");
    EXPECT_TRUE(report.recipients[1].outsidePec);
}

// The type is kept as the receipt writes it, and the time is put together from giorno, ora and
// zona in that order, without conversion to another zone.
TEST(Report, PecDetailsTimeAndReference)
{
    const mime::Report report = mime::ReadReport(PecReceipt(
        "X-Ricevuta", "avvenuta-consegna", Daticert("avvenuta-consegna", "nessuno", "roma@pec.sedi.example")));
    EXPECT_EQ(report.pecType, "avvenuta-consegna");
    EXPECT_EQ(report.time, "02/01/2027 10:00:05 +0100");
}

// Only the domain is normalised, to lower case and to its ASCII form; the local part keeps its
// capitals, so "Roma" and "roma" give different keys.
TEST(AddressKey, ComparesAsTheServerDoes)
{
    struct Row {
        const char* address;
        const char* key;
    };
    // Spaces and angle brackets around the address are dropped, but the ">" inside a quoted local
    // part belongs to the address and must stay. Text without an "@" has no domain to normalise
    // and comes back as it was.
    for (const Row& row : {Row{"Roma@Sedi.Example", "Roma@sedi.example"}, Row{" <roma@sedi.example> ", "roma@sedi.example"},
                           Row{"roma@città.example", "roma@xn--citt-3na.example"},
                           Row{"\"roma>sede\"@SEDI.example", "\"roma>sede\"@sedi.example"},
                           Row{"senza-dominio", "senza-dominio"}})
        EXPECT_EQ(mime::AddressKey(row.address), row.key) << row.address;
}

} // namespace

#include "platform/mime/ReportMatch.h"

namespace {

mime::SentIndex OneSent()
{
    mime::SentIndex sent;
    // An entry is filed under the Message-ID without brackets, the form in which ReadReport
    // returns ids, and holds the unique name of the sent copy with its recipients.
    sent.Add("20270102.1.rm001@ufficio.example",
             {"1767348000.M1P1.pc,U=1", {"roma@Sedi.Example", "forli@sedi.example", "roma@pec.sedi.example"}});
    // A second message, so that a match has to pick the right entry and not just the only one.
    sent.Add("altro@ufficio.example", {"1767348001.M2P1.pc,U=2", {"milano@sedi.example"}});
    return sent;
}

// Takes the path from the raw report through ReadReport to MatchReport. Of the two recipients
// reported only one fits a recipient of the message, yet one fit is enough for matched to be true.
TEST(ReportMatch, ByMessageIdAndRecipientAsTheSenderWroteThem)
{
    const mime::SentIndex sent = OneSent();
    const mime::Match match = mime::MatchReport(
        mime::ReadReport(DeliveryStatus(RecipientBlock("roma@sedi.EXAMPLE", "delivered", "2.0.0")
                                        + RecipientBlock("FORLI@sedi.example", "failed", "5.1.1", "550 5.1.1 unknown user"))),
        sent);
    EXPECT_TRUE(match.isReport);
    // The outcomes are read only if something matched.
    ASSERT_TRUE(match.matched);
    // The domain compares without case, the local part as written: FORLI is not forli.
    ASSERT_EQ(match.outcomes.size(), 1u);
    EXPECT_EQ(match.outcomes[0].uniqueName, "1767348000.M1P1.pc,U=1");
    EXPECT_EQ(match.outcomes[0].recipient, "roma@Sedi.Example");
    EXPECT_EQ(match.outcomes[0].state, Delivery::Delivered);
}

// Separates two results that both leave matched false: a real report that fits nothing sent, and a
// message that is not counted as a report at all.
TEST(ReportMatch, WhatMatchesNothingIsKeptApart)
{
    const mime::SentIndex sent = OneSent();
    struct Row {
        const char* name;
        std::string message;
        bool isReport;
    };
    // The failed-recipient header makes this a report on its own strength, and the address is one
    // that was sent to, so only the unknown id prevents a match.
    const std::string neverSent = "From: MAILER-DAEMON@mx.example\r\nX-Failed-Recipients: roma@sedi.example\r\n"
                                  "In-Reply-To: <mai-inviato@ufficio.example>\r\n\r\nfailed\r\n";
    for (const Row& row : {
             Row{"a recipient we did not send to", DeliveryStatus(RecipientBlock("napoli@sedi.example", "failed", "5.1.1")), true},
             Row{"a Message-ID we never sent", neverSent, true},
             Row{"a quoted Message-ID of somebody else's",
                 "From: MAILER-DAEMON@mx.example\r\n\r\n<roma@sedi.example>:\r\nno\r\nMessage-ID: <x@altrove.example>\r\n", false},
         }) {
        const mime::Match match = mime::MatchReport(mime::ReadReport(row.message), sent);
        // In the first row the id is known but napoli is not among its recipients. In the last the
        // id was merely quoted and is not in the index, so the needsKnownMessageId condition fails
        // and isReport is false.
        EXPECT_EQ(match.isReport, row.isReport) << row.name;
        EXPECT_FALSE(match.matched) << row.name;
    }
}

// Covers the two ways a receipt finds its recipients: through everyRecipient, which spreads one
// state over the whole message, and through the mailbox named in consegna.
TEST(ReportMatch, PecReceiptsReachEveryRecipientOrTheOneDelivered)
{
    const mime::SentIndex sent = OneSent();
    const mime::Match refused = mime::MatchReport(
        mime::ReadReport(PecReceipt("X-Ricevuta", "non-accettazione", Daticert("non-accettazione", "altro", ""))), sent);
    // The receipt names nobody, so the outcomes come from the three recipients in the index, not
    // from the two in the XML.
    ASSERT_EQ(refused.outcomes.size(), 3u);
    for (const mime::RecipientOutcome& outcome : refused.outcomes)
        EXPECT_EQ(outcome.state, Delivery::Failed);
    const mime::Match delivered = mime::MatchReport(
        mime::ReadReport(PecReceipt("X-Ricevuta", "avvenuta-consegna",
                                    Daticert("avvenuta-consegna", "nessuno", "roma@pec.sedi.example"))),
        sent);
    // The XML still lists two destinatari, but consegna limits the receipt to one mailbox.
    ASSERT_EQ(delivered.outcomes.size(), 1u);
    EXPECT_EQ(delivered.outcomes[0].recipient, "roma@pec.sedi.example");
    // The time read from the receipt is passed on with the outcome.
    EXPECT_EQ(delivered.outcomes[0].time, "02/01/2027 10:00:05 +0100");
}

// Receipts can arrive in any order, so a late one must not undo a stronger state already held.
TEST(ReportMatch, ALaterReportReplacesOnlyWhenItSaysMore)
{
    struct Row {
        Delivery held;
        Delivery reported;
        bool replaces;
    };
    // The rows move forward from Sent to Accepted to Delayed and then to Delivered or Failed.
    // These last two are final: neither gives way to the other, nor to an earlier state. An equal
    // state replaces nothing, and Read does not replace Sent.
    for (const Row& row : {Row{Delivery::Sent, Delivery::Accepted, true}, Row{Delivery::Accepted, Delivery::Delayed, true},
                           Row{Delivery::Delayed, Delivery::Delivered, true}, Row{Delivery::Delayed, Delivery::Failed, true},
                           Row{Delivery::Failed, Delivery::Sent, false}, Row{Delivery::Failed, Delivery::Delayed, false},
                           Row{Delivery::Delivered, Delivery::Failed, false}, Row{Delivery::Failed, Delivery::Delivered, false},
                           Row{Delivery::Delivered, Delivery::Delivered, false}, Row{Delivery::Sent, Delivery::Read, false}})
        EXPECT_EQ(mime::Replaces(row.held, row.reported), row.replaces)
            << static_cast<int>(row.held) << " -> " << static_cast<int>(row.reported);
}

} // namespace

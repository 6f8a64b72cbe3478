#pragma once

#include <string>
#include <string_view>
#include <vector>

// What came back after a send, read from a received message: a delivery report
// (RFC 3464, RFC 6533), a PEC provider's receipt, a read receipt (RFC 8098), or
// a bounce without a report part. Everything else is ordinary mail.
namespace mime {

enum class ReportKind {
    Ordinary,
    DeliveryStatus,
    Pec,
    ReadReceipt,
    Bounce, // no report part: X-Failed-Recipients, or a mailer daemon quoting the returned header
};

// What a report says of one recipient, from least to most known.
enum class Delivery {
    Sent,      // the message went on (relayed, expanded, a provider's hand-over): nothing more is known
    Accepted,  // the sender's PEC provider took it
    Delayed,
    Delivered,
    Failed,
    Read,      // a read receipt: information, never proof
};

struct RecipientReport {
    std::string address;         // as the report names it (Final-Recipient, the PEC consegna, a failed recipient)
    std::string originalAddress; // Original-Recipient, when the report gives it
    Delivery state = Delivery::Sent;
    std::string status;          // the RFC 3463 code, "5.1.1"
    std::string detail;          // the server's or the provider's own words
    bool outsidePec = false;     // a PEC receipt lists it as an ordinary mailbox ("esterno"): no delivery receipt comes
};

struct Report {
    ReportKind kind = ReportKind::Ordinary;
    // The Message-IDs of the message it concerns, best evidence first, without angle brackets.
    std::vector<std::string> messageIds;
    std::vector<RecipientReport> recipients;
    // The state concerns every recipient of the message (a PEC acceptance or refusal naming none).
    bool everyRecipient = false;
    Delivery everyState = Delivery::Sent;
    std::string pecType;        // the X-Ricevuta value, lower case
    std::string time;           // when it happened, as the report writes it
    std::string detail;         // for everyRecipient: the provider's words
    // A bounce known only by the Message-ID it quotes: a report only when that Message-ID is one we sent.
    bool needsKnownMessageId = false;
};

// Reads any bytes; never throws. A PEC "ANOMALIA MESSAGGIO" is opened and the
// message it wraps read again.
Report ReadReport(std::string_view message);

// An address as a server compares it: the local part as written, the domain
// without case and in its ASCII (IDNA) form; angle brackets and spaces dropped.
std::string AddressKey(std::string_view address);

} // namespace mime

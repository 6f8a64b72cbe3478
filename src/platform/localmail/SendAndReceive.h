#pragma once

#include "platform/mailclient/MailClient.h"
#include "platform/maildir/Queue.h"
#include "platform/transport/Transport.h"

#include <functional>
#include <string>
#include <vector>

namespace localmail {

using transport::Outcome;

struct MessageReport {
    int index = 0, total = 0;  // 1-based position in this run
    std::string file;          // Outbox file name
    std::string recipients;    // the To/Cc/Bcc addresses, ", "-joined
    std::string subject;       // decoded, UTF-8
    Outcome outcome = Outcome::Sent;
    std::string reason;        // Italian, with the server's own words when it answered
};

struct SendObserver {
    // Before each message: false stops the run there (that message is not attempted).
    std::function<bool(int index, int total, const std::string& recipients)> before;
    std::function<void(const MessageReport&)> after;
};

struct SendReceiveResult {
    int sent = 0;
    std::vector<MessageReport> reports; // every message attempted, in order
    bool stopped = false;               // the observer stopped the run
    int recovered = 0; // accepted in an earlier run, moved to Sent only now (nothing sent)
    int unmoved = 0;   // accepted, but still in the Outbox: moved at the next run, never sent again
    int waiting() const;
    int refused() const;
};

// Another run holds the store's lock.
using maildir::Busy;

// Sends the Outbox in the order the messages entered it, by SMTP when smtp is
// set, else through the sendmail command. An accepted message moves to
// .Sent/cur (flag S), a refused one to ".Non inviati" with the reply in its
// X-Posta-Rifiuto header; one that failed for now stays. Throws Busy ("Invio
// già in corso") when another run holds the store's lock, mailclient::Error
// for a settings error (nothing attempted).
SendReceiveResult SendAndReceive(const SendObserver& observer = {});

} // namespace localmail

/*
 * Sends a message once to each distinct address and reports the result for every recipient asked
 * for. Send reduces the recipient list to an Envelope, hands a copy of the message with that list
 * to the subclass's SendOnce, then uses the envelope's slots to spread the results back over the
 * original list.
 */
#include "platform/transport/Transport.h"

#include "platform/glib/Owners.h"
#include "platform/transport/Account.h"

#include <glib.h>

#include <map>

namespace transport {

// Out of line: the one place the class's vtable is emitted.
Transport::~Transport() = default;

std::string DetailsOf(const std::exception& error)
{
    // The cast gives null for an error of another type, hence the empty string.
    const auto* server = dynamic_cast<const ServerError*>(&error);
    return server ? server->Details() : std::string();
}

Attempt Alike(const mime::Outgoing& message, Outcome outcome, const std::string& reason)
{
    Attempt attempt;
    for (const std::string& address : message.recipients)
        attempt.recipients.push_back({address, outcome, reason, false});
    return attempt;
}

Envelope MakeEnvelope(const std::vector<std::string>& recipients)
{
    Envelope envelope;
    std::map<std::string, size_t> seen;
    for (const std::string& address : recipients) {
        // The last @ splits the address, since a quoted local part may hold one too. Without any @
        // the whole address is the key, compared as written.
        const size_t at = address.rfind('@');
        std::string key = address;
        if (at != std::string::npos) {
            const std::string domain = address.substr(at + 1);
            glib::GCharPtr folded(g_utf8_casefold(domain.data(), static_cast<gssize>(domain.size())));
            key = address.substr(0, at + 1) + folded.get();
        }
        const auto [place, added] = seen.emplace(key, envelope.addresses.size());
        if (added)
            envelope.addresses.push_back(address);
        envelope.slot.push_back(place->second);
    }
    return envelope;
}

Attempt Transport::Send(const std::string& sender, const mime::Outgoing& message)
{
    const Envelope envelope = MakeEnvelope(message.recipients);
    mime::Outgoing once = message;
    once.recipients = envelope.addresses;
    Attempt attempt = SendOnce(sender, once);
    // each recipient asked for gets the outcome of its address
    std::vector<RecipientResult> each;
    for (size_t i = 0; i < message.recipients.size(); ++i) {
        // Stays Waiting when SendOnce reports nothing for this address.
        RecipientResult result{message.recipients[i], Outcome::Waiting, "", false};
        for (const RecipientResult& r : attempt.recipients)
            if (r.address == envelope.addresses[envelope.slot[i]]) {
                result = r;
                // Puts back the spelling the caller used, which may differ from the one sent.
                result.address = message.recipients[i];
                break;
            }
        each.push_back(result);
    }
    attempt.recipients = std::move(each);
    return attempt;
}

} // namespace transport

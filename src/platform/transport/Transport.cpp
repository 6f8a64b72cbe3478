#include "platform/transport/Transport.h"

namespace transport {

// Out of line: the one place the class's vtable is emitted.
Transport::~Transport() = default;

Attempt Alike(const mime::Outgoing& message, Outcome outcome, const std::string& reason)
{
    Attempt attempt;
    for (const std::string& address : message.recipients)
        attempt.recipients.push_back({address, outcome, reason, false});
    return attempt;
}

} // namespace transport

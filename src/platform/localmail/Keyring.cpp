/*
 * A keyring with no storage behind it: it reports itself unavailable, storing throws, and a lookup
 * returns no password rather than failing.
 */
#include "platform/localmail/Keyring.h"

#include "platform/mailclient/MailClient.h"

namespace localmail {

bool KeyringAvailable()
{
    return false;
}

void StorePassword(const std::string&, const std::string&, const std::string&)
{
    throw mailclient::Error("Portachiavi del desktop non disponibile.");
}

std::optional<std::string> LookupPassword(const std::string&, const std::string&)
{
    return std::nullopt;
}

} // namespace localmail

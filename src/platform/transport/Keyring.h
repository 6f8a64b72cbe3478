#pragma once

#include <optional>
#include <string>

// The SMTP password in the desktop keyring (Secret Service, through
// libsecret); the account is identified by the server URL and the user name.
namespace transport {

// False when no Secret Service answers.
bool KeyringAvailable();

// Throws mailclient::Error.
void StorePassword(const std::string& smtpUrl, const std::string& user, const std::string& password);

// Nothing when none is stored or the keyring is not available.
std::optional<std::string> LookupPassword(const std::string& smtpUrl, const std::string& user);

} // namespace transport

#pragma once

#include "platform/transport/Settings.h"
#include "platform/transport/Transport.h"

#include <memory>
#include <string>

// Sending over SMTP with libcurl: STARTTLS or TLS, certificates verified, AUTH.
namespace transport {

// Checks the SMTP settings (URL, TLS only to loopback without it); throws
// mailclient::Error saying what to set.
void CheckSmtpSettings(const Settings& settings);

// The password for smtp-user ("" when it is not set): smtp-password-command,
// else the keyring. Throws mailclient::Error saying what to set.
std::string SmtpPassword(const Settings& settings);

// password is used when smtp-user is set.
std::unique_ptr<Transport> MakeSmtpTransport(const Settings& settings, const std::string& password);

// Connects to the SMTP server of the settings, with TLS and AUTH as set, and
// sends nothing. Returns an Italian sentence saying what worked; throws
// mailclient::Error with the reason otherwise (a ServerError, with curl's
// own text in its details, when the server could not be used).
std::string TestConnection(const Settings& settings, const std::string& password);

} // namespace transport

#pragma once

#include "platform/mailclient/MailClient.h"

#include <glib.h>

#include <string>
#include <system_error>

namespace glib {

// The error of a failed system call: the message ends with the system's reason
// and the exception carries the code, so no caller has to trust errno later.
inline mailclient::Error SystemError(const std::string& message, int errorNumber)
{
    return mailclient::Error(message + ": " + g_strerror(errorNumber), std::error_code(errorNumber, std::generic_category()));
}

} // namespace glib

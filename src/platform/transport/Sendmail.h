#pragma once

#include "platform/transport/Transport.h"

#include <memory>
#include <string>
#include <vector>

// Sending through a sendmail command, and the other commands the settings name.
namespace transport {

std::unique_ptr<Transport> MakeSendmailTransport(std::vector<std::string> command, int timeoutSeconds);

// Runs a command without a shell with nothing on its stdin and returns the
// first line of its output; throws mailclient::Error (what names it).
std::string FirstOutputLine(const std::vector<std::string>& command, int timeoutSeconds, const std::string& what);

} // namespace transport

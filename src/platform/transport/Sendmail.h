#pragma once

#include "platform/transport/Transport.h"

#include <memory>
#include <string>
#include <vector>

// Sending through a sendmail command, and the other commands the settings name.
namespace transport {

// Throws mailclient::Error when the command would read its recipients from
// the message (ReadsRecipients), with the reason. With deliveryReports, each
// message asks for delivery reports of every kind (-N success,failure,delay)
// and names its envelope id (-V, from its Message-ID): only for a command that
// TakesDeliveryReportOptions.
std::unique_ptr<Transport> MakeSendmailTransport(std::vector<std::string> command, int timeoutSeconds,
                                                 bool deliveryReports = false);

// Whether the sendmail command is Postfix's (2.3 or later), whose -N and -V ask
// for delivery reports. Checked, never assumed: the program, links resolved,
// is a "sendmail…" with Postfix's postconf beside it, and that postconf (for
// the command's -C configuration) gives mail_version 2.3 or later. Exim's
// sendmail (a link to exim) is not taken: its -N means "deliver nothing".
bool TakesDeliveryReportOptions(const std::vector<std::string>& command, int timeoutSeconds);

// The word of a command (its program first) that makes it read the recipients
// from the message: -t alone or in a cluster of short options, or
// --read-recipients however abbreviated; "" when none does.
std::string ReadsRecipients(const std::vector<std::string>& command);

// Runs a command without a shell with nothing on its stdin and returns the
// first line of its output, at most 4 KiB long; a command that writes more
// than 64 KiB, runs past timeoutSeconds or fails is stopped, and
// mailclient::Error says which (what names the command).
std::string FirstOutputLine(const std::vector<std::string>& command, int timeoutSeconds, const std::string& what);

} // namespace transport

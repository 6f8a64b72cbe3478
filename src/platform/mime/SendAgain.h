#pragma once

#include <string>
#include <vector>

namespace mime {

// A copy of a sent message for the recipients who did not get it, to be
// corrected and sent again: To, Cc and Bcc keep only those recipients (one no
// field names, a Bcc of the original, goes in Bcc), it gets a Message-ID of its
// own (the reports about it are its own), and the report's words go in
// X-Posta-Rifiuto, as for a message the server refused. recipients as
// Recipients reads them. Throws mailclient::Error when none of them is left.
std::string SendAgainCopy(const std::string& sent, const std::vector<std::string>& recipients,
                          const std::string& words);

} // namespace mime

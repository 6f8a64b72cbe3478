#pragma once

#include <string>
#include <vector>

namespace localmail {

inline constexpr const char* DefaultSendmail = "/usr/sbin/sendmail -t -oi";

// The keys of mailclient.ini; an absent key is an empty text, except sendmail,
// which then holds DefaultSendmail.
struct Settings {
    std::string from;
    std::string reader;
    std::string sendmail = DefaultSendmail;
};

// $XDG_CONFIG_HOME/spedisci-email/mailclient.ini, or ~/.config/... when unset.
std::string SettingsPath();

// Reads the file afresh; a missing file gives the defaults. Throws
// mailclient::Error when the file exists but cannot be read or parsed.
Settings ReadSettings();

// Splits a command setting into arguments as a shell would, without running
// one. An empty or blank setting gives no arguments. Throws mailclient::Error
// on bad quoting; what names the setting in the message.
std::vector<std::string> SplitCommand(const std::string& command, const std::string& what);

} // namespace localmail

#pragma once

#include <string>

// What the transports need to know of a server URL from the settings.
namespace transport {

struct ServerUrl {
    std::string scheme;
    std::string host;
    std::string port;         // as written, or the scheme's own
    std::string path;         // "/" or "" when none
    bool credentials = false; // user or password written into the URL
};

// An unparsable URL gives empty parts.
ServerUrl ParseServerUrl(const std::string& text);

// localhost, 127.0.0.0/8 or ::1 (brackets allowed).
bool IsLoopback(std::string host);

// curl_global_init, once per process.
void InitCurl();

} // namespace transport

/*
 * Splits a server address into its parts with curl's URL parser, tells whether a host is this
 * machine without any name lookup, and prepares curl for use.
 */
#include "platform/transport/ServerUrl.h"

#include "platform/glib/Owners.h"
#include "platform/transport/Curl.h"

#include <gio/gio.h>

#include <mutex>

namespace transport {

ServerUrl ParseServerUrl(const std::string& text)
{
    ServerUrl url;
    CurlUrlPtr handle(curl_url());
    // With no flags curl guesses no scheme, so a bare host name fails here.
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
        CurlTextPtr part;
        if (curl_url_get(handle.get(), CURLUPART_SCHEME, glib::Out(part), 0) == CURLUE_OK)
            url.scheme = part.get();
        if (curl_url_get(handle.get(), CURLUPART_HOST, glib::Out(part), 0) == CURLUE_OK)
            url.host = part.get();
        if (curl_url_get(handle.get(), CURLUPART_PORT, glib::Out(part), CURLU_DEFAULT_PORT) == CURLUE_OK)
            url.port = part.get();
        if (curl_url_get(handle.get(), CURLUPART_PATH, glib::Out(part), 0) == CURLUE_OK)
            url.path = part.get();
        // Only the presence of either one is recorded, not its text.
        for (CURLUPart secret : {CURLUPART_USER, CURLUPART_PASSWORD})
            if (curl_url_get(handle.get(), secret, glib::Out(part), 0) == CURLUE_OK)
                url.credentials = true;
    }
    return url;
}

bool IsLoopback(std::string host)
{
    if (host == "localhost")
        return true;
    // "[::1]" becomes "::1", the form GLib parses.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // Any other name gives null here, hence false.
    glib::GObjectPtr<GInetAddress> address(g_inet_address_new_from_string(host.c_str()));
    return address && g_inet_address_get_is_loopback(address.get());
}

void InitCurl()
{
    // Concurrent first callers wait until the one initialization ends.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace transport

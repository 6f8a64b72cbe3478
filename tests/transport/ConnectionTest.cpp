// The connections curl opens for an account: a program started meanwhile
// (an editor, a viewer) never inherits them.
#include "platform/transport/Account.h"

#include "common/Loopback.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>

namespace {

TEST(Connection, TheSocketIsClosedOnExec)
{
    // a listener on loopback for curl to connect to; nothing is said on it
    const SilentListener listener(1);
    ASSERT_GT(listener.Port(), 0);

    transport::ServerAccount account;
    account.url = "smtp://127.0.0.1:" + std::to_string(listener.Port());
    account.startTls = false;
    CURL* curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    // the socket is made the same whatever the protocol: HTTP's connect-only waits for no greeting
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.Port());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    transport::SetUpTls(curl, account);
    ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
    curl_socket_t socket = CURL_SOCKET_BAD;
    ASSERT_EQ(curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &socket), CURLE_OK);
    ASSERT_NE(socket, CURL_SOCKET_BAD);
    EXPECT_TRUE(::fcntl(socket, F_GETFD) & FD_CLOEXEC);
    curl_easy_cleanup(curl);
}

} // namespace

// The connections curl opens for an account: a program started meanwhile
// (an editor, a viewer) never inherits them.
#include "platform/transport/Account.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

TEST(Connection, TheSocketIsClosedOnExec)
{
    // a listener on loopback for curl to connect to; nothing is said on it
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    transport::ServerAccount account;
    account.url = "smtp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    account.startTls = false;
    CURL* curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    // the socket is made the same whatever the protocol: HTTP's connect-only waits for no greeting
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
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
    ::close(listener);
}

} // namespace

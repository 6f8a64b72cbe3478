/*
 * Each libcurl resource gets a unique_ptr whose deleter calls its own cleanup function, so an
 * exception or early return still releases it.
 */
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

// Owners for libcurl's handles; like every owner here they cannot be copied.
namespace transport {

struct CurlEasyCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlPtr = std::unique_ptr<CURL, CurlEasyCleanup>;

// Frees every node from the head on; libcurl does not copy a list set as an option, so it must
// outlive the transfer.
struct CurlSlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistFree>;

struct CurlUrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlCleanup>;

// For strings libcurl allocates, such as curl_easy_escape's result: plain delete would not match
// their allocator.
struct CurlFree {
    void operator()(char* text) const { curl_free(text); }
};
using CurlTextPtr = std::unique_ptr<char, CurlFree>;

} // namespace transport

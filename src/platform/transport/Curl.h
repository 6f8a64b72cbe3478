#pragma once

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

// Owners for libcurl's handles; like every owner here they cannot be copied.
namespace transport {

struct CurlEasyCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlPtr = std::unique_ptr<CURL, CurlEasyCleanup>;

struct CurlSlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistFree>;

struct CurlUrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlCleanup>;

struct CurlFree {
    void operator()(char* text) const { curl_free(text); }
};
using CurlTextPtr = std::unique_ptr<char, CurlFree>;

// Bytes handed to libcurl for an upload (CURLOPT_READDATA), read by ReadUpload.
struct Upload {
    const std::string* bytes = nullptr;
    size_t at = 0;
};

// CURLOPT_READFUNCTION for an Upload.
inline size_t ReadUpload(char* buffer, size_t size, size_t count, void* user)
{
    auto* upload = static_cast<Upload*>(user);
    const size_t n = std::min(size * count, upload->bytes->size() - upload->at);
    std::memcpy(buffer, upload->bytes->data() + upload->at, n);
    upload->at += n;
    return n;
}

} // namespace transport

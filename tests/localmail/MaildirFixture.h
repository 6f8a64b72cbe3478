#pragma once

#include "platform/localmail/LocalMail.h"
#include "platform/mailclient/MailClient.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

// What a reader sees of a message, parsed back with GMime.
struct ParsedAttachment {
    std::string fileName;
    std::string contentType;
    std::string encoding;
    std::string disposition;
    std::string bytes;
};

struct ParsedMessage {
    bool parsed = false;
    std::vector<std::pair<std::string, std::string>> to; // display name, address
    std::string from;
    std::string subject;
    std::string topType;
    std::string bodyType;
    std::string bodyCharset;
    std::string body;
    std::map<std::string, std::string> headers; // lower-case names
    std::vector<ParsedAttachment> attachments;

    std::string Header(const std::string& name) const
    {
        auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
    bool HasHeader(const std::string& name) const { return headers.count(name) > 0; }
};

inline std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

inline std::string Decoded(GMimePart* part)
{
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content)
        return {};
    GMimeStream* out = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, out);
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    std::string bytes(reinterpret_cast<const char*>(array->data), array->len);
    g_object_unref(out);
    return bytes;
}

inline std::string MimeType(GMimeObject* object)
{
    char* type = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object));
    std::string text = type ? Lower(type) : "";
    g_free(type);
    return text;
}

inline ParsedMessage ParseMessage(const std::string& raw)
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
    ParsedMessage parsed;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    if (!message)
        return parsed;
    parsed.parsed = true;

    InternetAddressList* to = g_mime_message_get_to(message);
    for (int i = 0; to && i < internet_address_list_length(to); ++i) {
        InternetAddress* address = internet_address_list_get_address(to, i);
        const char* name = internet_address_get_name(address);
        const char* addr = INTERNET_ADDRESS_IS_MAILBOX(address)
            ? internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))
            : "(gruppo)";
        parsed.to.emplace_back(name ? name : "", addr ? addr : "");
    }
    if (InternetAddressList* from = g_mime_message_get_from(message); from && internet_address_list_length(from) > 0) {
        InternetAddress* address = internet_address_list_get_address(from, 0);
        if (INTERNET_ADDRESS_IS_MAILBOX(address))
            parsed.from = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
    }
    if (const char* subject = g_mime_message_get_subject(message))
        parsed.subject = subject;
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    for (int i = 0; i < g_mime_header_list_get_count(headers); ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
        const char* value = g_mime_header_get_value(header);
        parsed.headers[Lower(g_mime_header_get_name(header))] = value ? value : "";
    }

    GMimeObject* top = g_mime_message_get_mime_part(message);
    parsed.topType = MimeType(top);
    std::vector<GMimeObject*> parts;
    if (GMIME_IS_MULTIPART(top)) {
        for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(top)); ++i)
            parts.push_back(g_mime_multipart_get_part(GMIME_MULTIPART(top), i));
    } else {
        parts.push_back(top);
    }
    for (GMimeObject* object : parts) {
        if (!GMIME_IS_PART(object))
            continue;
        GMimePart* part = GMIME_PART(object);
        const char* fileName = g_mime_part_get_filename(part);
        if (!fileName && parsed.bodyType.empty()) {
            parsed.bodyType = MimeType(object);
            const char* charset = g_mime_object_get_content_type_parameter(object, "charset");
            parsed.bodyCharset = charset ? Lower(charset) : "";
            parsed.body = Decoded(part);
            continue;
        }
        ParsedAttachment attachment;
        attachment.fileName = fileName ? fileName : "";
        attachment.contentType = MimeType(object);
        attachment.encoding = g_mime_content_encoding_to_string(g_mime_part_get_content_encoding(part));
        if (const char* disposition = g_mime_object_get_disposition(object))
            attachment.disposition = Lower(disposition);
        attachment.bytes = Decoded(part);
        parsed.attachments.push_back(std::move(attachment));
    }
    g_object_unref(message);
    return parsed;
}

inline std::string ReadBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

// A temporary Maildir and settings folder, both with a space in their path,
// and the local mail client registered.
class MaildirFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/posta locale XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        temp_ = pattern;
        maildir_ = temp_ + "/Mail dir";
        setenv("MAILDIR", maildir_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (temp_ + "/config").c_str(), 1);
        localmail::Register();
    }

    void TearDown() override
    {
        unsetenv("MAILDIR");
        unsetenv("XDG_CONFIG_HOME");
        std::error_code ignored;
        fs::remove_all(temp_, ignored);
    }

    void WriteSettings(const std::string& text) const
    {
        WriteBytes(temp_ + "/config/spedisci-email/mailclient.ini", text);
    }

    // A file outside the store, as a user's attachment would be.
    std::string UserFile(const std::string& name, const std::string& bytes) const
    {
        const std::string path = temp_ + "/allegati/" + name;
        WriteBytes(path, bytes);
        return path;
    }

    static std::shared_ptr<mailclient::MailItem> NewItem()
    {
        return mailclient::CreateObject("Outlook.Application")->CreateItem(mailclient::olMailItem);
    }

    static std::shared_ptr<mailclient::MailItem> NewItemTo(const std::string& address, const std::string& subject = "Prova")
    {
        auto item = NewItem();
        item->Recipients()->Add(address);
        item->SetSubject(subject);
        item->SetBody("Testo di prova.\r\n");
        return item;
    }

    std::string FolderPath(const std::string& folder) const
    {
        return folder.empty() ? maildir_ : maildir_ + "/" + folder;
    }

    // File names in folder/sub, sorted.
    std::vector<std::string> Files(const std::string& folder, const std::string& sub) const
    {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(FolderPath(folder) + "/" + sub, error))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Every file in the store but the folder markers, relative to the root.
    std::vector<std::string> StoreFiles() const
    {
        std::vector<std::string> files;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(maildir_, error); !error && it != fs::end(it); it.increment(error))
            if (!it->is_directory() && it->path().filename() != "maildirfolder")
                files.push_back(fs::relative(it->path(), maildir_).string());
        std::sort(files.begin(), files.end());
        return files;
    }

    ParsedMessage ParseFile(const std::string& folder, const std::string& sub, const std::string& name) const
    {
        return ParseMessage(ReadBytes(FolderPath(folder) + "/" + sub + "/" + name));
    }

    // The one message of folder/sub; fails the test when there is not exactly one.
    ParsedMessage OnlyMessage(const std::string& folder, const std::string& sub) const
    {
        const std::vector<std::string> names = Files(folder, sub);
        EXPECT_EQ(names.size(), 1u) << folder << "/" << sub;
        return names.empty() ? ParsedMessage() : ParseFile(folder, sub, names.front());
    }

    std::string temp_;
    std::string maildir_;
};

inline bool SevenBit(const std::string& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

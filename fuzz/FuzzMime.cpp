/*
 * Sets up a mail client confined to the scratch folder and reads what it saves back through GMime,
 * so that a fuzz target can compare the two. UseScratchMailClient comes first: it points the
 * environment at the scratch folder and makes the directory that WriteMailSettings needs. After a
 * save, the drafts are listed, parsed and taken apart, then removed before the next round. What
 * passes from one call to the next lives in files and in the process environment.
 */
#include "FuzzMime.h"

#include "FuzzSupport.h"

#include "platform/localmail/LocalMail.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// A raw line feed would end the entry and make the rest of the value a line of its own. Doubling
// the backslash keeps a typed \n apart from an escaped line feed. Only a space at index 0 becomes
// \s: two spaces and an "a" give \s, a plain space and "a".
std::string Escaped(const std::string& value)
{
    std::string escaped;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '\r')
            escaped += "\\r";
        else if (c == '\t')
            escaped += "\\t";
        else if (c == ' ' && i == 0)
            escaped += "\\s";
        else
            escaped += c;
    }
    return escaped;
}

std::string SettingsFile()
{
    // Must stay under the XDG_CONFIG_HOME that UseScratchMailClient sets.
    return ScratchDir() + "/config/spedisci-email/mailclient.ini";
}

} // namespace

std::string UseScratchMailClient()
{
    const std::string root = ScratchDir() + "/Maildir";
    setenv("MAILDIR", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (ScratchDir() + "/config").c_str(), 1);
    std::filesystem::create_directories(ScratchDir() + "/config/spedisci-email");
    localmail::Register();
    g_mime_init();
    return root;
}

void WriteMailSettings(const std::vector<std::pair<std::string, std::string>>& keys)
{
    if (keys.empty()) {
        std::filesystem::remove(SettingsFile());
        return;
    }
    std::string text = "[mailclient]\n";
    for (const auto& [key, value] : keys)
        text += key + " = " + Escaped(value) + "\n";
    WriteFileOrDie(SettingsFile(), text.data(), text.size());
}

std::vector<std::string> Drafts()
{
    std::vector<std::string> files;
    const std::filesystem::path drafts = ScratchDir() + "/Maildir/.Drafts";
    std::error_code error;
    // Listing tmp as well makes a half-delivered message count as a draft. A folder that does not
    // exist only sets error and adds nothing.
    for (const char* sub : {"cur", "new", "tmp"})
        for (const auto& entry : std::filesystem::directory_iterator(drafts / sub, error))
            files.push_back(entry.path().string());
    return files;
}

void RemoveDrafts()
{
    for (const std::string& file : Drafts())
        std::filesystem::remove(file);
}

MessagePtr ParseMessageFile(const std::string& path)
{
    GMimeStream* stream = g_mime_stream_fs_open(path.c_str(), O_RDONLY, 0, nullptr);
    if (!stream)
        return nullptr;
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    return MessagePtr(message);
}

std::string DecodedContent(GMimePart* part)
{
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content)
        return {};
    GMimeStream* out = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, out);
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    // The memory stream owns the array, so the bytes are copied before the stream is released.
    std::string bytes(reinterpret_cast<const char*>(array->data), array->len);
    g_object_unref(out);
    return bytes;
}

std::string WireAddress(const std::string& address)
{
    InternetAddress* mailbox = internet_address_mailbox_new(nullptr, address.c_str());
    const char* idn = internet_address_mailbox_get_idn_addr(INTERNET_ADDRESS_MAILBOX(mailbox));
    // The mailbox owns the string behind idn, hence the copy before the unref.
    std::string wire = idn ? idn : "";
    g_object_unref(mailbox);
    return wire;
}

void CheckUtf8(const std::string& text, const char* what)
{
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        Fail(std::string(what) + " is not valid UTF-8: " + Shown(text));
}

std::vector<std::string> HeaderNames(GMimeObject* object)
{
    std::vector<std::string> names;
    GMimeHeaderList* headers = g_mime_object_get_header_list(object);
    for (int i = 0; i < g_mime_header_list_get_count(headers); ++i)
        names.emplace_back(g_mime_header_get_name(g_mime_header_list_get_header_at(headers, i)));
    return names;
}

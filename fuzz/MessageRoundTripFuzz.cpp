// A message round trip: a subject, a body, a sender and attachments from the
// fuzzer, saved by the local client into the scratch Maildir and read back
// with GMime: the same subject, body, sender, names and bytes, and no header
// other than those the client writes.
#include "FuzzMime.h"
#include "FuzzSupport.h"

#include "platform/mime/Ascii.h"
#include "platform/mime/MimeMessage.h"
#include "platform/transport/Settings.h"
#include "platform/mailclient/MailClient.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/lsan_interface.h>

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>

namespace {

bool IsPlainText(const std::string& text)
{
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return false;
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p))
        if (g_unichar_iscntrl(g_utf8_get_char(p)))
            return false;
    return true;
}

// With a length given, GLib refuses a NUL among the bytes as well.
bool IsUtf8WithoutNul(const std::string& text)
{
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// The body the client should write, worked out here rather than taken from
// the client's own conversion, which is what the check is about.
std::string UnixLines(const std::string& text)
{
    std::string lines;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            lines += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            lines += text[i];
        }
    }
    return lines;
}

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A name the file system takes: no '/' or NUL, not "." or "..", not too long.
std::string FileSystemName(std::string name)
{
    name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '/' || c == '\0'; }), name.end());
    if (name.size() > 200)
        name.resize(200);
    if (name.empty() || name == "." || name == "..")
        name = "allegato" + name;
    return name;
}

void CheckHeaders(GMimeObject* object, const std::set<std::string>& ours, const std::string& where)
{
    for (const std::string& name : HeaderNames(object)) {
        Check(ours.count(mime::AsciiLower(name)) > 0, "a header we do not write, in " + where + ": \"" + name + "\"");
    }
}

struct Attachment {
    std::string name;
    std::string bytes;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    UseScratchMailClient();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string subject = input.ConsumeRandomLengthString(300);
    const std::string body = input.ConsumeRandomLengthString(2000);
    const std::string sender = input.ConsumeRandomLengthString(200);
    const int importance = input.ConsumeIntegralInRange(0, 2);
    const int count = input.ConsumeIntegralInRange(0, 3);
    std::vector<Attachment> attachments;
    for (int i = 0; i < count; ++i) {
        Attachment attachment;
        attachment.name = FileSystemName(input.ConsumeRandomLengthString(250));
        attachment.bytes = input.ConsumeRandomLengthString(1000);
        attachments.push_back(std::move(attachment));
    }

    WriteMailSettings(sender.empty() ? std::vector<std::pair<std::string, std::string>>{}
                                     : std::vector<std::pair<std::string, std::string>>{{"from", sender}});
    auto item = mailclient::CreateObject("Outlook.Application")->CreateItem(mailclient::olMailItem);
    item->Recipients()->Add("ufficio@example.it");
    item->SetSubject(subject);
    item->SetBody(body);
    item->SetImportance(importance);
    std::error_code ignored;
    for (size_t i = 0; i < attachments.size(); ++i) {
        // Each file in its own folder: two attachments may share a name.
        const std::string folder = ScratchDir() + "/files/" + std::to_string(i);
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/" + attachments[i].name;
        WriteFileOrDie(path, attachments[i].bytes.data(), attachments[i].bytes.size());
        item->Attachments()->Add(path, mailclient::olByValue, 1, attachments[i].name);
    }

    // The sender as the settings give it, which the address check may refuse.
    // GMime loses a few bytes on some refused addresses; the address check
    // target watches that path with whole stacks, so here it is left out of
    // the leak check, and the rest keeps fast stacks.
    std::optional<mime::Mailbox> from;
    bool refused = false;
    __lsan_disable();
    try {
        // A sender with a NUL makes the whole settings file refused.
        const std::string setting = transport::ReadSettings().from;
        if (!setting.empty())
            from = mime::ParseMailbox(setting);
    } catch (const mailclient::Error&) {
        refused = true;
    }
    __lsan_enable();
    if (refused) {
        __lsan_disable();
        bool failed = false;
        try {
            item->Save();
        } catch (const mailclient::Error&) {
            failed = true;
        }
        __lsan_enable();
        Check(failed, "a save used a sender the address check refuses");
        Check(Drafts().empty(), "a failed save left a file");
        return 0;
    }
    try {
        item->Save();
        // The message is in place once the committer has done with it.
        if (const auto rest = item->Unfinished())
            rest->Wait();
    } catch (const mailclient::Error& error) {
        Fail(std::string("a save failed: ") + error.what());
    }

    const std::vector<std::string> drafts = Drafts();
    Check(drafts.size() == 1, "the save left other than one draft");
    MessagePtr message = ParseMessageFile(drafts.front());
    Check(message != nullptr, "the draft is no message");
    CheckHeaders(GMIME_OBJECT(message.get()),
                 {"date", "message-id", "from", "to", "subject", "mime-version", "content-type",
                  "content-transfer-encoding", "importance", "x-priority"},
                 "the message");

    const char* parsedSubject = g_mime_message_get_subject(message.get());
    const std::string readSubject = parsedSubject ? parsedSubject : "";
    // Spaces around a header value are no part of it.
    if (IsPlainText(subject))
        Check(readSubject == Trimmed(subject), "the subject " + Shown(subject) + " reads back as " + Shown(readSubject));
    else
        Check(IsPlainText(readSubject), "the subject reads back with a control character");

    InternetAddressList* fromList = g_mime_message_get_from(message.get());
    if (from) {
        Check(fromList && internet_address_list_length(fromList) == 1, "the From is not one address");
        InternetAddress* address = internet_address_list_get_address(fromList, 0);
        Check(INTERNET_ADDRESS_IS_MAILBOX(address)
                  && WireAddress(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)))
                         == WireAddress(from->address),
              "the From names another address than " + Shown(from->address));
    } else {
        Check(!fromList || internet_address_list_length(fromList) == 0, "a From without a sender");
    }

    const std::set<std::string> partHeaders = {"content-type", "content-disposition", "content-transfer-encoding"};
    GMimeObject* top = g_mime_message_get_mime_part(message.get());
    std::vector<GMimePart*> parts;
    if (GMIME_IS_MULTIPART(top)) {
        for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(top)); ++i) {
            GMimeObject* part = g_mime_multipart_get_part(GMIME_MULTIPART(top), i);
            Check(GMIME_IS_PART(part), "a nested multipart");
            parts.push_back(GMIME_PART(part));
        }
    } else {
        Check(GMIME_IS_PART(top), "the message holds no part");
        parts.push_back(GMIME_PART(top));
    }
    Check(parts.size() == attachments.size() + 1, "the message has " + std::to_string(parts.size()) + " parts");
    for (GMimePart* part : parts)
        CheckHeaders(GMIME_OBJECT(part), partHeaders, "a part");

    const std::string readBody = DecodedContent(parts.front());
    if (IsUtf8WithoutNul(body)) {
        // A text part may gain a line end after its last line.
        const std::string lines = UnixLines(body);
        Check(readBody == lines || (!lines.empty() && lines.back() != '\n' && readBody == lines + '\n'),
              "the body " + Shown(body) + " reads back as " + Shown(readBody));
    }
    else
        Check(IsUtf8WithoutNul(readBody), "the body reads back broken");

    for (size_t i = 0; i < attachments.size(); ++i) {
        GMimePart* part = parts[i + 1];
        const char* parsedName = g_mime_part_get_filename(part);
        const std::string readName = parsedName ? parsedName : "";
        if (IsPlainText(attachments[i].name))
            Check(readName == attachments[i].name, "the name " + Shown(attachments[i].name) + " reads back as " + Shown(readName));
        else
            Check(!readName.empty() && IsPlainText(readName), "the name " + Shown(attachments[i].name) + " reads back empty or with a control character: " + Shown(readName));
        Check(DecodedContent(part) == attachments[i].bytes, "the bytes of \"" + attachments[i].name + "\" read back otherwise");
    }

    RemoveDrafts();
    std::filesystem::remove_all(ScratchDir() + "/files", ignored);
    return 0;
}

// Posta's reader of a message file, given any bytes: every text it hands the
// window is valid UTF-8, the text read for the preview stays within its limit,
// and every attachment it lists writes out exactly the size it shows.
#include "FuzzSupport.h"

#include "platform/mailclient/MailClient.h"
#include "platform/mime/MessageReader.h"

#include <glib.h>

#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::size_t TextLimit = 4096;

void CheckUtf8(const std::string& text, const char* what)
{
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        Fail(std::string(what) + " is not valid UTF-8: " + Shown(text));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = ScratchDir() + "/messaggio";
    WriteFileOrDie(path, reinterpret_cast<const char*>(data), size);
    const int message = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (message < 0)
        Fail("the message file does not open");
    const mime::MessageSummary summary = mime::ReadMessage(message);
    for (const auto& [text, what] : {std::pair{&summary.from, "From"}, {&summary.to, "To"}, {&summary.cc, "Cc"},
                                     {&summary.bcc, "Bcc"}, {&summary.subject, "Subject"},
                                     {&summary.refusal, "the refusal"}})
        CheckUtf8(*text, what);
    for (const auto* addresses : {&summary.toAddresses, &summary.ccAddresses, &summary.bccAddresses})
        for (const std::string& address : *addresses)
            CheckUtf8(address, "a recipient");
    const mime::MessageText text = mime::ReadText(message, TextLimit);
    CheckUtf8(text.text, "the text");
    if (text.text.size() > TextLimit * 3 + 3) // a byte that is not UTF-8 becomes U+FFFD, three bytes
        Fail("the preview's text passed its limit: " + std::to_string(text.text.size()));
    const std::string out = ScratchDir() + "/allegato";
    for (std::size_t i = 0; i < summary.attachments.size(); ++i) {
        CheckUtf8(summary.attachments[i].fileName, "an attachment's name");
        WriteFileOrDie(out, "", 0);
        const int fd = ::open(out.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        std::string error;
        try {
            mime::WriteAttachment(message, path, i, fd);
        } catch (const mailclient::Error& failure) {
            error = failure.what();
        }
        const off_t length = ::lseek(fd, 0, SEEK_END);
        ::close(fd);
        if (!error.empty())
            Fail("attachment " + std::to_string(i) + " is listed but does not open: " + error);
        if (length != summary.attachments[i].size)
            Fail("attachment " + std::to_string(i) + " shows " + std::to_string(summary.attachments[i].size)
                    + " bytes and writes " + std::to_string(length));
    }
    ::close(message);
    return 0;
}

// Posta's reader of a message file, given any bytes: every text it hands the
// window is valid UTF-8, the text read for the preview stays within its limit,
// every attachment it lists writes out exactly the size it shows, and the
// list's quick reading, when it gives one, is GMime's full reading, and what
// the store notes of a message it places reads back as that reading.
#include "FuzzMime.h"
#include "FuzzSupport.h"

#include "platform/mailclient/MailClient.h"
#include "platform/mime/Listed.h"
#include "platform/mime/MessageReader.h"
#include "platform/mime/QuickReader.h"

#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Given to ReadText as its limit; the check on the result allows 4096 * 3 + 3 = 12291 bytes.
constexpr std::size_t TextLimit = 4096;

// Compares field by field and ends the run at the first difference, since Fail does not return.
// The reading parameter only names the left side in the message, which lets the same comparison
// serve the quick reading and the store's note.
void CheckSame(const mime::MessageSummary& quick, const mime::MessageSummary& full, const char* reading = "the quick reading")
{
    // Flags, dates and sizes come in as text too, so one comparison and one message format serve
    // them all.
    auto differ = [reading](const char* what, const std::string& a, const std::string& b) {
        if (a != b)
            Fail(std::string(reading) + "'s " + what + " is " + Shown(a) + ", GMime's " + Shown(b));
    };
    differ("parsed", quick.parsed ? "1" : "0", full.parsed ? "1" : "0");
    differ("From", quick.from, full.from);
    differ("To", quick.to, full.to);
    differ("Cc", quick.cc, full.cc);
    differ("Bcc", quick.bcc, full.bcc);
    differ("Subject", quick.subject, full.subject);
    differ("refusal", quick.refusal, full.refusal);
    differ("date", std::to_string(quick.date), std::to_string(full.date));
    differ("recipients", quick.hasRecipients ? "1" : "0", full.hasRecipients ? "1" : "0");
    // The line feed after each item keeps the item borders in the comparison: "ab", "c" and "a",
    // "bc" would otherwise both join to "abc". It also tells an empty list from a list holding one
    // empty string.
    auto joined = [](const std::vector<std::string>& list) {
        std::string text;
        for (const std::string& item : list)
            text += item + "\n";
        return text;
    };
    differ("To addresses", joined(quick.toAddresses), joined(full.toAddresses));
    differ("Cc addresses", joined(quick.ccAddresses), joined(full.ccAddresses));
    differ("Bcc addresses", joined(quick.bccAddresses), joined(full.bccAddresses));
    // Has to come before the loop: once the counts are equal, an index valid for full is valid for
    // quick as well.
    differ("number of attachments", std::to_string(quick.attachments.size()), std::to_string(full.attachments.size()));
    for (std::size_t i = 0; i < full.attachments.size(); ++i) {
        differ("attachment name", quick.attachments[i].fileName, full.attachments[i].fileName);
        differ("attachment type", quick.attachments[i].contentType, full.attachments[i].contentType);
        differ("attachment size", std::to_string(quick.attachments[i].size), std::to_string(full.attachments[i].size));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = ScratchDir() + "/messaggio";
    WriteFileOrDie(path, reinterpret_cast<const char*>(data), size);
    // The readings below share this descriptor, and with it a single file offset.
    const int message = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (message < 0)
        Fail("the message file does not open");
    const mime::MessageSummary summary = mime::ReadMessage(message);
    // No quick reading is an accepted answer, not a finding; the full reading is made only when
    // there is one to compare.
    if (const std::optional<mime::MessageSummary> quick = mime::ReadMessageQuickly(message))
        CheckSame(*quick, mime::ReadMessageFully(message));
    // A message that did not parse is not put through the store's note. For one that did, a note
    // that cannot be read back is itself a finding, before its fields are compared.
    if (summary.parsed) {
        const std::optional<mime::MessageSummary> noted = mime::SummaryFromListing(mime::ListingOf(message));
        if (!noted)
            Fail("the store's note of the message does not read back");
        CheckSame(*noted, summary, "the store's note");
    }
    // The first element spells out std::pair to fix the type of the list, which the braced ones
    // then follow. Pointers avoid copying the texts.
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
        // Each attachment goes to the same file, so it is emptied first: 10 bytes written over an
        // earlier 500 would otherwise still measure 500. It also makes the file exist, as the open
        // below has no O_CREAT.
        WriteFileOrDie(out, "", 0);
        const int fd = ::open(out.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        std::string error;
        // The error is kept as text so that the descriptor is closed before the outcome is judged.
        try {
            mime::WriteAttachment(message, path, i, fd);
        } catch (const mailclient::Error& failure) {
            error = failure.what();
        }
        // Measures what reached the file rather than relying on anything the writer reports.
        const off_t length = ::lseek(fd, 0, SEEK_END);
        ::close(fd);
        // Judged before the length, since a write that failed would often leave a wrong length too
        // and the message would then hide the cause.
        if (!error.empty())
            Fail("attachment " + std::to_string(i) + " is listed but does not open: " + error);
        if (length != summary.attachments[i].size)
            Fail("attachment " + std::to_string(i) + " shows " + std::to_string(summary.attachments[i].size)
                    + " bytes and writes " + std::to_string(length));
    }
    ::close(message);
    return 0;
}

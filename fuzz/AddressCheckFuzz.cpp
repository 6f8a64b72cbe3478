// The address check of the local client: whatever it accepts, GMime reads
// as exactly one mailbox with the same address, both as typed and in the To
// of the message the client saves.
#include "FuzzMime.h"
#include "FuzzSupport.h"

#include "platform/mime/MimeMessage.h"
#include "platform/mailclient/MailClient.h"

#include <cstdint>

namespace {

// The single mailbox of a list, or null when it holds anything else.
InternetAddressMailbox* OnlyMailbox(InternetAddressList* list)
{
    if (!list || internet_address_list_length(list) != 1)
        return nullptr;
    InternetAddress* address = internet_address_list_get_address(list, 0);
    return INTERNET_ADDRESS_IS_MAILBOX(address) ? INTERNET_ADDRESS_MAILBOX(address) : nullptr;
}

std::string Addr(InternetAddressMailbox* mailbox)
{
    const char* addr = internet_address_mailbox_get_addr(mailbox);
    return addr ? addr : "";
}

// A free function so that the leak suppression can name it.
__attribute__((noinline)) InternetAddressList* ParseAsTyped(const std::string& text)
{
    return internet_address_list_parse(nullptr, text.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    UseScratchMailClient();
    WriteMailSettings({});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    mime::Mailbox mailbox;
    try {
        mailbox = mime::ParseMailbox(text);
    } catch (const mailclient::Error& error) {
        Check(*error.what() != '\0', "a refused address gives no reason");
        return 0;
    }
    Check(!mailbox.address.empty(), "an accepted address is empty");

    // As typed, read by GMime's own (lenient) parser.
    InternetAddressList* typed = ParseAsTyped(text);
    InternetAddressMailbox* typedMailbox = OnlyMailbox(typed);
    Check(typedMailbox != nullptr, "an accepted address is not one mailbox for GMime: \"" + text + "\"");
    Check(Addr(typedMailbox) == mailbox.address, "GMime reads another address in \"" + text + "\"");
    g_object_unref(typed);

    // In the To of a saved message.
    auto item = mailclient::CreateObject("Outlook.Application")->CreateItem(mailclient::olMailItem);
    item->Recipients()->Add(text);
    item->Save();
    // The message is in place once the committer has done with it.
    if (const auto rest = item->Unfinished())
        rest->Wait();
    const std::vector<std::string> drafts = Drafts();
    Check(drafts.size() == 1, "the save left other than one draft");
    MessagePtr message = ParseMessageFile(drafts.front());
    Check(message != nullptr, "the saved draft is no message");
    InternetAddressMailbox* to = OnlyMailbox(g_mime_message_get_to(message.get()));
    Check(to != nullptr, "the To of the draft is not one mailbox for \"" + text + "\"");
    Check(WireAddress(Addr(to)) == WireAddress(mailbox.address),
          "the To of the draft names another address for \"" + text + "\": \"" + Addr(to) + "\"");
    RemoveDrafts();
    return 0;
}

/*
 * Turns a message's summary into a flat run of length-prefixed fields and back. ListingOf and
 * SummaryFromListing must name the same fields in the same order, since nothing in the bytes says
 * which field is which. A change to that order or to the set of fields needs a new Version, or
 * bytes written earlier would be read into the wrong places. The reader takes its input as
 * possibly damaged: a wrong length, number or count gives no summary at all, not a partial one.
 */
#include "platform/mime/Listed.h"

#include <charconv>

namespace mime {
namespace {

// Fields as length:bytes, one after the other. GVariant did this at 6 µs a
// message, most of a folder's opening from its notes: this reads in well under one.
constexpr std::string_view Version = "1";

// "ciao" becomes "4:ciao" and an empty text "0:". The length goes first, so a field may hold any
// byte, colons included.
void Put(std::string& out, std::string_view field)
{
    out += std::to_string(field.size());
    out += ':';
    out += field;
}

void Put(std::string& out, std::int64_t number)
{
    Put(out, std::to_string(number));
}

// The count goes first, then the items: "a" and "bc" give "1:2", "1:a", "2:bc".
void Put(std::string& out, const std::vector<std::string>& list)
{
    Put(out, static_cast<std::int64_t>(list.size()));
    for (const std::string& text : list)
        Put(out, text);
}

// Reads the fields from the front of the bytes. The first failure clears ok_, and later calls then
// fail as well, so callers may chain them and stop at the first false. Views handed out point into
// the caller's bytes.
class Fields {
public:
    explicit Fields(std::string_view bytes) : rest_(bytes) {}

    bool Next(std::string_view* field)
    {
        std::size_t length = 0;
        const auto [end, error] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), length);
        const std::size_t digits = static_cast<std::size_t>(end - rest_.data());
        // The order matters: digits is checked against what is left before *end is read, and that
        // check also keeps the subtraction from going below zero. A length larger than the bytes
        // after the colon is refused.
        if (error != std::errc() || digits == 0 || digits >= rest_.size() || *end != ':' || length > rest_.size() - digits - 1)
            return ok_ = false;
        *field = rest_.substr(digits + 1, length);
        rest_.remove_prefix(digits + 1 + length);
        return ok_;
    }
    bool Next(std::string* text)
    {
        std::string_view field;
        if (!Next(&field))
            return false;
        text->assign(field);
        return true;
    }
    bool Next(std::int64_t* number)
    {
        std::string_view field;
        if (!Next(&field))
            return false;
        // The number must fill its field: "12x" and an empty field fail, "-1" passes.
        const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), *number);
        return ok_ = error == std::errc() && end == field.data() + field.size();
    }
    bool Next(bool* flag)
    {
        std::int64_t number = 0;
        if (!Next(&number) || (number != 0 && number != 1))
            return ok_ = false;
        *flag = number == 1;
        return true;
    }
    bool Next(std::vector<std::string>* list)
    {
        std::int64_t count = 0;
        // each item takes two bytes at least
        if (!Next(&count) || count < 0 || static_cast<std::size_t>(count) > rest_.size() / 2)
            return ok_ = false;
        // The count was checked first, so damaged bytes cannot ask for a huge list: with 10 bytes
        // left, 5 items are the most accepted.
        list->resize(static_cast<std::size_t>(count));
        for (std::string& text : *list)
            if (!Next(&text))
                return false;
        return true;
    }
    // Bytes left over count as a failure too.
    bool Done() const { return ok_ && rest_.empty(); }

private:
    std::string_view rest_;
    bool ok_ = true;
};

} // namespace

std::string ListingOf(int fd)
{
    const MessageSummary summary = ReadMessage(fd);
    // An unreadable message gives no bytes, which SummaryFromListing then refuses at its first
    // field.
    if (!summary.parsed)
        return {};
    std::string out;
    out.reserve(256);
    Put(out, Version);
    for (const std::string* text : {&summary.from, &summary.to, &summary.cc, &summary.bcc})
        Put(out, *text);
    Put(out, summary.hasRecipients);
    for (const auto* list : {&summary.toAddresses, &summary.ccAddresses, &summary.bccAddresses})
        Put(out, *list);
    Put(out, summary.pec);
    Put(out, summary.subject);
    Put(out, summary.refusal);
    Put(out, summary.date);
    // The count tells the reader how many groups of three fields follow.
    Put(out, static_cast<std::int64_t>(summary.attachments.size()));
    for (const AttachmentInfo& attachment : summary.attachments) {
        Put(out, attachment.fileName);
        Put(out, attachment.contentType);
        Put(out, attachment.size);
    }
    return out;
}

std::optional<MessageSummary> SummaryFromListing(std::string_view bytes)
{
    Fields in(bytes);
    std::string_view version;
    if (!in.Next(&version) || version != Version)
        return std::nullopt;
    MessageSummary summary;
    // This flag is not among the fields: ListingOf writes only summaries that have it set.
    summary.parsed = true;
    std::int64_t attachments = 0;
    if (!in.Next(&summary.from) || !in.Next(&summary.to) || !in.Next(&summary.cc) || !in.Next(&summary.bcc)
        || !in.Next(&summary.hasRecipients) || !in.Next(&summary.toAddresses) || !in.Next(&summary.ccAddresses)
        || !in.Next(&summary.bccAddresses) || !in.Next(&summary.pec) || !in.Next(&summary.subject)
        || !in.Next(&summary.refusal) || !in.Next(&summary.date) || !in.Next(&attachments) || attachments < 0
        || static_cast<std::size_t>(attachments) > bytes.size())
        return std::nullopt;
    // The count is no larger than the input's own size by now, which bounds this allocation before
    // any attachment is read.
    summary.attachments.resize(static_cast<std::size_t>(attachments));
    for (AttachmentInfo& attachment : summary.attachments)
        if (!in.Next(&attachment.fileName) || !in.Next(&attachment.contentType) || !in.Next(&attachment.size))
            return std::nullopt;
    if (!in.Done())
        return std::nullopt;
    return summary;
}

} // namespace mime

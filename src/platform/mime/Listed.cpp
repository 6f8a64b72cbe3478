#include "platform/mime/Listed.h"

#include <glib.h>

#include <memory>

namespace mime {
namespace {

// Bumped whenever MessageSummary's kept fields change: older bytes then read as none.
constexpr const char* Format = "(ubssssbasasasbssxa(ssx))";
constexpr guint32 Version = 1;

struct VariantDeleter {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

GVariant* Strings(const std::vector<std::string>& strings)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const std::string& text : strings)
        g_variant_builder_add(&builder, "s", text.c_str());
    return g_variant_builder_end(&builder);
}

std::vector<std::string> Strings(GVariant* array)
{
    std::vector<std::string> strings;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    const char* text = nullptr;
    while (g_variant_iter_next(&iter, "&s", &text))
        strings.emplace_back(text);
    return strings;
}

bool Utf8(const std::string& text)
{
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) && text.find('\0') == std::string::npos;
}

bool AllUtf8(const MessageSummary& summary)
{
    for (const std::string* text : {&summary.from, &summary.to, &summary.cc, &summary.bcc, &summary.subject, &summary.refusal})
        if (!Utf8(*text))
            return false;
    for (const auto* list : {&summary.toAddresses, &summary.ccAddresses, &summary.bccAddresses})
        for (const std::string& text : *list)
            if (!Utf8(text))
                return false;
    for (const AttachmentInfo& attachment : summary.attachments)
        if (!Utf8(attachment.fileName) || !Utf8(attachment.contentType))
            return false;
    return true;
}

} // namespace

std::string ListingOf(int fd)
{
    const MessageSummary summary = ReadMessage(fd);
    if (!summary.parsed || !AllUtf8(summary))
        return {};
    GVariantBuilder attachments;
    g_variant_builder_init(&attachments, G_VARIANT_TYPE("a(ssx)"));
    for (const AttachmentInfo& attachment : summary.attachments)
        g_variant_builder_add(&attachments, "(ssx)", attachment.fileName.c_str(), attachment.contentType.c_str(),
                              static_cast<gint64>(attachment.size));
    VariantPtr variant(g_variant_ref_sink(g_variant_new(
        "(ubssssb@as@as@asbssxa(ssx))", Version, summary.parsed, summary.from.c_str(), summary.to.c_str(), summary.cc.c_str(), summary.bcc.c_str(),
        summary.hasRecipients, Strings(summary.toAddresses), Strings(summary.ccAddresses), Strings(summary.bccAddresses),
        summary.pec, summary.subject.c_str(), summary.refusal.c_str(), static_cast<gint64>(summary.date), &attachments)));
    return std::string(static_cast<const char*>(g_variant_get_data(variant.get())), g_variant_get_size(variant.get()));
}

std::optional<MessageSummary> SummaryFromListing(std::string_view bytes)
{
    // Copied: GVariant reads its data aligned.
    GBytes* copy = g_bytes_new(bytes.data(), bytes.size());
    VariantPtr variant(g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(Format), copy, FALSE)));
    g_bytes_unref(copy);
    // Bytes from a file: only a well-formed value is taken.
    if (!variant || !g_variant_is_normal_form(variant.get()))
        return std::nullopt;
    guint32 version = 0;
    gboolean parsed = FALSE, hasRecipients = FALSE, pec = FALSE;
    const char *from, *to, *cc, *bcc, *subject, *refusal;
    GVariant *toAddresses, *ccAddresses, *bccAddresses;
    gint64 date = 0;
    GVariantIter* attachments = nullptr;
    g_variant_get(variant.get(), "(ub&s&s&s&sb@as@as@asb&s&sxa(ssx))", &version, &parsed, &from, &to, &cc, &bcc,
                  &hasRecipients, &toAddresses, &ccAddresses, &bccAddresses, &pec, &subject, &refusal, &date,
                  &attachments);
    VariantPtr ownTo(toAddresses), ownCc(ccAddresses), ownBcc(bccAddresses);
    std::unique_ptr<GVariantIter, decltype(&g_variant_iter_free)> ownAttachments(attachments, &g_variant_iter_free);
    if (version != Version)
        return std::nullopt;
    MessageSummary summary;
    summary.parsed = parsed;
    summary.from = from;
    summary.to = to;
    summary.cc = cc;
    summary.bcc = bcc;
    summary.hasRecipients = hasRecipients;
    summary.toAddresses = Strings(toAddresses);
    summary.ccAddresses = Strings(ccAddresses);
    summary.bccAddresses = Strings(bccAddresses);
    summary.pec = pec;
    summary.subject = subject;
    summary.refusal = refusal;
    summary.date = date;
    const char *name, *type;
    gint64 size = 0;
    while (g_variant_iter_next(attachments, "(&s&sx)", &name, &type, &size))
        summary.attachments.push_back({name, type, size});
    return summary;
}

} // namespace mime

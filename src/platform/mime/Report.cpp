/*
 * Turns the raw bytes of a mail into a Report: which earlier messages it speaks of and what became
 * of their recipients. ReadReport calls Read, which parses the mail and tries its sources in a
 * fixed order: the PEC receipt header, the PEC anomaly wrapper (whose inner message is read from
 * the start), a delivery-status part, a disposition-notification part, and last the text of a
 * bounce. The chosen reader fills one Report, and AddId keeps its message ids unique and in the
 * order found, so the more direct evidence comes first. ReadReport repairs the text only at the
 * end, so strings inside the readers may hold invalid UTF-8.
 */
#include "platform/mime/Report.h"

#include "platform/glib/Owners.h"
#include "platform/mime/Ascii.h"
#include "platform/mime/Header.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <functional>
#include <set>
#include <utility>

namespace mime {
namespace {

// Nested anomalies deeper than this are read as ordinary mail.
constexpr int MaxWrapping = 4;
// Report parts are a few lines; a larger one is read no further.
constexpr std::size_t MaxPartText = 1024 * 1024;

std::string Trim(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// A missing header and a blank one both give an empty string, so callers need only one test.
std::string Header(GMimeObject* object, const char* name)
{
    const char* value = g_mime_object_get_header(object, name);
    return value ? Trim(value) : std::string();
}

std::string MessageIdOf(std::string_view text)
{
    const std::string trimmed = Trim(text);
    if (trimmed.empty())
        return {};
    glib::GCharPtr id(g_mime_utils_decode_message_id(trimmed.c_str()));
    return id ? std::string(id.get()) : std::string();
}

// Empty ids are dropped here, so callers pass on whatever they found without a test. A repeated id
// keeps its first place, which makes the order of the calls the order of the list.
void AddId(std::vector<std::string>& ids, const std::string& id)
{
    if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end())
        ids.push_back(id);
}

void AddReferences(std::vector<std::string>& ids, const std::string& text)
{
    if (text.empty())
        return;
    GMimeReferences* references = g_mime_references_parse(nullptr, text.c_str());
    if (!references)
        return;
    // AddId stores its own copies, so the parsed list can be freed after the loop.
    for (int i = 0; i < g_mime_references_length(references); ++i)
        AddId(ids, g_mime_references_get_message_id(references, i));
    g_mime_references_free(references);
}

// The decoded content of a leaf part, at most MaxPartText bytes.
std::string Content(GMimeObject* object)
{
    if (!GMIME_IS_PART(object))
        return {};
    GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(object));
    if (!wrapper)
        return {};
    glib::GObjectPtr<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(wrapper, out.get());
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    // The limit applies to the copy that is returned: the part has by then been decoded whole into
    // the memory stream. The cut may fall inside a line or a UTF-8 character.
    const std::size_t size = std::min<std::size_t>(bytes->len, MaxPartText);
    return std::string(reinterpret_cast<const char*>(bytes->data), size);
}

bool IsType(GMimeObject* object, const char* type, const char* subtype)
{
    GMimeContentType* contentType = g_mime_object_get_content_type(object);
    return contentType && g_mime_content_type_is_type(contentType, type, subtype);
}

// Visits the parts of the message's own tree; a returned message (message/rfc822) is a leaf.
void EachPart(GMimeObject* object, const std::function<void(GMimeObject*)>& visit, int depth = 0)
{
    // The depth limit bounds the recursion on a mail nested without end; parts below level 64 are
    // passed over silently. A null object is accepted, so callers need not check a message's root.
    if (!object || depth > 64)
        return;
    // A container is visited before its children, so the parts come in document order, on which
    // FindPart relies.
    visit(object);
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
            EachPart(g_mime_multipart_get_part(multipart, i), visit, depth + 1);
    }
}

// The walk cannot be stopped early, so the test on found keeps the first match and spares further
// calls of wanted. The pointer belongs to the message and lives no longer than it; null when
// nothing matches.
GMimeObject* FindPart(GMimeObject* root, const std::function<bool(GMimeObject*)>& wanted)
{
    GMimeObject* found = nullptr;
    EachPart(root, [&](GMimeObject* part) {
        if (!found && wanted(part))
            found = part;
    });
    return found;
}

std::string FileName(GMimeObject* object)
{
    const char* name = g_mime_object_get_content_disposition_parameter(object, "filename");
    if (!name)
        name = g_mime_object_get_content_type_parameter(object, "name");
    return name ? std::string(name) : std::string();
}

using Block = std::vector<std::pair<std::string, std::string>>; // lower-case name, unfolded value

// Header blocks separated by blank lines, as a delivery-status part holds them.
std::vector<Block> Blocks(const std::string& text)
{
    // There is one block from the start, so that back() is valid in the loop; the block left empty
    // at the end is taken off again.
    std::vector<Block> blocks(1);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        start = end + 1;
        // A line of white space alone also ends a block. Several in a row open just one new block,
        // because a block is added only after one that has fields: "A: 1\n\n\nB: 2" gives two
        // blocks.
        if (Trim(line).empty()) {
            if (!blocks.back().empty())
                blocks.emplace_back();
        } else if ((line[0] == ' ' || line[0] == '\t') && !blocks.back().empty()) {
            // A folded line joins the last field with a single space: "smtp; 550" followed by "
            // unknown user" becomes "smtp; 550 unknown user". At the start of a block there is no
            // field to extend, so such a line is read as a field of its own if it has a colon.
            std::string& value = blocks.back().back().second;
            value += ' ';
            value += Trim(line);
        } else if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
            // Only the first colon divides name from value, so later ones stay in the value. A
            // line without a colon is dropped.
            blocks.back().emplace_back(AsciiLower(Trim(line.substr(0, colon))), Trim(line.substr(colon + 1)));
        }
        // The last line ends at the text's size whether or not a newline closes it; without this
        // exit the loop would run once more when the text ends in a newline-free line only by luck
        // of the start offset.
        if (end == text.size())
            break;
    }
    if (blocks.back().empty())
        blocks.pop_back();
    return blocks;
}

// The name must be given in lower case, as Blocks stores it. The first field of that name counts,
// and an absent one reads like an empty one.
std::string Field(const Block& block, std::string_view name)
{
    for (const auto& [key, value] : block)
        if (key == name)
            return value;
    return {};
}

// RFC 6533's utf-8-addr-xtext and unitext write a character as \x{HEX}.
std::string DecodeXtext(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, "\\x{") == 0) {
            const std::size_t close = text.find('}', i + 3);
            // Six hex digits are enough for the highest code point, 10FFFF, and keep std::stoul
            // far from overflow. A longer or unclosed sequence is copied as it stands.
            if (close != std::string::npos && close - i - 3 <= 6) {
                const std::string hex = text.substr(i + 3, close - i - 3);
                // std::stoul would throw on an empty string or on one that starts with no digit,
                // so the digits are checked first.
                if (!hex.empty() && hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
                    const gunichar c = static_cast<gunichar>(std::stoul(hex, nullptr, 16));
                    // Surrogates and values above 10FFFF are no characters; their escape stays in
                    // the text as written.
                    if (g_unichar_validate(c)) {
                        char utf8[6];
                        out.append(utf8, static_cast<std::size_t>(g_unichar_to_utf8(c, utf8)));
                        // The loop's own increment then steps past the brace. For "\x{E8}" at i =
                        // 0, close is 5 and the two digits between give U+00E8, written as two
                        // bytes.
                        i = close;
                        continue;
                    }
                }
            }
        }
        out += text[i];
    }
    return out;
}

// "rfc822; office@example.it" -> "office@example.it".
std::string AddressField(const std::string& value)
{
    const std::size_t semicolon = value.find(';');
    return DecodeXtext(Trim(semicolon == std::string::npos ? value : value.substr(semicolon + 1)));
}

// "smtp; 550 5.1.1 unknown user" -> "550 5.1.1 unknown user".
std::string Diagnostic(const std::string& value)
{
    const std::size_t semicolon = value.find(';');
    return Trim(semicolon == std::string::npos ? value : value.substr(semicolon + 1));
}

Delivery FromAction(const std::string& action)
{
    // Only the start of the word is compared, so a comment after it does no harm: "Failed (mailbox
    // full)" is still Failed. An empty action falls through to Sent.
    const std::string word = AsciiLower(action);
    if (word.rfind("failed", 0) == 0)
        return Delivery::Failed;
    if (word.rfind("delayed", 0) == 0)
        return Delivery::Delayed;
    if (word.rfind("delivered", 0) == 0)
        return Delivery::Delivered;
    return Delivery::Sent; // relayed, expanded: no further report comes
}

// The Message-ID of the message a report returns: its headers or the whole message.
void AddReturnedId(GMimeObject* root, std::vector<std::string>& ids)
{
    EachPart(root, [&](GMimeObject* part) {
        if (GMIME_IS_MESSAGE_PART(part)) {
            // The walk does not enter a returned message, so only that message's own id is taken
            // and not those of messages attached to it. A message without an id gives an empty
            // string, which AddId drops.
            if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part)))
                AddId(ids, g_mime_message_get_message_id(inner) ? g_mime_message_get_message_id(inner) : "");
        } else if (IsType(part, "text", "rfc822-headers") || IsType(part, "message", "global-headers")) {
            for (const Block& block : Blocks(Content(part)))
                AddId(ids, MessageIdOf(Field(block, "message-id")));
        }
    });
}

// RFC 3461's xtext: "+2B" is '+'.
std::string DecodeEnvelopeId(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '+' without two hex digits after it is kept as an ordinary character; the bound on i +
        // 2 keeps both reads inside the text.
        if (text[i] == '+' && i + 2 < text.size() && g_ascii_isxdigit(text[i + 1]) && g_ascii_isxdigit(text[i + 2])) {
            // For "+2B" this is 2 * 16 + 11 = 43, the code of '+'. The decoded character is not
            // looked at again, so "+2B41" gives "+41".
            out += static_cast<char>(g_ascii_xdigit_value(text[i + 1]) * 16 + g_ascii_xdigit_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

void ReadDeliveryStatus(GMimeObject* root, GMimeObject* statusPart, Report& report)
{
    report.kind = ReportKind::DeliveryStatus;
    std::string envelopeId;
    const std::vector<Block> blocks = Blocks(Content(statusPart));
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Block& block = blocks[i];
        const std::string finalRecipient = Field(block, "final-recipient");
        const std::string action = Field(block, "action");
        // The per-message block is told by what it lacks and not by its position, so a part that
        // has none, or has it later, is read just as well.
        if (finalRecipient.empty() && action.empty()) { // the per-message block
            AddId(report.messageIds, MessageIdOf(Field(block, "x-original-message-id")));
            envelopeId = DecodeEnvelopeId(Trim(Field(block, "original-envelope-id")));
            // The arrival date only fills a gap: a recipient's last attempt replaces it, and the
            // last block with such a date wins.
            if (report.time.empty())
                report.time = Field(block, "arrival-date");
            continue;
        }
        RecipientReport recipient;
        recipient.address = AddressField(finalRecipient);
        recipient.originalAddress = AddressField(Field(block, "original-recipient"));
        // The final address may be missing; the original one then names the recipient, so that the
        // entry can still be matched.
        if (recipient.address.empty())
            recipient.address = recipient.originalAddress;
        recipient.state = FromAction(action);
        recipient.status = Field(block, "status");
        recipient.detail = Diagnostic(Field(block, "diagnostic-code"));
        // With no diagnostic text the bare status code, such as 5.1.1, serves as the reason.
        if (recipient.detail.empty())
            recipient.detail = recipient.status;
        if (const std::string last = Field(block, "last-attempt-date"); !last.empty())
            report.time = last;
        report.recipients.push_back(std::move(recipient));
    }
    // Called after the blocks, so that an id stated in the status part itself stands before the
    // one of the returned message.
    AddReturnedId(root, report.messageIds);
    // the envelope id a sendmail submission named (-V): the message's Message-ID, when nothing else names it
    AddId(report.messageIds, envelopeId);
}

void ReadDisposition(GMimeObject* root, GMimeObject* dispositionPart, Report& report)
{
    report.kind = ReportKind::ReadReceipt;
    for (const Block& block : Blocks(Content(dispositionPart))) {
        // Taken before the test below, so the id counts even when its block names neither a
        // disposition nor a recipient.
        AddId(report.messageIds, MessageIdOf(Field(block, "original-message-id")));
        const std::string disposition = Field(block, "disposition");
        const std::string finalRecipient = Field(block, "final-recipient");
        if (disposition.empty() && finalRecipient.empty())
            continue;
        RecipientReport recipient;
        recipient.address = AddressField(finalRecipient);
        recipient.originalAddress = AddressField(Field(block, "original-recipient"));
        // Only "displayed" says the message was opened; deleted, dispatched, processed say nothing of it.
        const std::size_t semicolon = disposition.find(';');
        // The type follows the semicolon: "manual-action/MDN-sent-manually; displayed" gives
        // "displayed", hence Read. Comparing only the start lets modifiers follow it, as in
        // "displayed/error". Without a semicolon the type is empty and the state Sent.
        const std::string type = AsciiLower(Trim(semicolon == std::string::npos ? "" : disposition.substr(semicolon + 1)));
        recipient.state = type.rfind("displayed", 0) == 0 ? Delivery::Read : Delivery::Sent;
        recipient.detail = disposition;
        report.recipients.push_back(std::move(recipient));
    }
    AddReturnedId(root, report.messageIds);
}

// What the XML callbacks gather. A field whose element or attribute does not occur stays empty,
// and ReadPec takes an empty one as not stated.
struct Daticert {
    std::string tipo;
    std::string errore;
    std::vector<std::string> destinatari;
    std::set<std::string> esterni; // the destinatari of tipo "esterno": ordinary mailboxes, outside PEC
    std::string tipoDestinatario;   // of the destinatari element being read
    std::string consegna;
    std::string msgid;
    std::string giorno;
    std::string ora;
    std::string zona;
    std::string erroreEsteso;
};

Daticert ReadDaticert(std::string xml)
{
    Daticert data;
    // GMarkup accepts only UTF-8. Other bytes are taken as ISO-8859-1, whatever encoding the XML
    // declares; if the conversion fails, the text is empty and so is the result.
    if (!g_utf8_validate(xml.data(), static_cast<gssize>(xml.size()), nullptr)) {
        gsize written = 0;
        glib::GCharPtr converted(g_convert(xml.data(), static_cast<gssize>(xml.size()), "UTF-8", "ISO-8859-1",
                                           nullptr, &written, nullptr));
        xml = converted ? std::string(converted.get(), written) : std::string();
    }
    // The callbacks are plain C functions without captures, so they reach the result through this
    // object. It lives on the stack, which suffices because the whole parse ends before the
    // function returns.
    struct State {
        Daticert* data;
        std::vector<std::string> path;
    } state{&data, {}};
    GMarkupParser parser{};
    parser.start_element = [](GMarkupParseContext*, const gchar* name, const gchar** names, const gchar** values,
                              gpointer user, GError**) {
        auto* s = static_cast<State*>(user);
        s->path.emplace_back(name);
        for (int i = 0; names[i]; ++i) {
            // The element's own name is already on the path, so size 1 means the root: a postacert
            // element further down would not set the type.
            if (s->path.size() == 1 && g_strcmp0(name, "postacert") == 0) {
                if (g_strcmp0(names[i], "tipo") == 0)
                    s->data->tipo = values[i];
                else if (g_strcmp0(names[i], "errore") == 0)
                    s->data->errore = values[i];
            } else if (g_strcmp0(name, "destinatari") == 0 && g_strcmp0(names[i], "tipo") == 0) {
                s->data->tipoDestinatario = values[i];
            } else if (g_strcmp0(name, "data") == 0 && g_strcmp0(names[i], "zona") == 0) {
                s->data->zona = values[i];
            }
        }
    };
    parser.end_element = [](GMarkupParseContext*, const gchar*, gpointer user, GError**) {
        // GMarkup reports an end only for an element it has opened, so the path is never empty
        // here.
        static_cast<State*>(user)->path.pop_back();
    };
    parser.text = [](GMarkupParseContext*, const gchar* text, gsize length, gpointer user, GError**) {
        auto* s = static_cast<State*>(user);
        if (s->path.empty())
            return;
        const std::string& element = s->path.back();
        // GMarkup's text is not zero-terminated, so its length must be used.
        const std::string value = Trim(std::string_view(text, length));
        // The line breaks and indentation between elements arrive as text too; without this test
        // they would become empty recipients.
        if (value.empty())
            return;
        if (element == "destinatari") {
            // Recipients are kept as a list, while the single-valued elements below append,
            // because GMarkup may deliver one element's text in several pieces.
            s->data->destinatari.push_back(value);
            if (s->data->tipoDestinatario == "esterno")
                s->data->esterni.insert(value);
        }
        else if (element == "consegna")
            s->data->consegna += value;
        else if (element == "msgid")
            s->data->msgid += value;
        else if (element == "giorno")
            s->data->giorno += value;
        else if (element == "ora")
            s->data->ora += value;
        else if (element == "errore-esteso")
            s->data->erroreEsteso += value;
    };
    // With this flag a CDATA section reaches the text callback like ordinary text.
    GMarkupParseContext* context = g_markup_parse_context_new(&parser, G_MARKUP_TREAT_CDATA_AS_TEXT, &state, nullptr);
    // A malformed file leaves what was read before the fault.
    if (g_markup_parse_context_parse(context, xml.data(), static_cast<gssize>(xml.size()), nullptr))
        g_markup_parse_context_end_parse(context, nullptr);
    g_markup_parse_context_free(context);
    return data;
}

// top is the message, whose header holds the reference; root its body.
void ReadPec(GMimeObject* top, GMimeObject* root, const std::string& ricevuta, Report& report)
{
    report.kind = ReportKind::Pec;
    report.pecType = AsciiLower(ricevuta);
    // The header's reference comes first and the msgid of the XML second; normally they are the
    // same id, which AddId then lists once.
    AddId(report.messageIds, MessageIdOf(Header(top, "X-Riferimento-Message-ID")));
    Daticert data;
    // The attachment is found by its name in any case of letters. Without it data stays empty and
    // the receipt is judged by its header alone, for the message as a whole.
    if (GMimeObject* xml = FindPart(root, [](GMimeObject* part) {
            return GMIME_IS_PART(part) && g_ascii_strcasecmp(FileName(part).c_str(), "daticert.xml") == 0;
        }))
        data = ReadDaticert(Content(xml));
    AddId(report.messageIds, MessageIdOf(data.msgid));
    // Missing pieces leave only spaces at the ends, which Trim removes, so a receipt without date
    // and time gives an empty string.
    report.time = Trim(data.giorno + " " + data.ora + (data.zona.empty() ? "" : " " + data.zona));
    std::string detail = data.erroreEsteso;
    // "nessuno" is the value for no error and must not be shown as a reason. The longer
    // explanation, when present, takes precedence over this code.
    if (detail.empty() && !data.errore.empty() && data.errore != "nessuno")
        detail = data.errore;

    const std::string& type = report.pecType;
    // A type not listed below keeps Sent and perRecipient, so an unknown receipt claims neither
    // success nor failure. "presa-in-carico" also stays Sent, but speaks of all the recipients
    // listed.
    Delivery state = Delivery::Sent;
    bool perRecipient = true; // about the consegna recipient; else about every recipient listed
    if (type == "accettazione") {
        state = Delivery::Accepted;
        perRecipient = false;
    } else if (type == "non-accettazione") {
        state = Delivery::Failed;
        perRecipient = false;
    } else if (type == "presa-in-carico") {
        perRecipient = false;
    } else if (type == "avvenuta-consegna") {
        state = Delivery::Delivered;
    } else if (type == "errore-consegna" || type == "rilevazione-virus") {
        state = Delivery::Failed;
    } else if (type == "preavviso-errore-consegna") {
        state = Delivery::Delayed;
    }
    std::vector<std::string> addresses;
    // A receipt that should name its recipient but does not falls back to the whole list, as do
    // the types that concern everyone.
    if (perRecipient && !data.consegna.empty())
        addresses.push_back(data.consegna);
    else
        addresses = data.destinatari;
    if (addresses.empty() || type == "non-accettazione") {
        // Refused at submission, or a receipt naming nobody: it concerns the whole message.
        report.everyRecipient = true;
        report.everyState = state;
        report.detail = detail;
        return;
    }
    // The external mark needs the address to be spelled exactly as in the XML's list, since the
    // set compares whole strings.
    for (const std::string& address : addresses)
        report.recipients.push_back({address, {}, state, {}, detail, data.esterni.count(address) > 0});
}

// "<office@example.it>:" lines, as qmail lists the addresses it could not deliver to.
std::vector<RecipientReport> QmailFailures(const std::string& text)
{
    std::vector<RecipientReport> failures;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = Trim(std::string_view(text).substr(start, end - start));
        // More than three characters, because "<>:" alone names nobody.
        if (line.size() > 3 && line.front() == '<' && line.compare(line.size() - 2, 2, ">:") == 0
            && line.find('@') != std::string::npos) {
            RecipientReport failure{line.substr(1, line.size() - 3), {}, Delivery::Failed, {}, {}};
            const std::size_t next = text.find('\n', end + 1);
            // The reason is the one line after the address; there is none when the text ends with
            // the address line. The scan still goes on with that next line, so an address there is
            // found too.
            if (end < text.size())
                failure.detail = Trim(std::string_view(text).substr(end + 1, (next == std::string::npos ? text.size() : next) - end - 1));
            failures.push_back(std::move(failure));
        }
        start = end + 1;
    }
    return failures;
}

// Message-IDs that a returned message's header lines quote in the text.
void AddQuotedIds(const std::string& text, std::vector<std::string>& ids)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line = std::string_view(text).substr(start, end - start);
        while (!line.empty() && (line.front() == ' ' || line.front() == '>' || line.front() == '\t'))
            line.remove_prefix(1);
        // The header name must open the line, so one that merely ends in it, such as
        // "X-Original-Message-ID:", does not count. It is 11 characters long with its colon.
        if (AsciiStartsWithFold(line, "message-id:"))
            AddId(ids, MessageIdOf(line.substr(11)));
        start = end + 1;
    }
}

bool FromMailerDaemon(GMimeMessage* message)
{
    // Delivery failures are sent with an empty envelope sender, which appears here as "<>". When
    // that is absent, the mailbox names below decide.
    if (Header(GMIME_OBJECT(message), "Return-Path") == "<>")
        return true;
    InternetAddressList* from = g_mime_message_get_from(message);
    for (int i = 0; from && i < internet_address_list_length(from); ++i) {
        InternetAddress* address = internet_address_list_get_address(from, i);
        // A group in From has no address of its own and is skipped.
        if (!INTERNET_ADDRESS_IS_MAILBOX(address))
            continue;
        const std::string mailbox = AsciiLower(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
        // The '@' belongs to the comparison, so "postmaster@" matches at whatever domain, but
        // "postmaster-list@" does not.
        if (mailbox.rfind("mailer-daemon@", 0) == 0 || mailbox.rfind("postmaster@", 0) == 0)
            return true;
    }
    return false;
}

void ReadBounce(GMimeMessage* message, Report& report)
{
    GMimeObject* root = g_mime_message_get_mime_part(message);
    std::string text;
    // These ids are added before it is known whether this is a bounce; if it proves not to be one,
    // Read throws the whole report away.
    AddReturnedId(root, report.messageIds);
    EachPart(root, [&](GMimeObject* part) {
        // The size is tested before a part is added, so the text can pass the limit by one part
        // and reaches at most 2 MiB. The newline keeps the last line of one part from running into
        // the first of the next.
        if (IsType(part, "text", "plain") && text.size() < MaxPartText)
            text += Content(part) + "\n";
    });
    const std::string failed = Header(GMIME_OBJECT(message), "X-Failed-Recipients");
    if (!failed.empty()) {
        report.kind = ReportKind::Bounce;
        // Splitting at both characters makes an empty piece between the comma and the space of "a,
        // b", which the loop skips.
        glib::GStrvPtr addresses(g_strsplit_set(failed.c_str(), ", ", -1));
        for (char** address = addresses.get(); *address; ++address)
            if (**address)
                report.recipients.push_back({*address, {}, Delivery::Failed, {}, {}});
        // The header says who failed, the text why. Addresses are compared by AddressKey, so a
        // domain in other letter case still finds its reason; those found only in the text are not
        // added.
        const std::vector<RecipientReport> qmailFailures = QmailFailures(text);
        for (RecipientReport& recipient : report.recipients)
            for (const RecipientReport& qmail : qmailFailures)
                if (AddressKey(qmail.address) == AddressKey(recipient.address))
                    recipient.detail = qmail.detail;
        AddQuotedIds(text, report.messageIds);
    } else {
        std::vector<std::string> quoted;
        AddQuotedIds(text, quoted);
        // Without the header, both signs are required: a reply may quote a Message-ID, and a
        // postmaster also writes ordinary mail. Returning here leaves kind untouched, by which
        // Read knows there is no bounce.
        if (quoted.empty() || !FromMailerDaemon(message))
            return;
        report.kind = ReportKind::Bounce;
        // Set on this path alone, where the evidence is no more than quoted text and a sender.
        report.needsKnownMessageId = true;
        for (const std::string& id : quoted)
            AddId(report.messageIds, id);
        report.recipients = QmailFailures(text);
    }
    // No address could be read, so the failure is taken to concern the whole message.
    if (report.recipients.empty()) {
        report.everyRecipient = true;
        report.everyState = Delivery::Failed;
    }
}

Report Read(std::string_view bytes, int wrapping)
{
    Report report;
    InitGMime();
    glib::GObjectPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    glib::GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    glib::GObjectPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message)
        return report;
    // Both pointers are borrowed from the message, which must outlive the readers called below.
    GMimeObject* top = GMIME_OBJECT(message.get());
    GMimeObject* root = g_mime_message_get_mime_part(message.get());

    // Tested first, so the PEC header decides even if the mail also carries a standard report
    // part.
    if (const std::string ricevuta = Header(top, "X-Ricevuta"); !ricevuta.empty()) {
        ReadPec(top, root, ricevuta, report);
    } else if (AsciiLower(Header(top, "X-Trasporto")) == "errore") {
        // "ANOMALIA MESSAGGIO": the provider wraps what it could not certify, a bounce among others.
        GMimeObject* wrapped = FindPart(root, [](GMimeObject* part) { return GMIME_IS_MESSAGE_PART(part); });
        GMimeMessage* inner = wrapped ? g_mime_message_part_get_message(GMIME_MESSAGE_PART(wrapped)) : nullptr;
        // ReadReport starts at 0, so up to four wrappers are opened; a fifth gives the empty
        // report.
        if (inner && wrapping < MaxWrapping) {
            // The inner message is written out and read as if it had arrived by itself, so it may
            // be of any kind handled here. Its report is returned as it is, without the references
            // in the wrapper's header.
            glib::GCharPtr text(g_mime_object_to_string(GMIME_OBJECT(inner), nullptr));
            if (text)
                return Read(text.get(), wrapping + 1);
        }
        return report;
    } else if (GMimeObject* status = FindPart(root, [](GMimeObject* part) {
                   return IsType(part, "message", "delivery-status") || IsType(part, "message", "global-delivery-status");
               })) {
        ReadDeliveryStatus(root, status, report);
    } else if (GMimeObject* disposition = FindPart(root, [](GMimeObject* part) {
                   return IsType(part, "message", "disposition-notification")
                       || IsType(part, "message", "global-disposition-notification");
               })) {
        ReadDisposition(root, disposition, report);
    } else {
        ReadBounce(message.get(), report);
        // A fresh report drops the ids ReadBounce collected, and returning here keeps the thread
        // references out of ordinary mail.
        if (report.kind == ReportKind::Ordinary)
            return Report{};
    }
    // Added last, because these headers may name a whole thread, while the ids above come from the
    // report itself.
    AddReferences(report.messageIds, Header(top, "In-Reply-To"));
    AddReferences(report.messageIds, Header(top, "References"));
    return report;
}

} // namespace

Report ReadReport(std::string_view message)
{
    Report report = Read(message, 0);
    // What a report quotes may be any bytes; the window and the CSV take UTF-8.
    const auto valid = [](std::string& text) {
        if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
            glib::GCharPtr fixed(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
            text = fixed.get();
        }
    };
    for (std::string& id : report.messageIds)
        valid(id);
    // The lists hold pointers so that the fields themselves are repaired and not copies of them.
    for (RecipientReport& recipient : report.recipients)
        for (std::string* text : {&recipient.address, &recipient.originalAddress, &recipient.status, &recipient.detail})
            valid(*text);
    for (std::string* text : {&report.pecType, &report.time, &report.detail})
        valid(*text);
    return report;
}

std::string AddressKey(std::string_view address)
{
    std::string text = Trim(address);
    if (text.size() >= 2 && text.front() == '<' && text.back() == '>')
        text = Trim(std::string_view(text).substr(1, text.size() - 2));
    // The last '@' is the divider, as a quoted local part may contain one itself. Text without any
    // is returned merely trimmed.
    const std::size_t at = text.rfind('@');
    if (at == std::string::npos)
        return text;
    const std::string domain = text.substr(at + 1);
    // An international domain gets its ASCII form, so "bücher.example" and "xn--bcher-kva.example"
    // give the same key. When the conversion fails, the domain as written is lower-cased instead.
    glib::GCharPtr ascii(g_hostname_to_ascii(domain.c_str()));
    glib::GCharPtr lower(g_ascii_strdown(ascii ? ascii.get() : domain.c_str(), -1));
    return text.substr(0, at + 1) + lower.get();
}

} // namespace mime

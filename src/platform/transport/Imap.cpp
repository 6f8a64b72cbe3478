#include "platform/transport/Imap.h"

#include "platform/glib/Owners.h"
#include "platform/mailclient/MailClient.h"
#include "platform/mime/Ascii.h"
#include "platform/transport/Curl.h"
#include "platform/transport/Lines.h"
#include "platform/transport/MessageSource.h"

#include <curl/curl.h>
#include <glib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace transport {
namespace {

// text as an IMAP quoted string.
std::string ImapQuoted(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// A Message-ID goes into a quoted string of a command: printable ASCII only,
// so that no text of a message can end the command or start another.
std::string QuotedMessageId(const std::string& messageId)
{
    if (messageId.empty()
        || !std::all_of(messageId.begin(), messageId.end(), [](char c) { return c > ' ' && c < 127; }))
        throw mailclient::Error("identificativo del messaggio non utilizzabile sul server IMAP: \"" + messageId + "\"");
    return ImapQuoted("<" + messageId + ">");
}

// A folder's name as the server listed it, in a quoted string: no line end of it can start another command.
std::string QuotedMailbox(const std::string& name)
{
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < ' ' || c == 127; }))
        throw mailclient::Error("nome di cartella non utilizzabile sul server IMAP: \"" + name + "\"");
    return ImapQuoted(name);
}

// UIDs 3, 5 and 9 give "3,5,9". An empty list gives an empty string, which is no valid set in a
// command, so callers test for it first.
std::string UidSet(const std::vector<unsigned long>& uids)
{
    std::string set;
    for (unsigned long uid : uids) {
        if (!set.empty())
            set += ',';
        set += std::to_string(uid);
    }
    return set;
}

// One token of a LIST answer at pos: an atom, NIL, or a quoted string. A
// literal ({n}) is not read: nothing comes back.
std::optional<std::string> Token(const std::string& line, size_t& pos)
{
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    if (pos >= line.size() || line[pos] == '{')
        return std::nullopt;
    std::string token;
    if (line[pos] == '"') {
        // Steps past the opening quote and reads up to the next bare one; a backslash makes the
        // character after it plain text. If the line ends before the closing quote, the token is
        // refused rather than returned cut short.
        for (++pos; pos < line.size() && line[pos] != '"'; ++pos) {
            if (line[pos] == '\\' && pos + 1 < line.size())
                ++pos;
            token += line[pos];
        }
        if (pos >= line.size())
            return std::nullopt;
        // Leaves pos just past the closing quote, where the next call starts by skipping spaces.
        ++pos;
        return token;
    }
    while (pos < line.size() && line[pos] != ' ')
        token += line[pos++];
    return token;
}

// The UIDs of "* ESEARCH (TAG "A5") UID ALL 3:7,9" (RFC 4731).
std::vector<unsigned long> EsearchAnswer(const std::string& answer)
{
    std::vector<unsigned long> uids;
    for (const std::string& line : Lines(answer)) {
        const std::string lower = mime::AsciiLower(line);
        const size_t all = lower.find(" all ");
        if (lower.rfind("* esearch", 0) != 0 || all == std::string::npos)
            continue;
        glib::GStrvPtr ranges(g_strsplit(line.c_str() + all + 5, ",", -1));
        for (gchar** range = ranges.get(); *range; ++range) {
            char* end = nullptr;
            const unsigned long first = std::strtoul(*range, &end, 10);
            const unsigned long last = *end == ':' ? std::strtoul(end + 1, nullptr, 10) : first;
            for (unsigned long uid = std::min(first, last); uid && uid <= std::max(first, last); ++uid)
                uids.push_back(uid);
        }
    }
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    return uids;
}

// One folder of the LIST answer. The name stays as the server wrote it, for use in later commands;
// the lower-case fields serve only for comparison.
struct Mailbox {
    std::string name;
    std::string leaf; // the last level of the name, lower case
    std::vector<std::string> attributes; // lower case
};

// "* LIST (\HasNoChildren \Drafts) "/" Drafts"
std::optional<Mailbox> ParseList(const std::string& line)
{
    const std::string head = "* LIST (";
    if (!mime::AsciiStartsWithFold(line, head))
        return std::nullopt;
    const size_t close = line.find(')', head.size());
    if (close == std::string::npos)
        return std::nullopt;
    Mailbox mailbox;
    glib::GStrvPtr words(g_strsplit(line.substr(head.size(), close - head.size()).c_str(), " ", -1));
    for (gchar** word = words.get(); *word; ++word)
        if (**word)
            mailbox.attributes.push_back(mime::AsciiLower(*word));
    size_t pos = close + 1;
    std::optional<std::string> delimiter = Token(line, pos);
    std::optional<std::string> name = Token(line, pos);
    if (!delimiter || !name || name->empty())
        return std::nullopt;
    mailbox.name = *name;
    const size_t cut = mime::AsciiEqualFold(*delimiter, "nil") || delimiter->empty() ? std::string::npos : name->rfind(*delimiter);
    mailbox.leaf = mime::AsciiLower(cut == std::string::npos ? *name : name->substr(cut + delimiter->size()));
    return mailbox;
}

// A folder name as the user reads it: IMAP sends it in modified UTF-7
// (RFC 3501 5.1.3), "Bozze &AOg-" for "Bozze è". What does not decode stays as sent.
std::string Readable(const std::string& name)
{
    std::string text;
    for (size_t at = 0; at < name.size();) {
        const size_t amp = name.find('&', at);
        const size_t end = amp == std::string::npos ? std::string::npos : name.find('-', amp);
        if (end == std::string::npos) {
            text += name.substr(at);
            break;
        }
        text += name.substr(at, amp - at);
        at = end + 1;
        if (end == amp + 1) {
            text += '&';
            continue;
        }
        std::string base64 = name.substr(amp + 1, end - amp - 1);
        std::replace(base64.begin(), base64.end(), ',', '/');
        base64.append((4 - base64.size() % 4) % 4, '=');
        gsize size = 0;
        const glib::GCharPtr utf16(reinterpret_cast<char*>(g_base64_decode(base64.c_str(), &size)));
        std::vector<gunichar2> units;
        for (gsize i = 0; i + 1 < size; i += 2)
            units.push_back(static_cast<gunichar2>((static_cast<unsigned char>(utf16.get()[i]) << 8)
                                                   | static_cast<unsigned char>(utf16.get()[i + 1])));
        const glib::GCharPtr utf8(units.empty() ? nullptr
                                                : g_utf16_to_utf8(units.data(), static_cast<glong>(units.size()), nullptr,
                                                                  nullptr, nullptr));
        text += utf8 ? std::string(utf8.get()) : name.substr(amp, end - amp + 1);
    }
    return text;
}

// What Find looks for. The attribute and the names must be written in lower case, since they are
// compared with the lowered fields of Mailbox; the names are tried in the order given.
struct Role {
    const char* attribute; // RFC 6154
    std::vector<std::string> names;
    const char* what;      // for the user
};

const Role DraftsRole{"\\drafts", {"drafts", "bozze"}, "delle bozze (\\Drafts, \"Drafts\" o \"Bozze\")"};
const Role SentRole{"\\sent", {"sent", "posta inviata"}, "della posta inviata (\\Sent, \"Sent\" o \"Posta inviata\")"};

// What the server said in one transfer: its tagged answers, for its reasons
// and APPENDUID (the untagged ones come as the body), and how much it said.
// Of what goes out nothing is kept (the login carries the password) but
// LOGOUT's tag: the answer to it is no answer to our command.
struct Heard {
    std::string tagged;
    size_t bytes = 0;
    std::string logoutTag;
};

int Debug(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    auto* heard = static_cast<Heard*>(user);
    if (type == CURLINFO_HEADER_IN) {
        heard->bytes += size;
        if (size > 0 && data[0] != '*' && heard->tagged.size() < 64 * 1024)
            heard->tagged.append(data, std::min<size_t>(size, 4096));
    } else if (type == CURLINFO_HEADER_OUT) {
        const std::string line(data, std::min<size_t>(size, 64));
        const size_t space = line.find(' ');
        if (space != std::string::npos && mime::AsciiStartsWithFold(std::string_view(line).substr(space + 1), "logout"))
            heard->logoutTag = line.substr(0, space);
    }
    return 0;
}

// Must report the full size as taken: libcurl treats a smaller number as a write error and ends
// the transfer.
size_t Write(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

} // namespace

std::vector<unsigned long> OlderCopies(std::optional<unsigned long> appended, bool uidplus,
                                       const std::vector<unsigned long>& found)
{
    // a server that gave no APPENDUID though it offers UIDPLUS, or one whose SEARCH misses the new copy, is not trusted
    std::optional<unsigned long> newest = appended;
    if (!appended && !uidplus && !found.empty())
        newest = *std::max_element(found.begin(), found.end());
    if (!newest || std::find(found.begin(), found.end(), *newest) == found.end())
        return {};
    std::vector<unsigned long> older;
    for (unsigned long uid : found)
        if (uid < *newest)
            older.push_back(uid);
    return older;
}

void CheckImapSettings(const Settings& settings)
{
    CheckAccount(ImapServerAccount(settings));
}

KeyringEntry ImapKeyringEntry(const Settings& settings)
{
    return ImapServerAccount(settings).keyring;
}

std::string ImapPassword(const Settings& settings)
{
    return Password(ImapServerAccount(settings));
}

class ImapAccount::Session {
public:
    Session(const Settings& settings, std::string password)
        : account_(ImapServerAccount(settings)), password_(std::move(password)), host_(account_.parts.host)
    {
        CheckAccount(account_);
        InitCurl();
        curl_.reset(curl_easy_init());
        if (!curl_)
            throw mailclient::Error("Impossibile preparare la connessione IMAP.");
    }

    // A command on the mailbox ("" for none; libcurl selects it first); returns its untagged answers.
    std::string Command(const std::string& mailbox, const std::string& command)
    {
        std::string body;
        // Must come before the other options, because it resets the handle and would wipe them.
        Configure(mailbox, body);
        curl_easy_setopt(curl_.get(), CURLOPT_CUSTOMREQUEST, command.c_str());
        // Passes the command's name for the error text. A "UID " prefix moves the search for the
        // space to position 4, so "UID STORE 7 ..." gives "UID STORE" and not just "UID";
        // "CAPABILITY" has no space and is used whole.
        Perform(command.substr(0, command.find(' ', command.rfind("UID ", 0) == 0 ? 4 : 0)));
        return body;
    }

    // libcurl's APPEND of message, then of the open file's bytes when given; returns the new
    // message's place when the server tells it (UIDPLUS).
    std::optional<ServerUid> Append(const std::string& mailbox, const std::string& message, int file = -1)
    {
        std::string body;
        Configure(mailbox, body);
        MessageSource source(message, file, 0, true);
        curl_easy_setopt(curl_.get(), CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl_.get(), CURLOPT_READFUNCTION, ReadForCurl);
        curl_easy_setopt(curl_.get(), CURLOPT_READDATA, &source);
        curl_easy_setopt(curl_.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(source.Size()));
        Perform("APPEND");
        // "A004 OK [APPENDUID 1703 7] Append completed."
        for (const std::string& line : Lines(heard_.tagged)) {
            const size_t at = mime::AsciiLower(line).find("[appenduid ");
            if (at == std::string::npos)
                continue;
            ServerUid place;
            if (std::sscanf(line.c_str() + at + 11, "%lu %lu", &place.validity, &place.uid) == 2 && place.uid > 0)
                return place;
        }
        return std::nullopt;
    }

    // A message by the URL libcurl knows (";UID=n"): its bytes as the server sends them.
    std::string FetchUid(const std::string& mailbox, unsigned long uid, bool headerOnly = false)
    {
        std::string body;
        Configure(mailbox, body);
        url_ += "/;UID=" + std::to_string(uid) + (headerOnly ? ";SECTION=HEADER" : "");
        curl_easy_setopt(curl_.get(), CURLOPT_URL, url_.c_str());
        Perform("FETCH");
        return body;
    }

    // The folder's UIDVALIDITY, by STATUS; nullopt when the server does not say.
    std::optional<unsigned long> Validity(const std::string& mailbox)
    {
        const std::string answer = Command("", "STATUS " + QuotedMailbox(mailbox) + " (UIDVALIDITY)");
        for (const std::string& line : Lines(answer)) {
            const std::string lower = mime::AsciiLower(line);
            const size_t at = lower.find("uidvalidity ");
            unsigned long validity = 0;
            if (lower.starts_with("* status ") && at != std::string::npos
                && std::sscanf(line.c_str() + at + 12, "%lu", &validity) == 1 && validity > 0)
                return validity;
        }
        return std::nullopt;
    }

    const std::vector<std::string>& Capabilities()
    {
        if (!capabilities_) {
            std::vector<std::string> all;
            for (const std::string& line : Lines(Command("", "CAPABILITY")))
                if (mime::AsciiStartsWithFold(line, "* capability ")) {
                    glib::GStrvPtr words(g_strsplit(line.c_str() + 13, " ", -1));
                    for (gchar** word = words.get(); *word; ++word)
                        all.push_back(mime::AsciiLower(*word));
                }
            capabilities_ = std::move(all);
        }
        return *capabilities_;
    }

    bool Offers(const std::string& capability)
    {
        const std::vector<std::string>& all = Capabilities();
        return std::find(all.begin(), all.end(), mime::AsciiLower(capability)) != all.end();
    }

    // The folder for the role: by its special-use attribute, else by name.
    std::string Find(const Role& role)
    {
        // Both roles are looked up in one LIST answer, fetched at the first call. A folder created
        // later on the server is not seen by this session.
        if (!mailboxes_) {
            std::vector<Mailbox> all;
            for (const std::string& line : Lines(Command("", "LIST \"\" \"*\"")))
                if (std::optional<Mailbox> mailbox = ParseList(line))
                    all.push_back(*mailbox);
            mailboxes_ = std::move(all);
        }
        // Such entries are only steps in the folder tree or names without a folder; they cannot be
        // selected and hold no messages.
        const auto selectable = [](const Mailbox& m) {
            return std::find(m.attributes.begin(), m.attributes.end(), "\\noselect") == m.attributes.end()
                && std::find(m.attributes.begin(), m.attributes.end(), "\\nonexistent") == m.attributes.end();
        };
        // The attribute is tried on all folders before any name, so a folder the server marks as
        // \Drafts wins over another one merely called "Drafts".
        for (const Mailbox& m : *mailboxes_)
            if (selectable(m) && std::find(m.attributes.begin(), m.attributes.end(), role.attribute) != m.attributes.end())
                return m.name;
        // The names are the outer loop: "drafts" is preferred to "bozze" even if the server lists
        // "Bozze" first.
        for (const std::string& name : role.names)
            for (const Mailbox& m : *mailboxes_)
                if (selectable(m) && m.leaf == name)
                    return m.name;
        throw mailclient::Error("sul server IMAP " + host_ + " non c'è una cartella " + role.what);
    }

    std::vector<unsigned long> Search(const std::string& mailbox, const std::string& messageId)
    {
        return SearchUids(mailbox, "HEADER Message-ID " + QuotedMessageId(messageId));
    }

    bool HasUid(const std::string& mailbox, unsigned long uid)
    {
        const std::vector<unsigned long> found = SearchUids(mailbox, "UID " + std::to_string(uid));
        return std::find(found.begin(), found.end(), uid) != found.end();
    }

    std::vector<unsigned long> SearchUids(const std::string& mailbox, const std::string& criteria)
    {
        // with ESEARCH the answer is ranges, a few bytes however many messages match
        if (Offers("ESEARCH"))
            return EsearchAnswer(Command(mailbox, "UID SEARCH RETURN (ALL) " + criteria));
        std::vector<unsigned long> uids;
        const std::string answer = Command(mailbox, "UID SEARCH " + criteria);
        for (const std::string& line : Lines(answer)) {
            if (!mime::AsciiStartsWithFold(line, "* search"))
                continue;
            glib::GStrvPtr words(g_strsplit(line.c_str() + 8, " ", -1));
            for (gchar** word = words.get(); *word; ++word)
                if (unsigned long uid = std::strtoul(*word, nullptr, 10))
                    uids.push_back(uid);
        }
        std::sort(uids.begin(), uids.end());
        return uids;
    }

    // SILENT asks the server not to send back the new flags, which nobody here reads. With no UIDs
    // no command is sent.
    void AddFlag(const std::string& mailbox, const std::vector<unsigned long>& uids, const std::string& flag)
    {
        if (!uids.empty())
            Command(mailbox, "UID STORE " + UidSet(uids) + " +FLAGS.SILENT (" + flag + ")");
    }

    // Without UIDPLUS, EXPUNGE also takes what another client marked deleted there: the only way the protocol offers.
    void Remove(const std::string& mailbox, const std::vector<unsigned long>& uids)
    {
        if (uids.empty())
            return;
        // The mark must come first, because both forms of EXPUNGE remove only messages marked
        // \Deleted. UID EXPUNGE is further limited to the UIDs given.
        AddFlag(mailbox, uids, "\\Deleted");
        Command(mailbox, Offers("UIDPLUS") ? "UID EXPUNGE " + UidSet(uids) : std::string("EXPUNGE"));
    }

    const std::string& Host() const { return host_; }
    const ServerAccount& Account() const { return account_; }

private:
    void Configure(const std::string& mailbox, std::string& body)
    {
        if (down_)
            throw *down_;
        CURL* curl = curl_.get();
        curl_easy_reset(curl);
        std::string url = account_.url;
        while (!url.empty() && url.back() == '/')
            url.pop_back();
        url += "/";
        if (!mailbox.empty()) {
            CurlTextPtr escaped(curl_easy_escape(curl, mailbox.c_str(), static_cast<int>(mailbox.size())));
            url += escaped.get();
        }
        url_ = url;
        curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "imap,imaps");
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(account_.timeoutSeconds));
        // composing never waits long for a server that does not answer
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(std::min(account_.timeoutSeconds, 10)));
        SetUpTls(curl, account_);
        curl_easy_setopt(curl, CURLOPT_USERNAME, account_.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password_.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Write);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        // the server's own lines, for its reasons and APPENDUID; what goes out (the login) is not kept
        heard_ = {};
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, Debug);
        curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &heard_);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_);
        // libcurl keeps only 40 bytes of an answer's line longer than half its buffer that comes in one read
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024);
        error_[0] = '\0';
    }

    // The server's words in its last tagged answer ("NO [TRYCREATE] Mailbox doesn't exist"), LOGOUT's aside.
    std::string LastAnswer() const
    {
        std::string last;
        for (const std::string& line : Lines(heard_.tagged))
            if (!line.empty() && line[0] != '*' && line[0] != '+') {
                const size_t space = line.find(' ');
                if (!heard_.logoutTag.empty() && line.substr(0, space) == heard_.logoutTag)
                    continue;
                last = space == std::string::npos ? line : line.substr(space + 1);
            }
        return last;
    }

    void Perform(const std::string& what)
    {
        const CURLcode code = curl_easy_perform(curl_.get());
        if (code == CURLE_OK)
            return;
        const CurlResult result = Failed(curl_.get(), code, error_);
        const std::string last = LastAnswer();
        CurlFailure failure = Classify(result);
        // curl's limit covers the connection and the command alike: with not a word heard, none was made
        if (failure == CurlFailure::TimedOut && heard_.bytes == 0)
            failure = CurlFailure::Unreachable;
        // only a refusal is quoted as one, never an OK of an earlier command
        const std::string lower = mime::AsciiLower(last);
        const bool refused = lower.rfind("no", 0) == 0 || lower.rfind("bad", 0) == 0;
        const bool down = HoldsForTheAccount(failure) || failure == CurlFailure::TimedOut;
        const ServerError error(FailureWords(failure, account_, result, refused ? last : "",
                                             failure == CurlFailure::Login ? "" : what),
                                result.text);
        if (down)
            down_ = error;
        throw error;
    }

    ServerAccount account_;
    std::string password_;
    std::string host_;
    std::string url_;
    Heard heard_;
    std::optional<ServerError> down_; // why the server cannot be used in this session
    // Unset means not asked yet, which differs from an empty list received from the server. The
    // same holds for mailboxes_.
    std::optional<std::vector<std::string>> capabilities_;
    std::optional<std::vector<Mailbox>> mailboxes_;
    CurlPtr curl_; // last: goes first, logging out while the strings it uses are there
    char error_[CURL_ERROR_SIZE] = {};
};

ImapAccount::ImapAccount(const Settings& settings, const std::string& password)
    : session_(std::make_unique<Session>(settings, password))
{
}

// Defined here, where Session is a complete type, as the unique_ptr needs in order to delete it.
ImapAccount::~ImapAccount() = default;

std::optional<ServerUid> ImapAccount::ReplaceDraft(const std::string& messageId, const std::string& message, int file)
{
    QuotedMessageId(messageId); // before anything is appended
    const std::string drafts = session_->Find(DraftsRole);
    const std::optional<ServerUid> added = session_->Append(drafts, message, file);
    const std::vector<unsigned long> all = session_->Search(drafts, messageId);
    const bool agreed = added && std::find(all.begin(), all.end(), added->uid) != all.end();
    if (agreed)
        session_->AddFlag(drafts, {added->uid}, "\\Draft");
    else if (!added && !all.empty() && !session_->Offers("UIDPLUS"))
        session_->AddFlag(drafts, {all.back()}, "\\Draft");
    session_->Remove(drafts, OlderCopies(added ? std::optional(added->uid) : std::nullopt, session_->Offers("UIDPLUS"), all));
    return agreed ? added : std::nullopt;
}

// False means the server answered and has no such draft; an unreachable server or a missing drafts
// folder throws instead.
bool ImapAccount::HasDraft(const std::string& messageId)
{
    return !session_->Search(session_->Find(DraftsRole), messageId).empty();
}

DraftState ImapAccount::FindDraft(const std::string& messageId, const std::optional<ServerUid>& at)
{
    const std::string drafts = session_->Find(DraftsRole);
    if (!session_->Search(drafts, messageId).empty())
        return DraftState::There;
    if (!at || session_->Validity(drafts) != at->validity)
        return DraftState::Unknown;
    return session_->HasUid(drafts, at->uid) ? DraftState::There : DraftState::Gone;
}

// Removes every copy with this identifier. If there is none, the list is empty and no command
// changes the folder.
void ImapAccount::RemoveDraft(const std::string& messageId)
{
    const std::string drafts = session_->Find(DraftsRole);
    session_->Remove(drafts, session_->Search(drafts, messageId));
}

void ImapAccount::FileSent(const std::string& messageId, const std::string& message)
{
    const std::string sent = session_->Find(SentRole);
    // Searching first makes the call repeatable: a copy already there, from an earlier attempt or
    // filed by the server itself, is not doubled.
    if (session_->Search(sent, messageId).empty())
        session_->Append(sent, message); // libcurl appends with \Seen
}

void ImapAccount::FileSent(const std::string& messageId, int file)
{
    const std::string sent = session_->Find(SentRole);
    if (session_->Search(sent, messageId).empty())
        session_->Append(sent, "", file);
}

std::pair<unsigned long, std::vector<unsigned long>> ImapAccount::InboxUids(unsigned long after, const std::string& since)
{
    const unsigned long validity = session_->Validity("INBOX").value_or(0);
    // "n:*" answers the highest UID even when it is below n
    std::vector<unsigned long> uids
        = session_->SearchUids("INBOX", after > 0 ? "UID " + std::to_string(after + 1) + ":*" : "SINCE " + since);
    uids.erase(std::remove_if(uids.begin(), uids.end(), [after](unsigned long uid) { return uid <= after; }), uids.end());
    return {validity, uids};
}

bool ImapAccount::InboxSeen(unsigned long uid, unsigned long long* size)
{
    const std::string answer =
        mime::AsciiLower(session_->Command("INBOX", "UID FETCH " + std::to_string(uid) + " (FLAGS RFC822.SIZE)"));
    if (const size_t at = answer.find("rfc822.size "); size && at != std::string::npos)
        *size = std::strtoull(answer.c_str() + at + 12, nullptr, 10);
    return answer.find("\\seen") != std::string::npos;
}

std::string ImapAccount::FetchInbox(unsigned long uid, bool headerOnly)
{
    return session_->FetchUid("INBOX", uid, headerOnly);
}

std::map<unsigned long, std::pair<bool, unsigned long long>> ImapAccount::InboxDetails(const std::vector<unsigned long>& uids)
{
    std::map<unsigned long, std::pair<bool, unsigned long long>> details;
    // Debian's 7.88 counts an answer's lines against its limit on response headers faster than the
    // answer grows (300 KB were reached with 200 lines): a few dozen lines an answer stay clear of it
    constexpr size_t PerCommand = 50;
    for (size_t at = 0; at < uids.size(); at += PerCommand) {
        const std::vector<unsigned long> some(uids.begin() + at, uids.begin() + std::min(uids.size(), at + PerCommand));
        // "* 3 FETCH (UID 7 FLAGS (\Seen) RFC822.SIZE 1234)"
        for (const std::string& line : Lines(session_->Command("INBOX", "UID FETCH " + UidSet(some) + " (UID FLAGS RFC822.SIZE)"))) {
            const std::string lower = mime::AsciiLower(line);
            const size_t uid = lower.find("uid "), size = lower.find("rfc822.size "), flags = lower.find("flags (");
            if (lower.rfind("* ", 0) != 0 || uid == std::string::npos || size == std::string::npos || flags == std::string::npos)
                continue;
            const size_t close = lower.find(')', flags);
            const bool seen = lower.substr(flags, close == std::string::npos ? std::string::npos : close - flags).find("\\seen")
                != std::string::npos;
            details[std::strtoul(lower.c_str() + uid + 4, nullptr, 10)] = {seen, std::strtoull(lower.c_str() + size + 12, nullptr, 10)};
        }
    }
    return details;
}

void ImapAccount::Unseen(const std::vector<unsigned long>& uids)
{
    for (size_t at = 0; at < uids.size(); at += 50) {
        const std::vector<unsigned long> some(uids.begin() + at, uids.begin() + std::min(uids.size(), at + 50));
        session_->Command("INBOX", "UID STORE " + UidSet(some) + " -FLAGS.SILENT (\\Seen)");
    }
}

void ImapAccount::Unseen(unsigned long uid)
{
    session_->Command("INBOX", "UID STORE " + std::to_string(uid) + " -FLAGS.SILENT (\\Seen)");
}

std::string ImapAccount::Test(const std::function<std::string(const std::string& name)>& shown)
{
    const std::string drafts = shown ? shown(session_->Find(DraftsRole)) : session_->Find(DraftsRole);
    const std::string sent = shown ? shown(session_->Find(SentRole)) : session_->Find(SentRole);
    const ServerAccount& account = session_->Account();
    return "Connessione al server IMAP " + session_->Host() + " riuscita"
        + (account.Plain() ? ", non cifrata (server locale)" : ", cifrata e con certificato verificato") + ", accesso come "
        + account.user + ". Bozze in \"" + Readable(drafts) + "\", posta inviata in \"" + Readable(sent) + "\".";
}

} // namespace transport

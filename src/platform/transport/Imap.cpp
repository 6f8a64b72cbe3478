#include "platform/transport/Imap.h"

#include "platform/glib/Owners.h"
#include "platform/mailclient/MailClient.h"
#include "platform/mime/Outgoing.h"
#include "platform/transport/Curl.h"
#include "platform/transport/Lines.h"

#include <curl/curl.h>
#include <glib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

namespace transport {
namespace {

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(g_ascii_tolower(c));
    return text;
}

// A Message-ID goes into a quoted string of a command: printable ASCII only,
// so that no text of a message can end the command or start another.
std::string QuotedMessageId(const std::string& messageId)
{
    if (messageId.empty()
        || !std::all_of(messageId.begin(), messageId.end(), [](char c) { return c > ' ' && c < 127; }))
        throw mailclient::Error("identificativo del messaggio non utilizzabile sul server IMAP: \"" + messageId + "\"");
    std::string quoted = "\"<";
    for (char c : messageId) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + ">\"";
}

// Ascending runs become ranges: a command for thousands of messages stays short.
std::string UidSet(std::vector<unsigned long> uids)
{
    std::sort(uids.begin(), uids.end());
    std::string set;
    for (size_t i = 0; i < uids.size();) {
        size_t j = i;
        while (j + 1 < uids.size() && uids[j + 1] <= uids[j] + 1)
            ++j;
        if (!set.empty())
            set += ',';
        set += std::to_string(uids[i]);
        if (uids[j] != uids[i])
            set += ':' + std::to_string(uids[j]);
        i = j + 1;
    }
    return set;
}

// The numbers of "* SEARCH 3 5 9" lines.
std::vector<unsigned long> SearchAnswer(const std::string& answer)
{
    std::vector<unsigned long> uids;
    for (const std::string& line : Lines(answer)) {
        if (Lower(line).rfind("* search", 0) != 0)
            continue;
        glib::GStrvPtr words(g_strsplit(line.c_str() + 8, " ", -1));
        for (gchar** word = words.get(); *word; ++word)
            if (unsigned long uid = std::strtoul(*word, nullptr, 10))
                uids.push_back(uid);
    }
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    return uids;
}

// The UIDs of "* ESEARCH (TAG "A5") UID ALL 3:7,9" (RFC 4731): a few bytes for any number of messages.
std::vector<unsigned long> EsearchAnswer(const std::string& answer)
{
    std::vector<unsigned long> uids;
    for (const std::string& line : Lines(answer)) {
        const std::string lower = Lower(line);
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

// The number after name in a FETCH answer ("UID 7", "RFC822.SIZE 1234").
std::optional<unsigned long long> FetchNumber(const std::string& lower, const std::string& name)
{
    for (size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
        if (at > 0 && lower[at - 1] != ' ' && lower[at - 1] != '(')
            continue;
        const char* digits = lower.c_str() + at + name.size();
        char* end = nullptr;
        const unsigned long long value = std::strtoull(digits, &end, 10);
        if (end != digits)
            return value;
    }
    return std::nullopt;
}

// "* 3 FETCH (UID 7 RFC822.SIZE 1234 FLAGS (\Seen))"
std::optional<InboxMessage> ParseDetails(const std::string& line)
{
    const std::string lower = Lower(line);
    if (lower.rfind("* ", 0) != 0 || lower.find(" fetch (") == std::string::npos)
        return std::nullopt;
    const std::optional<unsigned long long> uid = FetchNumber(lower, "uid ");
    const std::optional<unsigned long long> size = FetchNumber(lower, "rfc822.size ");
    const size_t flags = lower.find("flags (");
    if (!uid || !size || flags == std::string::npos)
        return std::nullopt;
    const size_t close = lower.find(')', flags);
    std::string list = " ";
    list.append(lower, flags + 7, close == std::string::npos ? std::string::npos : close - flags - 7);
    list += ' ';
    return InboxMessage{static_cast<unsigned long>(*uid), *size, list.find(" \\seen ") != std::string::npos};
}

const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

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
        for (++pos; pos < line.size() && line[pos] != '"'; ++pos) {
            if (line[pos] == '\\' && pos + 1 < line.size())
                ++pos;
            token += line[pos];
        }
        if (pos >= line.size())
            return std::nullopt;
        ++pos;
        return token;
    }
    while (pos < line.size() && line[pos] != ' ')
        token += line[pos++];
    return token;
}

struct Mailbox {
    std::string name;
    std::string leaf; // the last level of the name, lower case
    std::vector<std::string> attributes; // lower case
};

// "* LIST (\HasNoChildren \Drafts) "/" Drafts"
std::optional<Mailbox> ParseList(const std::string& line)
{
    const std::string head = "* LIST (";
    if (Lower(line.substr(0, head.size())) != Lower(head))
        return std::nullopt;
    const size_t close = line.find(')', head.size());
    if (close == std::string::npos)
        return std::nullopt;
    Mailbox mailbox;
    glib::GStrvPtr words(g_strsplit(line.substr(head.size(), close - head.size()).c_str(), " ", -1));
    for (gchar** word = words.get(); *word; ++word)
        if (**word)
            mailbox.attributes.push_back(Lower(*word));
    size_t pos = close + 1;
    std::optional<std::string> delimiter = Token(line, pos);
    std::optional<std::string> name = Token(line, pos);
    if (!delimiter || !name || name->empty())
        return std::nullopt;
    mailbox.name = *name;
    const size_t cut = Lower(*delimiter) == "nil" || delimiter->empty() ? std::string::npos : name->rfind(*delimiter);
    mailbox.leaf = Lower(cut == std::string::npos ? *name : name->substr(cut + delimiter->size()));
    return mailbox;
}

struct Role {
    const char* attribute; // RFC 6154
    std::vector<std::string> names;
    const char* what;      // for the user
};

const Role DraftsRole{"\\drafts", {"drafts", "bozze"}, "delle bozze (\\Drafts, \"Drafts\" o \"Bozze\")"};
const Role SentRole{"\\sent", {"sent", "posta inviata"}, "della posta inviata (\\Sent, \"Sent\" o \"Posta inviata\")"};

int Debug(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    if (type == CURLINFO_HEADER_IN)
        static_cast<std::string*>(user)->append(data, size);
    return 0;
}

size_t Write(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// A fetched message on its way to the caller; what the caller threw waits for the end of the transfer.
struct Sink {
    const std::function<void(std::string_view)>* to;
    std::exception_ptr failure;
};

size_t WriteSink(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    try {
        (*sink->to)(std::string_view(data, size * count));
        return size * count;
    } catch (...) {
        sink->failure = std::current_exception();
        return 0;
    }
}

} // namespace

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
        Configure(mailbox, body);
        curl_easy_setopt(curl_.get(), CURLOPT_CUSTOMREQUEST, command.c_str());
        Perform(command.substr(0, command.find(' ', command.rfind("UID ", 0) == 0 ? 4 : 0)));
        return body;
    }

    // The URL fetch of INBOX;UIDVALIDITY=v/;UID=n: libcurl checks the UIDVALIDITY when it selects the folder.
    void Fetch(unsigned long validity, unsigned long uid, bool headerOnly, const std::function<void(std::string_view)>& sink)
    {
        std::string unused;
        Configure("INBOX", unused,
                  ";UIDVALIDITY=" + std::to_string(validity) + "/;UID=" + std::to_string(uid) + (headerOnly ? ";SECTION=HEADER" : ""));
        Sink into{&sink, nullptr};
        curl_easy_setopt(curl_.get(), CURLOPT_WRITEFUNCTION, WriteSink);
        curl_easy_setopt(curl_.get(), CURLOPT_WRITEDATA, &into);
        try {
            Perform("il messaggio " + std::to_string(uid));
        } catch (const mailclient::Error&) {
            if (into.failure)
                std::rethrow_exception(into.failure);
            throw;
        }
    }

    // libcurl's APPEND; returns the new message's UID when the server tells it (UIDPLUS).
    std::optional<unsigned long> Append(const std::string& mailbox, const std::string& message)
    {
        std::string body;
        Configure(mailbox, body);
        const std::string wire = mime::WithCrLf(message);
        Upload upload{&wire, 0};
        curl_easy_setopt(curl_.get(), CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl_.get(), CURLOPT_READFUNCTION, ReadUpload);
        curl_easy_setopt(curl_.get(), CURLOPT_READDATA, &upload);
        curl_easy_setopt(curl_.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(wire.size()));
        Perform("APPEND");
        // "A004 OK [APPENDUID 1703 7] Append completed."
        for (const std::string& line : Lines(heard_)) {
            const size_t at = Lower(line).find("[appenduid ");
            if (at == std::string::npos)
                continue;
            unsigned long validity = 0, uid = 0;
            if (std::sscanf(line.c_str() + at + 11, "%lu %lu", &validity, &uid) == 2 && uid > 0)
                return uid;
        }
        return std::nullopt;
    }

    const std::vector<std::string>& Capabilities()
    {
        if (!capabilities_) {
            std::vector<std::string> all;
            for (const std::string& line : Lines(Command("", "CAPABILITY")))
                if (Lower(line).rfind("* capability ", 0) == 0) {
                    glib::GStrvPtr words(g_strsplit(line.c_str() + 13, " ", -1));
                    for (gchar** word = words.get(); *word; ++word)
                        all.push_back(Lower(*word));
                }
            capabilities_ = std::move(all);
        }
        return *capabilities_;
    }

    bool Offers(const std::string& capability)
    {
        const std::vector<std::string>& all = Capabilities();
        return std::find(all.begin(), all.end(), Lower(capability)) != all.end();
    }

    // The folder for the role: by its special-use attribute, else by name.
    std::string Find(const Role& role)
    {
        if (!mailboxes_) {
            std::vector<Mailbox> all;
            for (const std::string& line : Lines(Command("", "LIST \"\" \"*\"")))
                if (std::optional<Mailbox> mailbox = ParseList(line))
                    all.push_back(*mailbox);
            mailboxes_ = std::move(all);
        }
        const auto selectable = [](const Mailbox& m) {
            return std::find(m.attributes.begin(), m.attributes.end(), "\\noselect") == m.attributes.end()
                && std::find(m.attributes.begin(), m.attributes.end(), "\\nonexistent") == m.attributes.end();
        };
        for (const Mailbox& m : *mailboxes_)
            if (selectable(m) && std::find(m.attributes.begin(), m.attributes.end(), role.attribute) != m.attributes.end())
                return m.name;
        for (const std::string& name : role.names)
            for (const Mailbox& m : *mailboxes_)
                if (selectable(m) && m.leaf == name)
                    return m.name;
        throw mailclient::Error("sul server IMAP " + host_ + " non c'è una cartella " + role.what);
    }

    // UID SEARCH of criteria in mailbox; with ESEARCH, the answer is ranges, whatever the number of messages.
    std::vector<unsigned long> SearchUids(const std::string& mailbox, const std::string& criteria)
    {
        if (Offers("ESEARCH"))
            return EsearchAnswer(Command(mailbox, "UID SEARCH RETURN (ALL) " + criteria));
        return SearchAnswer(Command(mailbox, "UID SEARCH " + criteria));
    }

    std::vector<unsigned long> Search(const std::string& mailbox, const std::string& messageId)
    {
        return SearchAnswer(Command(mailbox, "UID SEARCH HEADER Message-ID " + QuotedMessageId(messageId)));
    }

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
        AddFlag(mailbox, uids, "\\Deleted");
        Command(mailbox, Offers("UIDPLUS") ? "UID EXPUNGE " + UidSet(uids) : std::string("EXPUNGE"));
    }

    const std::string& Host() const { return host_; }
    const ServerAccount& Account() const { return account_; }

private:
    void Configure(const std::string& mailbox, std::string& body, const std::string& suffix = "")
    {
        if (!down_.empty())
            throw mailclient::Error(down_);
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
        url_ = url + suffix;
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
        heard_.clear();
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, Debug);
        curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &heard_);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_);
        // libcurl keeps only 40 bytes of a line longer than half its buffer that comes in one read
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024);
        error_[0] = '\0';
    }

    // The server's words in its last tagged answer ("NO [TRYCREATE] Mailbox doesn't exist").
    std::string LastAnswer() const
    {
        std::string last;
        for (const std::string& line : Lines(heard_))
            if (!line.empty() && line[0] != '*' && line[0] != '+') {
                const size_t space = line.find(' ');
                last = space == std::string::npos ? line : line.substr(space + 1);
            }
        return last;
    }

    void Perform(const std::string& what)
    {
        const CURLcode code = curl_easy_perform(curl_.get());
        if (code == CURLE_OK)
            return;
        const std::string detail = error_[0] ? error_ : curl_easy_strerror(code);
        const std::string last = LastAnswer();
        CurlFailure failure = Classify(code);
        // curl's limit covers the connection and the command alike
        if (failure == CurlFailure::TimedOut)
            failure = CurlFailure::Unreachable;
        const bool down = HoldsForTheAccount(failure);
        const bool refused = last.rfind("NO", 0) == 0 || last.rfind("BAD", 0) == 0;
        const std::string reason = down
            ? FailureWords(failure, account_, detail, failure == CurlFailure::Login || refused ? last : "")
            : "il server IMAP " + host_ + " ha rifiutato " + what + (last.empty() ? ": " + detail : ": " + last);
        if (down)
            down_ = reason;
        throw mailclient::Error(reason);
    }

    ServerAccount account_;
    std::string password_;
    std::string host_;
    std::string url_;
    std::string heard_;
    std::string down_; // why the server cannot be used in this session
    std::optional<std::vector<std::string>> capabilities_;
    std::optional<std::vector<Mailbox>> mailboxes_;
    CurlPtr curl_; // last: goes first, logging out while the strings it uses are there
    char error_[CURL_ERROR_SIZE] = {};
};

ImapAccount::ImapAccount(const Settings& settings, const std::string& password)
    : session_(std::make_unique<Session>(settings, password))
{
}

ImapAccount::~ImapAccount() = default;

void ImapAccount::ReplaceDraft(const std::string& messageId, const std::string& message)
{
    QuotedMessageId(messageId); // before anything is appended
    const std::string drafts = session_->Find(DraftsRole);
    std::optional<unsigned long> added = session_->Append(drafts, message);
    std::vector<unsigned long> all = session_->Search(drafts, messageId);
    // UIDs only grow: without UIDPLUS the copy just appended is the highest
    if (!added && !all.empty())
        added = all.back();
    if (added)
        session_->AddFlag(drafts, {*added}, "\\Draft");
    // only the copies before this one: another client's Save of the same draft just after stays
    std::vector<unsigned long> older;
    for (unsigned long uid : all)
        if (added && uid < *added)
            older.push_back(uid);
    session_->Remove(drafts, older);
}

bool ImapAccount::HasDraft(const std::string& messageId)
{
    return !session_->Search(session_->Find(DraftsRole), messageId).empty();
}

void ImapAccount::RemoveDraft(const std::string& messageId)
{
    const std::string drafts = session_->Find(DraftsRole);
    session_->Remove(drafts, session_->Search(drafts, messageId));
}

void ImapAccount::FileSent(const std::string& messageId, const std::string& message)
{
    const std::string sent = session_->Find(SentRole);
    if (session_->Search(sent, messageId).empty())
        session_->Append(sent, message); // libcurl appends with \Seen
}

unsigned long ImapAccount::InboxValidity()
{
    // "* STATUS INBOX (UIDVALIDITY 1703)"
    for (const std::string& line : Lines(session_->Command("", "STATUS INBOX (UIDVALIDITY)"))) {
        const std::string lower = Lower(line);
        if (lower.rfind("* status ", 0) != 0)
            continue;
        if (std::optional<unsigned long long> validity = FetchNumber(lower, "uidvalidity "); validity && *validity > 0)
            return static_cast<unsigned long>(*validity);
    }
    throw mailclient::Error("il server IMAP " + session_->Host() + " non ha detto l'UIDVALIDITY della posta in arrivo");
}

std::vector<unsigned long> ImapAccount::InboxAfter(unsigned long after)
{
    std::vector<unsigned long> uids = session_->SearchUids("INBOX", "UID " + std::to_string(after + 1) + ":*");
    // "n:*" holds the highest UID even when it is below n
    uids.erase(std::remove_if(uids.begin(), uids.end(), [after](unsigned long uid) { return uid <= after; }), uids.end());
    return uids;
}

std::vector<unsigned long> ImapAccount::InboxSince(int year, int month, int day)
{
    const std::string date = std::to_string(day) + "-" + Months[std::clamp(month, 1, 12) - 1] + "-" + std::to_string(year);
    return session_->SearchUids("INBOX", "SINCE " + date);
}

std::vector<InboxMessage> ImapAccount::InboxDetails(const std::vector<unsigned long>& uids)
{
    std::vector<InboxMessage> details;
    // Debian's 7.88 counts an answer's lines against its limit on response headers in a way that grows
    // faster than the answer (300 KB were reached with 200 lines): a few dozen lines an answer stay clear of it.
    constexpr size_t PerCommand = 50;
    for (size_t at = 0; at < uids.size(); at += PerCommand) {
        const std::vector<unsigned long> some(uids.begin() + at, uids.begin() + std::min(uids.size(), at + PerCommand));
        for (const std::string& line : Lines(session_->Command("INBOX", "UID FETCH " + UidSet(some) + " (UID RFC822.SIZE FLAGS)")))
            if (std::optional<InboxMessage> message = ParseDetails(line))
                details.push_back(*message);
    }
    std::sort(details.begin(), details.end(), [](const InboxMessage& a, const InboxMessage& b) { return a.uid < b.uid; });
    return details;
}

bool ImapAccount::InboxHas(unsigned long uid, const std::string& messageId)
{
    const std::string command = "UID SEARCH UID " + std::to_string(uid) + " HEADER Message-ID " + QuotedMessageId(messageId);
    const std::vector<unsigned long> found = SearchAnswer(session_->Command("INBOX", command));
    return std::find(found.begin(), found.end(), uid) != found.end();
}

void ImapAccount::FetchInbox(unsigned long validity, unsigned long uid, bool headerOnly,
                             const std::function<void(std::string_view)>& sink)
{
    session_->Fetch(validity, uid, headerOnly, sink);
}

void ImapAccount::Unsee(const std::vector<unsigned long>& uids)
{
    if (!uids.empty())
        session_->Command("INBOX", "UID STORE " + UidSet(uids) + " -FLAGS.SILENT (\\Seen)");
}

std::string ImapAccount::Test()
{
    const std::string drafts = session_->Find(DraftsRole);
    const std::string sent = session_->Find(SentRole);
    const ServerAccount& account = session_->Account();
    return "Connessione al server IMAP " + session_->Host() + " riuscita"
        + (account.Plain() ? ", non cifrata (server locale)" : ", cifrata e con certificato verificato") + ", accesso come "
        + account.user + ". Bozze in \"" + drafts + "\", posta inviata in \"" + sent + "\".";
}

} // namespace transport

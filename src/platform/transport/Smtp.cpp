#include "platform/transport/Smtp.h"

#include "platform/glib/Owners.h"
#include "platform/glib/UniqueFd.h"
#include "platform/mailclient/MailClient.h"
#include "platform/mailclient/Text.h"
#include "platform/transport/Account.h"
#include "platform/transport/Curl.h"
#include "platform/transport/Lines.h"
#include "platform/transport/MessageSource.h"

#include <curl/curl.h>
#include <gio/gio.h>
#include <idn2.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <set>

namespace transport {
namespace {

// One reply of the server, with the command it answers.
struct Reply {
    std::string command; // MAIL, RCPT, DATA, END (after the message), or "" (greeting, EHLO, ...)
    int rcpt = -1;       // for RCPT: which of the RCPT commands, in the order they were sent
    int code = 0;
    std::string text;    // the reply's lines joined by a space
};

// The SMTP dialogue as curl's debug callback reports it. Only the envelope
// commands are kept: AUTH lines carry the password.
struct Transcript {
    std::vector<Reply> replies;
    std::string command;
    int rcpt = -1, rcptSent = 0; // curl sends RCPT commands one by one, each after the last one's reply
    // Lines of a multi-line reply, gathered until its last one arrives.
    std::string pendingText;

    // The watch on each phase: a command's reply and a moving upload each get
    // `limit` seconds; the reply after the message waits longer (curl's own limit).
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    curl_off_t uploaded = 0;
    int limit = 60;
    std::string host;
    std::string stalled; // why the watch stopped the transfer
    bool newConnection = true; // this transfer connected anew, or tried to
    std::set<std::string> extensions; // the keywords of the EHLO reply, upper case
    std::optional<unsigned long long> sizeLimit; // SIZE's figure, when the server gives one (RFC 1870)

    void Out(const std::string& line)
    {
        last = std::chrono::steady_clock::now();
        std::string verb = line.substr(0, line.find_first_of(" :\r\n"));
        for (char& c : verb)
            c = static_cast<char>(g_ascii_toupper(c));
        // an address is never read back from the line: a quoted local part may hold '>'
        command = verb == "MAIL" || verb == "RCPT" || verb == "DATA" ? verb : "";
        rcpt = verb == "RCPT" ? rcptSent++ : -1;
    }

    void In(const std::string& chunk)
    {
        last = std::chrono::steady_clock::now();
        for (const std::string& line : Lines(chunk)) {
            if (line.size() < 3)
                continue;
            std::string text = line.size() > 4 ? line.substr(4) : "";
            if (command.empty() && line.starts_with("250") && !text.empty()) {
                std::string keyword = text.substr(0, text.find(' '));
                for (char& c : keyword)
                    c = static_cast<char>(g_ascii_toupper(c));
                extensions.insert(keyword);
                const unsigned long long limit = keyword == "SIZE" ? std::strtoull(text.c_str() + 4, nullptr, 10) : 0;
                if (limit > 0)
                    sizeLimit = limit;
            }
            pendingText += (pendingText.empty() ? "" : " ") + text;
            if (line.size() > 3 && line[3] == '-')
                continue;
            Reply reply{command, rcpt, std::atoi(line.substr(0, 3).c_str()), line.substr(0, 3) + " " + pendingText};
            pendingText.clear();
            replies.push_back(reply);
            // after 354 the message goes out; the next reply is about the message itself
            if (command == "DATA" && reply.code == 354)
                command = "END";
        }
    }
};

// The data has no closing NUL, hence the size. Kinds other than the two header ones are skipped,
// so the message body never enters the transcript.
int Debug(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    auto* transcript = static_cast<Transcript*>(user);
    if (type == CURLINFO_HEADER_OUT)
        transcript->Out(std::string(data, size));
    else if (type == CURLINFO_HEADER_IN)
        transcript->In(std::string(data, size));
    return 0;
}

// Curl calls this regularly, even while nothing moves. Returning 1 makes it abort with
// CURLE_ABORTED_BY_CALLBACK, and Failure then uses the words left in stalled.
int Watch(void* user, curl_off_t, curl_off_t, curl_off_t uploadTotal, curl_off_t uploadNow)
{
    auto* transcript = static_cast<Transcript*>(user);
    const auto now = std::chrono::steady_clock::now();
    // Bytes going out count as a sign of life, so a slow upload goes on for as long as it
    // advances.
    if (uploadNow != transcript->uploaded) {
        transcript->uploaded = uploadNow;
        transcript->last = now;
    }
    // the message is all out: its reply may take minutes, curl's response limit bounds it
    if (transcript->command == "END" && uploadTotal > 0 && uploadNow >= uploadTotal)
        return 0;
    // With a limit of 60, a silence of 59 seconds goes on and one of 60 stops the transfer.
    if (now - transcript->last < std::chrono::seconds(transcript->limit))
        return 0;
    const std::string seconds = std::to_string(transcript->limit) + " secondi";
    transcript->stalled = transcript->command == "END"
        ? "l'invio del messaggio al server " + transcript->host + " si è fermato per " + seconds
        : "nessuna risposta dal server " + transcript->host + " entro " + seconds;
    return 1;
}

struct AddrInfoFree {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoFree>;

// The name this computer gives in EHLO (RFC 5321 4.1.4): its full name when it
// has one, else the address literal of the address it reaches the server from.
std::string EhloName(std::string server)
{
    const std::string host = g_get_host_name();
    addrinfo hints {};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* raw = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &raw) == 0) {
        AddrInfoPtr found(raw);
        if (found->ai_canonname && std::strchr(found->ai_canonname, '.'))
            return found->ai_canonname;
    }
    if (host.find('.') != std::string::npos)
        return host;
    if (server.size() > 2 && server.front() == '[' && server.back() == ']')
        server = server.substr(1, server.size() - 2);
    hints = {};
    hints.ai_socktype = SOCK_DGRAM;
    raw = nullptr;
    if (::getaddrinfo(server.c_str(), "25", &hints, &raw) != 0)
        return host;
    AddrInfoPtr found(raw);
    // a datagram socket's connect sends nothing: it only picks the route, and so the local address
    const glib::UniqueFd fd(::socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_storage local {};
    socklen_t size = sizeof local;
    const bool known = fd && ::connect(fd.Get(), found->ai_addr, found->ai_addrlen) == 0
        && ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&local), &size) == 0;
    char text[INET6_ADDRSTRLEN] = {};
    if (known && local.ss_family == AF_INET
        && ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&local)->sin_addr, text, sizeof text))
        return std::string("[") + text + "]";
    if (known && local.ss_family == AF_INET6
        && ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr, text, sizeof text))
        return std::string("[IPv6:") + text + "]";
    return host;
}

// The server's URL with the EHLO name as its path, which is where curl takes it from.
std::string WithEhloName(const std::string& url, const std::string& name)
{
    // Every failure returns the URL unchanged, leaving the name to curl.
    CurlUrlPtr handle(curl_url());
    CurlTextPtr path, full;
    if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return url;
    // A lone "/" has length 1 and counts as no name.
    if (curl_url_get(handle.get(), CURLUPART_PATH, glib::Out(path), 0) == CURLUE_OK && path && std::strlen(path.get()) > 1)
        return url; // named in the settings
    if (curl_url_set(handle.get(), CURLUPART_PATH, ("/" + name).c_str(), CURLU_URLENCODE) != CURLUE_OK
        || curl_url_get(handle.get(), CURLUPART_URL, glib::Out(full), 0) != CURLUE_OK)
        return url;
    return full.get();
}

bool Ascii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// 550 is Refused and 451 is Waiting. Callers pass only codes that are not a success.
Outcome ByCode(int code)
{
    return code >= 500 ? Outcome::Refused : Outcome::Waiting;
}

class Smtp : public Transport {
public:
    Smtp(const Settings& settings, const std::string& password) : account_(SmtpAccount(settings)), password_(password)
    {
        InitCurl();
        curl_.reset(curl_easy_init());
        if (!curl_)
            throw mailclient::Error("Impossibile preparare la connessione SMTP.");
        host_ = account_.parts.host;
        url_ = WithEhloName(account_.url, EhloName(host_));
    }

    // Sets everything but the envelope and the message; also used by the connection test.
    void Configure(Transcript& transcript)
    {
        curl_easy_reset(curl_.get());
        curl_easy_setopt(curl_.get(), CURLOPT_URL, url_.c_str());
        curl_easy_setopt(curl_.get(), CURLOPT_PROTOCOLS_STR, "smtp,smtps");
        // no CURLOPT_NOSIGNAL: curl then ignores SIGPIPE while it writes to a closed connection
        // no limit on the whole transfer: an upload still moving is never cut
        curl_easy_setopt(curl_.get(), CURLOPT_CONNECTTIMEOUT, static_cast<long>(account_.timeoutSeconds));
        curl_easy_setopt(curl_.get(), CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(AfterTheMessage()));
        transcript.limit = account_.timeoutSeconds;
        transcript.host = host_;
        curl_easy_setopt(curl_.get(), CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl_.get(), CURLOPT_XFERINFOFUNCTION, Watch);
        curl_easy_setopt(curl_.get(), CURLOPT_XFERINFODATA, &transcript);
        SetUpTls(curl_.get(), account_);
        if (!account_.user.empty()) {
            curl_easy_setopt(curl_.get(), CURLOPT_USERNAME, account_.user.c_str());
            curl_easy_setopt(curl_.get(), CURLOPT_PASSWORD, password_.c_str());
        }
        curl_easy_setopt(curl_.get(), CURLOPT_ERRORBUFFER, error_);
        error_[0] = '\0';
        curl_easy_setopt(curl_.get(), CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(curl_.get(), CURLOPT_DEBUGFUNCTION, Debug);
        curl_easy_setopt(curl_.get(), CURLOPT_DEBUGDATA, &transcript);
    }

    // RFC 5321 4.5.3.2: ten minutes for the reply to the end of the message, at least.
    int AfterTheMessage() const { return std::max(600, account_.timeoutSeconds); }

    // A connection that failed in any way is closed, never used again: a late
    // reply on it would answer the next message.
    void Discard()
    {
        // With the socket shut down first, the QUIT that Release may cause has no server to wait
        // for.
        curl_socket_t socket = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(curl_.get(), CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD)
            ::shutdown(socket, SHUT_RDWR);
        Release();
        // The new handle has no options at all until the next Configure.
        curl_.reset(curl_easy_init());
        if (!curl_)
            throw mailclient::Error("Impossibile preparare la connessione SMTP.");
    }

    // The handle goes, sending QUIT on a connection still open: within the
    // timeout, and with nothing of the last message's left to call back.
    void Release()
    {
        curl_easy_setopt(curl_.get(), CURLOPT_VERBOSE, 0L);
        curl_easy_setopt(curl_.get(), CURLOPT_DEBUGFUNCTION, nullptr);
        curl_easy_setopt(curl_.get(), CURLOPT_NOPROGRESS, 1L);
        curl_easy_setopt(curl_.get(), CURLOPT_XFERINFOFUNCTION, nullptr);
        curl_easy_setopt(curl_.get(), CURLOPT_READFUNCTION, nullptr);
        curl_easy_setopt(curl_.get(), CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(account_.timeoutSeconds));
        curl_.reset();
    }

    ~Smtp() override
    {
        // Empty when Discard could not get a new handle.
        if (curl_)
            Release();
    }

    // The refusal of MAIL FROM in words: the size, a closing server and the sender differ.
    std::string MailWords(const Reply& mail, const std::string& sender) const
    {
        if (mail.code == 552)
            return "il messaggio è più grande di quanto il server " + host_ + " accetti: " + mail.text;
        if (mail.code == 421)
            return "il server " + host_ + " ha chiuso la connessione: " + mail.text;
        return "il server ha rifiutato il mittente " + sender + ": " + mail.text;
    }

    // Why a transfer that failed before the server said no failed.
    Attempt Failure(CURLcode code, const Transcript& transcript)
    {
        Attempt attempt;
        const CurlResult result = Failed(curl_.get(), code, error_);
        attempt.details = result.text;
        const std::string last = transcript.replies.empty() ? "" : transcript.replies.back().text;
        const std::string refusal = transcript.replies.empty() || transcript.replies.back().code < 400 ? "" : last;
        const CurlFailure failure = Classify(result);
        // a server that never greeted is away for every message; one slow reply is this message's
        const bool neverGreeted = transcript.newConnection && transcript.replies.empty();
        attempt.loginRefused = failure == CurlFailure::Login;
        switch (failure) {
        case CurlFailure::Stalled:
            attempt.stopRun = neverGreeted;
            attempt.stopReason = transcript.stalled;
            attempt.details.clear(); // "Callback aborted": our own watch stopped it, and says why
            break;
        case CurlFailure::TimedOut:
            attempt.stopRun = neverGreeted;
            attempt.stopReason = transcript.command == "END"
                ? "nessuna risposta dal server " + host_ + " entro " + std::to_string(AfterTheMessage() / 60)
                    + " minuti dalla fine del messaggio: potrebbe averlo ricevuto, sarà inviato di nuovo"
                : "nessuna risposta dal server " + host_ + " entro " + std::to_string(account_.timeoutSeconds) + " secondi";
            break;
        case CurlFailure::Dropped:
            // curl's words here carry a stale errno, misleading even in the details; the phase says more
            attempt.details.clear();
            attempt.stopRun = neverGreeted;
            attempt.stopReason = "il server " + host_ + " ha chiuso la connessione"
                + (transcript.command == "END" ? std::string(" durante l'invio del messaggio")
                   : transcript.command.empty() ? std::string() : " dopo il comando " + transcript.command)
                + (last.empty() ? "" : " (ultima risposta: " + last + ")");
            break;
        case CurlFailure::TooLong:
            // at the greeting or EHLO it holds for every message
            attempt.stopRun = transcript.command.empty();
            attempt.stopReason = FailureWords(failure, account_, result, "", transcript.command);
            break;
        default:
            attempt.stopRun = HoldsForTheAccount(failure);
            attempt.stopReason = FailureWords(failure, account_, result, refusal);
            break;
        }
        return attempt;
    }

    Attempt SendOnce(const std::string& sender, const mime::Outgoing& message) override
    {
        const bool international = std::any_of(message.recipients.begin(), message.recipients.end(),
                                               [](const std::string& a) { return !Ascii(a.substr(0, a.rfind('@'))); });
        if (international && !extensions_) {
            // whether the server takes such addresses is known only from its greeting
            Transcript probe;
            Configure(probe);
            curl_easy_setopt(curl_.get(), CURLOPT_CONNECT_ONLY, 1L);
            const CURLcode code = curl_easy_perform(curl_.get());
            if (code == CURLE_OK) {
                extensions_ = probe.extensions;
                sizeLimit_ = probe.sizeLimit;
            }
            const Attempt failure = code == CURLE_OK ? Attempt() : Failure(code, probe);
            Discard();
            if (code != CURLE_OK) {
                Attempt attempt = Alike(message, Outcome::Waiting, failure.stopReason);
                attempt.stopRun = failure.stopRun;
                attempt.loginRefused = failure.loginRefused;
                attempt.stopReason = failure.stopReason;
                attempt.details = failure.details;
                return attempt;
            }
        }
        const bool utf8 = extensions_ && extensions_->count("SMTPUTF8");

        // the addresses as they go on the wire; those that cannot are refused here
        mime::Outgoing sendable = message;
        sendable.recipients.clear();
        std::vector<std::string> original; // for each address sent, the one asked for
        std::vector<RecipientResult> early;
        for (const std::string& address : message.recipients) {
            std::string wire;
            const std::string why = WireAddress(address, utf8, wire);
            if (!why.empty()) {
                early.push_back({address, Outcome::Refused, why, false});
            } else {
                sendable.recipients.push_back(wire);
                original.push_back(address);
            }
        }
        Attempt attempt;
        if (!sendable.recipients.empty()) {
            std::string from;
            if (!WireAddress(sender, utf8, from).empty())
                from = sender;
            attempt = Transfer(from, sendable);
        }
        for (size_t i = 0; i < attempt.recipients.size() && i < original.size(); ++i)
            attempt.recipients[i].address = original[i];
        attempt.recipients.insert(attempt.recipients.end(), early.begin(), early.end());
        return attempt;
    }

    // The address with its domain in IDNA form, unless the server takes UTF-8
    // and the local part needs it; "" or why it cannot be sent to this server.
    std::string WireAddress(const std::string& address, bool utf8, std::string& wire) const
    {
        const size_t at = address.rfind('@');
        const std::string local = address.substr(0, at);
        const std::string domain = at == std::string::npos ? "" : address.substr(at + 1);
        if (!Ascii(local)) {
            if (!utf8)
                return "l'indirizzo " + address + " ha lettere non inglesi prima della @ e il server " + host_
                    + " non accetta indirizzi internazionali (SMTPUTF8)";
            wire = address;
            return "";
        }
        if (Ascii(domain)) {
            wire = address;
            return "";
        }
        char* raw = nullptr;
        const int rc = idn2_to_ascii_8z(domain.c_str(), &raw, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
        const std::unique_ptr<char, decltype(&idn2_free)> converted(raw, idn2_free);
        if (rc != IDN2_OK)
            return "il dominio dell'indirizzo " + address + " non è un nome internazionale valido (" + idn2_strerror(rc) + ")";
        wire = local + "@" + converted.get();
        return "";
    }

    Attempt Transfer(const std::string& sender, const mime::Outgoing& message)
    {
        Transcript transcript;
        Configure(transcript);
        const std::string from = "<" + sender + ">";
        curl_easy_setopt(curl_.get(), CURLOPT_MAIL_FROM, from.c_str());
        curl_slist* list = nullptr;
        for (const std::string& address : message.recipients)
            list = curl_slist_append(list, ("<" + address + ">").c_str());
        recipients_.reset(list);
        curl_easy_setopt(curl_.get(), CURLOPT_MAIL_RCPT, recipients_.get());
        // the accepted recipients get the message even when others are refused
        curl_easy_setopt(curl_.get(), CURLOPT_MAIL_RCPT_ALLLOWFAILS, 1L);
        // read on the way with CR LF made, and its size told first: curl offers it with SIZE
        MessageSource source(message.bytes, message.bodyFile, message.bodyFrom, true);
        curl_off_t size = 0;
        try {
            size = static_cast<curl_off_t>(source.Size());
        } catch (const mailclient::Error& error) {
            return Alike(message, Outcome::Waiting, error.what());
        }
        // bigger than the server said it takes: refused before any of it goes
        if (extensions_ && sizeLimit_ && static_cast<unsigned long long>(size) > *sizeLimit_)
            return Alike(message, Outcome::Refused,
                         "il messaggio è più grande di quanto il server " + host_ + " accetti (" + std::to_string(size)
                             + " byte, al massimo " + std::to_string(*sizeLimit_) + ")");
        curl_easy_setopt(curl_.get(), CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl_.get(), CURLOPT_READFUNCTION, ReadForCurl);
        curl_easy_setopt(curl_.get(), CURLOPT_READDATA, &source);
        curl_easy_setopt(curl_.get(), CURLOPT_INFILESIZE_LARGE, size);

        const CURLcode code = curl_easy_perform(curl_.get());
        if (code != CURLE_OK && !source.Error().empty()) {
            Discard();
            return Alike(message, Outcome::Waiting, source.Error());
        }
        long connects = 0;
        if (curl_easy_getinfo(curl_.get(), CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK)
            transcript.newConnection = connects > 0;
        if (!transcript.extensions.empty()) {
            extensions_ = transcript.extensions;
            sizeLimit_ = transcript.sizeLimit;
        }
        Attempt attempt = Results(code, sender, message, transcript);
        if (code != CURLE_OK)
            Discard();
        return attempt;
    }

    // Each recipient's outcome from the replies the server gave.
    Attempt Results(CURLcode code, const std::string& sender, const mime::Outgoing& message, const Transcript& transcript)
    {
        // the replies to RCPT in the order of the list curl was given
        std::vector<const Reply*> rcpt(message.recipients.size(), nullptr);
        const Reply* mail = nullptr;
        const Reply* end = nullptr;
        for (const Reply& reply : transcript.replies) {
            if (reply.command == "RCPT" && reply.rcpt >= 0 && static_cast<size_t>(reply.rcpt) < rcpt.size())
                rcpt[reply.rcpt] = &reply;
            else if (reply.command == "MAIL")
                mail = &reply;
            else if (reply.command == "END" || (reply.command == "DATA" && reply.code >= 400))
                end = &reply;
        }
        if (mail && mail->code == 530) {
            // the account, not the message: every message would be refused alike
            Attempt attempt = Alike(message, Outcome::Waiting,
                                    "il server " + host_ + " chiede l'accesso (impostare \"smtp-user\"): " + mail->text);
            attempt.stopRun = true;
            attempt.stopReason = attempt.recipients.front().reason;
            return attempt;
        }
        if (mail && mail->code >= 400)
            return Alike(message, ByCode(mail->code), MailWords(*mail, sender));

        // what holds for the recipients the server took at RCPT
        Outcome taken = Outcome::Sent;
        std::string why;
        Attempt failure;
        if (end && end->code >= 400) {
            taken = ByCode(end->code);
            why = end->code == 552 ? "il messaggio è più grande di quanto il server " + host_ + " accetti: " + end->text
                : end->code == 421 ? "il server " + host_ + " ha chiuso la connessione: " + end->text
                                   : "il server ha rifiutato il messaggio: " + end->text;
        } else if (code != CURLE_OK && !(end && end->code >= 200 && end->code < 300)) {
            failure = Failure(code, transcript);
            taken = Outcome::Waiting;
            why = failure.stopReason;
        }
        Attempt attempt;
        attempt.stopRun = failure.stopRun;
        attempt.loginRefused = failure.loginRefused;
        attempt.stopReason = failure.stopReason;
        for (size_t i = 0; i < message.recipients.size(); ++i) {
            const std::string& address = message.recipients[i];
            const Reply* reply = rcpt[i];
            if (reply && reply->code >= 300) {
                attempt.recipients.push_back({address, ByCode(reply->code), reply->text, true});
            } else {
                attempt.recipients.push_back({address, !reply && taken == Outcome::Sent ? Outcome::Waiting : taken, why, false});
                // curl's text goes with our words for its failure, not with a server's own refusal
                attempt.details = failure.details;
            }
        }
        if (attempt.stopRun)
            attempt.details = failure.details;
        return attempt;
    }

    std::string Test()
    {
        Transcript transcript;
        Configure(transcript);
        curl_easy_setopt(curl_.get(), CURLOPT_CONNECT_ONLY, 1L);
        const CURLcode code = curl_easy_perform(curl_.get());
        if (code != CURLE_OK) {
            const Attempt failure = Failure(code, transcript);
            throw ServerError(failure.stopReason, failure.details);
        }
        std::string said = "Connessione a " + host_ + " riuscita";
        said += account_.Plain() ? ", non cifrata (server locale)" : ", cifrata e con certificato verificato";
        if (!account_.user.empty())
            said += ", accesso come " + account_.user;
        return said + ".";
    }

private:
    ServerAccount account_;
    std::string password_;
    std::string host_;
    std::string url_; // the settings' URL with the EHLO name
    CurlSlistPtr recipients_;
    std::optional<std::set<std::string>> extensions_; // what the server said it offers, once it greeted
    std::optional<unsigned long long> sizeLimit_;      // and the biggest message it takes, when it said
    CurlPtr curl_; // after the list it uses: goes first, sending the pending QUIT
    // Curl writes here for as long as the handle is in use, so it is a member and not a local.
    char error_[CURL_ERROR_SIZE] = {};
};

} // namespace

void CheckSmtpSettings(const Settings& settings)
{
    CheckAccount(SmtpAccount(settings));
}

std::string SmtpPassword(const Settings& settings)
{
    return Password(SmtpAccount(settings));
}

// Makes no connection yet; the first one is opened when a message is sent.
std::unique_ptr<Transport> MakeSmtpTransport(const Settings& settings, const std::string& password)
{
    CheckSmtpSettings(settings);
    return std::make_unique<Smtp>(settings, password);
}

std::string TestConnection(const Settings& settings, const std::string& password)
{
    CheckSmtpSettings(settings);
    // Lives only for this call; its destructor closes the connection, after a failed test as well.
    Smtp smtp(settings, password);
    return smtp.Test();
}

} // namespace transport

#include "platform/transport/Smtp.h"

#include "platform/glib/Owners.h"
#include "platform/mailclient/MailClient.h"
#include "platform/transport/Curl.h"

#include <curl/curl.h>
#include <gio/gio.h>

#include <cstring>
#include <mutex>

namespace transport {
namespace {

void InitCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Url {
    std::string scheme;
    std::string host;
    bool credentials = false; // user or password written into the URL
};

Url ParseUrl(const std::string& text)
{
    Url url;
    CurlUrlPtr handle(curl_url());
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
        CurlTextPtr part;
        if (curl_url_get(handle.get(), CURLUPART_SCHEME, glib::Out(part), 0) == CURLUE_OK)
            url.scheme = part.get();
        if (curl_url_get(handle.get(), CURLUPART_HOST, glib::Out(part), 0) == CURLUE_OK)
            url.host = part.get();
        for (CURLUPart secret : {CURLUPART_USER, CURLUPART_PASSWORD})
            if (curl_url_get(handle.get(), secret, glib::Out(part), 0) == CURLUE_OK)
                url.credentials = true;
    }
    return url;
}

bool Loopback(std::string host)
{
    if (host == "localhost")
        return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    glib::GObjectPtr<GInetAddress> address(g_inet_address_new_from_string(host.c_str()));
    return address && g_inet_address_get_is_loopback(address.get());
}

// One reply of the server, with the command it answers.
struct Reply {
    std::string command; // MAIL, RCPT, DATA, END (after the message), or "" (greeting, EHLO, ...)
    std::string argument;
    int code = 0;
    std::string text;    // the reply's lines joined by a space
};

// The SMTP dialogue as curl's debug callback reports it. Only the envelope
// commands are kept: AUTH lines carry the password.
struct Transcript {
    std::vector<Reply> replies;
    std::string command, argument;
    std::string pendingText;

    void Out(const std::string& line)
    {
        std::string verb = line.substr(0, line.find_first_of(" :\r\n"));
        for (char& c : verb)
            c = static_cast<char>(g_ascii_toupper(c));
        if (verb == "MAIL" || verb == "RCPT") {
            command = verb;
            size_t open = line.find('<'), close = line.find('>');
            argument = open != std::string::npos && close != std::string::npos && close > open
                ? line.substr(open + 1, close - open - 1)
                : "";
        } else if (verb == "DATA") {
            command = verb;
            argument.clear();
        } else {
            command.clear();
            argument.clear();
        }
    }

    void In(const std::string& chunk)
    {
        size_t at = 0;
        while (at < chunk.size()) {
            size_t end = chunk.find('\n', at);
            std::string line = chunk.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? chunk.size() : end + 1;
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
                line.pop_back();
            if (line.size() < 3)
                continue;
            std::string text = line.size() > 4 ? line.substr(4) : "";
            pendingText += (pendingText.empty() ? "" : " ") + text;
            if (line.size() > 3 && line[3] == '-')
                continue;
            Reply reply{command, argument, std::atoi(line.substr(0, 3).c_str()), line.substr(0, 3) + " " + pendingText};
            pendingText.clear();
            replies.push_back(reply);
            // after 354 the message goes out; the next reply is about the message itself
            if (command == "DATA" && reply.code == 354)
                command = "END";
        }
    }
};

int Debug(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    auto* transcript = static_cast<Transcript*>(user);
    if (type == CURLINFO_HEADER_OUT)
        transcript->Out(std::string(data, size));
    else if (type == CURLINFO_HEADER_IN)
        transcript->In(std::string(data, size));
    return 0;
}

struct Upload {
    const std::string* bytes = nullptr;
    size_t at = 0;
};

size_t Read(char* buffer, size_t size, size_t count, void* user)
{
    auto* upload = static_cast<Upload*>(user);
    size_t n = std::min(size * count, upload->bytes->size() - upload->at);
    std::memcpy(buffer, upload->bytes->data() + upload->at, n);
    upload->at += n;
    return n;
}

std::string Joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : "; ") + part;
    return text;
}

Outcome ByCode(int code)
{
    return code >= 500 ? Outcome::Refused : Outcome::Waiting;
}

class Smtp : public Transport {
public:
    Smtp(const Settings& settings, const std::string& password) : settings_(settings), password_(password)
    {
        InitCurl();
        curl_.reset(curl_easy_init());
        if (!curl_)
            throw mailclient::Error("Impossibile preparare la connessione SMTP.");
        host_ = ParseUrl(settings.smtp).host;
    }

    // Sets everything but the envelope and the message; also used by the connection test.
    void Configure(Transcript& transcript)
    {
        curl_easy_reset(curl_.get());
        curl_easy_setopt(curl_.get(), CURLOPT_URL, settings_.smtp.c_str());
        curl_easy_setopt(curl_.get(), CURLOPT_PROTOCOLS_STR, "smtp,smtps");
        // no CURLOPT_NOSIGNAL: curl then ignores SIGPIPE while it writes to a closed connection
        curl_easy_setopt(curl_.get(), CURLOPT_TIMEOUT, static_cast<long>(settings_.timeoutSeconds));
        curl_easy_setopt(curl_.get(), CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings_.timeoutSeconds));
        const bool plain = ParseUrl(settings_.smtp).scheme == "smtp" && !settings_.smtpStartTls;
        curl_easy_setopt(curl_.get(), CURLOPT_USE_SSL, plain ? static_cast<long>(CURLUSESSL_NONE) : static_cast<long>(CURLUSESSL_ALL));
        curl_easy_setopt(curl_.get(), CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl_.get(), CURLOPT_SSL_VERIFYHOST, 2L);
        if (!settings_.smtpCaFile.empty()) {
            // an extra CA: the system's stay trusted beside it
            curl_easy_setopt(curl_.get(), CURLOPT_CAINFO, settings_.smtpCaFile.c_str());
            if (g_file_test("/etc/ssl/certs", G_FILE_TEST_IS_DIR))
                curl_easy_setopt(curl_.get(), CURLOPT_CAPATH, "/etc/ssl/certs");
        }
        if (!settings_.smtpUser.empty()) {
            curl_easy_setopt(curl_.get(), CURLOPT_USERNAME, settings_.smtpUser.c_str());
            curl_easy_setopt(curl_.get(), CURLOPT_PASSWORD, password_.c_str());
        }
        curl_easy_setopt(curl_.get(), CURLOPT_ERRORBUFFER, error_);
        error_[0] = '\0';
        curl_easy_setopt(curl_.get(), CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(curl_.get(), CURLOPT_DEBUGFUNCTION, Debug);
        curl_easy_setopt(curl_.get(), CURLOPT_DEBUGDATA, &transcript);
        if (fresh_)
            curl_easy_setopt(curl_.get(), CURLOPT_FRESH_CONNECT, 1L);
        fresh_ = false;
    }

    // Why a transfer that failed before the server said no failed.
    Attempt Failure(CURLcode code, const Transcript& transcript)
    {
        Attempt attempt;
        attempt.outcome = Outcome::Waiting;
        const std::string detail = error_[0] ? error_ : curl_easy_strerror(code);
        const std::string last = transcript.replies.empty() ? "" : transcript.replies.back().text;
        switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            attempt.stopRun = true;
            attempt.reason = "impossibile collegarsi al server " + host_ + ": " + detail;
            break;
        case CURLE_OPERATION_TIMEDOUT:
            attempt.stopRun = transcript.replies.empty();
            attempt.reason = "nessuna risposta dal server " + host_ + " entro " + std::to_string(settings_.timeoutSeconds)
                + " secondi";
            break;
        case CURLE_USE_SSL_FAILED:
            attempt.stopRun = true;
            attempt.reason = "il server " + host_ + " non offre STARTTLS o lo rifiuta"
                + (transcript.replies.empty() || transcript.replies.back().code < 400 ? "" : " (" + last + ")")
                + ": senza cifratura non si invia nulla";
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ISSUER_ERROR:
            attempt.stopRun = true;
            attempt.reason = "connessione cifrata con " + host_ + " non riuscita, il certificato del server non è stato verificato: "
                + detail;
            break;
        case CURLE_LOGIN_DENIED:
        case CURLE_AUTH_ERROR:
            attempt.stopRun = true;
            attempt.reason = "accesso al server " + host_ + " rifiutato" + (last.empty() ? "" : ": " + last);
            break;
        default:
            attempt.reason = "errore di comunicazione con il server " + host_ + ": " + detail
                + (last.empty() ? "" : " (" + last + ")");
            break;
        }
        return attempt;
    }

    Attempt Send(const std::string& sender, const mime::Outgoing& message) override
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
        const std::string wire = mime::WithCrLf(message.bytes);
        Upload upload{&wire, 0};
        curl_easy_setopt(curl_.get(), CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl_.get(), CURLOPT_READFUNCTION, Read);
        curl_easy_setopt(curl_.get(), CURLOPT_READDATA, &upload);
        curl_easy_setopt(curl_.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(wire.size()));

        const CURLcode code = curl_easy_perform(curl_.get());

        std::vector<std::string> refused;
        int accepted = 0;
        bool temporary = false;
        const Reply* mail = nullptr;
        const Reply* end = nullptr;
        for (const Reply& reply : transcript.replies) {
            if (reply.command == "RCPT") {
                if (reply.code >= 200 && reply.code < 300) {
                    ++accepted;
                } else {
                    refused.push_back(reply.argument + ": " + reply.text);
                    temporary = temporary || reply.code < 500;
                }
            } else if (reply.command == "MAIL") {
                mail = &reply;
            } else if (reply.command == "DATA" || reply.command == "END") {
                end = &reply;
            }
        }
        if (code == CURLE_OK) {
            Attempt attempt;
            if (!refused.empty())
                attempt.reason = "destinatari rifiutati: " + Joined(refused);
            return attempt;
        }
        fresh_ = true;
        Attempt attempt;
        if (mail && mail->code == 530) {
            // the account, not the message: every message would be refused alike
            attempt.outcome = Outcome::Waiting;
            attempt.stopRun = true;
            attempt.reason = "il server " + host_ + " chiede l'accesso (impostare \"smtp-user\"): " + mail->text;
        } else if (mail && mail->code >= 400) {
            attempt.outcome = ByCode(mail->code);
            attempt.reason = "il server ha rifiutato il mittente " + sender + ": " + mail->text;
        } else if (accepted == 0 && !refused.empty()) {
            attempt.outcome = temporary ? Outcome::Waiting : Outcome::Refused;
            attempt.reason = "il server ha rifiutato " + Joined(refused);
        } else if (end && end->code >= 400) {
            attempt.outcome = ByCode(end->code);
            attempt.reason = "il server ha rifiutato il messaggio: " + end->text;
        } else {
            return Failure(code, transcript);
        }
        return attempt;
    }

    std::string Test()
    {
        Transcript transcript;
        Configure(transcript);
        curl_easy_setopt(curl_.get(), CURLOPT_CONNECT_ONLY, 1L);
        const CURLcode code = curl_easy_perform(curl_.get());
        if (code != CURLE_OK)
            throw mailclient::Error(Failure(code, transcript).reason);
        std::string said = "Connessione a " + host_ + " riuscita";
        said += ParseUrl(settings_.smtp).scheme == "smtps" || settings_.smtpStartTls ? ", cifrata e con certificato verificato"
                                                                                     : ", non cifrata (server locale)";
        if (!settings_.smtpUser.empty())
            said += ", accesso come " + settings_.smtpUser;
        return said + ".";
    }

private:
    Settings settings_;
    std::string password_;
    std::string host_;
    CurlSlistPtr recipients_;
    CurlPtr curl_; // after the list it uses: goes first, sending the pending QUIT
    char error_[CURL_ERROR_SIZE] = {};
    bool fresh_ = false;
};

} // namespace

void CheckSmtpSettings(const Settings& settings)
{
    const std::string where = " nelle impostazioni della posta \"" + SettingsPath() + "\"";
    const Url url = ParseUrl(settings.smtp);
    if ((url.scheme != "smtp" && url.scheme != "smtps") || url.host.empty())
        throw mailclient::Error("Il server \"smtp\"" + where + " non è valido: \"" + settings.smtp
                                + "\". Scrivere smtp://server:587 (con STARTTLS) oppure smtps://server:465.");
    if (url.credentials)
        throw mailclient::Error("Il server \"smtp\"" + where + " contiene un nome utente o una password: scrivere solo "
                                "smtp://server:porta, il nome in \"smtp-user\" e la password nel portachiavi o "
                                "con \"smtp-password-command\".");
    if (url.scheme == "smtp" && !settings.smtpStartTls && !Loopback(url.host))
        throw mailclient::Error("\"smtp-starttls = no\"" + where + " è ammesso solo per un server su questo computer "
                                "(localhost): la password e i messaggi viaggerebbero in chiaro verso " + url.host + ".");
    if (!settings.smtpCaFile.empty() && !g_file_test(settings.smtpCaFile.c_str(), G_FILE_TEST_IS_REGULAR))
        throw mailclient::Error("Il file \"smtp-ca-file\"" + where + " non esiste: \"" + settings.smtpCaFile + "\".");
}

std::unique_ptr<Transport> MakeSmtpTransport(const Settings& settings, const std::string& password)
{
    CheckSmtpSettings(settings);
    return std::make_unique<Smtp>(settings, password);
}

std::string TestConnection(const Settings& settings, const std::string& password)
{
    CheckSmtpSettings(settings);
    Smtp smtp(settings, password);
    return smtp.Test();
}

} // namespace transport

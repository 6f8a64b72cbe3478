#include "platform/transport/Account.h"

#include "platform/mailclient/MailClient.h"
#include "platform/transport/Keyring.h"
#include "platform/transport/Sendmail.h"

#include <glib.h>

#include <optional>

#include <sys/socket.h>

namespace transport {
namespace {

// What differs between the two services' settings.
struct Rules {
    const char* plainScheme;  // STARTTLS unless the settings say no
    const char* tlsScheme;    // TLS from the start
    const char* example;      // how to write the URL
    const char* bareUrl;      // the URL without a user, in a sentence
    bool pathAllowed;         // SMTP takes the EHLO name from it
    bool loginNeeded;
};

const Rules& RulesOf(Service service)
{
    static const Rules smtp{"smtp", "smtps", "Scrivere smtp://server:587 (con STARTTLS) oppure smtps://server:465.",
                            "smtp://server:porta", true, false};
    static const Rules imap{"imap", "imaps", "Scrivere imaps://server:993 oppure imap://server:143 (con STARTTLS).",
                            "imaps://server:porta", false, true};
    return service == Service::Smtp ? smtp : imap;
}

std::string Where()
{
    return " nelle impostazioni della posta \"" + SettingsPath() + "\"";
}

} // namespace

bool ServerAccount::Plain() const
{
    return parts.scheme == RulesOf(service).plainScheme && !startTls;
}

std::string ServerAccount::Server() const
{
    return std::string(service == Service::Imap ? "server IMAP " : "server ") + parts.host;
}

ServerAccount SmtpAccount(const Settings& settings)
{
    ServerAccount account;
    account.service = Service::Smtp;
    account.key = "smtp";
    account.url = settings.smtp;
    account.parts = ParseServerUrl(settings.smtp);
    account.user = settings.smtpUser;
    account.caFile = settings.smtpCaFile;
    account.startTls = settings.smtpStartTls;
    account.passwordCommand = settings.smtpPasswordCommand;
    account.passwordKey = "smtp-password-command";
    account.keyring = {settings.smtp, settings.smtpUser};
    account.timeoutSeconds = settings.timeoutSeconds;
    return account;
}

ServerAccount ImapServerAccount(const Settings& settings)
{
    ServerAccount account;
    account.service = Service::Imap;
    account.key = "imap";
    account.url = settings.imap;
    account.parts = ParseServerUrl(settings.imap);
    account.user = settings.ImapLogin();
    account.caFile = settings.imapCaFile;
    account.startTls = settings.imapStartTls;
    account.passwordCommand = settings.imapPasswordCommand;
    account.passwordKey = "imap-password-command";
    // the same user on the same provider: one password, kept once
    const bool sameUser = account.user == settings.smtpUser;
    if (account.passwordCommand.empty() && sameUser && !settings.smtpPasswordCommand.empty()) {
        account.passwordCommand = settings.smtpPasswordCommand;
        account.passwordKey = "smtp-password-command";
    }
    account.keyring = !settings.smtp.empty() && sameUser ? KeyringEntry{settings.smtp, settings.smtpUser}
                                                         : KeyringEntry{settings.imap, account.user};
    account.timeoutSeconds = settings.timeoutSeconds;
    return account;
}

void CheckAccount(const ServerAccount& account)
{
    const Rules& rules = RulesOf(account.service);
    const ServerUrl& url = account.parts;
    const std::string named = "Il server \"" + account.key + "\"" + Where();
    if ((url.scheme != rules.plainScheme && url.scheme != rules.tlsScheme) || url.host.empty()
        || (!rules.pathAllowed && !url.path.empty() && url.path != "/"))
        throw mailclient::Error(named + " non è valido: \"" + account.url + "\". " + rules.example);
    if (url.credentials)
        throw mailclient::Error(named + " contiene un nome utente o una password: scrivere solo " + rules.bareUrl
                                + ", il nome in \"" + account.key + "-user\" e la password nel portachiavi o con \""
                                + account.key + "-password-command\".");
    if (account.Plain() && !IsLoopback(url.host))
        throw mailclient::Error("\"" + account.key + "-starttls = no\"" + Where()
                                + " è ammesso solo per un server su questo computer "
                                  "(localhost): la password e i messaggi viaggerebbero in chiaro verso "
                                + url.host + ".");
    if (!account.caFile.empty() && !g_file_test(account.caFile.c_str(), G_FILE_TEST_IS_REGULAR))
        throw mailclient::Error("Il file \"" + account.key + "-ca-file\"" + Where() + " non esiste: \"" + account.caFile
                                + "\".");
    if (rules.loginNeeded && account.user.empty())
        throw mailclient::Error("Manca l'utente del server IMAP: impostare \"imap-user\" (o \"smtp-user\")" + Where() + ".");
}

std::string Password(const ServerAccount& account)
{
    if (account.user.empty()) {
        CheckAccount(account); // IMAP always logs in: says which user to set
        return {};
    }
    if (!account.passwordCommand.empty())
        return FirstOutputLine(SplitCommand(account.passwordCommand, account.passwordKey), account.timeoutSeconds,
                               account.passwordKey);
    if (std::optional<std::string> stored = LookupPassword(account.keyring.url, account.keyring.user))
        return *stored;
    throw mailclient::Error("Nessuna password per l'utente \"" + account.user + "\" di " + account.url + ": impostare \""
                            + account.key + "-password-command\"" + Where()
                            + " oppure salvarla nel portachiavi dall'account della finestra di Posta.");
}

namespace {

// The connection is ours alone: a program started meanwhile (an editor, a viewer
// of an attachment) must not inherit a live, logged-in connection to the server.
curl_socket_t OpenClosedOnExec(void*, curlsocktype, curl_sockaddr* address)
{
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

} // namespace

void SetUpTls(CURL* curl, const ServerAccount& account)
{
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OpenClosedOnExec);
    curl_easy_setopt(curl, CURLOPT_USE_SSL,
                     account.Plain() ? static_cast<long>(CURLUSESSL_NONE) : static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!account.caFile.empty()) {
        // an extra CA: the system's stay trusted beside it
        curl_easy_setopt(curl, CURLOPT_CAINFO, account.caFile.c_str());
        if (g_file_test("/etc/ssl/certs", G_FILE_TEST_IS_DIR))
            curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
}

CurlResult Failed(CURL* curl, CURLcode code, const char* errorBuffer)
{
    CurlResult result;
    result.code = code;
    result.text = errorBuffer && *errorBuffer ? errorBuffer : curl_easy_strerror(code);
    long verify = 0;
    if (curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verify) == CURLE_OK)
        result.verifyResult = verify;
    return result;
}

CurlFailure Classify(const CurlResult& result)
{
    switch (result.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return CurlFailure::UnknownHost;
    case CURLE_COULDNT_CONNECT:
        return CurlFailure::Unreachable;
    case CURLE_OPERATION_TIMEDOUT:
        return CurlFailure::TimedOut;
    case CURLE_ABORTED_BY_CALLBACK:
        return CurlFailure::Stalled;
    case CURLE_USE_SSL_FAILED:
        return CurlFailure::NoStartTls;
    case CURLE_SSL_CACERT_BADFILE:
        return CurlFailure::CaFile;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
        return CurlFailure::Certificate;
    case CURLE_SSL_CONNECT_ERROR:
        // OpenSSL reports some refused certificates while the connection is set up; before any
        // check the result is 1 (X509_V_ERR_UNSPECIFIED)
        return result.verifyResult > 1 ? CurlFailure::Certificate : CurlFailure::TlsFailed;
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
        return CurlFailure::Login;
    case CURLE_RECV_ERROR:
        return result.text.starts_with("Too large response") ? CurlFailure::TooLong : CurlFailure::Dropped;
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return CurlFailure::Dropped;
#if LIBCURL_VERSION_NUM >= 0x080600
    case CURLE_TOO_LARGE:
        return CurlFailure::TooLong;
#endif
    default:
        return CurlFailure::Other;
    }
}

bool HoldsForTheAccount(CurlFailure failure)
{
    switch (failure) {
    case CurlFailure::UnknownHost:
    case CurlFailure::Unreachable:
    case CurlFailure::NoStartTls:
    case CurlFailure::CaFile:
    case CurlFailure::Certificate:
    case CurlFailure::TlsFailed:
    case CurlFailure::Login:
        return true;
    default:
        return false;
    }
}

namespace {

// Why a certificate was not taken, from OpenSSL's X509_V_ERR_* codes.
std::string CertificateWords(const ServerAccount& account, long verifyResult)
{
    switch (verifyResult) {
    case 9: // X509_V_ERR_CERT_NOT_YET_VALID
        return "non è ancora valido (controllare la data di questo computer)";
    case 10: // X509_V_ERR_CERT_HAS_EXPIRED
        return "è scaduto";
    case 18: // X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
    case 19: // X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN
    case 20: // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY
    case 21: // X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE
        return "non è firmato da un'autorità conosciuta (per un'autorità propria indicare il suo certificato in \""
            + account.key + "-ca-file\")";
    case 23: // X509_V_ERR_CERT_REVOKED
        return "è stato revocato";
    case 62: // X509_V_ERR_HOSTNAME_MISMATCH
        return "è per un altro nome, non per " + account.parts.host;
    default:
        return "non è valido per questo server";
    }
}

} // namespace

std::string FailureWords(CurlFailure failure, const ServerAccount& account, const CurlResult& result,
                         const std::string& refusal, const std::string& command)
{
    const std::string during = command.empty() ? "" : " durante " + command;
    switch (failure) {
    case CurlFailure::UnknownHost:
        return "impossibile collegarsi al " + account.Server() + ": il nome non si trova (controllare il nome del server "
            "in \"" + account.key + "\" e la rete)";
    case CurlFailure::Unreachable:
        return "impossibile collegarsi al " + account.Server() + ": nessun server risponde"
            + (account.parts.port.empty() ? "" : " alla porta " + account.parts.port)
            + " (il server è spento o la porta non è quella giusta)";
    case CurlFailure::NoStartTls: {
        std::string words = "il " + account.Server() + " non offre STARTTLS o lo rifiuta"
            + (refusal.empty() ? "" : " (" + refusal + ")") + ": senza cifratura non si invia nulla";
        if (IsLoopback(account.parts.host))
            words += account.service == Service::Smtp
                ? ". Per un server su questo computer scegliere \"Nessuna cifratura (solo server su questo computer)\" "
                  "nell'account di posta"
                : ". Per un server su questo computer impostare \"imap-starttls = no\"";
        return words;
    }
    case CurlFailure::CaFile:
        return "il file \"" + account.key + "-ca-file\" (" + account.caFile + ") non contiene certificati utilizzabili";
    case CurlFailure::Certificate:
        return "connessione cifrata con il " + account.Server() + " non riuscita, il certificato del server non è stato "
            "verificato: " + CertificateWords(account, result.verifyResult);
    case CurlFailure::TlsFailed:
        return "connessione cifrata con il " + account.Server() + " non riuscita: il server non risponde con la cifratura "
            "attesa (TLS) su questa porta";
    case CurlFailure::Login:
        return "accesso al " + account.Server() + " rifiutato per l'utente " + account.user
            + ", controllare l'utente e la password" + (refusal.empty() ? "" : ": " + refusal);
    case CurlFailure::TimedOut:
    case CurlFailure::Stalled:
        return "nessuna risposta dal " + account.Server() + " entro " + std::to_string(account.timeoutSeconds) + " secondi"
            + during;
    case CurlFailure::Dropped:
        return "la connessione con il " + account.Server() + " si è interrotta" + during;
    case CurlFailure::TooLong:
        return "il " + account.Server() + " ha mandato una risposta troppo lunga (oltre 300 KiB)"
            + (command.empty() ? "" : " al comando " + command);
    default:
        if (!refusal.empty())
            return "il " + account.Server() + " ha rifiutato " + (command.empty() ? "la richiesta" : command) + ": " + refusal;
        return "errore di comunicazione con il " + account.Server() + during + " (codice " + std::to_string(result.code)
            + " della libreria curl)";
    }
}

} // namespace transport

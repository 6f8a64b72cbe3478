#include "platform/transport/Account.h"

#include "platform/mailclient/MailClient.h"
#include "platform/transport/Keyring.h"
#include "platform/transport/Sendmail.h"

#include <glib.h>

#include <optional>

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

void SetUpTls(CURL* curl, const ServerAccount& account)
{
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

CurlFailure Classify(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return CurlFailure::Unreachable;
    case CURLE_OPERATION_TIMEDOUT:
        return CurlFailure::TimedOut;
    case CURLE_ABORTED_BY_CALLBACK:
        return CurlFailure::Stalled;
    case CURLE_USE_SSL_FAILED:
        return CurlFailure::NoStartTls;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
        return CurlFailure::Certificate;
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
        return CurlFailure::Login;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return CurlFailure::Dropped;
    default:
        return CurlFailure::Other;
    }
}

bool HoldsForTheAccount(CurlFailure failure)
{
    return failure == CurlFailure::Unreachable || failure == CurlFailure::NoStartTls
        || failure == CurlFailure::Certificate || failure == CurlFailure::Login;
}

std::string FailureWords(CurlFailure failure, const ServerAccount& account, const std::string& detail,
                         const std::string& refusal)
{
    switch (failure) {
    case CurlFailure::Unreachable:
        return "impossibile collegarsi al " + account.Server() + ": " + detail;
    case CurlFailure::NoStartTls:
        return "il " + account.Server() + " non offre STARTTLS o lo rifiuta" + (refusal.empty() ? "" : " (" + refusal + ")")
            + ": senza cifratura non si invia nulla";
    case CurlFailure::Certificate:
        return "connessione cifrata con il " + account.Server()
            + " non riuscita, il certificato del server non è stato verificato: " + detail;
    case CurlFailure::Login:
        return "accesso al " + account.Server() + " rifiutato per l'utente " + account.user
            + ", controllare l'utente e la password" + (refusal.empty() ? "" : ": " + refusal);
    default:
        return "errore di comunicazione con il " + account.Server() + ": " + detail
            + (refusal.empty() ? "" : " (" + refusal + ")");
    }
}

} // namespace transport

#pragma once

#include "platform/mailclient/MailClient.h"
#include "platform/transport/ServerUrl.h"
#include "platform/transport/Settings.h"

#include <curl/curl.h>

#include <string>

// One server account as the settings describe it, the same for SMTP and IMAP:
// where it is, who logs in, how the connection is encrypted and where the
// password comes from.
namespace transport {

enum class Service { Smtp, Imap };

// The keyring entry that holds an account's password.
struct KeyringEntry {
    std::string url;
    std::string user;
};

struct ServerAccount {
    Service service = Service::Smtp;
    std::string key;             // the settings' name of the server: "smtp" or "imap"
    std::string url;             // as written in the settings
    ServerUrl parts;
    std::string user;            // "" when the server takes no login (SMTP only)
    std::string caFile;          // an extra CA, besides the system's
    bool startTls = true;
    std::string passwordCommand; // "" for the keyring
    std::string passwordKey;     // the setting passwordCommand comes from
    KeyringEntry keyring;
    int timeoutSeconds = 60;

    // No encryption at all: allowed only to a server on this computer.
    bool Plain() const;
    // "server H" or "server IMAP H", as a sentence names it ("al server H").
    std::string Server() const;
};

// smtp, smtp-user, smtp-ca-file, smtp-starttls, smtp-password-command, the keyring entry (smtp, smtp-user).
ServerAccount SmtpAccount(const Settings& settings);

// imap, imap-user (else smtp-user), imap-ca-file, imap-starttls; the password
// of the SMTP account (its command, its keyring entry) when the user is the same.
ServerAccount ImapServerAccount(const Settings& settings);

// The account's settings as a whole (URL, no secret in it, TLS only to loopback
// without it, the CA file, a user where one is needed); throws
// mailclient::Error saying what to set.
void CheckAccount(const ServerAccount& account);

// The account's password: the first line of its password command, else its
// keyring entry; "" when it logs in as nobody. Throws mailclient::Error saying
// what to set when there is none.
std::string Password(const ServerAccount& account);

// The account's connections on curl: STARTTLS or TLS required unless Plain(),
// certificates and names verified, the extra CA beside the system's; their
// sockets closed on exec, so that no program started meanwhile inherits them.
void SetUpTls(CURL* curl, const ServerAccount& account);

// What went wrong in a curl transfer, the same classes for both services.
enum class CurlFailure {
    UnknownHost, // the server's name is not found
    Unreachable, // nothing answers at its port
    TimedOut,    // curl's own limit on the connection or a reply
    Stalled,     // stopped by our watch (the progress callback)
    NoStartTls,  // no encryption offered, or refused
    CaFile,      // the extra CA file cannot be used
    Certificate, // the server's certificate was not verified
    TlsFailed,   // the encrypted connection could not be set up
    Login,       // the user or password refused
    Dropped,     // the server closed the connection, or it broke
    TooLong,     // the server's answers passed curl's cap on them
    Other,
};

// A failed transfer as curl tells it.
struct CurlResult {
    CURLcode code = CURLE_OK;
    std::string text;      // curl's own words, in English: for the details only
    long verifyResult = 0; // the certificate check's result (X509_V_ERR_*), 0 when it passed
};
CurlResult Failed(CURL* curl, CURLcode code, const char* errorBuffer);

// curl's text alone tells its cap on answers (300 KiB) from a broken
// connection, before CURLE_TOO_LARGE.
CurlFailure Classify(const CurlResult& result);

// Whether the class holds for every later command of the account (the
// server is away, will not encrypt, or refuses the login).
bool HoldsForTheAccount(CurlFailure failure);

// Our words for a failure, never curl's: refusal is the server's refusing
// reply ("" when none), command what was going on ("" when it was the
// greeting, the login or the set-up of the connection).
std::string FailureWords(CurlFailure failure, const ServerAccount& account, const CurlResult& result,
                         const std::string& refusal, const std::string& command = "");

// A failure of a server account: the words for the user, and the library's
// own text apart, for the details.
class ServerError : public mailclient::Error {
public:
    ServerError(const std::string& message, std::string details)
        : mailclient::Error(message), details_(std::move(details))
    {
    }
    const std::string& Details() const { return details_; }

private:
    std::string details_;
};

} // namespace transport

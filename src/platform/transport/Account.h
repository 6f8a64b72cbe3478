#pragma once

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

// Encryption for the account's connections on curl: STARTTLS or TLS required
// unless Plain(), certificates and names verified, the extra CA beside the system's.
void SetUpTls(CURL* curl, const ServerAccount& account);

// What went wrong in a curl transfer, the same classes for both services.
enum class CurlFailure {
    Unreachable, // no such name, nothing listening
    TimedOut,    // curl's own limit on the connection or a reply
    Stalled,     // stopped by our watch (the progress callback)
    NoStartTls,  // no encryption offered, or refused
    Certificate, // the encrypted connection could not be set up or verified
    Login,       // the user or password refused
    Dropped,     // the server closed the connection, or it broke
    Other,
};
CurlFailure Classify(CURLcode code);

// Whether the class holds for every later command of the account (the
// server is away, will not encrypt, or refuses the login).
bool HoldsForTheAccount(CurlFailure failure);

// The words for the classes whose words need no phase of the dialogue
// (Unreachable, NoStartTls, Certificate, Login); detail is curl's text, refusal
// the server's last refusing reply ("" when none).
std::string FailureWords(CurlFailure failure, const ServerAccount& account, const std::string& detail,
                         const std::string& refusal);

} // namespace transport

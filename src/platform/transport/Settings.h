#pragma once

#include <string>
#include <vector>

namespace transport {

inline constexpr const char* DefaultSendmail = "/usr/sbin/sendmail -oi";

// The keys of mailclient.ini ([mailclient] group); an absent key is an empty
// text, except sendmail (DefaultSendmail), smtp-starttls (yes), timeout (60)
// imap-starttls (yes), rate (0, no limit), ricevi-giorni (30), ricevi-massimo (50), pec-ricevuta (completa).
struct Settings {
    std::string from;                // from
    std::string reader;              // reader
    std::string sendmail = DefaultSendmail; // sendmail
    std::string smtp;                // smtp: smtp://host:port or smtps://host:port
    std::string smtpUser;            // smtp-user
    std::string smtpCaFile;          // smtp-ca-file: an extra CA, besides the system's
    bool smtpStartTls = true;        // smtp-starttls: "no" only for a loopback relay
    std::string smtpPasswordCommand; // smtp-password-command: first output line is the password
    std::string imap;                // imap: imaps://host:993 or imap://host:143 (STARTTLS); drafts and sent copies
    std::string imapUser;            // imap-user: smtp-user when empty
    std::string imapCaFile;          // imap-ca-file: an extra CA, besides the system's
    bool imapStartTls = true;        // imap-starttls: "no" only for a loopback server
    std::string imapPasswordCommand; // imap-password-command: first output line is the password
    int timeoutSeconds = 60;         // timeout: seconds for one message
    int rate = 0;                    // rate: messages a minute, 0 for no limit
    int receiveDays = 30;            // ricevi-giorni: the first receiving takes the IMAP INBOX's last days only
    int receiveMaxMb = 50;           // ricevi-massimo: MB; a larger message is received with its header only
    bool pec = false;                // pec: the account is a PEC mailbox (receipts from the provider, no Bcc)
    std::string pecReceipt = "completa"; // pec-ricevuta: the delivery receipt asked, completa, breve or sintetica
    bool readReceipt = false;        // conferma-lettura: ask for read receipts (Disposition-Notification-To)
    bool deliveryReports = false;    // conferma-consegna: ask for delivery reports, where the sendmail command takes it

    // The IMAP account's user: imap-user, else smtp-user.
    std::string ImapLogin() const { return imapUser.empty() ? smtpUser : imapUser; }
};

// $XDG_CONFIG_HOME/spedisci-email/mailclient.ini, or ~/.config/... when unset.
std::string SettingsPath();

// Reads the file afresh; a missing file gives the defaults, and so does one
// that is not a regular file of at most 64 KiB (a warning naming it goes to
// standard error and to mailclient::Notify). Never blocks. Throws mailclient::Error when the file cannot
// be read or parsed, or a value is not valid.
Settings ReadSettings();

// Rewrites mailclient.ini atomically with these values, keeping unknown keys,
// groups and comment lines. Never writes a password. Throws mailclient::Error.
void WriteSettings(const Settings& settings);

// Splits a command setting into arguments as a shell would, without running
// one. An empty or blank setting gives no arguments. Throws mailclient::Error
// on bad quoting; what names the setting in the message.
std::vector<std::string> SplitCommand(const std::string& command, const std::string& what);

} // namespace transport

#pragma once

#include <QProcess>

#include <memory>
#include <string>
#include <vector>

// A private Dovecot on loopback (tests/tools/imap-server) with a certificate
// made by openssl for it, and what another mail client (Python's imaplib and
// email: tests/tools/imap-read) sees in its folders.
struct ServerAttachment {
    std::string fileName;
    long long size = 0;
    std::string sha256;
};

struct ServerMessage {
    unsigned long uid = 0;
    std::vector<std::string> flags;
    std::string messageId; // with its angle brackets
    std::string subject;
    std::string to;
    std::string body;
    std::vector<ServerAttachment> attachments;
    bool Has(const std::string& flag) const;
};

// A message to put on the server as another program delivered it.
struct ToAppend {
    std::string bytes;
    std::string flags;  // "\\Seen", or "" for a new message
    long long date = 0; // its internal date, seconds since 1970; 0 for now
};

// What another client sees of a message without reading it.
struct ServerSummary {
    unsigned long uid = 0;
    std::vector<std::string> flags;
    long long size = 0;
    std::string messageId; // with its angle brackets
    bool Has(const std::string& flag) const;
};

std::string Sha256(const std::string& bytes);

class Dovecot {
public:
    static constexpr const char* User = "protocollo";
    static constexpr const char* Password = "parola segreta";

    Dovecot();
    ~Dovecot();
    Dovecot(const Dovecot&) = delete;
    Dovecot& operator=(const Dovecot&) = delete;

    // Starts it (imap-server's options: --mailbox, --no-uidplus, ...) and
    // waits until it greets; a restart keeps the mail and takes a new port.
    void Start(const std::vector<std::string>& options = {"--mailbox", "Drafts=\\Drafts", "--mailbox", "Sent=\\Sent"});
    void Stop();

    int Port() const { return port_; }
    std::string CaFile() const { return dir_ + "/cert.pem"; }
    std::string Url() const { return "imap://localhost:" + std::to_string(port_); }
    // The [mailclient] lines of this account (the password by command).
    std::string SettingsLines() const;

    std::vector<ServerMessage> Messages(const std::string& mailbox) const;
    // What a user's own client does to a draft it sends: deleted and expunged.
    void DeleteOnServer(const std::string& mailbox, const std::string& messageId) const;
    // Mail arriving: bytes appended to the mailbox with these flags ("\\Seen"), arrived daysAgo.
    void Append(const std::string& mailbox, const std::string& bytes, const std::string& flags = "", int daysAgo = 0) const;
    // Mail arriving: copies messages, each bytes with "{n}" replaced by its number from 0.
    void AppendCopies(const std::string& mailbox, const std::string& bytes, int copies) const;
    // The folders' names with their attributes.
    std::string Folders() const;
    // Where Dovecot keeps a folder's messages (its own Maildir): to make it misbehave.
    std::string MailDirectory(const std::string& mailbox) const;

    // Appends the messages in order, with imaplib.
    void Append(const std::vector<ToAppend>& messages, const std::string& mailbox = "INBOX") const;
    // UID, flags, size and Message-ID of every message, read without setting \Seen.
    std::vector<ServerSummary> Summary(const std::string& mailbox = "INBOX") const;

private:
    std::string Read(const std::vector<std::string>& options) const;

    std::string dir_;
    int port_ = 0;
    std::unique_ptr<QProcess> process_;
};

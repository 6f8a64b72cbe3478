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
    // The folders' names with their attributes.
    std::string Folders() const;
    // Where Dovecot keeps a folder's messages (its own Maildir): to make it misbehave.
    std::string MailDirectory(const std::string& mailbox) const;

private:
    std::string Read(const std::vector<std::string>& options) const;

    std::string dir_;
    int port_ = 0;
    std::unique_ptr<QProcess> process_;
};

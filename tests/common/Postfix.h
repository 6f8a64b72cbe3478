#pragma once

#include <map>
#include <string>
#include <vector>

// A private instance of Debian's Postfix on loopback, its own configuration,
// queue and log in a temporary folder: an SMTP port on 127.0.0.1 that takes
// any recipient of its domains and delivers to the mailboxes listed, each a
// Maildir of its own (owned by "nobody", as Postfix delivers as no root);
// the others bounce with Postfix's own report, "unknown user". Needs root and
// the postfix package (scripts/setup --test): Available says why not.
class Postfix {
public:
    // mailboxes: address -> folder name. Everything lives in a temporary folder of
    // its own without spaces (Postfix's scripts take none), removed at the end.
    explicit Postfix(std::map<std::string, std::string> mailboxes);
    ~Postfix();
    Postfix(const Postfix&) = delete;
    Postfix& operator=(const Postfix&) = delete;

    // Before Start: address is delivered into the Maildir at this absolute path
    // as this user, another server's (the private Dovecot's INBOX, say).
    void AddMailbox(const std::string& address, const std::string& maildir, unsigned uid, unsigned gid);

    // "" when an instance can run here, else why not.
    static std::string Available();

    // Starts it and waits until its port answers; fails the test when it cannot.
    void Start();
    void Stop();

    int Port() const { return port_; }
    std::string ConfigDir() const { return root_ + "/conf"; }
    // A mailbox's Maildir, and its messages in new/, full paths sorted.
    std::string Maildir(const std::string& address) const;
    std::vector<std::string> Arrived(const std::string& address) const;
    // Waits up to seconds for count messages in the mailbox; returns them.
    std::vector<std::string> WaitFor(const std::string& address, size_t count, int seconds) const;
    std::string Log() const;

private:
    std::string root_;
    std::map<std::string, std::string> mailboxes_;
    struct Elsewhere {
        std::string maildir;
        unsigned uid, gid;
    };
    std::map<std::string, Elsewhere> elsewhere_;
    int port_ = 0;
    bool started_ = false;
};

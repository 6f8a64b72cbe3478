#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

// The SMTP server of tests/tools/smtp-server (Debian's aiosmtpd) on
// 127.0.0.1, in a process of its own: it writes its port and every message
// it accepts into a folder. Stopped when the object goes.
class SmtpServer {
public:
    struct Received {
        std::string envelope; // "MAIL a" then "RCPT b" lines
        std::string data;     // as it came over the wire; with --digest "SHA256 SIZE\n" of it
    };

    explicit SmtpServer(std::string dir);
    ~SmtpServer();
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    // Starts it with these options (--mode plain, --reply ADDRESS=CODE TEXT, ...)
    // and waits until it listens; port 0 picks a free one. Fails the test when it does not listen.
    void Start(const std::vector<std::string>& options, int port = 0);
    void Stop();
    bool Running();

    int Port() const { return port_; }
    // How many messages it has kept so far.
    size_t Count() const;
    // Everything received so far, in the order it came.
    std::vector<Received> All() const;

private:
    std::string dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

#pragma once

#include "common/StoreFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Runs argv; stderr (and stdout) go to the file errPath when given. Returns the pid.
inline pid_t Start(const std::vector<std::string>& argv, const std::string& errPath = "")
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!errPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
    }
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0) << args[0];
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

inline int Wait(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Received {
    std::string envelope; // "MAIL a" then "RCPT b" lines
    std::string data;     // as it came over the wire
};

// Our SMTP server on loopback (tests/tools/smtp-server), one process per start.
class SmtpServer {
public:
    explicit SmtpServer(std::string dir) : dir_(std::move(dir)) {}
    ~SmtpServer() { Stop(); }

    // Starts it and waits until it listens; port 0 picks a free one.
    void Start(std::vector<std::string> options, int port = 0)
    {
        fs::create_directories(dir_);
        fs::remove(dir_ + "/port");
        std::vector<std::string> argv = {"/usr/bin/python3", std::string(TEST_TOOLS_DIR) + "/smtp-server", "--dir", dir_,
                                         "--port", std::to_string(port)};
        argv.insert(argv.end(), options.begin(), options.end());
        pid_ = ::Start(argv, dir_ + "/server.log");
        for (int i = 0; i < 1000 && !fs::exists(dir_ + "/port"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::exists(dir_ + "/port")) << ReadBytes(dir_ + "/server.log");
        port_ = std::stoi(ReadBytes(dir_ + "/port"));
    }

    void Stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait(pid_);
            pid_ = -1;
        }
    }

    int Port() const { return port_; }

    // How many messages it has kept so far.
    size_t Count() const
    {
        size_t count = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(dir_ + "/received", error))
            count += entry.path().extension() == ".eml";
        return count;
    }

    // Everything received so far, in the order it came.
    std::vector<Received> All() const
    {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(dir_ + "/received", error))
            if (entry.path().extension() == ".eml")
                names.push_back(entry.path().stem().string());
        std::sort(names.begin(), names.end());
        std::vector<Received> all;
        for (const std::string& name : names)
            all.push_back({ReadBytes(dir_ + "/received/" + name + ".env"), ReadBytes(dir_ + "/received/" + name + ".eml")});
        return all;
    }

private:
    std::string dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};


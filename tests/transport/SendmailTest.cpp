#include "platform/transport/Sendmail.h"
#include "platform/mailclient/MailClient.h"
#include "platform/mime/Outgoing.h"
#include "platform/transport/Settings.h"

#include <gtest/gtest.h>

#include "common/TempDir.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using transport::ReadsRecipients;

// A command that reads its recipients from the message could send to
// addresses the preview never showed: refused in every spelling.
TEST(SendmailCommand, OneThatReadsTheRecipientsFromTheMessageIsRefused)
{
    struct Case {
        std::vector<std::string> command;
        const char* word; // "" when accepted
    };
    const Case cases[] = {
        {{"/usr/sbin/sendmail", "-oi"}, ""},
        {{"msmtp", "-C", "/etc/msmtprc", "-oi"}, ""},
        {{"msmtp", "-t"}, "-t"},
        {{"msmtp", "-ti"}, "-ti"},
        {{"msmtp", "-it"}, "-it"},
        {{"msmtp", "-vit", "-C", "x"}, "-vit"},
        {{"msmtp", "-oi", "-t"}, "-t"},
        {{"msmtp", "--read-recipients"}, "--read-recipients"},
        {{"msmtp", "--read-rec"}, "--read-rec"},
        {{"msmtp", "--read-recipients=on"}, "--read-recipients=on"},
        // options are read after addresses too
        {{"msmtp", "roma@sedi.it", "-t"}, "-t"},
        // a t inside an option's argument is not -t
        {{"msmtp", "-C", "-t"}, ""},
        {{"msmtp", "-Cconfig.t"}, ""},
        {{"msmtp", "-ftest@sedi.it"}, ""},
        {{"sendmail", "-bt"}, ""},
        {{"sendmail", "-oit"}, ""},
        {{"msmtp", "-a", "t"}, ""},
        {{"msmtp", "--read-envelope-from"}, ""},
        {{"msmtp", "--tls-trust-file=/t"}, ""},
        // after "--" come addresses only
        {{"msmtp", "--", "-t"}, ""},
        // the program's own name is no option
        {{"-t"}, ""},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& word : c.command)
            shown += word + " ";
        SCOPED_TRACE(shown);
        EXPECT_EQ(ReadsRecipients(c.command), c.word);
        if (!*c.word) {
            EXPECT_NO_THROW(transport::MakeSendmailTransport(c.command, 5));
            continue;
        }
        try {
            transport::MakeSendmailTransport(c.command, 5);
            ADD_FAILURE() << "accepted";
        } catch (const mailclient::Error& error) {
            const std::string said = error.what();
            EXPECT_NE(said.find(std::string("\"") + c.word + "\""), std::string::npos) << said;
            EXPECT_NE(said.find("leggere i destinatari dal messaggio"), std::string::npos) << said;
        }
    }
}

// A password command gives its first line; one that writes without end, a
// line too long, runs too long or fails is stopped and said so, in bounded
// memory and time.
TEST(PasswordCommand, FirstLineOnlyWithinASizeAndATimeLimit)
{
    struct Case {
        const char* command;
        int timeout;
        const char* password; // "" when it fails
        const char* said;     // part of the reason
    };
    const Case cases[] = {
        {"printf 'segreta\\r\\nseconda riga\\n'", 5, "segreta", ""},
        {"printf 'senza a capo'", 5, "senza a capo", ""},
        {"yes", 5, "", "più di 64 KiB senza finire"},
        // what comes after the first line is read and let go, up to the cap
        {"sh -c 'echo segreta; head -c 65000 /dev/zero'", 5, "segreta", ""},
        {"sh -c 'head -c 5000 /dev/zero | tr \"\\\\0\" x'", 5, "", "prima riga di più di 4096 byte"},
        {"sleep 30", 1, "", "non ha finito entro 1 secondi"},
        {"sh -c 'echo segreta; exec sleep 30'", 1, "", "non ha finito entro 1 secondi"},
        {"sh -c 'echo chiave assente >&2; exit 3'", 5, "", "non è riuscito (codice 3): chiave assente"},
        {"true", 5, "", "non ha scritto alcuna password"},
        {"comando-che-non-esiste", 5, "", "non si avvia"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const auto start = std::chrono::steady_clock::now();
        const std::vector<std::string> command = transport::SplitCommand(c.command, "smtp-password-command");
        if (*c.password) {
            EXPECT_EQ(transport::FirstOutputLine(command, c.timeout, "smtp-password-command"), c.password);
            continue;
        }
        try {
            transport::FirstOutputLine(command, c.timeout, "smtp-password-command");
            ADD_FAILURE() << "accepted";
        } catch (const mailclient::Error& error) {
            const std::string said = error.what();
            EXPECT_NE(said.find("Il comando smtp-password-command"), std::string::npos) << said;
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(c.timeout + 2));
    }
}

// A program another thread starts keeps every descriptor not marked
// close-on-exec: an editor Posta opens while the drafts' thread runs the
// password command must not hold that command's pipes, or the command's run
// (and the send run waiting for it) lasts as long as the editor.
TEST(SendmailCommand, APasswordCommandEndsWhileAnotherThreadStartsLongLivedPrograms)
{
    std::atomic<bool> done{false};
    std::vector<pid_t> started;
    std::thread starter([&] {
        // started as QProcess starts them, inheriting what is not close-on-exec
        char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("120"), nullptr};
        while (!done && started.size() < 400) {
            pid_t pid = 0;
            if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) == 0)
                started.push_back(pid);
        }
    });
    auto runs = std::async(std::launch::async, [] {
        int right = 0;
        for (int i = 0; i < 40; ++i) {
            try {
                right += transport::FirstOutputLine({"printf", "segreta\n"}, 5, "imap-password-command") == "segreta";
            } catch (const mailclient::Error&) {
            }
        }
        return right;
    });
    // far beyond what 40 runs take: the mark of a run held by one of the sleepers
    const bool ended = runs.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    done = true;
    starter.join();
    for (const pid_t pid : started) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    EXPECT_TRUE(ended) << "a run waited for a program started beside it";
    EXPECT_EQ(runs.get(), 40);
    EXPECT_GT(started.size(), 0u);
}

// A message far bigger than the memory the process may take goes whole: it is
// read from its file as the command takes it.
TEST(SendmailTransport, AMessageBiggerThanTheMemoryAllowedGoesWhole)
{
    const TempDir dir;
    const std::string body = dir.FilePath("corpo").toStdString();
    const std::string counted = dir.FilePath("contati").toStdString();
    constexpr off_t size = off_t(2) << 30;
    {
        const int fd = ::open(body.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0); // sparse: no disk, and no newline to convert
        ::close(fd);
    }
    const std::string head = "Subject: grande\n\n";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // what is mapped now and 256 MiB more: an eighth of the message
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t cap = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (rlim_t(256) << 20);
        const rlimit limit{cap, cap};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(4);
        try {
            mime::Outgoing message;
            message.bytes = head;
            message.recipients = {"roma@sedi.example"};
            message.bodyFile = ::open(body.c_str(), O_RDONLY | O_CLOEXEC);
            const auto sendmail = transport::MakeSendmailTransport({"sh", "-c", "wc -c > '" + counted + "'"}, 120);
            const transport::Attempt attempt = sendmail->Send("protocollo@example.it", message);
            ::_exit(attempt.recipients.at(0).outcome == transport::Outcome::Sent ? 0 : 1);
        } catch (const std::bad_alloc&) {
            ::_exit(3);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    long long got = 0;
    std::ifstream(counted) >> got;
    EXPECT_EQ(got, static_cast<long long>(size + head.size()));
}

} // namespace

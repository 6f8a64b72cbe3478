#include "platform/transport/Sendmail.h"

#include "platform/glib/Owners.h"
#include "platform/glib/UniqueFd.h"
#include "platform/mailclient/MailClient.h"
#include "platform/mime/Outgoing.h"
#include "platform/transport/MessageSource.h"
#include "platform/transport/Settings.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

namespace transport {
namespace {

// A password command writes one line: what is more is cut off, never kept.
constexpr size_t MaxPasswordLine = 4096;
constexpr size_t MaxCommandOutput = 64 * 1024;

// A child run without a shell to its end or to the deadline: its input
// written as it takes it, its output and errors read as they come and kept up
// to a cap, so that neither a big message nor an endless writer fills memory.
struct Run {
    bool started = false;
    std::string startError;
    bool timedOut = false;
    bool overflow = false;      // wrote more output than the cap, and was stopped
    std::string output, errors; // bytes, as the child wrote them, up to the cap
    std::string inputError;     // why not all the input went in
    // False when a signal or the deadline ended the child; status counts only when this is true.
    bool exited = false;
    int status = 0;
};

// Close-on-exec from the start: a program another thread starts meanwhile
// (an editor, a viewer, a server) must not keep our child's pipes open.
bool Pipe(glib::UniqueFd& readEnd, glib::UniqueFd& writeEnd)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    readEnd.Reset(ends[0]);
    writeEnd.Reset(ends[1]);
    return true;
}

// Starts argv (searched in PATH) with these descriptors as its 0, 1, 2 (-1:
// /dev/null) and no other of ours: 0 or the errno. Not glib's spawn: its
// pipes, the one that reports the exec among them, are inheritable, so that
// a process started by another thread at that moment holds them and the
// spawn waits for that process to end. posix_spawn reports the exec itself.
int Spawn(const std::vector<const char*>& argv, int in, int out, int err, pid_t& pid)
{
    posix_spawn_file_actions_t actions;
    if (const int failed = posix_spawn_file_actions_init(&actions))
        return failed;
    int failed = in >= 0 ? posix_spawn_file_actions_adddup2(&actions, in, 0)
                         : posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!failed)
        failed = out >= 0 ? posix_spawn_file_actions_adddup2(&actions, out, 1)
                          : posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!failed)
        failed = posix_spawn_file_actions_adddup2(&actions, err, 2);
    if (!failed)
        failed = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!failed)
        failed = posix_spawnp(&pid, argv.front(), &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed;
}

// outputCap 0: the output goes nowhere.
Run RunChild(const std::vector<std::string>& command, MessageSource* input, size_t outputCap, int timeoutSeconds)
{
    Run run;
    std::vector<const char*> argv;
    for (const std::string& argument : command)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    if (command.empty()) {
        run.startError = "il comando è vuoto";
        return run;
    }
    // the input through a socket, not a pipe: a child that stops reading gives EPIPE, never SIGPIPE
    glib::UniqueFd in, childIn;
    if (input) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            run.startError = g_strerror(errno);
            return run;
        }
        in.Reset(pair[0]);
        childIn.Reset(pair[1]);
        // a pipe's worth and more in flight: fewer wake-ups for a big message
        const int room = 1 << 20;
        ::setsockopt(in.Get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    }
    glib::UniqueFd out, childOut, err, childErr;
    if ((outputCap && !Pipe(out, childOut)) || !Pipe(err, childErr)) {
        run.startError = g_strerror(errno);
        return run;
    }
    pid_t pid = 0;
    const int spawned = Spawn(argv, input ? childIn.Get() : -1, outputCap ? childOut.Get() : -1, childErr.Get(), pid);
    if (spawned != 0) {
        run.startError = g_strerror(spawned);
        return run;
    }
    run.started = true;
    childIn.Reset();
    childOut.Reset();
    childErr.Reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    const auto left = [&] {
        return std::max<long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    };

    std::vector<char> inBuffer(input ? 256 * 1024 : 0);
    size_t inAt = 0, inSize = 0;
    bool killed = false;
    while ((in || out || err) && !killed) {
        if (in && inAt == inSize) {
            inAt = 0;
            inSize = input->Read(inBuffer.data(), inBuffer.size());
            if (inSize == 0) {
                run.inputError = input->Error();
                in.Reset(); // the end of the message
                continue;
            }
        }
        pollfd watched[3] = {{in ? in.Get() : -1, POLLOUT, 0}, {out ? out.Get() : -1, POLLIN, 0}, {err ? err.Get() : -1, POLLIN, 0}};
        const int ready = ::poll(watched, 3, static_cast<int>(std::min<long>(left(), 1000)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0) {
            if (left() == 0) {
                run.timedOut = true;
                killed = true;
            }
            continue;
        }
        if (watched[0].revents) {
            const ssize_t sent = ::send(in.Get(), inBuffer.data() + inAt, inSize - inAt, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                inAt += static_cast<size_t>(sent);
            } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                run.inputError = std::string("il comando non ha letto tutto il messaggio: ") + g_strerror(errno);
                in.Reset();
            }
        }
        for (int i = 1; i < 3; ++i) {
            if (!watched[i].revents)
                continue;
            glib::UniqueFd& fd = i == 1 ? out : err;
            char buffer[4096];
            const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0) {
                fd.Reset();
                continue;
            }
            std::string& kept = i == 1 ? run.output : run.errors;
            const size_t cap = i == 1 ? outputCap : MaxCommandOutput;
            const size_t room = cap - std::min(cap, kept.size());
            if (i == 1 && static_cast<size_t>(got) > room) {
                // more output than anyone needs: stopped, never held
                run.overflow = true;
                killed = true;
            }
            kept.append(buffer, std::min(static_cast<size_t>(got), room));
        }
    }
    int status = 0;
    for (;;) {
        if (killed)
            ::kill(pid, SIGKILL);
        const pid_t done = ::waitpid(pid, &status, killed ? 0 : WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            break;
        if (done == 0 && left() == 0) {
            run.timedOut = killed = true;
            continue;
        }
        if (done == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!killed && WIFEXITED(status)) {
        run.exited = true;
        run.status = WEXITSTATUS(status);
    }
    if (!run.inputError.empty() && !run.timedOut && run.errors.empty())
        run.errors = run.inputError; // e.g. the child closed its input early
    return run;
}

// The child's words for the user: valid UTF-8 whatever it wrote, on one line.
std::string Said(const std::string& bytes)
{
    // "\nno such\r\nhost\n" comes out as "no such  host": each break becomes one space, and the
    // outer ones are stripped.
    glib::GCharPtr valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
    std::string text;
    for (const char* c = valid.get(); *c; ++c)
        text += (*c == '\n' || *c == '\r' || *c == '\t') ? ' ' : *c;
    glib::GCharPtr stripped(g_strdup(text.c_str()));
    return g_strstrip(stripped.get());
}

// Whether a failed submission may succeed later. The sysexits codes 75
// (EX_TEMPFAIL), 71 (EX_OSERR) and 74 (EX_IOERR: msmtp's for a network error)
// say so; the others of 64-78 say no, except that a server's 4xx reply quoted
// by msmtp ("server message: 451 ...", with 69 EX_UNAVAILABLE) is temporary too.
// Codes outside sysexits tell nothing: the message waits.
bool Temporary(int status, const std::string& errors)
{
    // The marker is 16 characters long, so at + 16 is the first digit of the quoted code. "server
    // message: 451" gives '4' and returns true whatever the exit status; a 550 moves on to the
    // next marker.
    for (size_t at = errors.find("server message: "); at != std::string::npos; at = errors.find("server message: ", at + 1))
        if (at + 16 < errors.size() && errors[at + 16] == '4')
            return true;
    if (status == EX_TEMPFAIL || status == EX_OSERR || status == EX_IOERR)
        return true;
    // Outside 64 to 78, such as 1 or 127, the answer is true; 67 gives false.
    return status < EX__BASE || status > EX__MAX;
}

// The envelope id named with -V: the Message-ID's plainest characters, as xtext needs no escape for them.
std::string EnvelopeId(const mime::Outgoing& message)
{
    std::string id;
    for (const char c : mime::MessageId(message.bytes))
        if (g_ascii_isalnum(c) || c == '.' || c == '@' || c == '_' || c == '-')
            id += c;
    return id.substr(0, 100);
}

class Sendmail : public Transport {
public:
    Sendmail(std::vector<std::string> command, int timeoutSeconds, bool deliveryReports)
        : command_(std::move(command)), timeoutSeconds_(timeoutSeconds), deliveryReports_(deliveryReports)
    {
    }

protected:
    Attempt SendOnce(const std::string& sender, const mime::Outgoing& message) override
    {
        // the recipients Posta shows, given one by one (the command reads none from the header)
        std::vector<std::string> argv = command_;
        if (std::find(argv.begin() + 1, argv.end(), "-oi") == argv.end())
            argv.push_back("-oi");
        if (deliveryReports_) {
            argv.insert(argv.end(), {"-N", "success,failure,delay"});
            if (const std::string id = EnvelopeId(message); !id.empty())
                argv.insert(argv.end(), {"-V", id});
        }
        argv.insert(argv.end(), {"-f", sender, "--"});
        argv.insert(argv.end(), message.recipients.begin(), message.recipients.end());
        MessageSource source(message.bytes, message.bodyFile, message.bodyFrom);
        const Run run = RunChild(argv, &source, 0, timeoutSeconds_);
        const std::string said = Said(run.errors);
        const std::string colonSaid = said.empty() ? "" : ": " + said;
        if (!run.started) {
            Attempt attempt = Alike(message, Outcome::Waiting,
                                    "impossibile avviare il comando di invio " + command_.front() + ": " + run.startError);
            attempt.stopRun = true;
            attempt.stopReason = attempt.recipients.front().reason;
            return attempt;
        }
        if (run.timedOut)
            return Alike(message, Outcome::Waiting,
                         "il comando di invio non ha finito entro " + std::to_string(timeoutSeconds_) + " secondi");
        if (!run.exited)
            return Alike(message, Outcome::Waiting, "il comando di invio è stato interrotto" + colonSaid);
        if (run.status == 0)
            return Alike(message, Outcome::Sent, "");
        return Alike(message, Temporary(run.status, run.errors) ? Outcome::Waiting : Outcome::Refused,
                     "il comando di invio è terminato con il codice " + std::to_string(run.status) + colonSaid);
    }

private:
    std::vector<std::string> command_;
    int timeoutSeconds_;
    bool deliveryReports_;
};

} // namespace

std::string ReadsRecipients(const std::vector<std::string>& command)
{
    // sendmail's and msmtp's short options that take an argument: the rest of
    // the word, or the next word, is that argument. Any other letter counts as
    // an option of its own, so that a doubt refuses rather than lets -t through.
    constexpr std::string_view withArgument = "CaBbFfNORrVXo";
    constexpr std::string_view longName = "read-recipients";
    for (size_t i = 1; i < command.size(); ++i) {
        const std::string& word = command[i];
        if (word == "--")
            break; // the rest are addresses
        if (word.starts_with("--")) {
            // getopt takes any unambiguous beginning of a long name; up to "read-" it is also --read-envelope-from's
            const std::string name = word.substr(2, word.find('=') - 2);
            if (name.size() > 5 && longName.starts_with(name))
                return word;
            continue;
        }
        if (word.size() < 2 || word[0] != '-')
            continue; // GNU getopt reads options after the addresses too: go on
        for (size_t at = 1; at < word.size(); ++at) {
            if (word[at] == 't')
                return word;
            if (withArgument.find(word[at]) != std::string_view::npos) {
                if (at + 1 == word.size())
                    ++i;
                break;
            }
        }
    }
    return {};
}

std::unique_ptr<Transport> MakeSendmailTransport(std::vector<std::string> command, int timeoutSeconds, bool deliveryReports)
{
    const std::string reading = ReadsRecipients(command);
    if (!reading.empty())
        throw mailclient::Error("Il comando \"sendmail\" nelle impostazioni della posta \"" + SettingsPath() + "\" contiene \""
                                + reading + "\", che fa leggere i destinatari dal messaggio: potrebbe inviare a indirizzi "
                                "che l'anteprima di Posta non mostra. Togliere l'opzione "
                                + (reading.starts_with("--") ? reading.substr(0, reading.find('=')) : std::string("-t"))
                                + " dal comando: Posta dà i destinatari uno per uno.");
    return std::make_unique<Sendmail>(std::move(command), timeoutSeconds, deliveryReports);
}

bool TakesDeliveryReportOptions(const std::vector<std::string>& command, int timeoutSeconds)
{
    if (command.empty())
        return false;
    glib::GCharPtr found(command.front().find('/') == std::string::npos ? g_find_program_in_path(command.front().c_str())
                                                                         : g_strdup(command.front().c_str()));
    if (!found)
        return false;
    char* real = ::realpath(found.get(), nullptr);
    if (!real)
        return false;
    glib::GCharPtr program(real);
    glib::GCharPtr base(g_path_get_basename(program.get()));
    glib::GCharPtr dir(g_path_get_dirname(program.get()));
    if (!g_str_has_prefix(base.get(), "sendmail"))
        return false;
    const std::string postconf = std::string(dir.get()) + "/postconf";
    if (!g_file_test(postconf.c_str(), G_FILE_TEST_IS_EXECUTABLE))
        return false;
    std::vector<std::string> ask = {postconf};
    // the configuration the command names (-C dir or -Cdir) is the one whose version counts
    for (size_t i = 1; i < command.size(); ++i) {
        if (command[i] == "-C" && i + 1 < command.size())
            ask.insert(ask.end(), {"-c", command[i + 1]});
        else if (command[i].size() > 2 && command[i].compare(0, 2, "-C") == 0)
            ask.insert(ask.end(), {"-c", command[i].substr(2)});
    }
    ask.insert(ask.end(), {"-h", "mail_version"});
    std::string version;
    try {
        version = FirstOutputLine(ask, timeoutSeconds, "postconf");
    } catch (const mailclient::Error&) {
        return false;
    }
    int major = 0, minor = 0;
    if (std::sscanf(version.c_str(), "%d.%d", &major, &minor) != 2)
        return false;
    return major > 2 || (major == 2 && minor >= 3);
}

std::string FirstOutputLine(const std::vector<std::string>& command, int timeoutSeconds, const std::string& what)
{
    const Run run = RunChild(command, nullptr, MaxCommandOutput, timeoutSeconds);
    const std::string prefix = "Il comando " + what + " nelle impostazioni della posta ";
    if (!run.started)
        throw mailclient::Error(prefix + "non si avvia: " + run.startError);
    if (run.overflow)
        throw mailclient::Error(prefix + "ha scritto più di " + std::to_string(MaxCommandOutput / 1024)
                                + " KiB senza finire: deve scrivere la password su una riga e terminare.");
    if (run.timedOut)
        throw mailclient::Error(prefix + "non ha finito entro " + std::to_string(timeoutSeconds) + " secondi.");
    if (!run.exited || run.status != 0) {
        const std::string said = Said(run.errors);
        throw mailclient::Error(prefix + "non è riuscito" + (run.exited ? " (codice " + std::to_string(run.status) + ")" : "")
                                + (said.empty() ? "." : ": " + said));
    }
    std::string line = run.output.substr(0, run.output.find('\n'));
    if (line.size() > MaxPasswordLine)
        throw mailclient::Error(prefix + "ha scritto una prima riga di più di " + std::to_string(MaxPasswordLine)
                                + " byte: la password deve stare sulla prima riga.");
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty())
        throw mailclient::Error(prefix + "non ha scritto alcuna password.");
    return line;
}

} // namespace transport

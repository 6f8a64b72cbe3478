#include "platform/transport/Sendmail.h"

#include "platform/glib/Owners.h"
#include "platform/glib/UniqueFd.h"
#include "platform/mailclient/MailClient.h"
#include "platform/transport/Settings.h"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string_view>
#include <thread>

#include <poll.h>
#include <sys/wait.h>
#include <sysexits.h>

namespace transport {
namespace {

// A password command writes one line: what is more is cut off, never kept.
constexpr size_t MaxPasswordLine = 4096;
constexpr size_t MaxCommandOutput = 64 * 1024;

// A child run to its end or to the deadline, on a private main context so
// that it never waits for ever nor touches the caller's loop.
struct Run {
    bool started = false;
    bool timedOut = false;
    std::string startError;
    std::string errors; // bytes, as the child wrote them
    bool exited = false;
    int status = 0;
};

struct Pending {
    glib::GBytesPtr out, err;
    glib::GErrorPtr error;
    bool communicated = false;
    bool waited = false;
    bool timedOut = false;
    glib::GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
};

std::string Bytes(const glib::GBytesPtr& bytes)
{
    if (!bytes)
        return {};
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    return std::string(data ? data : "", size);
}

// The context is the thread's default while the object lives, and goes with
// the sources of the finished child.
class PrivateContext {
public:
    PrivateContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_.get()); }
    ~PrivateContext()
    {
        g_main_context_pop_thread_default(context_.get());
        while (g_main_context_iteration(context_.get(), FALSE)) {
        }
    }
    PrivateContext(const PrivateContext&) = delete;
    PrivateContext& operator=(const PrivateContext&) = delete;
    GMainContext* get() const { return context_.get(); }

private:
    glib::GMainContextPtr context_;
};

// The child's output is not read: sendmail speaks on its standard error.
Run RunChild(const std::vector<std::string>& command, const std::string* input, int timeoutSeconds)
{
    Run run;
    std::vector<const char*> argv;
    for (const std::string& argument : command)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);

    PrivateContext context;
    const auto flags = static_cast<GSubprocessFlags>(
        (input ? G_SUBPROCESS_FLAGS_STDIN_PIPE : G_SUBPROCESS_FLAGS_NONE)
        | G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_PIPE);
    glib::GErrorPtr error;
    glib::GObjectPtr<GSubprocess> process(g_subprocess_newv(argv.data(), flags, glib::Out(error)));
    if (!process) {
        run.startError = glib::ErrorText(error);
        return run;
    }
    run.started = true;
    Pending pending;
    glib::GBytesPtr in(input ? g_bytes_new(input->data(), input->size()) : nullptr);
    g_subprocess_communicate_async(
        process.get(), in.get(), pending.cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            g_subprocess_communicate_finish(G_SUBPROCESS(source), result, glib::Out(p->out), glib::Out(p->err),
                                            glib::Out(p->error));
            p->communicated = true;
        },
        &pending);
    glib::GSourcePtr timer(g_timeout_source_new_seconds(static_cast<guint>(timeoutSeconds)));
    g_source_set_callback(
        timer.get(),
        [](gpointer data) -> gboolean {
            auto* p = static_cast<Pending*>(data);
            p->timedOut = true;
            g_cancellable_cancel(p->cancellable.get());
            return G_SOURCE_REMOVE;
        },
        &pending, nullptr);
    g_source_attach(timer.get(), context.get());
    while (!pending.communicated)
        g_main_context_iteration(context.get(), TRUE);
    if (!pending.timedOut) {
        g_subprocess_wait_async(
            process.get(), pending.cancellable.get(),
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* p = static_cast<Pending*>(data);
                g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
                p->waited = true;
            },
            &pending);
        while (!pending.waited)
            g_main_context_iteration(context.get(), TRUE);
    }
    timer.reset();
    if (pending.timedOut) {
        run.timedOut = true;
        g_subprocess_force_exit(process.get());
        g_subprocess_wait(process.get(), nullptr, nullptr);
    } else if (g_subprocess_get_if_exited(process.get())) {
        run.exited = true;
        run.status = g_subprocess_get_exit_status(process.get());
    }
    run.errors = Bytes(pending.err);
    if (pending.error && !run.timedOut && run.errors.empty())
        run.errors = pending.error->message; // e.g. the child closed its stdin early
    return run;
}

// The child's words for the user: valid UTF-8 whatever it wrote, on one line.
std::string Said(const std::string& bytes)
{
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
    for (size_t at = errors.find("server message: "); at != std::string::npos; at = errors.find("server message: ", at + 1))
        if (at + 16 < errors.size() && errors[at + 16] == '4')
            return true;
    if (status == EX_TEMPFAIL || status == EX_OSERR || status == EX_IOERR)
        return true;
    return status < EX__BASE || status > EX__MAX;
}

class Sendmail : public Transport {
public:
    Sendmail(std::vector<std::string> command, int timeoutSeconds)
        : command_(std::move(command)), timeoutSeconds_(timeoutSeconds)
    {
    }

protected:
    Attempt SendOnce(const std::string& sender, const mime::Outgoing& message) override
    {
        // the recipients Posta shows, given one by one (the command reads none from the header)
        std::vector<std::string> argv = command_;
        if (std::find(argv.begin() + 1, argv.end(), "-oi") == argv.end())
            argv.push_back("-oi");
        argv.insert(argv.end(), {"-f", sender, "--"});
        argv.insert(argv.end(), message.recipients.begin(), message.recipients.end());
        const Run run = RunChild(argv, &message.bytes, timeoutSeconds_);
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

std::unique_ptr<Transport> MakeSendmailTransport(std::vector<std::string> command, int timeoutSeconds)
{
    const std::string reading = ReadsRecipients(command);
    if (!reading.empty())
        throw mailclient::Error("Il comando \"sendmail\" nelle impostazioni della posta \"" + SettingsPath() + "\" contiene \""
                                + reading + "\", che fa leggere i destinatari dal messaggio: potrebbe inviare a indirizzi "
                                "che l'anteprima di Posta non mostra. Togliere l'opzione "
                                + (reading.starts_with("--") ? reading.substr(0, reading.find('=')) : std::string("-t"))
                                + " dal comando: Posta dà i destinatari uno per uno.");
    return std::make_unique<Sendmail>(std::move(command), timeoutSeconds);
}

std::string FirstOutputLine(const std::vector<std::string>& command, int timeoutSeconds, const std::string& what)
{
    const std::string prefix = "Il comando " + what + " nelle impostazioni della posta ";
    std::vector<char*> argv;
    for (const std::string& argument : command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    GPid pid = 0;
    int rawOut = -1, rawErr = -1;
    glib::GErrorPtr error;
    if (command.empty()
        || !g_spawn_async_with_pipes(nullptr, argv.data(), nullptr,
                                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD
                                                              | G_SPAWN_STDIN_FROM_DEV_NULL),
                                     nullptr, nullptr, &pid, nullptr, &rawOut, &rawErr, glib::Out(error)))
        throw mailclient::Error(prefix + "non si avvia: " + (command.empty() ? "è vuoto" : glib::ErrorText(error)));
    glib::UniqueFd out(rawOut), err(rawErr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    const auto left = [&] {
        return std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    };
    const auto stop = [&](const std::string& why) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        g_spawn_close_pid(pid);
        throw mailclient::Error(prefix + why);
    };
    const std::string late = "non ha finito entro " + std::to_string(timeoutSeconds) + " secondi.";

    // read as it comes: a command that never stops writing is cut off, never held in memory
    std::string output, errors;
    while (out || err) {
        pollfd watched[2] = {{out ? out.Get() : -1, POLLIN, 0}, {err ? err.Get() : -1, POLLIN, 0}};
        const int ready = ::poll(watched, 2, static_cast<int>(std::min<long>(left(), 1000)));
        if (ready < 0 && errno != EINTR)
            stop(std::string("non si legge: ") + g_strerror(errno));
        if (ready == 0 && left() == 0)
            stop(late);
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            if (!(watched[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            glib::UniqueFd& fd = i == 0 ? out : err;
            const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                fd.Reset();
                continue;
            }
            std::string& kept = i == 0 ? output : errors;
            if (kept.size() < MaxCommandOutput)
                kept.append(buffer, static_cast<size_t>(got));
            if (i == 0 && output.size() >= MaxCommandOutput)
                stop("ha scritto più di " + std::to_string(MaxCommandOutput / 1024)
                     + " KiB senza finire: deve scrivere la password su una riga e terminare.");
        }
    }
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            stop(std::string("non si segue: ") + g_strerror(errno));
        if (left() == 0)
            stop(late);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    g_spawn_close_pid(pid);
    const bool exited = WIFEXITED(status);
    if (!exited || WEXITSTATUS(status) != 0)
        throw mailclient::Error(prefix + "non è riuscito" + (exited ? " (codice " + std::to_string(WEXITSTATUS(status)) + ")" : "")
                                + (Said(errors).empty() ? "." : ": " + Said(errors)));
    const size_t end = output.find('\n');
    std::string line = output.substr(0, end);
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

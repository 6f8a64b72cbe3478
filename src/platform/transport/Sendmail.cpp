#include "platform/transport/Sendmail.h"

#include "platform/glib/Owners.h"
#include "platform/mailclient/MailClient.h"
#include "platform/mime/Outgoing.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <sysexits.h>

namespace transport {
namespace {

// A child run to its end or to the deadline, on a private main context so
// that it never waits for ever nor touches the caller's loop.
struct Run {
    bool started = false;
    bool timedOut = false;
    std::string startError;
    std::string output, errors; // bytes, as the child wrote them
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

Run RunChild(const std::vector<std::string>& command, const std::string* input, bool wantOutput, int timeoutSeconds)
{
    Run run;
    std::vector<const char*> argv;
    for (const std::string& argument : command)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);

    PrivateContext context;
    const auto flags = static_cast<GSubprocessFlags>(
        (input ? G_SUBPROCESS_FLAGS_STDIN_PIPE : G_SUBPROCESS_FLAGS_NONE)
        | (wantOutput ? G_SUBPROCESS_FLAGS_STDOUT_PIPE : G_SUBPROCESS_FLAGS_STDOUT_SILENCE) | G_SUBPROCESS_FLAGS_STDERR_PIPE);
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
    run.output = Bytes(pending.out);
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

    Attempt Send(const std::string& sender, const mime::Outgoing& message) override
    {
        // the recipients Posta shows, given one by one: the mail system must not pick others from the header
        std::vector<std::string> argv;
        for (const std::string& argument : command_)
            if (argument != "-t" && argument != "--read-recipients")
                argv.push_back(argument);
        if (std::find(argv.begin() + 1, argv.end(), "-oi") == argv.end())
            argv.push_back("-oi");
        if (deliveryReports_) {
            argv.insert(argv.end(), {"-N", "success,failure,delay"});
            if (const std::string id = EnvelopeId(message); !id.empty())
                argv.insert(argv.end(), {"-V", id});
        }
        argv.insert(argv.end(), {"-f", sender, "--"});
        argv.insert(argv.end(), message.recipients.begin(), message.recipients.end());
        const Run run = RunChild(argv, &message.bytes, false, timeoutSeconds_);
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

std::unique_ptr<Transport> MakeSendmailTransport(std::vector<std::string> command, int timeoutSeconds, bool deliveryReports)
{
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
    const Run run = RunChild(command, nullptr, true, timeoutSeconds);
    const std::string prefix = "Il comando " + what + " nelle impostazioni della posta ";
    if (!run.started)
        throw mailclient::Error(prefix + "non si avvia: " + run.startError);
    if (run.timedOut)
        throw mailclient::Error(prefix + "non ha finito entro " + std::to_string(timeoutSeconds) + " secondi.");
    if (!run.exited || run.status != 0)
        throw mailclient::Error(prefix + "non è riuscito" + (run.exited ? " (codice " + std::to_string(run.status) + ")" : "")
                                + (Said(run.errors).empty() ? "." : ": " + Said(run.errors)));
    std::string line = run.output.substr(0, run.output.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty())
        throw mailclient::Error(prefix + "non ha scritto alcuna password.");
    return line;
}

} // namespace transport

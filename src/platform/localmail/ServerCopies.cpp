#include "platform/localmail/ServerCopies.h"

#include "platform/glib/Owners.h"
#include "platform/mailclient/MailClient.h"
#include "platform/maildir/Maildir.h"
#include "platform/maildir/Ownership.h"
#include "platform/maildir/StoreFiles.h"
#include "platform/mime/Outgoing.h"
#include "platform/transport/Settings.h"
#include "platform/transport/Transport.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace localmail {
namespace {

constexpr const char* StandingFolder = "/posta-bozze-imap";
constexpr const char* Append = "append";
constexpr const char* OnServer = "on-server";
constexpr const char* Remove = "remove";
constexpr const char* HandledElsewhere =
    "non inviato da Posta: la bozza non c'è più fra le bozze del server IMAP, inviata o tolta con un altro programma di posta";

long long Now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The settings when they name an IMAP account; none when they do not, or cannot be read (the run reports those).
std::optional<transport::Settings> AccountSettings()
{
    try {
        transport::Settings settings = transport::ReadSettings();
        if (!settings.imap.empty())
            return settings;
    } catch (const mailclient::Error&) {
    }
    return std::nullopt;
}

struct Standing {
    std::string state;
    std::string messageId;
    std::optional<transport::ServerUid> at; // where the server put it, when it said so for sure
};

std::string StandingPath(const std::string& root, const std::string& unique)
{
    return root + StandingFolder + "/" + unique;
}

// The folder of the standings, when it is one and not a link: like the store's other own files.
bool StandingFolderThere(const std::string& root)
{
    struct stat info {};
    return ::lstat((root + StandingFolder).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Written whole or not at all; a failure is left for the next Save or run to mend.
bool WriteStanding(const std::string& root, const std::string& unique, const Standing& standing)
{
    if (unique.empty() || unique.find('/') != std::string::npos || unique[0] == '.')
        return false;
    if (g_mkdir_with_parents((root + StandingFolder).c_str(), 0700) != 0 || !StandingFolderThere(root))
        return false;
    try {
        std::string text = standing.state + "\t" + standing.messageId;
        if (standing.at)
            text += "\t" + std::to_string(standing.at->validity) + "\t" + std::to_string(standing.at->uid);
        maildir::ReplaceFile(StandingPath(root, unique), text + "\n");
        return true;
    } catch (const mailclient::Error&) {
        return false;
    }
}

std::optional<Standing> ReadStanding(const std::string& path)
{
    std::string text(2048, '\0');
    try {
        const glib::UniqueFd fd = maildir::OpenFile(path, O_RDONLY);
        const ssize_t got = ::read(fd.Get(), text.data(), text.size());
        if (got <= 0)
            return std::nullopt;
        text.resize(static_cast<size_t>(got));
    } catch (const mailclient::Error&) {
        return std::nullopt;
    }
    const size_t end = text.find('\n');
    if (end == std::string::npos)
        return std::nullopt;
    glib::GStrvPtr fields(g_strsplit(text.substr(0, end).c_str(), "\t", -1));
    const guint count = g_strv_length(fields.get());
    if (count < 2)
        return std::nullopt;
    Standing standing{fields.get()[0], fields.get()[1], std::nullopt};
    transport::ServerUid at;
    if (count >= 4 && (at.validity = std::strtoul(fields.get()[2], nullptr, 10)) > 0
        && (at.uid = std::strtoul(fields.get()[3], nullptr, 10)) > 0)
        standing.at = at;
    return standing;
}

// unique → path of the messages of a folder.
std::map<std::string, std::string> ByUnique(const std::string& root, const char* folder)
{
    std::map<std::string, std::string> found;
    const std::string path = maildir::FolderPath(root, folder);
    for (const char* sub : {"cur", "new"})
        for (const std::string& message : maildir::Messages(path, sub))
            found.emplace(maildir::UniquePart(maildir::FileName(message)), message);
    return found;
}

// Whether a draft of this unique name is in Bozze or in the Outbox.
bool DraftHere(const std::string& root, const std::string& unique)
{
    return ByUnique(root, maildir::Drafts).count(unique) || ByUnique(root, maildir::Outbox).count(unique);
}

struct Upload {
    transport::Settings settings;
    std::string root, unique, messageId, message;
    std::function<bool()> placed;
    bool remove = false; // the draft was deleted here: its copy on the server goes
};

// The drafts on their way to the server, one at a time in the order saved, on
// a thread of its own: a Save never waits for the network. The session is
// kept for the drafts that follow soon, which then need no new login. After a
// failure the drafts for a minute are not tried: they wait for the next run.
// Never destroyed: the thread may still be at work when the program ends, and
// what it had not finished is still owed in the store.
class Uploads {
public:
    // The draft's standing written and its upload queued under the lock the
    // uploader settles a standing with: the upload of an older copy, ending
    // meanwhile, cannot mark this one as on the server. False: no standing.
    bool Add(Upload upload, const Standing& standing)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // a bounded queue: a server slower than the composing holds the Saves back, not the memory
        room_.wait(lock, [&] { return queuedBytes_ < MaxQueuedBytes || queue_.empty(); });
        if (!WriteStanding(upload.root, upload.unique, standing))
            return false;
        queuedBytes_ += upload.message.size();
        queue_.push_back(std::move(upload));
        if (!started_) {
            started_ = true;
            std::thread([this] { Run(); }).detach();
        }
        work_.notify_one();
        return true;
    }

    // A standing with nothing to upload (the run reads the stored file), under the same lock.
    bool Record(const std::string& root, const std::string& unique, const Standing& standing)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return WriteStanding(root, unique, standing);
    }

    // Returns once every draft handed over so far has been tried.
    void WaitIdle()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [&] { return queue_.empty() && !busy_; });
    }

private:
    static constexpr size_t MaxQueuedBytes = 64u << 20;
    static constexpr long long DownSeconds = 60;
    static constexpr long long SessionSeconds = 30;

    void Run()
    {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [&] { return !queue_.empty(); });
            Upload upload = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            Send(upload);
            lock.lock();
            queuedBytes_ -= upload.message.size();
            busy_ = false;
            room_.notify_all();
            if (queue_.empty())
                idle_.notify_all();
        }
    }

    void Send(const Upload& upload)
    {
        // never a draft on the server that the store failed to keep
        if (!upload.remove && upload.placed && !upload.placed()) {
            ::unlink(StandingPath(upload.root, upload.unique).c_str());
            return;
        }
        const transport::Settings& settings = upload.settings;
        auto since = downSince_.find(settings.imap);
        if (since != downSince_.end() && Now() - since->second < DownSeconds)
            return;
        try {
            std::optional<transport::ServerUid> at;
            bool removed = false;
            WithSession(settings, [&](transport::ImapAccount& account) {
                // only once the draft has left here: a Delete that failed keeps the server's copy too
                if (upload.remove && !DraftHere(upload.root, upload.unique)) {
                    account.RemoveDraft(upload.messageId);
                    removed = true;
                } else if (!upload.remove) {
                    at = account.ReplaceDraft(upload.messageId, upload.message);
                }
            });
            Settle(upload, at, removed);
        } catch (const mailclient::Error&) {
            session_.reset();
            downSince_[settings.imap] = Now();
        }
    }

    // Runs work on the kept session, or a new one; a kept connection the
    // server has closed meanwhile is tried once more on a new one.
    template <typename Work>
    void WithSession(const transport::Settings& settings, const Work& work)
    {
        const std::string password = transport::ImapPassword(settings);
        const std::string key = settings.imap + '\n' + settings.ImapLogin() + '\n' + settings.imapCaFile + '\n'
            + (settings.imapStartTls ? "tls" : "plain") + '\n' + std::to_string(settings.timeoutSeconds) + '\n'
            + password;
        bool kept = session_ && key == sessionKey_ && Now() - sessionUsed_ < SessionSeconds;
        for (;;) {
            if (!kept) {
                session_.reset();
                session_ = std::make_unique<transport::ImapAccount>(settings, password);
                sessionKey_ = key;
            }
            try {
                work(*session_);
                break;
            } catch (const mailclient::Error&) {
                if (!kept)
                    throw;
                kept = false;
            }
        }
        sessionUsed_ = Now();
    }

    // Only over its own standing: a run may have settled the draft meanwhile, a test removed the
    // store, or a later Save of it waits in the queue and owes the newer copy.
    void Settle(const Upload& upload, const std::optional<transport::ServerUid>& at, bool removed)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string standing = StandingPath(upload.root, upload.unique);
        if (!g_file_test(standing.c_str(), G_FILE_TEST_EXISTS)
            || std::any_of(queue_.begin(), queue_.end(),
                           [&](const Upload& u) { return u.root == upload.root && u.unique == upload.unique; }))
            return;
        if (!upload.remove)
            WriteStanding(upload.root, upload.unique, {OnServer, upload.messageId, at});
        else if (removed)
            ::unlink(standing.c_str());
    }

    std::mutex mutex_;
    std::condition_variable work_, room_, idle_;
    std::deque<Upload> queue_;
    size_t queuedBytes_ = 0;
    bool busy_ = false;
    bool started_ = false;
    // the thread's own
    std::map<std::string, long long> downSince_;
    std::string sessionKey_;
    long long sessionUsed_ = 0;
    std::unique_ptr<transport::ImapAccount> session_;
};

Uploads& DraftUploads()
{
    static Uploads* uploads = new Uploads;
    return *uploads;
}

} // namespace

void MirrorDraft(const transport::Settings& settings, const std::string& root, const std::string& unique,
                 const std::string& messageId, const std::string& message, std::function<bool()> placed)
{
    if (settings.imap.empty() || messageId.empty())
        return;
    // first on record: a draft whose upload never ends is still owed, appended at the next run;
    // an unreadable copy is left to the run, which reads the stored file
    const Standing owed{Append, messageId, std::nullopt};
    if (message.empty())
        DraftUploads().Record(root, unique, owed);
    else
        DraftUploads().Add({settings, root, unique, messageId, message, std::move(placed)}, owed);
}

namespace {

// A draft of the store's Bozze: its unique name and Message-ID; false when it is
// elsewhere (a message of "Non inviati" is no draft of the server's), cannot be read or has none.
bool DraftIdentity(const std::string& root, const std::string& path, std::string& unique, std::string& messageId,
                   std::string& bytes)
{
    const std::string folder = maildir::FolderPath(root, maildir::Drafts);
    if (!(path.starts_with(folder + "/cur/") || path.starts_with(folder + "/new/")) || !maildir::ReadWhole(path, bytes))
        return false;
    unique = maildir::UniquePart(maildir::FileName(path));
    messageId = mime::MessageId(bytes);
    return !messageId.empty();
}

} // namespace

void MirrorSavedDraft(const std::string& root, const std::string& path)
{
    const std::optional<transport::Settings> settings = AccountSettings();
    std::string unique, messageId, bytes;
    if (settings && DraftIdentity(root, path, unique, messageId, bytes))
        MirrorDraft(*settings, root, unique, messageId, bytes, nullptr);
}

void ForgetDraft(const std::string& root, const std::string& path)
{
    const std::optional<transport::Settings> settings = AccountSettings();
    std::string unique, messageId, bytes;
    if (!settings || !DraftIdentity(root, path, unique, messageId, bytes))
        return;
    // on record first: a server away now has the copy removed at the next run
    DraftUploads().Add({*settings, root, unique, messageId, "", nullptr, true}, {Remove, messageId, std::nullopt});
}

ServerCopies::ServerCopies(const std::string& root, maildir::Journal& journal)
    : root_(root), journal_(journal), settings_(AccountSettings())
{
}

ServerCopies::~ServerCopies() = default;

transport::ImapAccount* ServerCopies::Account()
{
    if (!settings_)
        return nullptr;
    if (account_)
        return account_.get();
    if (!down_.empty())
        return nullptr;
    try {
        account_ = std::make_unique<transport::ImapAccount>(*settings_, transport::ImapPassword(*settings_));
    } catch (const mailclient::Error& error) {
        down_ = error.what();
        return nullptr;
    }
    return account_.get();
}

void ServerCopies::Failed(const std::string& reason, const std::string& details)
{
    if (report_.reason.empty()) {
        report_.reason = reason;
        report_.details = details;
    }
    ++report_.waiting;
}

void ServerCopies::BeforeSending()
{
    if (!settings_)
        return;
    // this program's drafts still on their way first: their standings are the uploader's until then
    DraftUploads().WaitIdle();
    const std::string folder = root_ + StandingFolder;
    if (!StandingFolderThere(root_))
        return;
    const std::map<std::string, std::string> drafts = ByUnique(root_, maildir::Drafts);
    const std::map<std::string, std::string> outbox = ByUnique(root_, maildir::Outbox);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string unique = entry.path().filename().string();
        // a standing another program is replacing right now (".name.nuovo-pid") is no draft's: left to it
        if (unique.starts_with("."))
            continue;
        std::optional<Standing> standing = ReadStanding(entry.path().string());
        const auto inDrafts = drafts.find(unique);
        const bool inOutbox = outbox.count(unique) > 0;
        const std::string local = inDrafts != drafts.end() ? inDrafts->second : inOutbox ? outbox.at(unique) : "";
        if (standing && standing->state == Remove) {
            if (local.empty()) {
                Forget(entry.path().string(), standing->messageId);
                continue;
            }
            // back in Bozze, or its Delete failed: the server holds it too
            standing->state = Append;
        }
        // gone from here, or on its way out: the sent copy will stand for it
        if (!standing || local.empty() || (standing->state == Append && inDrafts == drafts.end())) {
            ::unlink(entry.path().c_str());
            continue;
        }
        Mirror(unique, standing->state, standing->messageId, standing->at, local, inOutbox, entry.path().string());
    }
}

// One draft's standing with the server: appended when owed; when it was there,
// whether the server still shows it. Never throws.
void ServerCopies::Mirror(const std::string& unique, const std::string& state, const std::string& messageId,
                          const std::optional<transport::ServerUid>& at, const std::string& local, bool inOutbox,
                          const std::string& standingPath)
{
    // only the header is read: a draft of any size goes up from its file
    maildir::OwnMessage draft;
    if (!maildir::ReadOwnHeader(local, draft))
        return;
    transport::ImapAccount* account = Account();
    if (!account) {
        if (state == Append)
            Failed(down_);
        return;
    }
    try {
        if (state == Append) {
            WriteStanding(root_, unique, {OnServer, messageId, account->ReplaceDraft(messageId, "", draft.fd.Get())});
            ++report_.drafts;
            return;
        }
        // a message that already went to some recipient from here goes on to the others
        const maildir::Delivery* delivery = journal_.Find(unique);
        if (delivery && (delivery->acceptedByAll || !delivery->accepted.empty()))
            return;
        const transport::DraftState found = account->FindDraft(messageId, at);
        // not seen, but nothing shows it was sent elsewhere: it waits, neither sent nor moved
        if (found == transport::DraftState::Unknown && inOutbox)
            held_.insert(unique);
        if (found == transport::DraftState::Gone)
            SentElsewhere(unique, local, standingPath, draft);
    } catch (const mailclient::Error& failure) {
        if (state == Append)
            Failed(failure.what(), transport::DetailsOf(failure));
    }
}

// Not sent from here: the local copy goes to ".Non inviati" with the reason. Throws mailclient::Error.
void ServerCopies::SentElsewhere(const std::string& unique, const std::string& local, const std::string& standingPath,
                                 const maildir::OwnMessage& draft)
{
    const std::string unsent = maildir::FolderPath(root_, maildir::Unsent);
    maildir::Ensure(root_, maildir::Unsent);
    maildir::Deliver(unsent, "cur", unique + ":2,", mime::HeaderLine(draft.head, mime::RefusalHeader, HandledElsewhere),
                     draft.fd.Get(), 0);
    ::unlink(local.c_str());
    ::unlink(standingPath.c_str());
    report_.handledElsewhere.push_back(mime::Prepare(draft.head, "").subject);
}

// A deleted draft's copy leaves the server; when it cannot now, at the next run.
void ServerCopies::Forget(const std::string& standingPath, const std::string& messageId)
{
    transport::ImapAccount* account = Account();
    if (!account)
        return;
    try {
        account->RemoveDraft(messageId);
        ::unlink(standingPath.c_str());
    } catch (const mailclient::Error&) {
    }
}

void ServerCopies::FileOwed()
{
    if (!settings_)
        return;
    for (const auto& [unique, path] : ByUnique(root_, maildir::Sent)) {
        std::string messageId;
        bool filed = false;
        for (const auto& [kind, fields] : journal_.Records(unique)) {
            if (kind == ImapSentRecord && !fields.empty())
                messageId = fields.front();
            filed = filed || kind == ImapFiledRecord;
        }
        if (messageId.empty() || filed)
            continue;
        kept_.insert(unique);
        // read from its file as it goes up, whatever its size
        glib::UniqueFd copy;
        try {
            copy = maildir::OpenFile(path, O_RDONLY);
        } catch (const mailclient::Error&) {
            continue;
        }
        if (!File(messageId, copy.Get()))
            continue;
        journal_.Record(ImapFiledRecord, unique);
        kept_.erase(unique);
        ++report_.filed;
    }
}

void ServerCopies::Owe(const std::string& unique, const std::string& header)
{
    if (!settings_)
        return;
    const std::string messageId = mime::MessageId(header);
    if (messageId.empty())
        return;
    ::unlink(StandingPath(root_, unique).c_str());
    journal_.Record(ImapSentRecord, unique, {messageId});
    kept_.insert(unique);
}

bool ServerCopies::File(const std::string& messageId, int file)
{
    transport::ImapAccount* account = Account();
    if (!account) {
        Failed(down_);
        return false;
    }
    try {
        // FileSent looks for the Message-ID first: a copy filed just before a crash is not filed again
        account->FileSent(messageId, file);
        account->RemoveDraft(messageId);
        return true;
    } catch (const mailclient::Error& error) {
        Failed(error.what(), transport::DetailsOf(error));
        return false;
    }
}

} // namespace localmail

#include "platform/localmail/Receiving.h"

#include "platform/glib/SystemError.h"
#include "platform/localmail/ReceiveState.h"
#include "platform/mailclient/MailClient.h"
#include "platform/maildir/Committer.h"
#include "platform/maildir/Maildir.h"
#include "platform/maildir/SendLock.h"
#include "platform/maildir/StoreFiles.h"
#include "platform/mime/Ascii.h"
#include "platform/mime/Header.h"
#include "platform/mime/Outgoing.h"
#include "platform/transport/Imap.h"
#include "platform/transport/Settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>

namespace localmail {
namespace {

using transport::InboxMessage;

// Messages asked about, fetched and put on record together: one flush of the state each.
constexpr size_t BatchSize = 200;
// Enough of a message's start to hold its header.
constexpr size_t HeadBytes = 256 * 1024;

std::string HeaderPart(const std::string& head)
{
    size_t end = head.find("\r\n\r\n");
    if (end == std::string::npos)
        end = head.find("\n\n");
    return end == std::string::npos ? head : head.substr(0, end + 2);
}

std::string Tag(unsigned long validity, unsigned long uid)
{
    return ",R=" + std::to_string(validity) + "." + std::to_string(uid);
}

// The Inbox's messages that an earlier run fetched under this UIDVALIDITY, by UID.
std::map<unsigned long, std::string> TaggedInInbox(const std::string& root, unsigned long validity)
{
    std::map<unsigned long, std::string> tagged;
    const std::string prefix = ",R=" + std::to_string(validity) + ".";
    for (const char* sub : {"new", "cur"})
        for (const std::string& path : maildir::Messages(root, sub)) {
            const std::string unique = maildir::UniquePart(maildir::FileName(path));
            const size_t at = unique.rfind(prefix);
            if (at != std::string::npos)
                if (unsigned long uid = std::strtoul(unique.c_str() + at + prefix.size(), nullptr, 10))
                    tagged.emplace(uid, path);
        }
    return tagged;
}

std::string Megabytes(unsigned long long bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
    std::string words = text;
    std::replace(words.begin(), words.end(), '.', ',');
    return words + " MB";
}

// A message in the Inbox for one too large to receive: its header, a few words, what to fetch.
std::string StandIn(const std::string& header, unsigned long validity, const InboxMessage& message, int maxMb)
{
    std::string bytes;
    for (const mime::Field& field : mime::SplitHeader(header).fields) {
        const std::string name = mime::AsciiLower(field.name);
        // the body is ours: the original's MIME structure does not describe it
        if (name == "mime-version" || name.rfind("content-", 0) == 0 || name == mime::AsciiLower(StandInHeader))
            continue;
        bytes += field.text;
        if (!bytes.empty() && bytes.back() != '\n')
            bytes += "\r\n";
    }
    bytes += std::string(StandInHeader) + ": " + std::to_string(validity) + " " + std::to_string(message.uid) + " "
        + std::to_string(message.size) + "\r\n";
    bytes += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    bytes += "Questo messaggio è di " + Megabytes(message.size) + ", più del limite di ricezione (ricevi-massimo = "
        + std::to_string(maxMb) + " MB): qui c'è solo la sua intestazione, il messaggio intero resta sul server.\r\n"
        "Per averlo, usare \"Scarica\".\r\n";
    return bytes;
}

struct StandInMark {
    unsigned long validity = 0, uid = 0;
    unsigned long long size = 0;
};

std::optional<StandInMark> ReadMark(const std::string& bytes)
{
    for (const mime::Field& field : mime::SplitHeader(HeaderPart(bytes.substr(0, HeadBytes))).fields)
        if (mime::AsciiEqualFold(field.name, StandInHeader)) {
            StandInMark mark;
            if (std::sscanf(field.value.c_str(), "%lu %lu %llu", &mark.validity, &mark.uid, &mark.size) == 3 && mark.uid > 0)
                return mark;
        }
    return std::nullopt;
}

// Writes what the server sends into fd, keeping the start for the header.
std::function<void(std::string_view)> Into(int fd, std::string& head, const std::string& folder)
{
    return [fd, &head, folder](std::string_view chunk) {
        if (head.size() < HeadBytes)
            head.append(chunk.substr(0, HeadBytes - head.size()));
        if (!maildir::WriteAll(fd, chunk))
            throw glib::SystemError("Impossibile scrivere il messaggio ricevuto in \"" + folder + "\"", errno);
    };
}

class Receiver {
public:
    Receiver(const std::string& root, const std::function<void(int, int)>& progress)
        : root_(root), progress_(progress), state_(root)
    {
    }

    void Run(const transport::Settings& settings, ReceiveReport& report)
    {
        report_ = &report;
        maxBytes_ = static_cast<unsigned long long>(settings.receiveMaxMb) * 1024 * 1024;
        maxMb_ = settings.receiveMaxMb;
        account_ = std::make_unique<transport::ImapAccount>(settings, transport::ImapPassword(settings));
        const std::string key = settings.imap + " " + settings.ImapLogin();
        validity_ = account_->InboxValidity();
        const bool same = state_.Account() == key && state_.Validity() == validity_;
        std::vector<unsigned long> uids;
        if (same) {
            // a run that died after fetching: the flags go back first
            if (!state_.Unseen().empty()) {
                account_->Unsee(state_.Unseen());
                state_.Restored();
            }
            uids = account_->InboxAfter(state_.Last());
        } else {
            // the first run, another account, or the server numbered INBOX anew: by date, and what is held stays out
            const std::time_t now = std::time(nullptr);
            std::time_t since = now - static_cast<std::time_t>(settings.receiveDays) * 86400;
            if (state_.LastRun() > 0)
                since = std::min(since, state_.LastRun() - 86400);
            std::tm day {};
            ::localtime_r(&since, &day);
            state_.StartAccount(key, validity_);
            uids = account_->InboxSince(day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
            checkHeld_ = true;
        }
        tagged_ = TaggedInInbox(root_, validity_);
        total_ = static_cast<int>(uids.size());
        for (size_t at = 0; at < uids.size(); at += BatchSize)
            Batch(std::vector<unsigned long>(uids.begin() + at, uids.begin() + std::min(uids.size(), at + BatchSize)));
        state_.RecordRun(std::time(nullptr));
    }

private:
    struct Fetched {
        std::shared_ptr<maildir::Commit> commit; // null: dropped, held already
        ReceiveState::Got got;
        bool standIn = false;
    };

    // A message already held under another UID: its Message-ID, asked of the server only for a size we hold.
    std::optional<std::string> HeldOnServer(const InboxMessage& message)
    {
        for (const std::string& id : state_.IdsOfSize(message.size)) {
            try {
                if (account_->InboxHas(message.uid, id))
                    return id;
            } catch (const mailclient::Error&) {
                // an id the server cannot be asked about: the fetch decides
            }
        }
        return std::nullopt;
    }

    Fetched Fetch(const InboxMessage& message)
    {
        const std::string inbox = root_;
        maildir::PendingMessage pending(inbox, true);
        std::string head;
        Fetched fetched;
        fetched.got = {message.uid, message.size, ""};
        if (message.size > maxBytes_) {
            std::string header;
            account_->FetchInbox(validity_, message.uid, true, [&header](std::string_view chunk) {
                if (header.size() < HeadBytes)
                    header.append(chunk.substr(0, HeadBytes - header.size()));
            });
            head = StandIn(HeaderPart(header), validity_, message, maxMb_);
            if (!maildir::WriteAll(pending.Fd(), head))
                throw glib::SystemError("Impossibile scrivere il messaggio ricevuto in \"" + inbox + "\"", errno);
            fetched.standIn = true;
        } else {
            account_->FetchInbox(validity_, message.uid, false, Into(pending.Fd(), head, inbox));
        }
        fetched.got.messageId = mime::MessageId(HeaderPart(head));
        // the same message under another UID (a copy on the server) comes once
        if (!fetched.standIn && !fetched.got.messageId.empty() && state_.Holds(message.size, fetched.got.messageId))
            return fetched;
        fetched.commit = pending.CommitLater(inbox + "/new/" + maildir::UniqueName() + Tag(validity_, message.uid));
        return fetched;
    }

    void Batch(const std::vector<unsigned long>& uids)
    {
        std::vector<ReceiveState::Got> got;
        std::vector<InboxMessage> toFetch;
        for (const InboxMessage& message : account_->InboxDetails(uids)) {
            if (auto there = tagged_.find(message.uid); there != tagged_.end()) {
                // a killed run put it there before its record
                std::string bytes;
                maildir::ReadWhole(there->second, bytes);
                got.push_back({message.uid, message.size, mime::MessageId(HeaderPart(bytes.substr(0, HeadBytes)))});
                continue;
            }
            if (checkHeld_)
                if (std::optional<std::string> id = HeldOnServer(message)) {
                    got.push_back({message.uid, message.size, *id});
                    continue;
                }
            toFetch.push_back(message);
        }
        std::vector<unsigned long> unseen;
        for (const InboxMessage& message : toFetch)
            if (!message.seen)
                unseen.push_back(message.uid);
        // on record before the server sets \Seen: a run killed meanwhile puts it back next time
        state_.WillUnsee(unseen);

        std::optional<mailclient::Error> failure;
        unsigned long last = uids.back();
        std::vector<Fetched> fetched;
        for (const InboxMessage& message : toFetch) {
            try {
                fetched.push_back(Fetch(message));
            } catch (const mailclient::Error& error) {
                failure = error;
                last = message.uid - 1;
                break;
            }
            if (progress_)
                progress_(++done_, total_);
        }
        for (Fetched& each : fetched) {
            if (each.commit) {
                try {
                    each.commit->Wait();
                } catch (const mailclient::Error& error) {
                    if (!failure)
                        failure = error;
                    last = std::min(last, each.got.uid - 1);
                    continue;
                }
                ++report_->arrived;
                if (each.standIn)
                    ++report_->headersOnly;
            }
            if (each.got.uid <= last)
                got.push_back(each.got);
        }
        bool restored = true;
        try {
            account_->Unsee(unseen);
        } catch (const mailclient::Error& error) {
            restored = false;
            if (!failure)
                failure = error;
        }
        state_.Finish(got, std::max(last, state_.Last()), restored);
        if (failure)
            throw *failure;
    }

    std::string root_;
    std::function<void(int, int)> progress_;
    ReceiveState state_;
    std::unique_ptr<transport::ImapAccount> account_;
    ReceiveReport* report_ = nullptr;
    unsigned long validity_ = 0;
    unsigned long long maxBytes_ = 0;
    int maxMb_ = 0;
    bool checkHeld_ = false;
    std::map<unsigned long, std::string> tagged_;
    int done_ = 0, total_ = 0;
};

} // namespace

ReceiveReport Receive(const std::string& root, const std::function<void(int done, int total)>& progress)
{
    ReceiveReport report;
    try {
        const transport::Settings settings = transport::ReadSettings();
        if (settings.imap.empty())
            return report;
        report.attempted = true;
        Receiver(root, progress).Run(settings, report);
    } catch (const mailclient::Error& error) {
        report.failed = error.what();
    }
    return report;
}

bool IsStandIn(const std::string& path)
{
    std::string bytes;
    return maildir::ReadWhole(path, bytes) && ReadMark(bytes).has_value();
}

void DownloadWhole(const std::string& path)
{
    const std::string sub = path.substr(0, path.find_last_of('/'));
    const std::string folder = sub.substr(0, sub.find_last_of('/'));
    const maildir::Lock lock(maildir::Root());
    const std::optional<StandInMark> mark = ReadMark(maildir::ReadFile(path));
    if (!mark)
        throw mailclient::Error("Il messaggio non è un'intestazione in attesa di essere scaricata.");
    const transport::Settings settings = transport::ReadSettings();
    if (settings.imap.empty())
        throw mailclient::Error("Nessun server IMAP nelle impostazioni: il messaggio non si può scaricare.");
    transport::ImapAccount account(settings, transport::ImapPassword(settings));
    const std::vector<InboxMessage> details = account.InboxDetails({mark->uid});
    if (account.InboxValidity() != mark->validity || details.empty() || details[0].size != mark->size)
        throw mailclient::Error("Il messaggio non è più nella posta in arrivo del server IMAP: non si può scaricare.");
    maildir::PendingMessage pending(folder);
    std::string head;
    account.FetchInbox(mark->validity, mark->uid, false, Into(pending.Fd(), head, folder));
    if (!details[0].seen)
        account.Unsee({mark->uid});
    // the same name: the whole message takes the stand-in's place, its flags included
    pending.Commit(path);
}

} // namespace localmail

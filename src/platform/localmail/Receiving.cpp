#include "platform/localmail/Receiving.h"

#include "platform/glib/Owners.h"
#include "platform/glib/SystemError.h"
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

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

#include <sys/stat.h>

namespace localmail {
namespace {

constexpr const char* InboxRecord = "imap-inbox";
constexpr const char* InboxKey = "INBOX";
constexpr const char* UnseenRecord = "imap-unseen";
constexpr const char* UnseenKey = "INBOX-unseen";

// The day days ago as IMAP's SEARCH SINCE takes it ("2-Jan-2027"), month names in English whatever the locale.
std::string ImapDay(int daysAgo)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    glib::GDateTimePtr now(g_date_time_new_now_local());
    glib::GDateTimePtr then(g_date_time_add_days(now.get(), -daysAgo));
    return std::to_string(g_date_time_get_day_of_month(then.get())) + "-" + months[g_date_time_get_month(then.get()) - 1]
        + "-" + std::to_string(g_date_time_get_year(then.get()));
}

// The store's line ends: the server sends CR LF.
std::string StoreLines(const std::string& wire)
{
    std::string bytes;
    bytes.reserve(wire.size());
    for (size_t i = 0; i < wire.size(); ++i)
        if (!(wire[i] == '\r' && i + 1 < wire.size() && wire[i + 1] == '\n'))
            bytes += wire[i];
    return bytes;
}

std::string HeaderPart(const std::string& bytes)
{
    const size_t end = bytes.find("\n\n");
    return end == std::string::npos ? bytes : bytes.substr(0, end + 1);
}

std::string Megabytes(unsigned long long bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
    std::string words = text;
    std::replace(words.begin(), words.end(), '.', ',');
    return words + " MB";
}

// What stands in the Inbox for a message too large: its header (the MIME fields
// aside, they describe the original's body), what it is, and what to fetch.
std::string StandIn(const std::string& header, unsigned long validity, unsigned long uid, unsigned long long size, int maxMb)
{
    std::string bytes;
    for (const mime::Field& field : mime::SplitHeader(HeaderPart(header)).fields) {
        const std::string name = mime::AsciiLower(field.name);
        if (name == "mime-version" || name.rfind("content-", 0) == 0 || name == mime::AsciiLower(StandInHeader))
            continue;
        bytes += field.text;
        if (bytes.back() != '\n')
            bytes += '\n';
    }
    return bytes + StandInHeader + ": " + std::to_string(validity) + " " + std::to_string(uid) + " " + std::to_string(size)
        + "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n"
        + "Questo messaggio è di " + Megabytes(size) + ", più del limite di ricezione (ricevi-massimo = " + std::to_string(maxMb)
        + " MB): qui c'è solo la sua intestazione, il messaggio intero resta sul server.\nPer averlo, usare \"Scarica\".\n";
}

struct StandInMark {
    unsigned long validity = 0, uid = 0;
    unsigned long long size = 0;
};

std::optional<StandInMark> ReadMark(const std::string& bytes)
{
    for (const mime::Field& field : mime::SplitHeader(HeaderPart(bytes)).fields)
        if (mime::AsciiEqualFold(field.name, StandInHeader)) {
            StandInMark mark;
            if (std::sscanf(field.value.c_str(), "%lu %lu %llu", &mark.validity, &mark.uid, &mark.size) == 3 && mark.uid > 0)
                return mark;
        }
    return std::nullopt;
}

} // namespace

bool IsStandIn(const std::string& path)
{
    std::string bytes;
    return maildir::ReadWhole(path, bytes) && ReadMark(bytes).has_value();
}

void DownloadWhole(const std::string& path)
{
    const maildir::Lock lock(maildir::Root());
    const std::optional<StandInMark> mark = ReadMark(maildir::ReadFile(path));
    if (!mark)
        throw mailclient::Error("Il messaggio è già intero: non c'è niente da scaricare.");
    const transport::Settings settings = transport::ReadSettings();
    if (settings.imap.empty())
        throw mailclient::Error("Nessun server IMAP nelle impostazioni: il messaggio non si può scaricare.");
    transport::ImapAccount account(settings, transport::ImapPassword(settings));
    const std::pair<unsigned long, std::vector<unsigned long>> listed = account.InboxUids(mark->uid - 1, "1-Jan-1970");
    const bool there = std::find(listed.second.begin(), listed.second.end(), mark->uid) != listed.second.end();
    unsigned long long size = 0;
    const bool seen = there && account.InboxSeen(mark->uid, &size);
    if (listed.first != mark->validity || !there || size != mark->size)
        throw mailclient::Error("Il messaggio non è più nella posta in arrivo del server IMAP: non si può scaricare.");
    const std::string bytes = StoreLines(account.FetchInbox(mark->uid));
    if (!seen)
        account.Unseen(mark->uid);
    const std::string sub = path.substr(0, path.find_last_of('/'));
    maildir::PendingMessage pending(sub.substr(0, sub.find_last_of('/')));
    if (!maildir::WriteAll(pending.Fd(), bytes))
        throw glib::SystemError("Impossibile scrivere il messaggio scaricato", errno);
    // the same name: the whole message takes the stand-in's place, its flags too
    pending.Commit(path);
}

Receiving::Receiving(const std::string& root, maildir::Journal& journal, ServerCopies& account)
    : root_(root), journal_(journal), account_(account)
{
}

std::set<std::string> Receiving::Kept() const
{
    if (unseenOwed_)
        return {InboxKey, UnseenKey};
    return {InboxKey};
}

std::set<std::string> Receiving::LastOnly()
{
    // each INBOX record says how far the receiving came: only the newest is read
    return {InboxKey};
}

// Known by its Message-ID and size. The Inbox's sizes are listed once; only a file of the
// same size is read, so a large Inbox costs a listing, not a reading.
bool Receiving::Held(const std::pair<std::string, size_t>& key)
{
    if (fetchedIds_.count(key))
        return true;
    if (!bySize_) {
        bySize_.emplace();
        for (const char* sub : {"cur", "new"})
            for (const std::string& path : maildir::Messages(root_, sub)) {
                struct stat info {};
                if (::lstat(path.c_str(), &info) == 0)
                    bySize_->emplace(static_cast<size_t>(info.st_size), path);
            }
    }
    const auto [from, to] = bySize_->equal_range(key.second);
    for (auto it = from; it != to; ++it) {
        std::string held;
        if (maildir::ReadWhole(it->second, held) && held.size() == key.second && mime::MessageId(held) == key.first)
            return true;
    }
    return false;
}

void Receiving::Receive(const std::function<bool(int, int)>& before, ReceiveReport& report)
{
    const transport::Settings* settings = account_.Settings();
    if (!settings)
        return; // no account, or settings the run itself reports
    report_ = &report;
    report.fromServer = true;
    transport::ImapAccount* account = account_.Account();
    if (!account) {
        report.serverFailure = account_.Down();
        return;
    }
    unsigned long validity = 0, last = 0;
    for (const auto& [kind, fields] : journal_.Records(InboxKey))
        if (kind == InboxRecord && fields.size() >= 2) {
            validity = std::strtoul(fields[0].c_str(), nullptr, 10);
            last = std::strtoul(fields[1].c_str(), nullptr, 10);
        }
    const std::string since = ImapDay(settings->receiveDays);
    std::pair<unsigned long, std::vector<unsigned long>> listed;
    if (!Try([&] {
            listed = account->InboxUids(last, since);
            // numbered anew: from the last days again, what is held already is known by its Message-ID and size
            if (last > 0 && listed.first != validity)
                listed = account->InboxUids(0, since);
        }))
        return;
    Pass pass{account, listed.first, {}, static_cast<unsigned long long>(settings->receiveMaxMb) * 1024 * 1024,
              settings->receiveMaxMb, before, listed.second.size()};
    // unread when a killed run fetched them, whatever the server says now
    for (const auto& [kind, fields] : journal_.Records(UnseenKey))
        if (kind == UnseenRecord && fields.size() >= 2 && std::strtoul(fields[0].c_str(), nullptr, 10) == pass.now)
            pass.unread.insert(std::strtoul(fields[1].c_str(), nullptr, 10));
    // A batch at a time: its flags asked together, its unread ones on record with one flush, its
    // messages flushed to disk together by the committer, then their flags back and one record.
    // Between two batches the run waits for a few flushes and round trips: batches are large.
    constexpr size_t BatchSize = 200;
    const std::vector<unsigned long>& uids = listed.second;
    for (size_t at = 0; at < uids.size(); at += BatchSize)
        if (!ReceiveBatch(pass, {uids.begin() + at, uids.begin() + std::min(uids.size(), at + BatchSize)}, at))
            return;
}

bool Receiving::ReceiveBatch(const Pass& pass, const std::vector<unsigned long>& batch, size_t at)
{
    std::map<unsigned long, std::pair<bool, unsigned long long>> details;
    if (!Try([&] { details = pass.account->InboxDetails(batch); }))
        return false;
    std::vector<maildir::Journal::Entry> records;
    std::vector<unsigned long> unseen;
    for (unsigned long uid : batch)
        if (auto it = details.find(uid); it != details.end() && (!it->second.first || pass.unread.count(uid))) {
            unseen.push_back(uid);
            if (!pass.unread.count(uid))
                records.push_back({UnseenRecord, UnseenKey, {std::to_string(pass.now), std::to_string(uid)}});
        }
    journal_.Append(records);
    std::vector<Placing> placing;
    unsigned long done = 0; // every message up to it is in the Inbox or held already
    bool whole = true;
    for (size_t i = 0; i < batch.size() && whole; ++i) {
        const unsigned long uid = batch[i];
        if (pass.before && !pass.before(static_cast<int>(at + i) + 1, static_cast<int>(pass.total))) {
            report_->stopped = true;
            whole = false;
            break;
        }
        auto it = details.find(uid);
        if (it == details.end()) {
            done = uid; // gone from the server meanwhile
            continue;
        }
        whole = FetchOne(pass, uid, it->second.first && !pass.unread.count(uid), it->second.second, placing);
        if (whole)
            done = uid;
    }
    for (Placing& each : placing) {
        if (!Try([&] { each.commit->Wait(); })) {
            done = std::min(done, each.uid - 1);
            whole = false;
            continue;
        }
        report_->fetched.push_back(each.unique);
        report_->headersOnly += each.standIn;
    }
    if (!unseen.empty() && !Try([&] { pass.account->Unseen(unseen); }))
        unseenOwed_ = true;
    if (done > 0)
        journal_.Record(InboxRecord, InboxKey, {std::to_string(pass.now), std::to_string(done)});
    return whole;
}

bool Receiving::FetchOne(const Pass& pass, unsigned long uid, bool seen, unsigned long long size,
                         std::vector<Placing>& placing)
{
    const bool headerOnly = size > pass.largest;
    std::string bytes;
    if (!Try([&] { bytes = StoreLines(pass.account->FetchInbox(uid, headerOnly)); }))
        return false;
    if (headerOnly)
        bytes = StandIn(bytes, pass.now, uid, size, pass.maxMb);
    return Keep(bytes, seen, headerOnly, uid, placing);
}

// Into "Posta in arrivo", unless held already; false when the store cannot take it.
bool Receiving::Keep(const std::string& bytes, bool seen, bool standIn, unsigned long uid, std::vector<Placing>& placing)
{
    const std::pair<std::string, size_t> key{mime::MessageId(bytes), bytes.size()};
    if (Held(key))
        return true;
    return Try([&] {
        const std::string unique = maildir::UniqueName();
        maildir::PendingMessage pending(root_, true);
        if (!maildir::WriteAll(pending.Fd(), bytes))
            throw glib::SystemError("Impossibile scrivere il messaggio ricevuto in \"" + root_ + "\"", errno);
        placing.push_back({pending.CommitLater(root_ + (seen ? "/cur/" + unique + ":2,S" : "/new/" + unique)), unique, uid, standIn});
        // this run's own: known without reading it back
        fetchedIds_.insert(key);
    });
}

} // namespace localmail

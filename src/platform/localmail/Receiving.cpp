#include "platform/localmail/Receiving.h"

#include "platform/glib/Owners.h"
#include "platform/mailclient/MailClient.h"
#include "platform/maildir/Maildir.h"
#include "platform/maildir/StoreFiles.h"
#include "platform/mime/Outgoing.h"
#include "platform/transport/Imap.h"
#include "platform/transport/Settings.h"

#include <glib.h>

#include <cstdlib>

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

} // namespace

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

// Known by its Message-ID and size. The Inbox's sizes are listed once; only a file of the
// same size is read, so a large Inbox costs a listing, not a reading.
bool Receiving::Held(const std::string& bytes)
{
    const std::pair<std::string, size_t> key{mime::MessageId(bytes), bytes.size()};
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
    const auto [from, to] = bySize_->equal_range(bytes.size());
    for (auto it = from; it != to; ++it) {
        std::string held;
        if (maildir::ReadWhole(it->second, held) && held.size() == bytes.size() && mime::MessageId(held) == key.first)
            return true;
    }
    return false;
}

void Receiving::Receive(const std::function<bool(int, int)>& before, ReceiveReport& report)
{
    transport::Settings settings;
    try {
        settings = transport::ReadSettings();
    } catch (const mailclient::Error&) {
        return; // the run itself reports the settings
    }
    if (settings.imap.empty())
        return;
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
    const std::string since = ImapDay(settings.receiveDays);
    std::pair<unsigned long, std::vector<unsigned long>> listed;
    if (!Try([&] {
            listed = account->InboxUids(last, since);
            // numbered anew: from the last days again, what is held already is known by its Message-ID and size
            if (last > 0 && listed.first != validity)
                listed = account->InboxUids(0, since);
        }))
        return;
    // not a structured binding: lambdas below use them, which clang 14 refuses for bindings
    const unsigned long now = listed.first;
    const std::vector<unsigned long>& uids = listed.second;
    // unread when a killed run fetched them, whatever the server says now
    std::set<unsigned long> unread;
    for (const auto& [kind, fields] : journal_.Records(UnseenKey))
        if (kind == UnseenRecord && fields.size() >= 2 && std::strtoul(fields[0].c_str(), nullptr, 10) == now)
            unread.insert(std::strtoul(fields[1].c_str(), nullptr, 10));
    for (size_t i = 0; i < uids.size(); ++i) {
        if (before && !before(static_cast<int>(i) + 1, static_cast<int>(uids.size()))) {
            report.stopped = true;
            return;
        }
        const unsigned long uid = uids[i];
        bool seen = false;
        if (!unread.count(uid) && !Try([&] { seen = account->InboxSeen(uid); }))
            return;
        if (!seen && !unread.count(uid))
            journal_.Record(UnseenRecord, UnseenKey, {std::to_string(now), std::to_string(uid)});
        std::string bytes;
        const bool fetched = Try([&] { bytes = StoreLines(account->FetchInbox(uid)); });
        if (!seen && !Try([&] { account->Unseen(uid); }))
            unseenOwed_ = true;
        if (!fetched || !Keep(bytes, seen))
            return;
        journal_.Record(InboxRecord, InboxKey, {std::to_string(now), std::to_string(uid)});
    }
}

// Into "Posta in arrivo", unless held already; false when the store cannot take it.
bool Receiving::Keep(const std::string& bytes, bool seen)
{
    if (Held(bytes))
        return true;
    return Try([&] {
        const std::string unique = maildir::UniqueName();
        maildir::Deliver(root_, seen ? "cur" : "new", seen ? unique + ":2,S" : unique, bytes);
        report_->fetched.push_back(unique);
        // this run's own: known without reading it back
        fetchedIds_.insert({mime::MessageId(bytes), bytes.size()});
    });
}

} // namespace localmail

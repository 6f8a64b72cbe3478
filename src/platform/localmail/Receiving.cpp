#include "platform/localmail/Receiving.h"

#include "platform/glib/Owners.h"
#include "platform/glib/SystemError.h"
#include "platform/maildir/SendLock.h"
#include "platform/mime/Ascii.h"
#include "platform/mime/Header.h"
#include "platform/mailclient/MailClient.h"
#include "platform/maildir/Maildir.h"
#include "platform/maildir/StoreFiles.h"
#include "platform/mime/Outgoing.h"
#include "platform/transport/Imap.h"
#include "platform/transport/Settings.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace localmail {
namespace {

constexpr const char* InboxRecord = "imap-inbox";
constexpr const char* UnseenRecord = "imap-unseen";
constexpr const char* InboxKey = "INBOX";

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
    if (listed.first != mark->validity || !there)
        throw mailclient::Error("Il messaggio non è più nella posta in arrivo del server IMAP: non si può scaricare.");
    const transport::InboxMessage whole = account.FetchInbox(mark->uid);
    if (whole.size != mark->size)
        throw mailclient::Error("Sul server IMAP c'è un altro messaggio al suo posto: non si scarica.");
    const std::string sub = path.substr(0, path.find_last_of('/'));
    maildir::PendingMessage pending(sub.substr(0, sub.find_last_of('/')));
    const std::string bytes = StoreLines(whole.bytes);
    if (!maildir::WriteAll(pending.Fd(), bytes))
        throw glib::SystemError("Impossibile scrivere il messaggio scaricato", errno);
    // the same name: the whole message takes the stand-in's place
    pending.Commit(path);
}

Receiving::Receiving(const std::string& root, maildir::Journal& journal, ServerCopies& account)
    : root_(root), journal_(journal), account_(account)
{
}

const char* Receiving::JournalKey()
{
    return InboxKey;
}

bool Receiving::Held(const std::string& bytes)
{
    if (!held_) {
        held_.emplace();
        for (const char* sub : {"cur", "new"})
            for (const std::string& path : maildir::Messages(root_, sub)) {
                std::string message;
                if (maildir::ReadWhole(path, message))
                    held_->insert({mime::MessageId(message), message.size()});
            }
    }
    return !held_->insert({mime::MessageId(bytes), bytes.size()}).second;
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
    std::vector<std::pair<unsigned long, unsigned long>> unseen; // (uidvalidity, uid)
    for (const auto& [kind, fields] : journal_.Records(InboxKey))
        if ((kind == InboxRecord || kind == UnseenRecord) && fields.size() >= 2) {
            const unsigned long v = std::strtoul(fields[0].c_str(), nullptr, 10), uid = std::strtoul(fields[1].c_str(), nullptr, 10);
            if (kind == UnseenRecord) {
                unseen.push_back({v, uid});
                continue;
            }
            validity = v;
            last = uid;
        }
    const unsigned long long largest = static_cast<unsigned long long>(settings.receiveMaxMb) * 1024 * 1024;
    const std::string since = ImapDay(settings.receiveDays);
    std::pair<unsigned long, std::vector<unsigned long>> listed;
    if (!Try([&] {
            listed = account->InboxUids(last, since);
            // numbered anew: from the last days again, what is held already is known by its Message-ID and size
            if (last > 0 && listed.first != validity)
                listed = account->InboxUids(0, since);
        }))
        return;
    const auto& [now, uids] = listed;
    // a run killed between a fetch and its record: that message's \Seen goes back first
    for (const auto& [v, uid] : unseen)
        if (v == now && (v != validity || uid > last) && !Try([&] { account->Unsee(uid); }))
            return;
    for (size_t i = 0; i < uids.size(); ++i) {
        if (before && !before(static_cast<int>(i) + 1, static_cast<int>(uids.size()))) {
            report.stopped = true;
            return;
        }
        transport::InboxMessage message;
        const auto willUnsee = [&] { journal_.Record(UnseenRecord, InboxKey, {std::to_string(now), std::to_string(uids[i])}); };
        if (!Try([&] { message = account->FetchInbox(uids[i], largest, willUnsee); }))
            return;
        const std::string bytes = message.headerOnly
            ? StandIn(StoreLines(message.bytes), now, uids[i], message.size, settings.receiveMaxMb)
            : StoreLines(message.bytes);
        if (!Keep(bytes, message.seen))
            return;
        if (message.headerOnly)
            ++report.headersOnly;
        journal_.Record(InboxRecord, InboxKey, {std::to_string(now), std::to_string(uids[i])});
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
    });
}

} // namespace localmail

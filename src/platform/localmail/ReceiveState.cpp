/*
 * Keeps the progress of receiving mail as an append-only text log and rebuilds it in memory by
 * replaying the log from the top. Loading and writing share one interpreter, Apply, so a record
 * means the same whether read back or just appended. The public recording methods only build
 * records and hand them to Write, which makes them durable first and applies them to memory
 * afterwards. Order in the log therefore matters: a later account record resets the position that
 * earlier ones built up.
 */
#include "platform/localmail/ReceiveState.h"

#include "platform/glib/SystemError.h"
#include "platform/mailclient/MailClient.h"
#include "platform/maildir/StoreFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace localmail {
namespace {

// Gives at least one field even for an empty line, which is why Apply can read fields[0]
// unchecked. Empty fields are kept: "got TAB 7 TAB TAB" yields four, the last two empty.
std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t at = 0;
    for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
        fields.push_back(line.substr(at, tab - at));
    fields.push_back(line.substr(at));
    return fields;
}

// A tab inside a value would shift the fields after it, and a line break would split the record in
// two.
std::string Clean(std::string field)
{
    std::replace_if(field.begin(), field.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return field;
}

// A missing field or one without leading digits counts as 0.
unsigned long long Number(const std::vector<std::string>& fields, size_t n)
{
    return n < fields.size() ? std::strtoull(fields[n].c_str(), nullptr, 10) : 0;
}

mailclient::Error Failed(const std::string& what, const std::string& path, int error)
{
    return glib::SystemError("Impossibile " + what + " lo stato della ricezione \"" + path + "\"", error);
}

} // namespace

ReceiveState::ReceiveState(const std::string& root) : path_(root + "/posta-ricevuti.state")
{
    std::string all;
    try {
        all = maildir::ReadFile(path_);
    } catch (const mailclient::Error& error) {
        if (error.code() == std::errc::no_such_file_or_directory)
            return;
        throw mailclient::Error("Impossibile leggere lo stato della ricezione: " + std::string(error.what()), error.code());
    }
    size_t at = 0;
    for (size_t end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
        Apply(Fields(all.substr(at, end - at)));
}

// An unknown kind, or an account or got record with too few fields, is passed over. The held
// messages outlive an account record, so they are still recognised when the UIDs start again; a
// last record can only raise the position.
void ReceiveState::Apply(const std::vector<std::string>& fields)
{
    const std::string& kind = fields[0];
    if (kind == "account" && fields.size() >= 3) {
        account_ = fields[1];
        validity_ = static_cast<unsigned long>(Number(fields, 2));
        last_ = 0;
        unseen_.clear();
    } else if (kind == "unseen") {
        unseen_.push_back(static_cast<unsigned long>(Number(fields, 1)));
    } else if (kind == "restored") {
        unseen_.clear();
    } else if (kind == "got" && fields.size() >= 4) {
        if (!fields[3].empty() && !Holds(Number(fields, 2), fields[3]))
            held_.emplace(Number(fields, 2), fields[3]);
    } else if (kind == "last") {
        last_ = std::max(last_, static_cast<unsigned long>(Number(fields, 1)));
    } else if (kind == "run") {
        lastRun_ = static_cast<std::time_t>(Number(fields, 1));
    }
}

std::vector<std::string> ReceiveState::IdsOfSize(unsigned long long size) const
{
    std::vector<std::string> ids;
    for (auto [it, end] = held_.equal_range(size); it != end; ++it)
        ids.push_back(it->second);
    return ids;
}

bool ReceiveState::Holds(unsigned long long size, const std::string& messageId) const
{
    for (auto [it, end] = held_.equal_range(size); it != end; ++it)
        if (it->second == messageId)
            return true;
    return false;
}

void ReceiveState::Write(const std::vector<std::vector<std::string>>& records)
{
    if (records.empty())
        return;
    if (!fd_) {
        // never through a link: another account may have put one there
        fd_ = maildir::OpenFile(path_, O_RDWR | O_CREAT | O_APPEND);
        // If the file ends in the middle of a line, a newline goes in first, or the first new
        // record would be glued to that remainder.
        struct stat info {};
        char lastByte = '\n';
        if (::fstat(fd_.Get(), &info) == 0 && info.st_size > 0 && ::pread(fd_.Get(), &lastByte, 1, info.st_size - 1) == 1
            && lastByte != '\n' && !maildir::WriteAll(fd_.Get(), "\n"))
            throw Failed("scrivere", path_, errno);
        // An empty file may just have been created: its directory entry needs a flush of its own
        // to survive a crash.
        if (info.st_size == 0)
            maildir::SyncDirectory(path_.substr(0, path_.find_last_of('/')));
    }
    std::string text;
    for (const std::vector<std::string>& record : records) {
        for (size_t i = 0; i < record.size(); ++i) {
            if (i > 0)
                text += '\t';
            text += Clean(record[i]);
        }
        text += '\n';
    }
    if (!maildir::WriteAll(fd_.Get(), text) || ::fdatasync(fd_.Get()) != 0) {
        // Saved before Reset, since closing the descriptor may change errno.
        const int error = errno;
        fd_.Reset(); // the next write starts a line of its own
        throw Failed("scrivere", path_, error);
    }
    // Reached only after the flush succeeded, so memory never runs ahead of the disk.
    for (const std::vector<std::string>& record : records)
        Apply(record);
}

void ReceiveState::StartAccount(const std::string& key, unsigned long validity)
{
    Write({{"account", key, std::to_string(validity)}});
}

void ReceiveState::WillUnsee(const std::vector<unsigned long>& uids)
{
    std::vector<std::vector<std::string>> records;
    for (unsigned long uid : uids)
        records.push_back({"unseen", std::to_string(uid)});
    Write(records);
}

// The got records precede last, so a write cut short cannot advance the position without them.
// With last_ at 40, a message of UID 41 and last 41 write both records; last 40 again would add no
// position record.
void ReceiveState::Finish(const std::vector<Got>& got, unsigned long last, bool restored)
{
    std::vector<std::vector<std::string>> records;
    for (const Got& each : got)
        records.push_back({"got", std::to_string(each.uid), std::to_string(each.size), each.messageId});
    if (last > last_)
        records.push_back({"last", std::to_string(last)});
    if (restored && !unseen_.empty())
        records.push_back({"restored"});
    Write(records);
}

// With nothing owed no record is added, so repeated calls do not grow the file.
void ReceiveState::Restored()
{
    if (!unseen_.empty())
        Write({{"restored"}});
}

void ReceiveState::RecordRun(std::time_t when)
{
    Write({{"run", std::to_string(static_cast<long long>(when))}});
}

} // namespace localmail

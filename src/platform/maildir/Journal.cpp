#include "platform/maildir/Journal.h"

#include "platform/glib/SystemError.h"
#include "platform/maildir/StoreFiles.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace maildir {
namespace {

std::string Clean(const std::string& field)
{
    std::string clean = field;
    std::replace_if(clean.begin(), clean.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return clean;
}

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t at = 0;
    for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
        fields.push_back(line.substr(at, tab - at));
    fields.push_back(line.substr(at));
    return fields;
}

// The file open at fd is empty or its last byte ends a line.
bool EndsLine(int fd)
{
    struct stat info {};
    char last = '\n';
    if (::fstat(fd, &info) == 0 && info.st_size > 0 && ::pread(fd, &last, 1, info.st_size - 1) != 1)
        last = '\n';
    return last == '\n';
}

std::string Dir(const std::string& path)
{
    return path.substr(0, path.find_last_of('/'));
}

const std::set<std::string> KnownKinds = {"prepared", "accepted", "refused", "retry"};

JournalError Failed(const std::string& what, const std::string& path, int errorNumber)
{
    const mailclient::Error error = glib::SystemError("Impossibile " + what + " il registro degli invii \"" + path + "\"", errorNumber);
    return JournalError(error.what(), error.code());
}

// What the store's layer said, as the journal's error; a link keeps its own words.
JournalError Failed(const std::string& what, const std::string& path, const mailclient::Error& error)
{
    if (error.code() == std::errc::too_many_symbolic_link_levels)
        return JournalError("Impossibile " + what + " il registro degli invii: " + error.what(), error.code());
    return Failed(what, path, error.code().value());
}

} // namespace

bool Delivery::Settled(const std::vector<std::string>& recipients) const
{
    return acceptedByAll || std::all_of(recipients.begin(), recipients.end(), [this](const std::string& address) {
               return accepted.count(address) > 0 || refused.count(address) > 0;
           });
}

Journal::Journal(const std::string& root) : path_(root + "/posta-inviati.journal")
{
    std::string all;
    try {
        const glib::UniqueFd fd = OpenFile(path_, O_RDONLY);
        if (!ReadWhole(fd.Get(), all))
            throw Failed("leggere", path_, errno);
    } catch (const JournalError&) {
        throw;
    } catch (const mailclient::Error& error) {
        if (error.code() == std::errc::no_such_file_or_directory)
            return;
        throw Failed("leggere", path_, error);
    }
    size_t at = 0;
    for (size_t end; (end = all.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = all.substr(at, end - at + 1);
        const std::vector<std::string> fields = Fields(line.substr(0, line.size() - 1));
        if (fields.size() < 2 || fields[1].empty())
            continue;
        const bool old = fields.size() == 2 && !KnownKinds.count(fields[0]);
        lines_[old ? fields[0] : fields[1]].push_back(line);
        Apply(fields);
    }
}

void Journal::Apply(const std::vector<std::string>& fields)
{
    const std::string& kind = fields[0];
    if (fields.size() == 2 && !KnownKinds.count(kind)) {
        // an earlier version's line, "unique TAB addedFrom": accepted by every recipient
        Delivery& delivery = deliveries_[kind];
        delivery.acceptedByAll = delivery.prepared = true;
        delivery.addedFrom = fields[1];
        return;
    }
    auto field = [&fields](size_t n) { return n < fields.size() ? fields[n] : std::string(); };
    if (kind == "prepared") {
        Delivery& delivery = deliveries_[fields[1]];
        delivery.prepared = true;
        delivery.addedFrom = field(2);
        delivery.date = field(3);
    } else if (kind == "accepted" && !field(2).empty()) {
        deliveries_[fields[1]].accepted.insert(field(2));
    } else if (kind == "refused" && !field(2).empty()) {
        deliveries_[fields[1]].refused[field(2)] = field(3);
    } else if (kind == "retry") {
        deliveries_[fields[1]].refused.clear();
    }
}

const Delivery* Journal::Find(const std::string& unique) const
{
    auto found = deliveries_.find(unique);
    return found == deliveries_.end() ? nullptr : &found->second;
}

void Journal::Open()
{
    if (fd_)
        return;
    // never through a link: another account may have put one there
    try {
        fd_ = OpenFile(path_, O_RDWR | O_CREAT | O_APPEND);
    } catch (const mailclient::Error& error) {
        throw Failed("scrivere", path_, error);
    }
    struct stat info {};
    const bool fresh = ::fstat(fd_.Get(), &info) == 0 && info.st_size == 0;
    if (fresh)
        SyncDirectory(Dir(path_));
    // a line cut short by a crash stays on its own: the next record starts a line
    if (!fresh && !EndsLine(fd_.Get()) && !WriteAll(fd_.Get(), "\n"))
        throw Failed("scrivere", path_, errno);
}

void Journal::Reserve(size_t bytes)
{
    Open();
    struct stat info {};
    if (::fstat(fd_.Get(), &info) != 0)
        throw Failed("scrivere", path_, errno);
    int result;
    while ((result = ::fallocate(fd_.Get(), FALLOC_FL_KEEP_SIZE, info.st_size, static_cast<off_t>(bytes))) != 0 && errno == EINTR) {
    }
    // a file system that reserves nothing ahead still had room for the record written first
    if (result != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
        throw Failed("scrivere", path_, errno);
}

void Journal::Record(const std::string& kind, const std::string& unique, const std::vector<std::string>& fields)
{
    Append({{kind, unique, fields}});
}

void Journal::Append(const std::vector<Entry>& entries)
{
    if (entries.empty())
        return;
    Open();
    std::vector<std::string> lines;
    std::string text;
    for (const Entry& entry : entries) {
        std::string line = Clean(entry.kind) + "\t" + Clean(entry.unique);
        for (const std::string& field : entry.fields)
            line.append("\t").append(Clean(field));
        lines.push_back(line + "\n");
        text += lines.back();
    }
    if (!WriteAll(fd_.Get(), text) || ::fdatasync(fd_.Get()) != 0) {
        const int saved = errno;
        // a part of the lines may be there: the next record must start on a line of its own
        fd_.Reset();
        try {
            (void)WriteAll(OpenFile(path_, O_WRONLY | O_APPEND).Get(), "\n");
        } catch (const mailclient::Error&) {
            // the next Open adds the line end
        }
        throw Failed("scrivere", path_, saved);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        lines_[entries[i].unique].push_back(lines[i]);
        Apply(Fields(lines[i].substr(0, lines[i].size() - 1)));
    }
}

void Journal::RecordPrepared(const std::string& unique, const std::string& addedFrom, const std::string& date)
{
    Record("prepared", unique, {addedFrom, date});
}

void Journal::RecordRetry(const std::string& unique)
{
    Record("retry", unique);
}

std::vector<std::pair<std::string, std::vector<std::string>>> Journal::Records(const std::string& unique) const
{
    std::vector<std::pair<std::string, std::vector<std::string>>> records;
    auto found = lines_.find(unique);
    if (found == lines_.end())
        return records;
    for (const std::string& line : found->second) {
        std::vector<std::string> fields = Fields(line.substr(0, line.size() - 1));
        if (fields.size() == 2 && !KnownKinds.count(fields[0])) {
            records.push_back({"accepted-by-all", {fields[1]}});
            continue;
        }
        const std::string kind = fields[0];
        fields.erase(fields.begin(), fields.begin() + 2);
        records.push_back({kind, fields});
    }
    return records;
}

bool Journal::Keep(const std::set<std::string>& uniques)
{
    std::string text;
    bool dropped = false;
    for (const auto& [unique, lines] : lines_) {
        if (!uniques.count(unique)) {
            dropped = true;
            continue;
        }
        for (const std::string& line : lines)
            text += line;
    }
    if (!dropped)
        return true;
    fd_.Reset();
    try {
        if (text.empty()) {
            RemoveFile(path_);
            SyncDirectory(Dir(path_));
        } else {
            // a new file renamed over the old one: never written in place, nor through a link
            ReplaceFile(path_, text);
        }
    } catch (const mailclient::Error& error) {
        if (!text.empty() || error.code() != std::errc::no_such_file_or_directory)
            return false;
    }
    for (auto it = lines_.begin(); it != lines_.end();)
        it = uniques.count(it->first) ? std::next(it) : lines_.erase(it);
    for (auto it = deliveries_.begin(); it != deliveries_.end();)
        it = uniques.count(it->first) ? std::next(it) : deliveries_.erase(it);
    return true;
}

} // namespace maildir

#include "platform/maildir/RecordFile.h"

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

// The size of the file open at fd up to the end of its last whole line: what
// follows is a record cut short by a crash. -1 when it cannot be told.
off_t WholeLines(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return -1;
    char chunk[4096];
    for (off_t end = info.st_size; end > 0;) {
        const off_t start = end > off_t(sizeof chunk) ? end - off_t(sizeof chunk) : 0;
        const ssize_t got = ::pread(fd, chunk, static_cast<size_t>(end - start), start);
        if (got != end - start)
            return -1;
        for (ssize_t i = got; i > 0; --i)
            if (chunk[i - 1] == '\n')
                return start + i;
        end = start;
    }
    return 0;
}

// Drops a record cut short at the end of the file, so that it never becomes
// whole by what is written after it.
bool DropCutRecord(int fd)
{
    struct stat info {};
    const off_t whole = WholeLines(fd);
    if (whole < 0 || ::fstat(fd, &info) != 0)
        return false;
    return whole == info.st_size || ::ftruncate(fd, whole) == 0;
}

std::string Dir(const std::string& path)
{
    return path.substr(0, path.find_last_of('/'));
}

} // namespace

RecordFile::RecordFile(std::string path, std::string name) : path_(std::move(path)), name_(std::move(name)) {}

namespace {

JournalError Failed(const std::string& what, const std::string& name, const std::string& path, int errorNumber)
{
    const mailclient::Error error = glib::SystemError("Impossibile " + what + " " + name + " \"" + path + "\"", errorNumber);
    return JournalError(error.what(), error.code());
}

// What the store's layer said, as the record file's error; a link keeps its own words.
JournalError Failed(const std::string& what, const std::string& name, const std::string& path, const mailclient::Error& error)
{
    if (error.code() == std::errc::too_many_symbolic_link_levels)
        return JournalError("Impossibile " + what + " " + name + ": " + error.what(), error.code());
    return Failed(what, name, path, error.code().value());
}

} // namespace

bool RecordFile::Read(const std::function<void(const std::string& line)>& each) const
{
    std::string all;
    try {
        const glib::UniqueFd fd = OpenFile(path_, O_RDONLY);
        if (!ReadWhole(fd.Get(), all))
            throw Failed("leggere", name_, path_, errno);
    } catch (const JournalError&) {
        throw;
    } catch (const mailclient::Error& error) {
        if (error.code() == std::errc::no_such_file_or_directory)
            return false;
        throw Failed("leggere", name_, path_, error);
    }
    size_t at = 0;
    for (size_t end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
        each(all.substr(at, end - at + 1));
    return true;
}

void RecordFile::Open()
{
    if (fd_)
        return;
    // never through a link: another account may have put one there
    try {
        fd_ = OpenFile(path_, O_RDWR | O_CREAT | O_APPEND);
    } catch (const mailclient::Error& error) {
        throw Failed("scrivere", name_, path_, error);
    }
    struct stat info {};
    const bool fresh = ::fstat(fd_.Get(), &info) == 0 && info.st_size == 0;
    if (fresh)
        SyncDirectory(Dir(path_));
    // a line cut short by a crash goes: appended to, it would read as a whole record
    if (!fresh && !DropCutRecord(fd_.Get()))
        throw Failed("scrivere", name_, path_, errno);
}

void RecordFile::Reserve(size_t bytes)
{
    Open();
    struct stat info {};
    if (::fstat(fd_.Get(), &info) != 0)
        throw Failed("scrivere", name_, path_, errno);
    int result;
    while ((result = ::fallocate(fd_.Get(), FALLOC_FL_KEEP_SIZE, info.st_size, static_cast<off_t>(bytes))) != 0 && errno == EINTR) {
    }
    // a file system that reserves nothing ahead still had room for the record written first
    if (result != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
        throw Failed("scrivere", name_, path_, errno);
}

void RecordFile::Append(const std::string& lines)
{
    if (lines.empty())
        return;
    Open();
    if (!WriteAll(fd_.Get(), lines) || ::fdatasync(fd_.Get()) != 0) {
        const int saved = errno;
        // a part of the lines may be there: the next Open drops what is not a whole line
        fd_.Reset();
        throw Failed("scrivere", name_, path_, saved);
    }
}

bool RecordFile::Replace(const std::string& lines)
{
    fd_.Reset();
    try {
        if (lines.empty()) {
            RemoveFile(path_);
            SyncDirectory(Dir(path_));
        } else {
            // a new file renamed over the old one: never written in place, nor through a link
            ReplaceFile(path_, lines);
        }
    } catch (const mailclient::Error& error) {
        if (!lines.empty() || error.code() != std::errc::no_such_file_or_directory)
            return false;
    }
    return true;
}

std::string RecordFile::Line(const std::vector<std::string>& fields)
{
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i)
        line.append(i ? "\t" : "").append(Clean(fields[i]));
    return line + "\n";
}

std::vector<std::string> RecordFile::Fields(const std::string& line)
{
    const std::string text = !line.empty() && line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
    std::vector<std::string> fields;
    size_t at = 0;
    for (size_t tab; (tab = text.find('\t', at)) != std::string::npos; at = tab + 1)
        fields.push_back(text.substr(at, tab - at));
    fields.push_back(text.substr(at));
    return fields;
}

} // namespace maildir

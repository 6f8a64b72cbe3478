/*
 * Appends lines describing placed messages to a file in each folder, and reads them back.
 * NoteListed runs the Describer on the open message and writes its answer with the file's size,
 * time and a checksum; NoteMoved opens the message by path and passes it on. ReadListed gives back
 * the lines that ParseLine accepts, with a byte count that ForgetListed later holds against the
 * file's size before removing it. Failures to open or write are swallowed, as the messages
 * themselves can be read instead.
 */
#include "platform/maildir/Listing.h"

#include "platform/glib/Owners.h"
#include "platform/maildir/RecordFile.h"
#include "platform/maildir/StoreFiles.h"

#include <glib.h>

#include <atomic>
#include <charconv>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace maildir {
namespace {

// Atomic, so that it can be set while other threads note messages. Null until SetDescriber is
// called, and nothing is noted until then.
std::atomic<Describer> describer{nullptr};

// Compared with the first field of a line: after a change here, lines already on disk no longer
// pass ParseLine.
constexpr const char* Version = "1";
// About 300,000 messages: a folder no Posta opens does not grow its file without end.
constexpr std::uint64_t MaxListedBytes = 128ull << 20;

// Against lines torn or left as zeros by a crash, not against a writer: the file is the user's own.
std::string Checksum(const std::string& text)
{
    glib::GCharPtr sum(g_compute_checksum_for_string(G_CHECKSUM_MD5, text.data(), static_cast<gssize>(text.size())));
    return sum ? sum.get() : "";
}

// The whole text must be a number in range: "12x" and "" give false, though "12x" still leaves 12
// in *value.
bool Number(const std::string& text, std::int64_t* value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return error == std::errc() && end == text.data() + text.size();
}

// folder/sub/name split; false when path is not a message's place.
bool SplitPath(const std::string& path, std::string* folder, std::string* sub, std::string* name)
{
    const size_t slash = path.find_last_of('/');
    // Anything shorter has no room for "/new" or "/cur" before the last slash; this also keeps
    // slash - 1 from wrapping. "/m/cur/a" has its slashes at 0, 2 and 6 and splits into "/m",
    // "cur" and "a".
    if (slash == std::string::npos || slash < 4)
        return false;
    const size_t before = path.find_last_of('/', slash - 1);
    if (before == std::string::npos)
        return false;
    *sub = path.substr(before + 1, slash - before - 1);
    *name = path.substr(slash + 1);
    *folder = path.substr(0, before);
    // A tab or line end in the name would break the record into wrong fields, so such a message
    // goes unnoted.
    return (*sub == "new" || *sub == "cur") && !name->empty()
        && name->find_first_of("\t\n") == std::string::npos;
}

std::optional<Listed> ParseLine(const std::string& line)
{
    const std::vector<std::string> fields = RecordFile::Fields(line);
    if (fields.size() != 7 || fields[0] != Version)
        return std::nullopt;
    // The checksum covers the raw text before the last tab, exactly what NoteListed had in hand
    // when it computed the sum.
    const std::string signed_ = line.substr(0, line.find_last_of('\t'));
    if (Checksum(signed_) != fields[6])
        return std::nullopt;
    Listed listed;
    listed.sub = fields[1];
    listed.file = fields[2];
    if (!Number(fields[3], &listed.size) || !Number(fields[4], &listed.mtimeNs))
        return std::nullopt;
    gsize length = 0;
    glib::GCharPtr decoded(reinterpret_cast<char*>(g_base64_decode(fields[5].c_str(), &length)));
    // The length is passed along because a description may hold zero bytes. Base64 keeps its tabs
    // and line ends out of the record.
    listed.description.assign(decoded.get() ? decoded.get() : "", decoded.get() ? length : 0);
    return listed;
}

} // namespace

void SetDescriber(Describer describe)
{
    describer = describe;
}

std::string ListedPath(const std::string& folderPath)
{
    return folderPath + "/posta-scritti";
}

void NoteListed(const std::string& path, int fd)
{
    // Loaded once, so that the check and the call see the same function.
    const Describer describe = describer;
    std::string folder, sub, name;
    struct stat info {};
    if (!describe || fd < 0 || !SplitPath(path, &folder, &sub, &name) || ::fstat(fd, &info) != 0)
        return;
    try {
        const std::string description = describe(fd);
        if (description.empty())
            return;
        glib::GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(description.data()), description.size()));
        // Widened to 64 bits before multiplying: 5 s and 7 ns give 5000000007.
        const std::int64_t mtimeNs = std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        std::string line = std::string(Version) + '\t' + sub + '\t' + name + '\t' + std::to_string(info.st_size) + '\t'
            + std::to_string(mtimeNs) + '\t' + encoded.get();
        line += '\t' + Checksum(line);
        // A line starts its own: one cut short by a crash before it stays apart.
        const glib::UniqueFd listed = OpenFile(ListedPath(folder), O_WRONLY | O_APPEND | O_CREAT);
        struct stat now {};
        // The size is looked at before the write, so the last line may take the file past the
        // limit. After that nothing is added until the file is removed.
        if (::fstat(listed.Get(), &now) == 0 && std::uint64_t(now.st_size) < MaxListedBytes)
            WriteAll(listed.Get(), '\n' + line + '\n');
    } catch (...) {
        // Not noted: the message is read when listed.
    }
}

void NoteMoved(const std::string& path)
{
    if (!describer)
        return;
    try {
        const glib::UniqueFd fd = OpenFile(path, O_RDONLY);
        NoteListed(path, fd.Get());
    } catch (...) {
    }
}

std::vector<Listed> ReadListed(const std::string& folderPath, std::uint64_t* bytes)
{
    *bytes = 0;
    std::vector<Listed> found;
    std::string text;
    try {
        const glib::UniqueFd fd = OpenFile(ListedPath(folderPath), O_RDONLY);
        struct stat info {};
        // The bound is twice the writing limit, as the file may have passed that one. On this
        // return *bytes stays 0, with which ForgetListed removes nothing but an empty file.
        if (::fstat(fd.Get(), &info) != 0 || std::uint64_t(info.st_size) > 2 * MaxListedBytes || !ReadWhole(fd.Get(), text))
            return found;
    } catch (...) {
        return found;
    }
    *bytes = text.size();
    size_t at = 0;
    // Two notes leave "\nA\n\nB\n", so empty lines are expected and skipped. Text after the last
    // newline is not parsed, yet it is counted in *bytes.
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        if (end > at)
            if (auto listed = ParseLine(text.substr(at, end - at)))
                found.push_back(std::move(*listed));
    return found;
}

void ForgetListed(const std::string& folderPath, std::uint64_t bytes)
{
    const std::string path = ListedPath(folderPath);
    struct stat info {};
    // With 900 bytes read and 1000 there now, the file stays. A link or directory in its place is
    // left alone.
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && std::uint64_t(info.st_size) <= bytes)
        ::unlink(path.c_str());
}

} // namespace maildir

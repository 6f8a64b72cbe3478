/*
 * Keeps mail as one file per message in a tree of folders, each with cur, new and tmp. A message
 * is first written under tmp by a PendingMessage, then synced and renamed to its target, so a
 * reader of cur or new does not meet a half-written one. Ensure has to run before a delivery,
 * because opening the temporary file does not create folders. Most failures surface as
 * mailclient::Error with the system's reason, while listing and clearing tolerate a folder that
 * cannot be opened.
 */
#include "platform/localmail/Maildir.h"

#include "platform/mailclient/MailClient.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace localmail::maildir {
namespace {

void MakeDirectory(const std::string& path)
{
    // An existing directory counts as success, so repeated calls are harmless; new ones, parents
    // included, are open to their owner only.
    if (g_mkdir_with_parents(path.c_str(), 0700) != 0)
        throw mailclient::Error("Impossibile creare la cartella di posta \"" + path + "\": " + g_strerror(errno));
}

void MakeMarker(const std::string& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw mailclient::Error("Impossibile creare \"" + path + "\": " + g_strerror(errno));
    ::close(fd);
}

bool WriteAll(int fd, const std::string& bytes)
{
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            // A signal arrived before any byte was written, so the same range is tried again; a
            // short write instead advances data and left below.
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

// Maildir names must not hold '/' or ':'; the usual escapes keep them readable.
std::string SafeHostName()
{
    std::string host;
    for (char c : std::string(g_get_host_name())) {
        if (c == '/')
            host += "\\057";
        else if (c == ':')
            host += "\\072";
        else
            host += c;
    }
    return host;
}

} // namespace

std::string Root()
{
    // A variable that is set but empty counts as unset, here and for HOME.
    const char* maildir = std::getenv("MAILDIR");
    if (maildir && *maildir)
        return maildir;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : g_get_home_dir()) + "/Maildir";
}

std::string FolderPath(const std::string& root, const std::string& folder)
{
    return folder.empty() ? root : root + "/" + folder;
}

void Ensure(const std::string& root, const std::string& folder)
{
    // The root comes first; the empty name ends the recursion after one level and leaves the root
    // without a marker file.
    if (!folder.empty())
        Ensure(root, "");
    const std::string path = FolderPath(root, folder);
    for (const char* sub : {"cur", "new", "tmp"})
        MakeDirectory(path + "/" + sub);
    if (!folder.empty())
        MakeMarker(path + "/maildirfolder");
}

std::string UniqueName()
{
    // The counter separates names made in the same microsecond, the process id those of other
    // processes: 1700000000123456 µs in process 42 gives "1700000000.M123456P42Q1." plus the host.
    static std::atomic<unsigned> counter{0};
    const gint64 now = g_get_real_time();
    return std::to_string(now / G_USEC_PER_SEC) + ".M" + std::to_string(now % G_USEC_PER_SEC) + "P"
        + std::to_string(::getpid()) + "Q" + std::to_string(++counter) + "." + SafeHostName();
}

PendingMessage::PendingMessage(const std::string& folderPath)
    : folderPath_(folderPath), path_(folderPath + "/tmp/" + UniqueName())
{
    // O_EXCL makes a name already taken an error instead of overwriting another writer's file.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        const int error = errno;
        const std::string message = "Impossibile scrivere il messaggio in \"" + folderPath + "\": " + g_strerror(error);
        errno = error;
        throw mailclient::Error(message);
    }
}

PendingMessage::~PendingMessage()
{
    const int error = errno; // the caller still wants to know why the write failed
    if (fd_ >= 0)
        ::close(fd_);
    // Commit empties path_ whether it succeeds or throws, so only a message that was never
    // committed is removed here.
    if (!path_.empty())
        ::unlink(path_.c_str());
    errno = error;
}

void PendingMessage::Commit(const std::string& target)
{
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file. The first error is the one reported.
    bool ok = ::fsync(fd_) == 0;
    int error = errno;
    if (::close(fd_) != 0 && ok) {
        ok = false;
        error = errno;
    }
    fd_ = -1;
    if (ok && ::rename(path_.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(path_.c_str());
        path_.clear();
        const std::string message = "Impossibile scrivere il messaggio in \"" + folderPath_ + "\": " + g_strerror(error);
        errno = error;
        throw mailclient::Error(message);
    }
    path_.clear();
}

void RemoveStaleTemporaries(const std::string& folderPath)
{
    constexpr time_t stale = 36 * 60 * 60;
    const time_t limit = ::time(nullptr) - stale;
    const std::string tmp = folderPath + "/tmp";
    DIR* directory = ::opendir(tmp.c_str());
    if (!directory)
        return;
    while (const dirent* entry = ::readdir(directory)) {
        struct stat info{};
        // The regular-file test also skips "." and "..", and links are not followed.
        if (::fstatat(::dirfd(directory), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        // Both times must be over 36 hours old, so a file still being written or recently read
        // stays.
        if (info.st_mtime < limit && info.st_atime < limit)
            ::unlinkat(::dirfd(directory), entry->d_name, 0);
    }
    ::closedir(directory);
}

void Deliver(const std::string& folderPath, const std::string& sub, const std::string& name, const std::string& bytes)
{
    // If writing fails, the destructor removes the temporary file as the exception leaves.
    PendingMessage pending(folderPath);
    if (!WriteAll(pending.Fd(), bytes))
        throw mailclient::Error("Impossibile scrivere il messaggio in \"" + folderPath + "\": " + g_strerror(errno));
    pending.Commit(folderPath + "/" + sub + "/" + name);
}

void Move(const std::string& from, const std::string& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        throw mailclient::Error("Impossibile spostare il messaggio in \"" + to + "\": " + g_strerror(errno));
}

std::vector<std::string> Messages(const std::string& folderPath, const std::string& sub)
{
    std::vector<std::string> paths;
    std::error_code error;
    // With the error code, a folder that cannot be opened yields an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folderPath + "/" + sub, error)) {
        std::error_code typeError;
        if (entry.is_regular_file(typeError) && entry.path().filename().string()[0] != '.')
            paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string UniquePart(const std::string& fileName)
{
    // Drops the flags a reader may change: "17.M5P42Q1.host:2,DS" gives "17.M5P42Q1.host". Without
    // a colon the whole name is returned.
    return fileName.substr(0, fileName.find(':'));
}

} // namespace localmail::maildir

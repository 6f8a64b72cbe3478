/*
 * Keeps two runs from sending from one store at once, and remembers on disk which messages the
 * server accepted. Lock holds an flock from its constructor to its destructor. Journal loads its
 * file into a map, Record appends to both and Keep replaces both, changing the map after the disk
 * work succeeds. Journal takes no lock itself.
 */
#include "platform/maildir/Queue.h"

#include "platform/glib/SystemError.h"

#include <glib.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace maildir {
namespace {

// A write may take fewer bytes than asked, so it goes on from done. On false, errno is the failed
// write's.
bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Nothing is escaped: unique must hold no tab or newline, and addedFrom no newline.
std::string Line(const std::string& unique, const std::string& addedFrom)
{
    return unique + "\t" + addedFrom + "\n";
}

std::string Dir(const std::string& path)
{
    return path.substr(0, path.find_last_of('/'));
}

} // namespace

Lock::Lock(const std::string& root)
{
    const std::string path = root + "/posta-invio.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0)
        throw glib::SystemError("Impossibile aprire \"" + path + "\"", errno);
    // flock goes with the open file: a killed run releases it at once.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        // Kept because close may change errno. The close is needed here, as the destructor does
        // not run when a constructor throws.
        const int saved = errno;
        ::close(fd_);
        if (saved == EWOULDBLOCK)
            throw Busy("Invio già in corso");
        throw glib::SystemError("Impossibile bloccare \"" + path + "\"", saved);
    }
}

Lock::~Lock()
{
    ::close(fd_);
}

Journal::Journal(const std::string& root) : path_(root + "/posta-inviati.journal")
{
    std::ifstream file(path_, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    const std::string all = text.str();
    size_t at = 0;
    // a line cut short by a crash has no newline: its message was not yet accepted on record
    for (size_t end; (end = all.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = all.substr(at, end - at);
        const size_t tab = line.find('\t');
        // The first tab splits the line, and a later line for the same message replaces the
        // earlier. A missing file gives an empty map.
        if (tab != std::string::npos && tab > 0)
            accepted_[line.substr(0, tab)] = line.substr(tab + 1);
    }
}

void Journal::Record(const std::string& unique, const std::string& addedFrom)
{
    // Asked before open, which creates the file.
    const bool fresh = !g_file_test(path_.c_str(), G_FILE_TEST_EXISTS);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        throw glib::SystemError("Impossibile scrivere \"" + path_ + "\"", errno);
    bool ok = WriteAll(fd, Line(unique, addedFrom)) && ::fdatasync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    if (!ok)
        throw glib::SystemError("Impossibile scrivere \"" + path_ + "\"", saved);
    // A new file's name is on disk for sure only once its directory is flushed too.
    if (fresh)
        SyncDirectory(Dir(path_));
    accepted_[unique] = addedFrom;
}

void Journal::Keep(const std::map<std::string, std::string>& entries)
{
    if (entries == accepted_)
        return;
    if (entries.empty()) {
        // A file already gone is the result wanted.
        if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
            throw glib::SystemError("Impossibile rimuovere \"" + path_ + "\"", errno);
        SyncDirectory(Dir(path_));
        accepted_.clear();
        return;
    }
    std::string text;
    for (const auto& [unique, from] : entries)
        text += Line(unique, from);
    GError* rawError = nullptr;
    if (!g_file_set_contents_full(path_.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_DURABLE, 0600, &rawError)) {
        std::string why = rawError ? rawError->message : "";
        g_clear_error(&rawError);
        throw mailclient::Error("Impossibile scrivere \"" + path_ + "\": " + why);
    }
    accepted_ = entries;
}

// Best effort: a failure is not reported to the caller.
void SyncDirectory(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace maildir

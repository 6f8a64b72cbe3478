/*
 * Writes new messages into Maildir folders and moves existing ones between them. A new message
 * goes through PendingMessage: a file in tmp, or one without a name, is filled through its
 * descriptor and then gets its final name from Commit, or from the committer's threads after
 * CommitLater. Deliver does this in one call, while Move and MoveInto rename files already in
 * place. Commit, Move and MoveInto end by noting the new path for the folder's list. The folder's
 * cur, new and tmp must exist beforehand; Ensure makes them.
 */
#include "platform/maildir/Maildir.h"

#include "platform/glib/SystemError.h"
#include "platform/glib/UniqueFd.h"
#include "platform/maildir/Committer.h"
#include "platform/maildir/Listing.h"
#include "platform/mailclient/MailClient.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <cstdio>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace maildir {
namespace {

// The bytes of from, from offset on, appended where to stands: the kernel
// copies them when it can, else they go through a small buffer. False with errno set.
bool CopyToEnd(int from, std::int64_t offset, int to)
{
    off_t at = static_cast<off_t>(offset);
    // Once the kernel's copy is refused, the loop stays with the plain one. The position carries
    // over in at, which copy_file_range advances by itself and the plain copy advances by got: if
    // the kernel copied 3 MB, the first pread starts at offset + 3 MB.
    for (bool kernel = true;;) {
        if (kernel) {
            // With the offset given by pointer, the file position of from is neither used nor
            // moved; the null one makes the bytes go where to stands. 1 GB is the most for one
            // call, and the loop goes on until a call returns 0, the end of from.
            const ssize_t copied = ::copy_file_range(from, &at, to, nullptr, size_t(1) << 30, 0);
            if (copied > 0)
                continue;
            if (copied == 0)
                return true;
            if (errno == EINTR)
                continue;
            // another file system, or one that cannot: the plain way
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF)
                return false;
            // The errors let through leave the plain copy a chance: EBADF, for one, also comes for
            // a destination opened for appending. Others, such as a full disk, would meet it just
            // the same.
            kernel = false;
        }
        char buffer[64 * 1024];
        const ssize_t got = ::pread(from, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!WriteAll(to, std::string_view(buffer, static_cast<size_t>(got))))
            return false;
        at += got;
    }
}

void MakeDirectory(const std::string& path)
{
    // A directory already there counts as success and keeps its permissions; 0700 is for those
    // made here.
    if (g_mkdir_with_parents(path.c_str(), 0700) != 0)
        throw glib::SystemError("Impossibile creare la cartella di posta \"" + path + "\"", errno);
}

void MakeMarker(const std::string& path)
{
    // there already (a read-only folder keeps it); a link there is never followed
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0)
        return;
    const glib::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // EEXIST means that another process made the marker after the lstat above, which serves as
    // well.
    if (!fd && errno != EEXIST)
        throw glib::SystemError("Impossibile creare \"" + path + "\"", errno);
}

// Another account that may write into the root could put links where the
// store's own files go (the journal, the lock, tmp) and have them written or
// removed in the owner's name.
void CheckPrivate(const std::string& root)
{
    // stat and not lstat: the root may itself be a link, and what counts is the directory it leads
    // to.
    struct stat info {};
    if (::stat(root.c_str(), &info) != 0)
        throw glib::SystemError("Impossibile leggere la cartella di posta \"" + root + "\"", errno);
    // 0775 is refused for its group write bit, 0755 is accepted: reading by others is not looked
    // at here.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        throw mailclient::Error("La cartella di posta \"" + root + "\" può essere scritta da altri utenti (permessi " + mode
                                    + "): non si usa. Renderla privata con: chmod go-w \"" + root + "\"",
                                std::make_error_code(std::errc::permission_denied));
    }
}

// Removes the stale regular files of one tmp folder, opened below parent without following a link.
void RemoveStaleIn(int parent, time_t limit)
{
    const glib::UniqueFd tmp(::openat(parent, "tmp", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!tmp)
        return;
    ForEachEntry(tmp.Get(), [&](const char* name, unsigned char) {
        struct stat info{};
        if (::fstatat(tmp.Get(), name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            return;
        // Both times must be old, so a file written or read since the limit stays. A failed unlink
        // is ignored, and the file is found again at the next call.
        if (info.st_mtime < limit && info.st_atime < limit)
            ::unlinkat(tmp.Get(), name, 0);
    });
}

// Maildir names must not hold '/' or ':'; the usual escapes keep them readable.
std::string SafeHostName()
{
    std::string host;
    // A host called "a/b:c" becomes "a\057b\072c".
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

// MAILDIR is taken as it stands, while "/Maildir" is added to a home directory. A variable set to
// nothing counts as not set.
std::string Root()
{
    const char* maildir = std::getenv("MAILDIR");
    if (maildir && *maildir)
        return maildir;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : g_get_home_dir()) + "/Maildir";
}

std::string FolderPath(const std::string& root, const std::string& folder)
{
    // The empty folder name stands for the root itself; ".A" under "/m" gives "/m/.A".
    return folder.empty() ? root : root + "/" + folder;
}

void Ensure(const std::string& root, const std::string& folder)
{
    // Every folder goes through the root first, so CheckPrivate runs whichever one is asked for,
    // and a root that others can write into is refused before a folder is made in it. The inner
    // call has an empty name and goes no deeper.
    if (!folder.empty())
        Ensure(root, "");
    if (folder.empty()) {
        MakeDirectory(root);
        CheckPrivate(root);
    }
    const std::string path = FolderPath(root, folder);
    for (const char* sub : {"cur", "new", "tmp"})
        MakeDirectory(path + "/" + sub);
    if (!folder.empty())
        MakeMarker(path + "/maildirfolder");
}

// At 5000042 microseconds, process 321 on host "pc" gets "5.M42P321Q1.pc" on its first call. The
// counter tells apart names made in the same microsecond, by several threads too, and the process
// number those of other processes.
std::string UniqueName()
{
    static std::atomic<unsigned> counter{0};
    const gint64 now = g_get_real_time();
    return std::to_string(now / G_USEC_PER_SEC) + ".M" + std::to_string(now % G_USEC_PER_SEC) + "P"
        + std::to_string(::getpid()) + "Q" + std::to_string(++counter) + "." + SafeHostName();
}

// Leaves fd_ open in one of two states: path_ empty for an unnamed file, or path_ naming a file in
// tmp. Commit and the destructor go by path_ alone to tell which. When no unnamed file is ready, a
// named one is made instead.
PendingMessage::PendingMessage(const std::string& folderPath, bool unnamed) : folderPath_(folderPath)
{
    if (unnamed)
        fd_.Reset(TakeUnnamedFile(folderPath));
    if (fd_)
        return;
    path_ = folderPath + "/tmp/" + UniqueName();
    try {
        // O_EXCL makes a name already taken an error, so another writer's file is not opened and
        // overwritten.
        fd_ = OpenFile(path_, O_RDWR | O_CREAT | O_EXCL);
    } catch (const mailclient::Error& error) {
        path_.clear();
        if (error.code() == std::errc::too_many_symbolic_link_levels)
            throw;
        throw glib::SystemError("Impossibile scrivere il messaggio in \"" + folderPath + "\"", error.code().value());
    }
}

// Drops a message that was not committed: a named file is unlinked, an unnamed one goes when its
// descriptor closes. After Commit or CommitLater path_ is empty and there is nothing left to
// remove.
PendingMessage::~PendingMessage()
{
    fd_.Reset();
    if (!path_.empty())
        ::unlink(path_.c_str());
}

// The data is flushed before the message gets its final name, so that a crash does not leave a
// name in the folder whose content never reached the disk. An unnamed file is linked while still
// open, since it exists only through fd_; a named one is closed first and then renamed by its
// path.
void PendingMessage::Commit(const std::string& target)
{
    const bool unnamed = path_.empty();
    bool ok = ::fsync(fd_.Get()) == 0;
    if (ok && unnamed)
        ok = LinkUnnamed(fd_.Get(), target);
    // Kept before Close can change errno. It has a meaning only when ok is false.
    int error = errno;
    // A close that fails counts when nothing failed before it, so the first error is the one
    // reported. An unnamed file already has its target name by then, and loses it again here.
    if (const int closeError = fd_.Close(); closeError != 0 && ok) {
        ok = false;
        error = closeError;
        if (unnamed)
            ::unlink(target.c_str());
    }
    if (ok && !unnamed) {
        error = Rename(path_, target, false);
        ok = error == 0;
    }
    if (!ok) {
        if (!unnamed)
            ::unlink(path_.c_str());
        // Whether it failed or not, the temporary name is dealt with, and the destructor must not
        // unlink it a second time.
        path_.clear();
        throw glib::SystemError("Impossibile scrivere il messaggio in \"" + folderPath_ + "\"", error);
    }
    path_.clear();
    // fd_ is closed by now, so the message is opened again under its new name. The commit stands
    // even if noting it fails.
    NoteMoved(target);
}

// Hands over both the descriptor and the temporary name, which leaves this object empty: it can be
// destroyed at once, but not written to or committed any more. Success or failure is learned from
// the returned object's Wait.
std::shared_ptr<maildir::Commit> PendingMessage::CommitLater(const std::string& target)
{
    return CommitInBackground(fd_.Release(), std::exchange(path_, {}), folderPath_, target);
}

void RemoveStaleTemporaries(const std::string& root)
{
    constexpr time_t stale = 36 * 60 * 60;
    // 36 hours are 129600 seconds: a file last touched 37 hours ago goes, one touched 35 hours ago
    // stays.
    const time_t limit = ::time(nullptr) - stale;
    const glib::UniqueFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd)
        return;
    RemoveStaleIn(rootFd.Get(), limit);
    ForEachEntry(rootFd.Get(), [&](const char* name, unsigned char) {
        if (name[0] != '.')
            return;
        // Plain files and links fail to open with these flags, so the entry's type need not be
        // checked. Opening relative to rootFd keeps the walk in the same root even if its path
        // changes meanwhile.
        const glib::UniqueFd folder(::openat(rootFd.Get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder)
            RemoveStaleIn(folder.Get(), limit);
    });
}

void Deliver(const std::string& folderPath, const std::string& sub, const std::string& name, const std::string& bytes)
{
    PendingMessage pending(folderPath);
    // When this throws, the destructor of pending removes the unfinished file.
    if (!WriteAll(pending.Fd(), bytes))
        throw glib::SystemError("Impossibile scrivere il messaggio in \"" + folderPath + "\"", errno);
    pending.Commit(folderPath + "/" + sub + "/" + name);
}

void Deliver(const std::string& folderPath, const std::string& sub, const std::string& name, const std::string& head,
             int file, std::int64_t from)
{
    PendingMessage pending(folderPath);
    // The head must go first, as the copy starts where it ends. It takes the place of the first
    // from bytes of file: with from at 120 and a file of 500 bytes, the last 380 follow the head.
    if (!WriteAll(pending.Fd(), head) || !CopyToEnd(file, from, pending.Fd()))
        throw glib::SystemError("Impossibile scrivere il messaggio in \"" + folderPath + "\"", errno);
    pending.Commit(folderPath + "/" + sub + "/" + name);
}

void Move(const std::string& from, const std::string& to)
{
    // Rename returns the error number, 0 for success. A failure goes to the caller at once, with
    // no other name tried as in MoveInto.
    if (const int failure = Rename(from, to, true))
        throw glib::SystemError("Impossibile spostare il messaggio in \"" + to + "\"", failure);
    NoteMoved(to);
}

// Moving "u:2,S" to cur tries "u:2,S", then "u_1:2,S" and so on up to "u_99:2,S". Moving it to new
// drops the flags and tries "u", then "u_1"; a file without flags gets ":2," in cur. The suffix
// becomes part of the unique name, so callers must go on with the returned path.
std::string MoveInto(const std::string& file, const std::string& folderPath, bool toNew)
{
    const std::string name = FileName(file);
    const std::string unique = UniquePart(name);
    const std::string flags = name.substr(unique.size()); // ":2,DS" or empty
    const std::string target = folderPath + (toNew ? "/new/" : "/cur/");
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string base = attempt == 0 ? unique : unique + "_" + std::to_string(attempt);
        const std::string path = target + base + (toNew ? std::string() : flags.empty() ? std::string(":2,") : flags);
        const int failure = Rename(file, path, true);
        if (failure == 0) {
            NoteMoved(path);
            return path;
        }
        // Another name helps only against one already taken; any other error ends the attempts.
        if (failure != EEXIST)
            throw glib::SystemError("Impossibile spostare il messaggio \"" + name + "\"", failure);
    }
    throw mailclient::Error("Impossibile spostare il messaggio \"" + name + "\": troppi messaggi con lo stesso nome.",
                            std::make_error_code(std::errc::file_exists));
}

// Flags are cut off, so a message has the same entry in new as in cur, and one found in two
// folders counts once. Files in tmp are not looked at.
std::set<std::string> UniqueNamesInStore(const std::string& root)
{
    std::set<std::string> uniques;
    auto add = [&](const std::string& folderPath) {
        for (const char* sub : {"new", "cur"})
            for (const std::string& path : Messages(folderPath, sub))
                uniques.insert(UniquePart(FileName(path)));
    };
    add(root);
    try {
        const glib::UniqueFd rootFd = OpenDirectory(root);
        ForEachEntry(rootFd.Get(), [&](const char* name, unsigned char type) {
            struct stat info {};
            // Some file systems give no entry type, so DT_UNKNOWN is let through and fstatat
            // decides. A link to a directory is not entered.
            if (name[0] == '.' && (type == DT_DIR || type == DT_UNKNOWN)
                && ::fstatat(rootFd.Get(), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))
                add(root + "/" + name);
        });
    } catch (const mailclient::Error&) {
        // no store yet: no message in it
    }
    return uniques;
}

std::string FileName(const std::string& path)
{
    // Without a slash find_last_of gives npos, and npos + 1 is 0: the whole string is the name.
    return path.substr(path.find_last_of('/') + 1);
}

std::string UniquePart(const std::string& fileName)
{
    // "5.M42P321Q1.pc:2,S" gives "5.M42P321Q1.pc", and a name without a colon is returned whole.
    // UniqueName escapes colons in the host, so in its names the first one starts the flags.
    return fileName.substr(0, fileName.find(':'));
}

} // namespace maildir

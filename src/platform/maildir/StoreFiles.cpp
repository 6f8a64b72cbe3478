/*
 * Splits a store path into its directory and its last name, opens the directory, and works on the
 * name through the *at calls, so that directory and name cannot come apart between two steps.
 * Opening goes through OpenDirectory and OpenFileIn, which turn a refused link into an error with
 * the ELOOP code. Reading, replacing, renaming and removing build on them. The errors carry errno
 * values as codes, and ReadOrSay, Rename and Messages branch on these, so a change of code there
 * changes what callers see.
 */
#include "platform/maildir/StoreFiles.h"

#include "platform/glib/SystemError.h"
#include "platform/mailclient/MailClient.h"
#include "platform/mailclient/Text.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace maildir {
namespace {

using mailclient::Quoted;

// Gives "." for "posta", "/" for "/posta" and "/a" for "/a/posta", so the result can be opened as
// a directory in each case.
std::string Parent(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Last(const std::string& path)
{
    // Without a slash, npos + 1 wraps to 0 and the whole path is the name.
    return path.substr(path.find_last_of('/') + 1);
}

// Overwrites errno when fstatat fails, so callers save theirs first. A name that is gone counts as
// no link.
bool IsLink(int dir, const std::string& name)
{
    struct stat info {};
    return ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

mailclient::Error LinkError(const std::string& path)
{
    return mailclient::Error(LinkWords(path), std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

// A directory below dir, never through a link.
glib::UniqueFd OpenBelow(int dir, const std::string& name, const std::string& path)
{
    glib::UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd)
        return fd;
    const int error = errno;
    // With O_DIRECTORY and O_NOFOLLOW together Linux reports a link as ENOTDIR, the same as for a
    // plain file, so only a second look at the name tells them apart.
    if (error == ELOOP || (error == ENOTDIR && IsLink(dir, name)))
        throw LinkError(path);
    throw glib::SystemError("Impossibile aprire la cartella " + Quoted(path), error);
}

} // namespace

std::string LinkWords(const std::string& path)
{
    return Quoted(path) + " è un collegamento simbolico: non viene seguito.";
}

std::string NotAFileWords(const std::string& path)
{
    return Quoted(path) + " non è un file ordinario: non viene letto.";
}

glib::UniqueFd OpenDirectory(const std::string& path)
{
    const std::string last = Last(path);
    // For "/m/Posta/cur" the folder "/m/Posta" is opened by path, links allowed, and then "cur"
    // below it, where a link is refused. Any other path is opened in one step.
    if (last == "cur" || last == "new" || last == "tmp") {
        const std::string folder = Parent(path);
        glib::UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folderFd)
            throw glib::SystemError("Impossibile aprire la cartella " + Quoted(folder), errno);
        return OpenBelow(folderFd.Get(), last, path);
    }
    glib::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        throw glib::SystemError("Impossibile aprire la cartella " + Quoted(path), errno);
    return fd;
}

glib::UniqueFd OpenDirectoryOf(const std::string& path)
{
    return OpenDirectory(Parent(path));
}

glib::UniqueFd OpenFile(const std::string& path, int flags)
{
    // The directory's descriptor is a temporary that lives until the end of this statement, long
    // enough for openat; the opened file does not need it afterwards.
    return OpenFileIn(OpenDirectoryOf(path).Get(), Last(path), path, flags);
}

glib::UniqueFd OpenFileIn(int dir, const std::string& name, const std::string& path, int flags)
{
    // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer before the check for
    // a regular file below could refuse it.
    glib::UniqueFd fd(::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) {
        const int error = errno;
        // EEXIST is what a link gives when the caller's flags hold O_CREAT | O_EXCL, and ENOTDIR
        // when they hold O_DIRECTORY; both have other causes too, hence IsLink.
        if (error == ELOOP || ((error == EEXIST || error == ENOTDIR) && IsLink(dir, name)))
            throw LinkError(path);
        throw glib::SystemError("Impossibile aprire " + Quoted(path), error);
    }
    // Asks the descriptor, not the name: the file checked is then the one that gets read, even if
    // the name is replaced meanwhile.
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0)
        throw glib::SystemError("Impossibile aprire " + Quoted(path), errno);
    if (!S_ISREG(info.st_mode))
        throw mailclient::Error(NotAFileWords(path), std::make_error_code(std::errc::invalid_argument));
    return fd;
}

std::string ReadFile(const std::string& path)
{
    return ReadOpened(OpenFile(path, O_RDONLY), path);
}

std::string ReadOpened(const glib::UniqueFd& fd, const std::string& path)
{
    std::string bytes;
    if (!ReadWhole(fd.Get(), bytes))
        throw glib::SystemError("Impossibile leggere " + Quoted(path), errno);
    return bytes;
}

bool ReadWhole(const std::string& path, std::string& bytes, std::string* why)
{
    return ReadOrSay([&] { return ReadFile(path); }, bytes, why);
}

bool ReadOrSay(const std::function<std::string()>& read, std::string& bytes, std::string* why)
{
    try {
        bytes = read();
        return true;
    } catch (const mailclient::Error& error) {
        // When read throws, the assignment never happened and bytes still holds what the caller
        // had in it.
        bytes.clear();
        if (why && error.code() != std::errc::no_such_file_or_directory)
            *why = error.what();
        return false;
    }
}

void ReplaceFile(const std::string& path, std::string_view bytes)
{
    // The view is only used while ReplaceFileWith runs, so capturing it without a copy is enough.
    ReplaceFileWith(path, [bytes](int fd) { return WriteAll(fd, bytes); });
}

void ReplaceFileWith(const std::string& path, const std::function<bool(int fd)>& write)
{
    const glib::UniqueFd dir = OpenDirectoryOf(path);
    const std::string name = Last(path);
    // For "indice" and process 4242 this is ".indice.nuovo-4242". The leading dot keeps Messages
    // from listing it, and being in the same directory keeps the rename within one file system.
    const std::string temporary = "." + name + ".nuovo-" + std::to_string(::getpid());
    // Takes the error by value: errno is read before unlinkat runs, which may change it.
    auto failed = [&](int error) {
        ::unlinkat(dir.Get(), temporary.c_str(), 0);
        return glib::SystemError("Impossibile scrivere " + Quoted(path), error);
    };
    // a leftover of a writer that died is ours to replace; O_EXCL never follows a link there
    ::unlinkat(dir.Get(), temporary.c_str(), 0);
    glib::UniqueFd fd(::openat(dir.Get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        throw glib::SystemError("Impossibile scrivere " + Quoted(path), errno);
    // The flush must come before the rename, or a crash could leave the final name on a file whose
    // bytes never reached the disk.
    if (!write(fd.Get()) || ::fsync(fd.Get()) != 0)
        throw failed(errno);
    // Closed by hand because a destructor could not report an error that shows up only at close.
    if (const int error = fd.Close())
        throw failed(error);
    // rename replaces the name itself: a link there goes, its target is never written
    if (::renameat(dir.Get(), temporary.c_str(), dir.Get(), name.c_str()) != 0)
        throw failed(errno);
    ::fsync(dir.Get());
}

int Rename(const std::string& from, const std::string& to, bool noReplace)
{
    try {
        const glib::UniqueFd fromDir = OpenDirectoryOf(from);
        const glib::UniqueFd toDir = OpenDirectoryOf(to);
        const std::string fromName = Last(from), toName = Last(to);
        if (!noReplace)
            return ::renameat(fromDir.Get(), fromName.c_str(), toDir.Get(), toName.c_str()) == 0 ? 0 : errno;
        if (::renameat2(fromDir.Get(), fromName.c_str(), toDir.Get(), toName.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        // Only these two codes mean that the flag is not supported; others, EEXIST among them, are
        // the answer. The fallback links first and unlinks after, so a crash in between leaves the
        // file under both names, not under none.
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
        // A file system without RENAME_NOREPLACE: a hard link fails on an existing name too.
        if (::linkat(fromDir.Get(), fromName.c_str(), toDir.Get(), toName.c_str(), 0) != 0)
            return errno;
        ::unlinkat(fromDir.Get(), fromName.c_str(), 0);
        return 0;
    } catch (const mailclient::Error& error) {
        // An error without a code becomes EIO, since 0 would tell the caller that the rename
        // worked.
        return error.code().value() ? error.code().value() : EIO;
    }
}

void RemoveFile(const std::string& path)
{
    const glib::UniqueFd dir = OpenDirectoryOf(path);
    if (::unlinkat(dir.Get(), Last(path).c_str(), 0) != 0)
        throw glib::SystemError("Impossibile eliminare " + Quoted(path), errno);
}

void SyncDirectory(const std::string& path)
{
    // A throw from here could make RecordFile::Replace report failure after RemoveFile had already
    // taken the file away.
    try {
        ::fsync(OpenDirectory(path).Get());
    } catch (const mailclient::Error&) {
        // gone: nothing of it to flush
    }
}

void ForEachEntry(int dir, const std::function<void(const char* name, unsigned char type)>& found)
{
    // closedir closes the descriptor it was given, so the stream gets a duplicate and the caller's
    // dir stays open; Messages still needs it for fstatat during the walk.
    glib::UniqueFd listFd(::dup(dir));
    DIR* directory = listFd ? ::fdopendir(listFd.Get()) : nullptr;
    if (!directory)
        return;
    // Only after fdopendir succeeded: before that listFd must still close the duplicate, and after
    // it both would close the same one.
    listFd.Release(); // the directory stream's now
    // the stream reads from the same open directory as dir: start at its beginning
    ::rewinddir(directory);
    // The name belongs to the stream and may be overwritten by the next readdir, so found must
    // copy what it keeps.
    while (const dirent* entry = ::readdir(directory))
        if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..")
            found(entry->d_name, entry->d_type);
    ::closedir(directory);
}

std::vector<std::string> Messages(const std::string& folderPath, const std::string& sub, std::vector<std::string>* skipped)
{
    std::vector<std::string> paths;
    const std::string subPath = folderPath + "/" + sub;
    glib::UniqueFd dir;
    try {
        dir = OpenDirectory(subPath);
    } catch (const mailclient::Error& error) {
        // a folder not made yet holds no message; a link in its place is said
        if (skipped && error.code() == std::errc::too_many_symbolic_link_levels)
            skipped->push_back(error.what());
        return paths;
    }
    ForEachEntry(dir.Get(), [&](const char* name, unsigned char type) {
        if (name[0] == '.')
            return;
        const std::string path = subPath + "/" + name;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(dir.Get(), name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                return; // taken away meanwhile
            // A directory or a socket stays DT_UNKNOWN here and so ends among the skipped with
            // NotAFileWords.
            type = S_ISREG(info.st_mode) ? DT_REG : S_ISLNK(info.st_mode) ? DT_LNK : DT_UNKNOWN;
        }
        if (type == DT_REG)
            paths.push_back(path);
        else if (skipped)
            skipped->push_back(type == DT_LNK ? LinkWords(path) : NotAFileWords(path));
    });
    // The listing comes in no fixed order. The sort compares characters, not numbers: "10.a" comes
    // before "9.a".
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace maildir

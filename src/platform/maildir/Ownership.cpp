/*
 * Checks that mail about to be sent belongs to the user running the process, first the folders and
 * then the message file. CheckSenderFolders walks the store and throws at the first folder that
 * fails. OpenOwnMessage checks one file, and the two reading functions go through it, giving false
 * where it throws. The checks work on open descriptors where they can, so that what was checked is
 * what gets read.
 */
#include "platform/maildir/Ownership.h"

#include "platform/glib/SystemError.h"
#include "platform/mailclient/MailClient.h"
#include "platform/mailclient/Text.h"
#include "platform/maildir/StoreFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace maildir {
namespace {

using mailclient::Quoted;

mailclient::Error Refused(const std::string& words)
{
    return mailclient::Error(words, std::make_error_code(std::errc::operation_not_permitted));
}

// Falls back to the numeric id when the account has no name on record; chown takes either.
std::string UserName()
{
    if (const passwd* user = ::getpwuid(::geteuid()); user && user->pw_name && *user->pw_name)
        return user->pw_name;
    return std::to_string(::geteuid());
}

// One folder, described by info: the user's and written by nobody else.
void CheckFolder(const std::string& path, const struct stat& info)
{
    const std::string folder = "La cartella di posta " + Quoted(path);
    // Comes first because a link's own owner and mode say nothing of the folder it names.
    if (S_ISLNK(info.st_mode))
        throw Refused(folder + " è un collegamento simbolico: non viene seguito e non si invia nulla.");
    if (info.st_uid != ::geteuid())
        throw Refused(folder + " appartiene a un altro utente: non si invia nulla. Renderla propria con: chown "
                      + UserName() + " " + Quoted(path));
    // Mode 0770 has the group's write bit (0020) and is refused; 0755 has neither bit and passes.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        throw Refused(folder + " può essere scritta da altri utenti (permessi " + mode
                      + "): non si invia nulla. Renderla privata con: chmod go-w " + Quoted(path));
    }
}

// A folder's cur, new and tmp, those that are there.
void CheckSubfolders(int folder, const std::string& path)
{
    for (const char* sub : {"cur", "new", "tmp"}) {
        struct stat info {};
        // A subfolder not made yet is skipped. Without AT_SYMLINK_NOFOLLOW, info would describe
        // the link's target and CheckFolder could not see the link.
        if (::fstatat(folder, sub, &info, AT_SYMLINK_NOFOLLOW) == 0)
            CheckFolder(path + "/" + sub, info);
    }
}

} // namespace

void CheckSenderFolders(const std::string& root)
{
    // the root by the path the user gave: a link of theirs to it is fine, what it names must be theirs
    const glib::UniqueFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (!rootFd || ::fstat(rootFd.Get(), &info) != 0)
        throw glib::SystemError("Impossibile leggere la cartella di posta " + Quoted(root), errno);
    CheckFolder(root, info);
    CheckSubfolders(rootFd.Get(), root);
    ForEachEntry(rootFd.Get(), [&](const char* name, unsigned char type) {
        // Some file systems do not tell an entry's type, so DT_UNKNOWN goes on to fstatat, which
        // settles it. Links go on too, to be refused rather than passed over.
        if (name[0] != '.' || (type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN))
            return;
        struct stat folder {};
        if (::fstatat(rootFd.Get(), name, &folder, AT_SYMLINK_NOFOLLOW) != 0)
            return; // taken away meanwhile
        if (!S_ISDIR(folder.st_mode) && !S_ISLNK(folder.st_mode))
            return;
        const std::string path = root + "/" + name;
        CheckFolder(path, folder);
        // O_NOFOLLOW keeps a link put in the folder's place after the check above from being
        // entered.
        const glib::UniqueFd folderFd(::openat(rootFd.Get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folderFd)
            CheckSubfolders(folderFd.Get(), path);
    });
}

glib::UniqueFd OpenOwnMessage(const std::string& path)
{
    glib::UniqueFd fd = OpenFile(path, O_RDONLY);
    // Asked of the open descriptor, not the path: a file renamed over the path meanwhile cannot
    // pass for the one checked.
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0)
        throw glib::SystemError("Impossibile leggere " + Quoted(path), errno);
    if (info.st_uid != ::geteuid())
        throw Refused("Il messaggio " + Quoted(path) + " appartiene a un altro utente: non viene inviato.");
    return fd;
}

bool ReadOwnMessage(const std::string& path, std::string& bytes, std::string* why)
{
    return ReadOrSay([&] { return ReadOpened(OpenOwnMessage(path), path); }, bytes, why);
}

// Reads in pieces until the blank line, the end of the file or MaxHeader. In all three cases head
// followed by the file from bodyFrom on is the whole message.
bool ReadOwnHeader(const std::string& path, OwnMessage& message, std::string* why)
{
    std::string head;
    const bool read = ReadOrSay(
        [&] {
            message.fd = OpenOwnMessage(path);
            message.whole = true;
            std::string bytes;
            char chunk[16 * 1024];
            for (;;) {
                // Reads at the count of bytes held so far and leaves the descriptor's own offset
                // where it was.
                const ssize_t got = ::pread(message.fd.Get(), chunk, sizeof chunk, static_cast<off_t>(bytes.size()));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    throw glib::SystemError("Impossibile leggere " + Quoted(path), errno);
                // the blank line may begin in the piece before
                const size_t from = bytes.size() < 2 ? 0 : bytes.size() - 2;
                bytes.append(chunk, static_cast<size_t>(got));
                size_t end = std::string::npos;
                // A file that opens with a blank line has an empty header.
                if (bytes.starts_with("\n") || bytes.starts_with("\r\n"))
                    end = 0;
                // The match starts at the newline ending the last header line, so the blank line
                // is one further. In "A: b\n\nHi" it is found at 4, end is 5, head is "A: b\n" and
                // bodyFrom is 5. The smaller end wins when both spellings occur.
                for (const char* blank : {"\n\n", "\n\r\n"})
                    if (const size_t at = bytes.find(blank, from); at != std::string::npos)
                        end = std::min(end, at + 1);
                // At the end of the file with no blank line, end is still npos and min makes all
                // the bytes the header.
                if ((end != std::string::npos || got == 0) && std::min(end, bytes.size()) <= MaxHeader) {
                    bytes.resize(std::min(end, bytes.size()));
                    break;
                }
                // A header of exactly MaxHeader bytes is not cut: the loop reads once more to see
                // whether it ends there.
                if (bytes.size() > MaxHeader) {
                    bytes.resize(MaxHeader);
                    message.whole = false;
                    break;
                }
            }
            message.bodyFrom = static_cast<std::int64_t>(bytes.size());
            return bytes;
        },
        head, why);
    message.head = std::move(head);
    // A failed read may come after the open, so the descriptor is closed here.
    if (!read)
        message.fd.Reset();
    return read;
}

} // namespace maildir

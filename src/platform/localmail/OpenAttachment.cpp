/*
 * Opens a file to be attached and returns a shared owner of its descriptor. The name is used only
 * to open it; the checks for a folder or special file then look at the descriptor itself. Failures
 * are thrown as mail client errors that quote the source path.
 */
#include "platform/localmail/OpenAttachment.h"

#include "platform/glib/SystemError.h"
#include "platform/mailclient/MailClient.h"
#include "platform/mailclient/Text.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace localmail {
namespace {

int OpenForReading(const std::string& source)
{
    // O_NONBLOCK so that a FIFO cannot hang the open; regular files ignore it.
    int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == EMFILE) {
        // Each attachment keeps its file open until the item goes: allow what the system allows.
        struct rlimit limit{};
        // Raises the soft limit for the whole process, then tries once more: with 1024 soft and
        // 4096 hard, the soft limit becomes 4096. When it already equals the hard limit, the open
        // stays failed.
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
                fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            else
                errno = EMFILE;
        }
    }
    return fd;
}

} // namespace

std::shared_ptr<const mime::AttachmentFile> OpenAttachment(const std::string& source)
{
    if (source.empty())
        throw mailclient::Error("Nessun file da allegare indicato.");
    int fd = OpenForReading(source);
    if (fd < 0) {
        // Kept at once, since building the message text may change errno.
        int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            throw mailclient::Error("Il file da allegare non esiste: " + mailclient::Quoted(source));
        if (error == EACCES || error == EPERM)
            throw mailclient::Error("Non è permesso leggere il file da allegare: " + mailclient::Quoted(source));
        throw glib::SystemError("Impossibile leggere il file da allegare " + mailclient::Quoted(source), error);
    }
    // Wrapped before the checks, so that a throw below leaves the descriptor with its owner.
    auto file = std::make_shared<const mime::AttachmentFile>(fd);
    struct stat info{};
    if (::fstat(fd, &info) != 0)
        throw glib::SystemError("Impossibile leggere il file da allegare " + mailclient::Quoted(source), errno);
    // A read-only open succeeds on a folder, so it has to be caught here.
    if (S_ISDIR(info.st_mode))
        throw mailclient::Error("Da allegare è indicata una cartella, non un file: " + mailclient::Quoted(source));
    // A FIFO or device that opened without blocking ends here.
    if (!S_ISREG(info.st_mode))
        throw mailclient::Error("Da allegare non è indicato un file ordinario: " + mailclient::Quoted(source));
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return file;
}

} // namespace localmail

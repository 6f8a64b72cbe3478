#include "platform/maildir/SendLock.h"

#include "platform/glib/SystemError.h"
#include "platform/maildir/StoreFiles.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>

namespace maildir {

Lock::Lock(const std::string& root)
{
    const std::string path = root + "/posta-invio.lock";
    fd_ = OpenFile(path, O_RDWR | O_CREAT);
    // flock goes with the open file: a killed run releases it at once.
    while (::flock(fd_.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            throw Busy("Invio già in corso");
        throw glib::SystemError("Impossibile bloccare \"" + path + "\"", errno);
    }
}

} // namespace maildir

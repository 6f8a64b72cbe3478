#include "platform/localmail/WrittenBytes.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace localmail {

std::string WrittenBytes(int fd)
{
    std::string bytes;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int reader = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (reader < 0)
        return bytes;
    char buffer[65536];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            bytes.clear();
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(reader);
    return bytes;
}

} // namespace localmail

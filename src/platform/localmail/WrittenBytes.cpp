#include "platform/localmail/WrittenBytes.h"

#include "platform/glib/FdBytes.h"
#include "platform/glib/UniqueFd.h"

#include <fcntl.h>

namespace localmail {

std::string WrittenBytes(int fd)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const glib::UniqueFd reader(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
    std::string bytes;
    if (!reader || !glib::ReadWhole(reader.Get(), bytes))
        return {};
    return bytes;
}

} // namespace localmail

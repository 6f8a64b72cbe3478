#pragma once

#include <string>

namespace localmail {

// What was written to fd, a file open for writing only, read through a
// descriptor of its own (/proc/self/fd); "" when it cannot be read back.
std::string WrittenBytes(int fd);

} // namespace localmail

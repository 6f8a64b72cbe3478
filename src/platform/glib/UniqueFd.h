#pragma once

#include <cerrno>
#include <utility>

#include <unistd.h>

namespace glib {

// Owns one file descriptor and closes it once. Moved, not copied: the
// descriptor has one owner at a time.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

    // The descriptor is the caller's from now on.
    int Release() { return std::exchange(fd_, -1); }

    // Closes the descriptor held, if any, and takes fd.
    void Reset(int fd = -1)
    {
        const int old = std::exchange(fd_, fd);
        if (old >= 0)
            ::close(old);
    }

    // Closes now where the result matters (a file just written): 0, or the
    // errno of the failed close. The descriptor is gone either way.
    int Close()
    {
        const int old = Release();
        if (old < 0 || ::close(old) == 0)
            return 0;
        return errno;
    }

private:
    int fd_ = -1;
};

} // namespace glib

#pragma once

#include <string>

#include <fcntl.h>
#include <unistd.h>

// A file opened for reading for as long as the test holds it; Fd() is -1 when it could not be.
class OpenedFile {
public:
    explicit OpenedFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenedFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    int Fd() const { return fd_; }

private:
    int fd_;
};

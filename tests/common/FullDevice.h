#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

// A file system whose writes succeed and whose flushes fail: ext4 in an image
// file on a small tmpfs, which Fill fills up but for a few bytes. The ext4
// still sees plenty of space; the data it writes out to the image finds none,
// so fsync fails (ENOSPC or EIO) after every write went well. Without a
// journal, and with its inode tables written whole when it is made, what it
// had before Fill keeps its room. Needs root, mkfs.ext4 and a free loop
// device; Why() tells what is missing.
class FullDevice {
public:
    explicit FullDevice(const std::string& where) : back_(where + "/dispositivo"), path_(where + "/pieno")
    {
        namespace fs = std::filesystem;
        if (::geteuid() != 0) {
            why_ = "a loop device needs root";
            return;
        }
        fs::create_directories(back_);
        fs::create_directories(path_);
        if (::mount("tmpfs", back_.c_str(), "tmpfs", 0, "size=32m") != 0) {
            why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        backMounted_ = true;
        const std::string image = back_ + "/disco.img";
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, 64LL << 20) != 0) {
            why_ = "cannot make the image file";
            if (fd >= 0)
                ::close(fd);
            return;
        }
        ::close(fd);
        if (std::system(("mkfs.ext4 -q -F -O ^has_journal -E nodiscard,lazy_itable_init=0 '" + image
                         + "' >/dev/null 2>&1").c_str()) != 0) {
            why_ = "mkfs.ext4 failed or is missing";
            return;
        }
        if (std::system(("mount -o loop '" + image + "' '" + path_ + "' >/dev/null 2>&1").c_str()) != 0) {
            why_ = "cannot mount the image on a loop device";
            return;
        }
        mounted_ = true;
    }

    // Leaves room bytes on the tmpfs below, once what is already on the device is written out.
    void Fill(long long room)
    {
        const int device = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (device >= 0) {
            ::syncfs(device);
            ::close(device);
        }
        struct statvfs info{};
        const int filler = ::open((back_ + "/riempimento").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (::statvfs(back_.c_str(), &info) != 0 || filler < 0) {
            why_ = "cannot fill the tmpfs";
            return;
        }
        const long long free = static_cast<long long>(info.f_bavail) * static_cast<long long>(info.f_frsize);
        if (free > room && ::posix_fallocate(filler, 0, free - room) != 0)
            why_ = "cannot fill the tmpfs";
        ::close(filler);
    }

    ~FullDevice()
    {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
        if (backMounted_)
            ::umount2(back_.c_str(), MNT_DETACH);
    }

    FullDevice(const FullDevice&) = delete;
    FullDevice& operator=(const FullDevice&) = delete;

    const std::string& Why() const { return why_; }
    // The folder on the full device.
    const std::string& Path() const { return path_; }

private:
    std::string back_;
    std::string path_;
    std::string why_;
    bool backMounted_ = false;
    bool mounted_ = false;
};

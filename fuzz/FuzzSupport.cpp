/*
 * Gives the fuzz targets a scratch folder of their own, whole-file writes and a common way to
 * report a finding. The first ScratchDir call empties and creates the folder; later calls return
 * the same path. Failed writes and failed checks both end in Fail, whose abort skips the exit
 * handlers, so the files of that run remain for inspection.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const std::string& ScratchDir()
{
    // Never destroyed: the exit handler below still needs it.
    static const std::string& dir = *new std::string([] {
        std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string path = base + "/spedisci-fuzz-" + std::to_string(::getpid());
        // A run that crashed under the same pid may have left its files.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
        ::mkdir(path.c_str(), 0700);
        // A crashing run leaves it behind; a clean one removes it.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ScratchDir(), ignored);
        });
        return path;
    }());
    return dir;
}

void WriteFileOrDie(const std::string& path, const char* data, size_t size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        Fail("cannot write " + path);
    // One write may take fewer bytes than asked, so the loop goes on from where it stopped. A size
    // of 0 just leaves the file empty.
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written <= 0)
            Fail("cannot write " + path);
        data += written;
        size -= static_cast<size_t>(written);
    }
    ::close(fd);
}

bool IsValidUtf16(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate())
                return false;
            // Steps over the low half just matched, so a low surrogate met by the loop itself is
            // unpaired: D83D DE00 passes, DE00 D83D fails at once.
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

std::string Shown(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string shown = "\"";
    for (const char c : text) {
        // A plain char may be negative, which would break the range test and the digit index. As
        // unsigned, byte C3 gives digits 12 and 3, shown as \xc3.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f || c == '\\' || c == '"') {
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 15];
        } else {
            shown += c;
        }
    }
    return shown + "\"";
}

void Fail(const std::string& what)
{
    std::fprintf(stderr, "FINDING: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// Does not return on a false condition, so callers may use a pointer right after checking it.
void Check(bool condition, const std::string& what)
{
    if (!condition)
        Fail(what);
}

// What one message costs Posta's list to read: the quick reading against
// GMime's full parse of the same files (its peer), and the bare read of their
// bytes, in CPU time per message, one thread, warm cache. Prints figures; not a test.
//
// MessageReadBench [messages=2000] [attachment KB=100] [folder of message files to read instead]
#include "BenchCommon.h"

#include "platform/mime/QuickReader.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string Base64Lines(std::size_t bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 random(7);
    std::string lines;
    const std::size_t letters = (bytes + 2) / 3 * 4;
    for (std::size_t i = 0; i < letters; ++i) {
        lines += alphabet[random() % 64];
        if (i % 76 == 75)
            lines += '\n';
    }
    return lines + "\n";
}

// Messages as Posta's fill benchmark writes them: a text and a PDF.
std::vector<std::string> Generate(const fs::path& folder, int count, int kilobytes)
{
    fs::create_directories(folder);
    const std::string pdf = Base64Lines(static_cast<std::size_t>(kilobytes) * 1000 * 3 / 4);
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        const fs::path path = folder / ("m" + n);
        std::ofstream(path, std::ios::binary) << bench::FillMessage(i, pdf);
        files.push_back(path.string());
    }
    return files;
}

// CPU microseconds per file of reading every file once with read.
template <typename Read>
double PerMessage(const std::vector<std::string>& files, Read read)
{
    const double start = bench::CpuMs();
    for (const std::string& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        read(fd);
        ::close(fd);
    }
    return (bench::CpuMs() - start) * 1e3 / static_cast<double>(files.size());
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int kilobytes = argc > 2 ? std::atoi(argv[2]) : 100;
    std::vector<std::string> files;
    fs::path made;
    if (argc > 3) {
        for (const auto& entry : fs::directory_iterator(argv[3]))
            if (entry.is_regular_file())
                files.push_back(entry.path().string());
    } else {
        made = fs::temp_directory_path() / ("lettura-" + std::to_string(::getpid()));
        files = Generate(made, count, kilobytes);
    }
    if (files.empty())
        return 1;
    int quick = 0;
    const auto bytes = [](int fd) {
        static char buffer[64 * 1024];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
    };
    PerMessage(files, bytes); // the cache warmed
    const double read = PerMessage(files, bytes);
    const double full = PerMessage(files, [](int fd) { mime::ReadMessageFully(fd); });
    const double fast = PerMessage(files, [&](int fd) { quick += mime::ReadMessageQuickly(fd).has_value(); });
    std::printf("%zu messages: CPU per message, one thread\n", files.size());
    std::printf("%-36s %8.1f us\n", "GMime's full parse (the peer)", full);
    std::printf("%-36s %8.1f us  (%d of %zu without the full parse)\n", "quick reading", fast, quick, files.size());
    std::printf("%-36s %8.1f us\n", "reading the bytes only", read);
    std::printf("quick / full: %.2f\n", fast / full);
    if (!made.empty())
        fs::remove_all(made);
    return 0;
}

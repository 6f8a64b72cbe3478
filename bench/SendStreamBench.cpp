// Sending a big message: the sendmail transport streaming a 2 GiB message
// from its file to a command, beside the shell's cat of the same file (the
// peer); CR LF made on the way over 256 MiB of text lines, beside converting
// the message whole as the transports did before (the peer). Peak memory is
// the process's maximum resident size after each step.
#include "BenchCommon.h"

#include "platform/mime/Outgoing.h"
#include "platform/transport/MessageSource.h"
#include "platform/transport/Sendmail.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

using bench::Seconds;

namespace {

long PeakMiB()
{
    return bench::PeakKiB() / 1024;
}

} // namespace

int main()
{
    const std::string dir = bench::MakeTempDir("send-stream-bench");
    if (dir.empty())
        return 1;
    const std::string sparse = dir + "/corpo-2g";
    const std::string text = dir + "/testo-256m";
    {
        const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, off_t(2) << 30) != 0)
            return 1;
        ::close(fd);
        FILE* out = std::fopen(text.c_str(), "w");
        const std::string line = "Riga di testo di un messaggio lungo, come la scrive un programma di posta.\n";
        for (size_t written = 0; written < (size_t(256) << 20); written += line.size())
            std::fputs(line.c_str(), out);
        std::fclose(out);
    }
    std::printf("peak at start: %ld MiB\n", PeakMiB());

    // 1. the sendmail transport, 2 GiB from the file to a command
    const std::string head = "Subject: grande\n\n";
    mime::Outgoing message;
    message.bytes = head;
    message.recipients = {"roma@sedi.example"};
    message.bodyFile = ::open(sparse.c_str(), O_RDONLY | O_CLOEXEC);
    auto start = std::chrono::steady_clock::now();
    const auto sendmail = transport::MakeSendmailTransport({"sh", "-c", "cat > /dev/null"}, 600);
    const transport::Attempt attempt = sendmail->Send("protocollo@example.it", message);
    const double streamed = Seconds(start);
    ::close(message.bodyFile);
    std::printf("sendmail transport, 2 GiB: %.2f s, %s, peak %ld MiB\n", streamed,
                attempt.recipients.at(0).outcome == transport::Outcome::Sent ? "sent" : "NOT SENT", PeakMiB());
    start = std::chrono::steady_clock::now();
    if (std::system(("cat '" + sparse + "' | cat > /dev/null").c_str()) != 0)
        return 1;
    const double cat = Seconds(start);
    std::printf("peer (cat | cat), 2 GiB: %.2f s; ratio %.2f\n", cat, streamed / cat);

    // 2. CR LF on the way over 256 MiB of lines, then the whole conversion
    const int fd = ::open(text.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string empty;
    start = std::chrono::steady_clock::now();
    transport::MessageSource source(empty, fd, 0, true);
    const unsigned long long size = source.Size();
    char buffer[64 * 1024];
    unsigned long long read = 0;
    for (size_t got; (got = source.Read(buffer, sizeof buffer)) > 0;)
        read += got;
    const double onTheWay = Seconds(start);
    std::printf("CR LF on the way, 256 MiB: %.2f s (size pass and read), %llu bytes, peak %ld MiB\n", onTheWay, read,
                PeakMiB());
    start = std::chrono::steady_clock::now();
    std::string whole(static_cast<size_t>(::lseek(fd, 0, SEEK_END)), '\0');
    const ssize_t got = ::pread(fd, whole.data(), whole.size(), 0);
    whole.resize(got > 0 ? static_cast<size_t>(got) : 0);
    const std::string wire = mime::WithCrLf(whole);
    const double converted = Seconds(start);
    std::printf("peer (read whole, WithCrLf), 256 MiB: %.2f s, %zu bytes, peak %ld MiB; ratio %.2f\n", converted,
                wire.size(), PeakMiB(), onTheWay / converted);
    ::close(fd);
    ::unlink(sparse.c_str());
    ::unlink(text.c_str());
    ::rmdir(dir.c_str());
    return read == size && size == wire.size() ? 0 : 1;
}

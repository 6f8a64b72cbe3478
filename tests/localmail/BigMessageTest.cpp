#include "MaildirFixture.h"

#include "common/Dovecot.h"
#include "common/SmtpServer.h"
#include "platform/glib/FdBytes.h"

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// SHA-256 of bytes given in pieces, as GLib computes it.
class Digest {
public:
    Digest() : checksum_(g_checksum_new(G_CHECKSUM_SHA256)) {}
    ~Digest() { g_checksum_free(checksum_); }
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void Add(const char* bytes, size_t size)
    {
        g_checksum_update(checksum_, reinterpret_cast<const guchar*>(bytes), static_cast<gssize>(size));
        size_ += size;
    }
    // "HEX SIZE\n", as the test server writes it with --digest.
    std::string Text() const { return std::string(g_checksum_get_string(checksum_)) + " " + std::to_string(size_) + "\n"; }

private:
    GChecksum* checksum_;
    long long size_ = 0;
};

// What a file's bytes are, read in pieces: as they are, and as SMTP carries them (a CR
// before each bare LF); and of its body, from the blank line that ends its header on
// (the header is within the first piece).
struct FileDigests {
    std::string whole, crLf, body;
};

FileDigests DigestsOf(const std::string& path)
{
    Digest whole, crLf, body;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    std::vector<char> buffer(1 << 20);
    std::string wire;
    char previous = '\0';
    bool first = true;
    for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer.data(), buffer.size())) > 0;) {
        const char* data = buffer.data();
        const size_t size = static_cast<size_t>(got);
        whole.Add(data, size);
        size_t bodyAt = 0;
        if (first) {
            const std::string_view text(data, size);
            const size_t lf = text.find("\n\n"), crLfLine = text.find("\n\r\n");
            bodyAt = std::min(lf, crLfLine) + 1;
            EXPECT_LE(bodyAt, size) << path;
            first = false;
        }
        body.Add(data + bodyAt, size - bodyAt);
        // spans up to each LF that needs a CR
        wire.clear();
        size_t at = 0;
        for (const char* lf; (lf = static_cast<const char*>(std::memchr(data + at, '\n', size - at)));) {
            const size_t i = static_cast<size_t>(lf - data);
            wire.append(data + at, i - at);
            if ((i == 0 ? previous : data[i - 1]) != '\r')
                wire += '\r';
            wire += '\n';
            at = i + 1;
        }
        wire.append(data + at, size - at);
        crLf.Add(wire.data(), wire.size());
        previous = data[size - 1];
    }
    if (fd >= 0)
        ::close(fd);
    return {whole.Text(), crLf.Text(), body.Text()};
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A Maildir, the loopback SMTP server keeping only a digest of what it
// receives, and a private Dovecot as the user's IMAP account.
class BigMessage : public MaildirFixture {
protected:
    void SetUp() override
    {
        MaildirFixture::SetUp();
        smtp_ = std::make_unique<SmtpServer>(temp_ + "/smtp");
        smtp_->Start({"--mode", "plain", "--digest"});
        dovecot_.Start();
        // the server takes its time over gigabytes
        WriteSettings("[mailclient]\nfrom = Ufficio Protocollo <protocollo@example.it>\n"
                      "smtp = smtp://localhost:" + std::to_string(smtp_->Port()) + "\nsmtp-starttls = no\ntimeout = 120\n"
                      + dovecot_.SettingsLines());
    }

    void TearDown() override
    {
        smtp_.reset();
        MaildirFixture::TearDown();
    }

    // Writes a message of about size bytes into the Outbox, its body made on the way: lines
    // of text with LF ends, now and then one that begins with a dot. Returns its file name
    // and, in body, the digest of its body (the blank line on).
    std::string Write(const std::string& name, const std::string& header, long long size, std::string& body) const
    {
        const std::string tmp = FolderPath(".Outbox") + "/tmp/" + name;
        const int fd = ::open(tmp.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << tmp;
        Digest digest;
        std::string piece = header + "\n";
        EXPECT_TRUE(glib::WriteAll(fd, piece));
        digest.Add("\n", 1);
        long long written = static_cast<long long>(piece.size());
        piece.clear();
        for (long long line = 0; written < size; ++line) {
            char text[96];
            const int n = std::snprintf(text, sizeof text, "%s%010lld ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 0123456789\n",
                                        line % 1000 == 7 ? "." : "", line);
            piece.append(text, static_cast<size_t>(n));
            if (piece.size() >= (1 << 20)) {
                EXPECT_TRUE(glib::WriteAll(fd, piece));
                digest.Add(piece.data(), piece.size());
                written += static_cast<long long>(piece.size());
                piece.clear();
            }
        }
        EXPECT_TRUE(glib::WriteAll(fd, piece));
        digest.Add(piece.data(), piece.size());
        ::close(fd);
        body = digest.Text();
        fs::rename(tmp, FolderPath(".Outbox") + "/new/" + name);
        return name;
    }

    std::unique_ptr<SmtpServer> smtp_;
    Dovecot dovecot_;
};

// A message twice as big as the memory the run may take goes whole, to the SMTP
// server, to Sent and to the IMAP account's sent folder, and the message behind
// it goes too: the run holds only its header, the rest is read from its file.
TEST_F(BigMessage, OneBiggerThanTheMemoryAllowedGoesWholeAndTheNextOneToo)
{
    fs::create_directories(FolderPath(".Outbox") + "/tmp");
    fs::create_directories(FolderPath(".Outbox") + "/new");
    auto started = std::chrono::steady_clock::now();
    std::string bigBody, smallBody;
    const std::string big = Write("9000000000.M000001P1Q1.host",
                                  "From: Ufficio Protocollo <protocollo@example.it>\nTo: roma@sedi.example\n"
                                  "Subject: Grande\nMessage-ID: <grande@sedi.example>\nDate: Tue, 22 Dec 2026 06:00:00 +0100\n",
                                  (2LL << 30) + 12345, bigBody);
    const std::string small = Write("9000000000.M000002P1Q1.host",
                                    "To: milano@sedi.example\nSubject: Piccolo\nMessage-ID: <piccolo@sedi.example>\n", 2000,
                                    smallBody);
    std::printf("written in %.1f s\n", SecondsSince(started));

    // Posta --invia-e-ricevi with an address space of 1 GiB: the message is twice that
    started = std::chrono::steady_clock::now();
    const std::string errPath = temp_ + "/posta.err";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit limit{rlim_t(1) << 30, rlim_t(1) << 30};
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (::setrlimit(RLIMIT_AS, &limit) != 0 || err < 0 || ::dup2(err, 2) < 0 || ::dup2(err, 1) < 0)
            ::_exit(120);
        ::execl(POSTA_EXECUTABLE, POSTA_EXECUTABLE, "--invia-e-ricevi", static_cast<char*>(nullptr));
        ::_exit(121);
    }
    int status = 0;
    rusage usage {};
    ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
    const std::string err = ReadBytes(errPath);
    std::printf("sent in %.1f s, peak memory of the run %ld KiB\n", SecondsSince(started), usage.ru_maxrss);
    RecordProperty("peak_kib", std::to_string(usage.ru_maxrss));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << err;
    EXPECT_EQ(WEXITSTATUS(status), 0) << err;
    EXPECT_NE(err.find("Invio 1 di 2: roma@sedi.example … inviato"), std::string::npos) << err;
    EXPECT_NE(err.find("Invio 2 di 2: milano@sedi.example … inviato"), std::string::npos) << err;
    EXPECT_TRUE(Files(".Outbox", "new").empty());

    started = std::chrono::steady_clock::now();
    // Sent holds each as it went: its body the Outbox file's, its bytes those the server got
    const std::vector<SmtpServer::Received> received = smtp_->All();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].envelope, "MAIL protocollo@example.it\nRCPT roma@sedi.example\n");
    EXPECT_EQ(received[1].envelope, "MAIL protocollo@example.it\nRCPT milano@sedi.example\n");
    const std::string sentBig = FolderPath(".Sent") + "/cur/" + big + ":2,S";
    const std::string sentSmall = FolderPath(".Sent") + "/cur/" + small + ":2,S";
    const FileDigests bigCopy = DigestsOf(sentBig), smallCopy = DigestsOf(sentSmall);
    EXPECT_EQ(bigCopy.body, bigBody);
    EXPECT_EQ(smallCopy.body, smallBody);
    EXPECT_EQ(received[0].data, bigCopy.crLf);
    EXPECT_EQ(received[1].data, smallCopy.crLf);
    EXPECT_GT(fs::file_size(sentBig), 2ULL << 30);

    // and the IMAP account's sent folder has the same bytes (Dovecot keeps them with LF ends)
    std::vector<std::string> onServer;
    for (const auto& entry : fs::recursive_directory_iterator(dovecot_.MailDirectory("Sent")))
        if (entry.is_regular_file()
            && (entry.path().parent_path().filename() == "cur" || entry.path().parent_path().filename() == "new"))
            onServer.push_back(entry.path().string());
    std::vector<std::string> serverCopies;
    for (const std::string& path : onServer)
        serverCopies.push_back(DigestsOf(path).whole);
    std::sort(serverCopies.begin(), serverCopies.end());
    std::vector<std::string> expected = {bigCopy.whole, smallCopy.whole};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(serverCopies, expected);
    std::printf("checked in %.1f s\n", SecondsSince(started));

    // four copies of 2 GiB: not left for the end of the test
    for (const std::string& path : onServer)
        fs::remove(path);
    fs::remove(sentBig);
}

} // namespace

// The composition of a per-office send through the local mail client, side by
// side with peers doing the same job on the same bytes in the same run:
//   - many small files: a Python script of ours on the standard library
//     (email.message.EmailMessage and mailbox.Maildir);
//   - large files: `base64 FILE > OUT; sync`, file by file;
//   - one very large file: the peak memory of the send (VmHWM);
//   - a Drafts folder holding many old drafts: time per message against an empty one.
// Each case also shows what the disk alone costs for the same bytes: every
// message file written, fsynced and renamed into place, one after another.
// Each message goes through EmailMessage::ComposeMail, its file found with the
// send's own name match, and the time ends when every message is on disk and
// in place, as when a send reports. Not a test: run it by hand, with smaller
// sizes for a quick look (--quick, or the options below).
#include "dispatch/NameIndex.h"
#include "mail/EmailMessage.h"
#include "platform/localmail/LocalMail.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The defaults are the full-size run. ParseOptions overwrites single fields, and main leaves out a
// part whose count is 0.
struct Options {
    int offices = 1000;
    long long officeSize = 100 * 1000;
    int largeOffices = 100;
    long long largeSize = 10 * 1000 * 1000;
    long long hugeSize = 2LL * 1024 * 1024 * 1024;
    int drafts = 100000;
    int draftMessages = 300;
    std::string directory = fs::temp_directory_path().string();
};

void Usage()
{
    std::puts("ComposeBench [--quick] [--offices N] [--office-size BYTES] [--large-offices N] [--large-size BYTES]\n"
              "             [--huge-size BYTES] [--drafts N] [--draft-messages N] [--dir FOLDER]\n"
              "A size or count of 0 leaves that part out.");
}

// Arguments apply from left to right, so a later one wins: "--offices 50 --quick" ends with 100
// offices, "--quick --offices 50" with 50. A value that is no number makes std::stoi or std::stoll
// throw, and nothing here catches it.
Options ParseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the value after the current option and moves i past it, so that the loop does not
        // read the value as an option. With no argument left it prints the usage and exits with 2.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--quick") {
            o.offices = 100;
            o.largeOffices = 10;
            o.hugeSize = 200LL * 1024 * 1024;
            o.drafts = 10000;
            o.draftMessages = 100;
        } else if (arg == "--offices") {
            o.offices = std::stoi(next());
        } else if (arg == "--office-size") {
            o.officeSize = std::stoll(next());
        } else if (arg == "--large-offices") {
            o.largeOffices = std::stoi(next());
        } else if (arg == "--large-size") {
            o.largeSize = std::stoll(next());
        } else if (arg == "--huge-size") {
            o.hugeSize = std::stoll(next());
        } else if (arg == "--drafts") {
            o.drafts = std::stoi(next());
        } else if (arg == "--draft-messages") {
            o.draftMessages = std::stoi(next());
        } else if (arg == "--dir") {
            o.directory = next();
        } else {
            Usage();
            // --help has no branch of its own: it prints the usage like an unknown option and
            // differs just in the exit code.
            std::exit(arg == "--help" ? 0 : 2);
        }
    }
    return o;
}

double Now()
{
    // The steady clock does not jump when the system time is set. Its zero point means nothing, so
    // use the result in differences alone.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void WriteFile(const std::string& path, const std::string& text)
{
    // The unnamed stream closes at the end of the statement, so the text has left its buffer when
    // the function returns.
    std::ofstream(path, std::ios::binary) << text;
}

// The seed fixes the bytes: the same size and seed give the same file on the next run, so figures
// from different runs compare the same work.
void WriteRandomFile(const std::string& path, long long size, unsigned seed)
{
    std::mt19937_64 random(seed);
    // 131,072 words of 8 bytes make a block of 1 MiB. Memory use stays at that, whatever the size
    // of the file.
    std::vector<unsigned long long> block(1 << 17);
    std::ofstream out(path, std::ios::binary);
    for (long long left = size; left > 0;) {
        for (auto& word : block)
            word = random();
        // The last piece may be shorter than the block: 2,500,000 bytes go out as 1,048,576,
        // 1,048,576 and 402,848. A size of 0 leaves an empty file.
        const long long piece = std::min<long long>(left, static_cast<long long>(block.size() * 8));
        out.write(reinterpret_cast<const char*>(block.data()), piece);
        left -= piece;
    }
}

std::string Code(int i)
{
    // One letter and four digits, with the closing zero, fit in the 8 bytes: 12345 gives "B2345".
    // The letters last up to 259999 ("Z9999"). The fixed width means that no code in that range is
    // contained in another.
    char code[8];
    std::snprintf(code, sizeof code, "%c%04d", 'A' + i / 10000, i % 10000);
    return code;
}

// In kB, from /proc/self/status.
long StatusValue(const char* key)
{
    std::ifstream status("/proc/self/status");
    // The key must include its colon, as in "VmRSS:". The + 1 steps over the tab behind it, atol
    // skips the padding and stops before " kB". If no line starts with the key, the result is -1.
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key) + 1);
    return -1;
}

std::string RunAndRead(const std::string& command)
{
    // Lines longer than the buffer arrive in several pieces and are joined again. If the pipe
    // cannot be opened the result is empty, which the caller's atof turns into 0. pclose waits for
    // the command to end.
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        ::pclose(pipe);
    }
    return output;
}

std::string ShellQuoted(const std::string& text)
{
    // Inside single quotes the shell takes every character literally except a single quote, so the
    // text must not contain one.
    return "'" + text + "'";
}

// A folder of office files, the offices, and a Maildir for each composer.
struct Workload {
    std::string root;
    std::string files;
    // codes and addresses run in parallel: the same position is the same office. names is not
    // paired with them by position; ComposeAll finds an office's file through its code.
    std::vector<std::string> codes;
    std::vector<std::string> addresses;
    std::vector<std::string> names;

    Workload(const std::string& parent, const std::string& label, int offices, long long size) : root(parent + "/" + label)
    {
        // This creates root as well, so it has to come before uffici.txt is opened there.
        files = root + "/allegati";
        fs::create_directories(files);
        std::ofstream list(root + "/uffici.txt");
        for (int i = 0; i < offices; ++i) {
            codes.push_back(Code(i));
            addresses.push_back("sede" + std::to_string(i) + "@example.it");
            names.push_back("modello_" + codes.back() + "_2026.pdf");
            // A seed per office makes the files differ from one another but stay the same from run
            // to run.
            WriteRandomFile(files + "/" + names.back(), size, static_cast<unsigned>(i + 1));
            list << codes.back() << ' ' << addresses.back() << '\n';
        }
        // The sync after this pushes the new files to disk, so that their pending writes do not
        // fall into the first timed part.
        std::sort(names.begin(), names.end());
        ::sync();
    }
    ~Workload()
    {
        // With an error_code remove_all reports a failure instead of throwing, which must not
        // happen in a destructor. Since each part holds its Workload as a local, the disk carries
        // one set of files at a time.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

// Every office's message through ComposeMail into the Maildir at maildir; the
// seconds it took until every message was stored.
double ComposeAll(const Workload& w, const std::string& maildir, int count = -1)
{
    ::setenv("MAILDIR", maildir.c_str(), 1);
    // The conversion to Qt strings stays outside the timing. Building the index is inside, because
    // the time is to cover the name match too.
    QStringList names;
    for (const std::string& name : w.names)
        names << QString::fromStdString(name);
    QStringList codes;
    for (const std::string& code : w.codes)
        codes << QString::fromStdString(code);
    const std::string subject = "Trasmissione documenti";
    const std::string body = "Gentile sede,\r\nsi trasmette il file in allegato.\r\n\r\nCordiali saluti\r\n";
    // A negative count means all offices. Any other value takes that many from the front, so it
    // must not exceed the number of codes.
    const int total = count < 0 ? static_cast<int>(w.codes.size()) : count;
    int failed = 0;
    // The results are kept until the second loop: whether a message was composed is asked only
    // after Settle has dealt with it.
    std::vector<EmailMessage::ComposeResult> results;
    results.reserve(static_cast<size_t>(total));
    const double start = Now();
    const dispatch::NameIndex index(names, codes);
    for (int i = 0; i < total; ++i) {
        // A position in names, or a negative number if no name holds the code. "A0003" finds
        // "modello_A0003_2026.pdf"; without a match the path stays empty.
        const int found = index.FirstMatch(codes[i]);
        const std::string path = found < 0 ? std::string() : w.files + "/" + names[found].toStdString();
        results.push_back(EmailMessage::ComposeMail(w.addresses[i], subject, body, path, false, false));
    }
    // As the send does before it reports.
    for (EmailMessage::ComposeResult& result : results) {
        // Settle has to come before Composed, and inside the timing: stopping the clock after the
        // first loop would leave out the time spent here.
        EmailMessage::Settle(result);
        if (!result.Composed())
            ++failed;
    }
    const double seconds = Now() - start;
    if (failed)
        std::printf("  !! %d messages not composed\n", failed);
    return seconds;
}

// The sizes of the message files in folder/cur.
std::vector<long long> MessageSizes(const std::string& folder)
{
    // These are the sizes of the stored messages, encoding and headers included, not of the
    // attachments. DiskAlone therefore writes as many bytes as the send did. The order is whatever
    // the directory gives.
    std::vector<long long> sizes;
    for (const auto& entry : fs::directory_iterator(folder + "/cur"))
        sizes.push_back(static_cast<long long>(entry.file_size()));
    return sizes;
}

// The disk alone on files of these sizes: each written, fsynced and renamed
// into place, one after another; the seconds it took.
double DiskAlone(const std::vector<long long>& sizes, const std::string& folder)
{
    // Both folders lie under the same parent, so the rename moves a directory entry and copies no
    // data.
    fs::create_directories(folder + "/tmp");
    fs::create_directories(folder + "/cur");
    // One block of 1 MiB is reused for all writes: the number of bytes counts here, not what they
    // are.
    const std::string piece(1 << 20, 'A');
    ::sync();
    const double start = Now();
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = std::to_string(i);
        // O_EXCL refuses a name that already exists, so the folder must not hold files from an
        // earlier call. The remove_all at the end sees to that.
        const int fd = ::open((folder + "/tmp/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        bool ok = fd >= 0;
        for (long long left = sizes[i]; ok && left > 0;) {
            // write may take less than it was offered, so left goes down by what was really
            // written. On an error ok turns false and the loop ends before left is used again. A
            // size of 0 skips the loop, yet the empty file is still synced and renamed.
            const ssize_t written = ::write(fd, piece.data(), static_cast<size_t>(std::min<long long>(left, piece.size())));
            ok = written > 0;
            left -= written;
        }
        // The order matters: the rename comes after fsync and close have succeeded, so a file
        // appears in cur only when its bytes are on disk. A failure is printed and the loop goes
        // on.
        if (!ok || ::fsync(fd) != 0 || ::close(fd) != 0
            || ::rename((folder + "/tmp/" + name).c_str(), (folder + "/cur/" + name).c_str()) != 0)
            std::perror("disk alone");
    }
    // Read before the cleanup, so that deleting the files does not count.
    const double seconds = Now() - start;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return seconds;
}

void PrintDiskAlone(double disk, size_t messages)
{
    // The time per message is in milliseconds: 2.5 s for 1,000 messages prints as 2.500 ms.
    std::printf("  %-44s %.3f s  (%.3f ms a message)\n", "disk alone (write, fsync, rename, in turn):", disk,
                1000 * disk / static_cast<double>(messages));
}

void Ratio(const char* what, double value, const char* goal)
{
    // The goal is just text beside the figure. Nothing compares the two, and a missed goal does
    // not change the exit code.
    std::printf("  %-44s %.2f  (goal: %s)\n", what, value, goal);
}

void ManyOffices(const Options& o, const std::string& work)
{
    std::printf("\n%d offices x %lld bytes\n", o.offices, o.officeSize);
    Workload w(work, "uffici", o.offices, o.officeSize);
    const double ours = ComposeAll(w, w.root + "/Maildir");
    std::printf("  %-44s %.3f s  (%.3f ms a message)\n", "SpedisciEmail (ComposeMail, local client):", ours,
                1000 * ours / o.offices);
    ::sync();
    // The build must define BENCH_DIR as a string naming the folder that holds the script.
    const std::string peer = std::string(BENCH_DIR) + "/compose_peer.py";
    const std::string output = RunAndRead("/usr/bin/python3 " + ShellQuoted(peer) + " " + ShellQuoted(w.root + "/uffici.txt") + " "
                                          + ShellQuoted(w.files) + " " + ShellQuoted(w.root + "/python"));
    // The script's output has to begin with its seconds. If the output is empty, atof gives 0 and
    // the Python ratio prints as 0.00.
    const double python = std::atof(output.c_str());
    std::printf("  %-44s %.3f s\n", "Python (email + mailbox.Maildir):", python);
    // The sizes come from the messages just stored, so this must run while w still exists: its
    // destructor deletes the Maildir.
    const double disk = DiskAlone(MessageSizes(w.root + "/Maildir/.Drafts"), w.root + "/disco");
    PrintDiskAlone(disk, static_cast<size_t>(o.offices));
    // Here more is better: 8 s for Python against 1 s is 8.00. In the ratio to the disk below less
    // is better, with 1.00 meaning no cost beyond the disk.
    Ratio("Python time / SpedisciEmail time:", python / ours, ">= 8");
    Ratio("SpedisciEmail / disk alone:", ours / disk, "<= 1.3");
}

void LargeFiles(const Options& o, const std::string& work)
{
    std::printf("\n%d offices x %lld bytes\n", o.largeOffices, o.largeSize);
    Workload w(work, "grandi", o.largeOffices, o.largeSize);
    const double ours = ComposeAll(w, w.root + "/Maildir");
    std::printf("  %-44s %.3f s\n", "SpedisciEmail (ComposeMail, local client):", ours);
    ::sync();
    fs::create_directories(w.root + "/base64");
    // The names go into the shell loop unquoted. That works because Workload builds them from
    // letters, digits, underscores and a dot.
    std::string files;
    for (const std::string& name : w.names)
        files += " " + name;
    // The loop is left open, without its "done", so that the two runs below share the same text
    // and differ only in the sync after each file. The output path is relative to the files folder
    // that cd enters.
    const std::string loop = "cd " + ShellQuoted(w.files) + " && for f in" + files + "; do base64 \"$f\" > ../base64/\"$f\"";
    double start = Now();
    std::system((loop + "; sync; done").c_str());
    const double base64Sync = Now() - start;
    std::printf("  %-44s %.3f s\n", "base64 FILE > OUT; sync (file by file):", base64Sync);
    ::sync();
    // The second run overwrites the outputs of the first. The sync before it keeps leftover writes
    // out of its time.
    start = Now();
    std::system((loop + "; done").c_str());
    const double base64Only = Now() - start;
    std::printf("  %-44s %.3f s\n", "base64 FILE > OUT (no sync):", base64Only);
    const double disk = DiskAlone(MessageSizes(w.root + "/Maildir/.Drafts"), w.root + "/disco");
    PrintDiskAlone(disk, static_cast<size_t>(o.largeOffices));
    Ratio("SpedisciEmail / (base64 > OUT; sync):", ours / base64Sync, "<= 1.3");
    Ratio("SpedisciEmail / base64 alone:", ours / base64Only, "none, for reference");
    Ratio("SpedisciEmail / disk alone:", ours / disk, "none, for reference");
}

void HugeFile(const Options& o, const std::string& work)
{
    std::printf("\n1 office x %lld bytes\n", o.hugeSize);
    // The file is generated before the peak is reset, so that the memory used for it is not
    // counted as the send's.
    Workload w(work, "enorme", 1, o.hugeSize);
    // Reset the peak so that it tells this send alone.
    const bool reset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
    const long before = StatusValue("VmRSS:");
    const long peakBefore = StatusValue("VmHWM:");
    const double seconds = ComposeAll(w, w.root + "/Maildir");
    const long peak = StatusValue("VmHWM:");
    std::printf("  %-44s %.3f s\n", "SpedisciEmail (ComposeMail, local client):", seconds);
    // Without a reset VmHWM still holds the highest value since the process started. The note
    // gives that earlier value: if the later peak is the same, the send did not raise it.
    const std::string note = reset ? "" : "  (peak not reset: VmHWM before was " + std::to_string(peakBefore) + " kB)";
    std::printf("  %-44s %ld kB%s\n", "size before the send (VmRSS):", before, note.c_str());
    std::printf("  %-44s %ld kB\n", "peak during the send (VmHWM):", peak);
    // Both values are in kB: 20,480 before and a peak of 61,440 print as 40.0 MB.
    std::printf("  %-44s %.1f MB  (goal: <= 64 MB)\n", "peak above the size before:", (peak - before) / 1024.0);
    const double disk = DiskAlone(MessageSizes(w.root + "/Maildir/.Drafts"), w.root + "/disco");
    PrintDiskAlone(disk, 1);
    Ratio("SpedisciEmail / disk alone:", seconds / disk, "none, for reference");
}

void OldDrafts(const Options& o, const std::string& work)
{
    std::printf("\n%d messages x %lld bytes, Drafts empty and then holding %d old drafts\n", o.draftMessages,
                o.officeSize, o.drafts);
    Workload w(work, "bozze", o.draftMessages, o.officeSize);
    // Two stores side by side, measured in turns so that both meet the disk in the same mood.
    const std::string empty = w.root + "/vuota";
    const std::string full = w.root + "/piena";
    const std::string cur = full + "/.Drafts/cur/";
    fs::create_directories(cur);
    for (int i = 0; i < o.drafts; ++i) {
        // A Maildir name: a unique part, then ":2," and the flags, D for draft and S for seen. The
        // number after M keeps the names apart.
        const std::string name = "1700000000.M" + std::to_string(i) + "P1Q1.vecchia:2,DS";
        // The old drafts are written without an fsync each, which would take long for 100,000
        // files. The single sync after the loop puts them on disk before the timing starts.
        const int fd = ::open((cur + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            // sizeof counts the closing zero of the literal, which the - 1 in the write leaves
            // out.
            const char text[] = "Subject: bozza vecchia\n\ntesto\n";
            if (::write(fd, text, sizeof text - 1) < 0)
                std::perror("write");
            ::close(fd);
        }
    }
    ::sync();
    // Larger than any real time per message, so the first round replaces it.
    double emptyBest = 1e9;
    double fullBest = 1e9;
    std::vector<long long> sizes;
    for (int round = 0; round < 3; ++round) {
        emptyBest = std::min(emptyBest, ComposeAll(w, empty) / o.draftMessages);
        // Taken from the store without old drafts, and before it is cleared below, so that the
        // sizes are those of this workload's messages alone.
        if (round == 0)
            sizes = MessageSizes(empty + "/.Drafts");
        // Clears what the round stored, so that the next one meets an empty Drafts again. The full
        // store is not cleared and grows a little: with the defaults the rounds start at 100,000,
        // 100,300 and 100,600 drafts.
        fs::remove_all(empty + "/.Drafts/cur");
        fs::create_directories(empty + "/.Drafts/cur");
        fullBest = std::min(fullBest, ComposeAll(w, full) / o.draftMessages);
    }
    std::printf("  %-44s %.3f ms\n", "a message, Drafts empty (best of 3):", 1000 * emptyBest);
    std::printf("  %-44s %.3f ms\n", "a message, Drafts full (best of 3):", 1000 * fullBest);
    const double disk = DiskAlone(sizes, w.root + "/disco");
    std::printf("  %-44s %.3f ms\n", "a message, disk alone:", 1000 * disk / static_cast<double>(sizes.size()));
    Ratio("full / empty:", fullBest / emptyBest, "<= 1.2");
    // emptyBest is per message while disk is the total, so it is multiplied back: 2 ms times 300
    // messages is 0.6 s, and against 0.5 s for the disk that gives 1.20.
    Ratio("empty / disk alone:", emptyBest * static_cast<double>(sizes.size()) / disk, "none, for reference");
}

} // namespace

int main(int argc, char** argv)
{
    const Options o = ParseOptions(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is known, also into a file
    char pattern[] = "composebench-XXXXXX";
    const std::string work = o.directory + "/" + pattern;
    // mkdtemp replaces the six X in place, so it needs a writable copy that ends in a zero. The
    // final name is read back from path, not from work.
    std::vector<char> path(work.begin(), work.end());
    path.push_back('\0');
    if (!::mkdtemp(path.data())) {
        std::perror(work.c_str());
        return 1;
    }
    const std::string folder = path.data();
    ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    // The settings are in place before the client is registered and the first message composed.
    // They lie in the work folder, so the user's own settings file is not touched.
    fs::create_directories(folder + "/config/spedisci-email");
    // A reader that shows nothing: the benchmark composes, it looks at no folder.
    WriteFile(folder + "/config/spedisci-email/mailclient.ini",
              "[mailclient]\nfrom = Ufficio Centrale <centrale@example.it>\nreader = true\n");
    localmail::Register();

    std::printf("SpedisciEmail composition benchmark: %u cores, work folder %s\n", std::thread::hardware_concurrency(),
                folder.c_str());
    // The memory peak first, before any other part has raised it.
    if (o.hugeSize > 0)
        HugeFile(o, folder);
    if (o.offices > 0 && o.officeSize >= 0)
        ManyOffices(o, folder);
    if (o.largeOffices > 0)
        LargeFiles(o, folder);
    if (o.drafts > 0 && o.draftMessages > 0)
        OldDrafts(o, folder);
    std::error_code ignored;
    // The parts have already removed their own folders through Workload; this takes away the
    // settings and the work folder itself.
    fs::remove_all(folder, ignored);
    return 0;
}

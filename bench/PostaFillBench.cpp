// Posta opening a large folder, side by side with neomutt on the same folder:
// the time until the list is full, first (no header index) and again (index
// valid), warm and cold cache, three rounds, and of the folder as this program fills it (its
// messages noted as they are placed, no index yet); the CPU one new message costs once the folder
// is open; Posta's peak memory. Prints figures; not a test.
//
// PostaFillBench [messages=100000] [message KB=100] [folder to keep the store in]
#include "BenchCommon.h"

#include "platform/maildir/Listing.h"
#include "platform/mime/Listed.h"
#include "posta/Heap.h"
#include "posta/MessageListModel.h"
#include "posta/PostaWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QAbstractItemView>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <unistd.h>

namespace {

QByteArray Message(int i, const QByteArray& encoded)
{
    const std::string_view lines(encoded.constData(), static_cast<std::size_t>(encoded.size()));
    return QByteArray::fromStdString(bench::FillMessage(i, lines));
}

void Generate(const QString& root, int count, int kilobytes)
{
    const QString cur = root + "/.Sent/cur";
    // QDir counts "." and ".." as well, hence the + 2. A folder that already holds enough messages
    // is used as it is, which saves writing them again on the next run.
    if (QDir(cur).count() >= static_cast<uint>(count) + 2)
        return;
    QDir().mkpath(cur);
    for (const char* sub : {"/.Sent/new", "/.Sent/tmp"})
        QDir().mkpath(root + sub);
    // Base64 turns 3 bytes into 4 characters, so 100 kB need 75,000 random bytes. The attachment
    // is encoded once and shared by all messages.
    QByteArray attachment(kilobytes * 1000 * 3 / 4, '\0');
    std::mt19937 random(7);
    for (char& byte : attachment)
        byte = static_cast<char>(random());
    QByteArray encoded;
    const QByteArray base64 = attachment.toBase64();
    // Lines of 76 characters, the most MIME allows. The last one may be shorter but gets its
    // newline too, which Message relies on.
    for (qsizetype at = 0; at < base64.size(); at += 76)
        encoded += base64.mid(at, 76) + "\n";
    for (int i = 0; i < count; ++i) {
        // Rising seconds and the number after Q keep the names apart: message 5 is
        // "1797000005.M1P1Q5.bench:2,S". The S marks it as seen.
        QFile file(cur + QString("/%1.M1P1Q%2.bench:2,S").arg(1797000000 + i).arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(Message(i, encoded));
    }
}

bool DropCaches()
{
    ::sync();
    // Writing 3 drops cached file data, directory entries and inodes. Pages not yet written back
    // cannot be dropped, hence the sync first. Without root the open fails and the result is
    // false.
    QFile drop("/proc/sys/vm/drop_caches");
    return drop.open(QIODevice::WriteOnly) && drop.write("3\n") == 2;
}

// One opening by Posta in this process: the window on the folder until its list is full.
int RunPosta(const QString& root, int count, bool addOne)
{
    posta::KeepHeapSmall(); // as Posta's main does
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "PostaFillBench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QElapsedTimer total;
    total.start();
    posta::PostaWindow window(root);
    window.show();
    auto* list = window.findChild<QAbstractItemView*>("messageList");
    auto* model = qobject_cast<posta::MessageListModel*>(list->model());
    window.ShowFolder(posta::Sent);
    QTimer tick;
    tick.setInterval(1);
    double cpuAtNew = 0;
    qint64 full = -1;
    bool added = false;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (full == -1 && model->rowCount() >= count && !model->Loading()) {
            full = -2;
            // Full once the view has laid the rows out too: its layout is posted, run it first.
            QTimer::singleShot(0, [&] {
                full = total.elapsed();
                if (!addOne) {
                    app.quit();
                    return;
                }
                // The new message comes when the window is idle, so that only its own cost is counted.
                QTimer::singleShot(500, [&] {
                    cpuAtNew = bench::CpuMs();
                    QFile file(root + "/.Sent/tmp/nuovo");
                    file.open(QIODevice::WriteOnly);
                    file.write(Message(count, QByteArray(100 * 1000, 'A') + "\n"));
                    file.close();
                    QFile::rename(file.fileName(), root + "/.Sent/cur/1899999999.M1P1Q0.nuovo:2,S");
                    added = true;
                });
            });
        }
        if (added && model->rowCount() == count + 1) {
            added = false;
            // shown: the view has painted the change
            QTimer::singleShot(0, [&] { cpuAtNew = bench::CpuMs() - cpuAtNew; app.quit(); });
        }
    });
    tick.start();
    app.exec();
    std::printf("%lld %.1f %ld\n", static_cast<long long>(full), addOne ? cpuAtNew : 0.0, bench::PeakKiB());
    if (addOne)
        QFile::remove(root + "/.Sent/cur/1899999999.M1P1Q0.nuovo:2,S");
    return 0;
}

struct PostaRun {
    // Stays -1 if the child prints nothing that can be read.
    long long fullMs = -1;
    double newCpuMs = 0;
    long peakKb = 0;
};

// Runs one opening in a fresh process. The peak memory covers a whole process life, so two
// openings in the same process could not be told apart.
PostaRun Posta(const QString& self, const QString& root, int count, bool addOne)
{
    QProcess run;
    run.start(self, {"--posta", root, QString::number(count), addOne ? "1" : "0"});
    run.waitForFinished(-1);
    PostaRun result;
    std::sscanf(run.readAllStandardOutput().constData(), "%lld %lf %ld", &result.fullMs, &result.newCpuMs,
                &result.peakKb);
    return result;
}

constexpr int Rounds = 3;

struct Round {
    qint64 neomuttCold = -1;
    qint64 neomuttWarm = -1;
    PostaRun firstCold, firstWarm, second, secondCold, notedWarm, notedCold;
};

// Every file of the folder read once, as any reader of it would.
void ReadEveryFile(const QString& folder)
{
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        QFile file(folder + '/' + name);
        if (file.open(QIODevice::ReadOnly))
            while (!file.read(1 << 20).isEmpty()) {
            }
    }
}

// neomutt, without a header cache, from its start until it has read the folder and quits.
qint64 Neomutt(const QString& root)
{
    // With no header cache neomutt reads the messages themselves, as Posta does without its index.
    // quit = yes keeps it from asking before it leaves.
    QFile config(root + "/bench-neomuttrc");
    config.open(QIODevice::WriteOnly);
    config.write(("set header_cache = \"\"\nset mail_check_stats = no\nset sort = date\nset quit = yes\n"
                  "set record = \"\"\nset postponed = \"\"\nset folder = \"" + root + "\"\nset spool_file = \""
                  + root + "/.Sent\"\n").toUtf8());
    config.close();
    QElapsedTimer timer;
    timer.start();
    QProcess run;
    // neomutt needs a terminal, and script gives it a pseudo-terminal. The e in -qec passes on
    // neomutt's exit code, which the return below tests. The paths stand in single quotes, so root
    // must not contain one.
    run.setProgram("script");
    run.setArguments({"-qec", "neomutt -n -F '" + config.fileName() + "' -f '" + root + "/.Sent' -e 'push q'",
                      "/dev/null"});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TERM", "xterm");
    run.setProcessEnvironment(environment);
    run.setStandardInputFile(QProcess::nullDevice());
    run.start();
    run.waitForFinished(-1);
    return run.exitCode() == 0 ? timer.elapsed() : -1;
}

// Notes every message of the folder as the store does when it places one.
void NoteFolder(const QString& folder)
{
    maildir::SetDescriber(&mime::ListingOf);
    QFile::remove(QString::fromStdString(maildir::ListedPath(QFile::encodeName(folder).toStdString())));
    for (const QString& name : QDir(folder + "/cur").entryList(QDir::Files))
        maildir::NoteMoved(QFile::encodeName(folder + "/cur/" + name).toStdString());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--note") // for a profile of the opening that takes the notes
        return NoteFolder(QString::fromLocal8Bit(argv[2])), 0;
    if (argc == 5 && QByteArray(argv[1]) == "--posta")
        return RunPosta(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), QByteArray(argv[4]) == "1");
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int kilobytes = argc > 2 ? std::atoi(argv[2]) : 100;
    const QString root = argc > 3 ? QString::fromLocal8Bit(argv[3])
                                  : QDir::tempPath() + QString("/posta-bench-%1-%2").arg(count).arg(kilobytes);
    const QString self = QString::fromLocal8Bit(argv[0]);
    std::printf("%d messages of %d kB in %s\n", count, kilobytes, qPrintable(root));
    Generate(root, count, kilobytes);
    QFile::remove(root + "/.Sent/posta-indice");

    const bool haveNeomutt = QProcess::execute("sh", {"-c", "command -v neomutt >/dev/null"}) == 0;
    const bool canDrop = DropCaches();
    std::printf("caches %s\n", canDrop ? "dropped for the cold runs" : "cannot be dropped (not root): cold = first run");
    const QString notes = QString::fromStdString(maildir::ListedPath(QFile::encodeName(root + "/.Sent").toStdString()));
    const QString kept = root + "/bench-notes";
    QFile::remove(notes);

    std::vector<Round> rounds;
    for (int round = 0; round < Rounds; ++round) {
        Round r;
        // Cold: nothing of the folder in memory, for either program.
        if (canDrop)
            DropCaches();
        r.neomuttCold = haveNeomutt ? Neomutt(root) : -1;
        if (canDrop)
            DropCaches();
        r.firstCold = Posta(self, root, count, false); // no index yet: every message read
        // Warm: the whole folder read twice beforehand, so that both find it as
        // the page cache keeps what is read again and again (a page read the
        // second time is moved to the kernel's active list, a cost paid once).
        ReadEveryFile(root + "/.Sent/cur");
        ReadEveryFile(root + "/.Sent/cur");
        r.neomuttWarm = haveNeomutt ? Neomutt(root) : -1;
        QFile::remove(root + "/.Sent/posta-indice");
        r.firstWarm = Posta(self, root, count, false);
        r.second = Posta(self, root, count, true); // index valid
        if (canDrop)
            DropCaches();
        r.secondCold = Posta(self, root, count, false);

        // The same folder as this program fills it: each message noted as the store
        // placed it (maildir/Listing.h), and no index yet.
        if (round == 0) {
            NoteFolder(root + "/.Sent");
            QFile::remove(kept);
            QFile::copy(notes, kept);
        }
        const auto noted = [&](bool cold) {
            QFile::remove(root + "/.Sent/posta-indice");
            QFile::remove(notes);
            QFile::copy(kept, notes);
            if (cold && canDrop)
                DropCaches();
            return Posta(self, root, count, false);
        };
        r.notedWarm = noted(false);
        r.notedCold = noted(true);
        QFile::remove(notes);
        QFile::remove(root + "/.Sent/posta-indice");
        rounds.push_back(r);
    }
    QFile::remove(kept);

    std::printf("\ntime until the list is full (ms), round by round\n");
    std::printf("%-44s", "");
    for (int round = 1; round <= Rounds; ++round)
        std::printf("   Posta neomutt");
    std::printf("\n");
    const auto line = [&](const char* what, auto posta, auto neomutt) {
        std::printf("%-44s", what);
        for (const Round& r : rounds) {
            const long long theirs = neomutt(r);
            if (theirs == -2)
                std::printf(" %7lld %7s", posta(r), "-");
            else
                std::printf(" %7lld %7lld", posta(r), theirs);
        }
        std::printf("\n");
    };
    const auto none = [](const Round&) { return -2LL; };
    line("first open, cold cache", [](const Round& r) { return r.firstCold.fullMs; },
         [](const Round& r) { return static_cast<long long>(r.neomuttCold); });
    line("first open, warm cache", [](const Round& r) { return r.firstWarm.fullMs; },
         [](const Round& r) { return static_cast<long long>(r.neomuttWarm); });
    line("second open (index valid), warm", [](const Round& r) { return r.second.fullMs; }, none);
    line("second open (index valid), cold", [](const Round& r) { return r.secondCold.fullMs; }, none);
    line("first open of a folder filled here, warm", [](const Round& r) { return r.notedWarm.fullMs; }, none);
    line("first open of a folder filled here, cold", [](const Round& r) { return r.notedCold.fullMs; }, none);
    for (const Round& r : rounds) {
        std::printf("one new message in the open folder: %.1f ms of CPU until shown\n", r.second.newCpuMs);
        std::printf("peak memory: first open %ld MB, second open %ld MB, filled here %ld MB\n",
                    r.firstWarm.peakKb / 1024, r.second.peakKb / 1024, r.notedWarm.peakKb / 1024);
        if (r.neomuttWarm > 0 && r.neomuttCold > 0)
            std::printf("Posta / neomutt: warm %.2f, cold %.2f\n", double(r.firstWarm.fullMs) / double(r.neomuttWarm),
                        double(r.firstCold.fullMs) / double(r.neomuttCold));
    }
    if (!haveNeomutt)
        std::printf("neomutt is not installed: scripts/setup neomutt\n");
    return 0;
}

// Posta opening a large folder, side by side with neomutt on the same folder:
// the time until the list is full, first (no header index) and again (index
// valid), warm and cold cache, and of the folder as this program fills it (its
// messages noted as they are placed, no index yet); the CPU one new message costs once the folder
// is open; Posta's peak memory. Prints figures; not a test.
//
// PostaFillBench [messages=100000] [message KB=100] [folder to keep the store in]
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

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

QByteArray Message(int i, const QByteArray& encoded)
{
    QByteArray text = "From: centrale@sedi.it\nTo: sede" + QByteArray::number(i) + "@sedi.it\nSubject: Relazione "
        + QByteArray::number(i) + "\nDate: Mon, 21 Dec 2026 10:00:00 +0100\nMessage-ID: <" + QByteArray::number(i)
        + "@bench>\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
        "Content-Type: text/plain; charset=utf-8\n\nGentile sede, in allegato.\n--b\nContent-Type: application/pdf\n"
        "Content-Disposition: attachment; filename=\"RM" + QByteArray::number(i) + ".pdf\"\n"
        "Content-Transfer-Encoding: base64\n\n";
    return text + encoded + "--b--\n";
}

void Generate(const QString& root, int count, int kilobytes)
{
    const QString cur = root + "/.Sent/cur";
    if (QDir(cur).count() >= static_cast<uint>(count) + 2)
        return;
    QDir().mkpath(cur);
    for (const char* sub : {"/.Sent/new", "/.Sent/tmp"})
        QDir().mkpath(root + sub);
    QByteArray attachment(kilobytes * 1000 * 3 / 4, '\0');
    std::mt19937 random(7);
    for (char& byte : attachment)
        byte = static_cast<char>(random());
    QByteArray encoded;
    const QByteArray base64 = attachment.toBase64();
    for (qsizetype at = 0; at < base64.size(); at += 76)
        encoded += base64.mid(at, 76) + "\n";
    for (int i = 0; i < count; ++i) {
        QFile file(cur + QString("/%1.M1P1Q%2.bench:2,S").arg(1797000000 + i).arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(Message(i, encoded));
    }
}

double CpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

bool DropCaches()
{
    ::sync();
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
                    cpuAtNew = CpuMs();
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
            QTimer::singleShot(0, [&] { cpuAtNew = CpuMs() - cpuAtNew; app.quit(); });
        }
    });
    tick.start();
    app.exec();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%lld %.1f %ld\n", static_cast<long long>(full), addOne ? cpuAtNew : 0.0, usage.ru_maxrss);
    if (addOne)
        QFile::remove(root + "/.Sent/cur/1899999999.M1P1Q0.nuovo:2,S");
    return 0;
}

struct PostaRun {
    long long fullMs = -1;
    double newCpuMs = 0;
    long peakKb = 0;
};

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

// neomutt, without a header cache, from its start until it has read the folder and quits.
qint64 Neomutt(const QString& root)
{
    QFile config(root + "/bench-neomuttrc");
    config.open(QIODevice::WriteOnly);
    config.write(("set header_cache = \"\"\nset mail_check_stats = no\nset sort = date\nset quit = yes\n"
                  "set record = \"\"\nset postponed = \"\"\nset folder = \"" + root + "\"\nset spool_file = \""
                  + root + "/.Sent\"\n").toUtf8());
    config.close();
    QElapsedTimer timer;
    timer.start();
    QProcess run;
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

    if (canDrop)
        DropCaches();
    const qint64 neomuttCold = haveNeomutt ? Neomutt(root) : -1;
    if (canDrop)
        DropCaches();
    const PostaRun first = Posta(self, root, count, false); // no index yet: every message read
    const qint64 neomuttWarm = haveNeomutt ? Neomutt(root) : -1;
    QFile::remove(root + "/.Sent/posta-indice");
    const PostaRun firstWarm = Posta(self, root, count, false);
    const PostaRun second = Posta(self, root, count, true); // index valid
    if (canDrop)
        DropCaches();
    const PostaRun secondCold = Posta(self, root, count, false);

    // The same folder as this program fills it: each message noted as the store
    // placed it (maildir/Listing.h), and no index yet.
    NoteFolder(root + "/.Sent");
    const QString notes = QString::fromStdString(maildir::ListedPath(QFile::encodeName(root + "/.Sent").toStdString()));
    const QString kept = root + "/bench-notes";
    QFile::remove(kept);
    QFile::copy(notes, kept);
    const auto noted = [&](bool cold) {
        QFile::remove(root + "/.Sent/posta-indice");
        QFile::remove(notes);
        QFile::copy(kept, notes);
        if (cold && canDrop)
            DropCaches();
        return Posta(self, root, count, false);
    };
    const PostaRun notedWarm = noted(false);
    const PostaRun notedCold = noted(true);
    QFile::remove(kept);

    std::printf("\n%-44s %10s %10s\n", "time until the list is full (ms)", "Posta", "neomutt");
    std::printf("%-44s %10lld %10lld\n", "first open, cold cache", first.fullMs, static_cast<long long>(neomuttCold));
    std::printf("%-44s %10lld %10lld\n", "first open, warm cache", firstWarm.fullMs, static_cast<long long>(neomuttWarm));
    std::printf("%-44s %10lld %10s\n", "second open (index valid), warm", second.fullMs, "-");
    std::printf("%-44s %10lld %10s\n", "second open (index valid), cold", secondCold.fullMs, "-");
    std::printf("%-44s %10lld %10s\n", "first open of a folder filled here, warm", notedWarm.fullMs, "-");
    std::printf("%-44s %10lld %10s\n", "first open of a folder filled here, cold", notedCold.fullMs, "-");
    std::printf("one new message in the open folder: %.1f ms of CPU until shown\n", second.newCpuMs);
    std::printf("peak memory: first open %ld MB, second open %ld MB, filled here %ld MB\n", first.peakKb / 1024,
                second.peakKb / 1024, notedWarm.peakKb / 1024);
    if (neomuttWarm > 0)
        std::printf("first open warm, Posta / neomutt: %.2f\n", double(firstWarm.fullMs) / double(neomuttWarm));
    if (!haveNeomutt)
        std::printf("neomutt is not installed: scripts/setup neomutt\n");
    return 0;
}

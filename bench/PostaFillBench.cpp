// How long the Posta window stops answering while it reads a large folder:
// the window reads in slices; the peer reads every message in one go, as a
// list filled in one pass would, and so stalls for the whole reading.
//
// PostaFillBench [messages=1000] [attachment KB=300]
#include "platform/mime/MessageReader.h"
#include "posta/PostaWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <random>

namespace {

QByteArray Message(int i, const QByteArray& attachment)
{
    QByteArray text = "From: centrale@sedi.it\nTo: sede" + QByteArray::number(i) + "@sedi.it\nSubject: Relazione "
        + QByteArray::number(i) + "\nDate: Mon, 21 Dec 2026 10:00:00 +0100\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain; charset=utf-8\n\n"
        "Gentile sede, in allegato.\n--b\nContent-Type: application/pdf\nContent-Disposition: attachment; "
        "filename=\"RM" + QByteArray::number(i) + ".pdf\"\nContent-Transfer-Encoding: base64\n\n";
    const QByteArray encoded = attachment.toBase64();
    for (qsizetype at = 0; at < encoded.size(); at += 76)
        text += encoded.mid(at, 76) + "\n";
    return text + "--b--\n";
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int kilobytes = argc > 2 ? std::atoi(argv[2]) : 300;

    QTemporaryDir store;
    QDir().mkpath(store.path() + "/.Sent/cur");
    QByteArray attachment(kilobytes * 1000, '\0');
    std::mt19937 random(7);
    for (char& byte : attachment)
        byte = static_cast<char>(random());
    for (int i = 0; i < count; ++i) {
        QFile file(store.path() + QString("/.Sent/cur/%1.M1P1Q%2.bench:2,S").arg(1797000000 + i).arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(Message(i, attachment));
    }

    // The peer: every message read in one go, the event loop waiting all along.
    QElapsedTimer peer;
    peer.start();
    for (const QString& name : QDir(store.path() + "/.Sent/cur").entryList(QDir::Files))
        mime::ReadMessage(QFile::encodeName(store.path() + "/.Sent/cur/" + name).toStdString());
    const qint64 oneGo = peer.elapsed();

    posta::PostaWindow window(store.path());
    window.show();
    auto* list = window.findChild<QTreeWidget*>("messageList");
    QElapsedTimer total, sinceTick;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTick.restart());
        if (list->topLevelItemCount() == count && list->isSortingEnabled())
            app.quit();
    });
    total.start();
    sinceTick.start();
    tick.start();
    QTimer::singleShot(0, [&] { window.ShowFolder(posta::Sent); });
    app.exec();

    std::printf("%d messages with %d kB attachments\n", count, kilobytes);
    std::printf("window (in slices): list full after %lld ms, longest pause %lld ms\n",
                static_cast<long long>(total.elapsed()), static_cast<long long>(longest));
    std::printf("peer (in one go):   %lld ms, all of it a pause\n", static_cast<long long>(oneGo));
    std::printf("longest pause, peer / window: %.1f\n", longest > 0 ? double(oneGo) / double(longest) : 0.0);
    return 0;
}

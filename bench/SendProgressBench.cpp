// The sign of life of a 1,000-office send: SendProgress against a progress
// dialog updated once per message (the peer), each message standing in for
// 1 ms of composing, on the offscreen platform. Prints the time each adds on
// top of the messages themselves, and their ratio.
#include "app/SendProgress.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressDialog>
#include <QWidget>

#include <cstdio>
#include <functional>

namespace {

constexpr int kOffices = 1000;
constexpr qint64 kMessageNs = 1'000'000;

void ComposeOneMessage()
{
    // A busy loop rather than a sleep: a sleep can last longer than asked, and the excess would be
    // counted as overhead. No events are handled meanwhile, so the window stays alive through the
    // step alone.
    QElapsedTimer busy;
    busy.start();
    while (busy.nsecsElapsed() < kMessageNs) {
    }
}

dispatch::Recipient Office(int i)
{
    // The code has at least three digits: 7 gives "RM007".
    return {i, QStringLiteral("RM%1").arg(i, 3, 10, QChar(u'0')), QStringLiteral("sede%1@sedi.it").arg(i)};
}

// Milliseconds the whole send took beyond its messages.
double Overhead(const std::function<bool(int, int, const dispatch::Recipient&)>& step)
{
    // A step runs before its message and stops the send by returning false. The result holds for a
    // complete send, since the time of all messages is subtracted.
    QElapsedTimer total;
    total.start();
    for (int done = 0; done < kOffices; ++done) {
        if (!step(done, kOffices, Office(done)))
            break;
        ComposeOneMessage();
    }
    // 1,000 messages of 1 ms make 1,000 ms, so a total of 1,250 ms gives 250.0.
    return static_cast<double>(total.nsecsElapsed() - kOffices * kMessageNs) / 1e6;
}

double PerMessagePeer(QWidget& window, QLineEdit& code, QLineEdit& address)
{
    QProgressDialog dialog(&window);
    dialog.setCancelButtonText(QStringLiteral("Annulla"));
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setMinimumDuration(500);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setRange(0, kOffices);
    dialog.setValue(0);
    return Overhead([&](int done, int total, const dispatch::Recipient& r) {
        code.setText(r.siteCode);
        address.setText(r.address);
        dialog.setLabelText(
            QStringLiteral("Messaggio %1 di %2\nSede %3  %4").arg(done + 1).arg(total).arg(r.siteCode, r.address));
        // In a modal dialog setValue also handles pending events, so the peer pays for that and
        // for new texts at each message. The 0 was already set above.
        if (done > 0)
            dialog.setValue(done);
        return !dialog.wasCanceled();
    });
}

double Ours(QWidget& window, QLineEdit& code, QLineEdit& address)
{
    SendProgress progress(&window, &code, &address, "Composizione dei messaggi da controllare");
    const double overhead = Overhead(progress.Callback());
    // Called after the overhead has been taken, so closing is not timed, just as the peer's dialog
    // is destroyed outside its time.
    progress.Finish();
    return overhead;
}

} // namespace

int main(int argc, char** argv)
{
    // A platform set by the caller is kept. It must be decided before QApplication is built.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QWidget window;
    window.resize(888, 652);
    auto* code = new QLineEdit(&window);
    auto* address = new QLineEdit(&window);
    address->move(0, 30);
    window.show();

    constexpr int kRuns = 3;
    double peer = 0;
    double ours = 0;
    for (int run = 0; run < kRuns; ++run) {
        // The two take turns, so a slow phase of the machine touches both. Adding a third each
        // time gives the mean: 240, 250 and 260 make 250.
        peer += PerMessagePeer(window, *code, *address) / kRuns;
        ours += Ours(window, *code, *address) / kRuns;
    }
    // Measuring noise could bring our overhead to 0 or below; the ratio then prints as 0.0.
    std::printf("%d offices, 1 ms each: per-message updates add %.1f ms, SendProgress adds %.1f ms, ratio %.1fx\n",
                kOffices, peer, ours, ours > 0 ? peer / ours : 0.0);
    return 0;
}

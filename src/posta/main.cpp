#include "platform/maildir/Listing.h"
#include "platform/mime/Listed.h"
#include "platform/mailclient/MailClient.h"
#include "platform/translations/QtTranslations.h"
#include "posta/CommandLine.h"
#include "posta/EsitiCommand.h"
#include "posta/Heap.h"
#include "posta/PostaWindow.h"
#include "posta/SingleInstance.h"
#include "posta/StartArguments.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QMessageBox>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace {

// The window cannot open without a display (EX_UNAVAILABLE); the two commands need none.
constexpr int ExitNoDisplay = 69;

void SayNoDisplay(const QString& why, const QStringList& qtWords = {})
{
    std::fprintf(stderr,
                 "La finestra di Posta ha bisogno di uno schermo: %s.\n"
                 "Senza schermo funzionano \"Posta --invia-e-ricevi\" e \"Posta --esiti FILE.csv\".\n",
                 why.toLocal8Bit().constData());
    // Qt's own words go below ours, named as its.
    for (const QString& words : qtWords)
        for (const QString& line : words.split('\n', Qt::SkipEmptyParts))
            std::fprintf(stderr, "    Qt: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// While QApplication starts, Qt's words are held: a display named but not there ends in
// Qt's fatal error, said in our words, with a clear status instead of its abort.
QtMessageHandler qtHandler = nullptr;
QStringList heldQtWords;

void HoldQtWords(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    heldQtWords.append(message);
    if (type != QtFatalMsg)
        return;
    const QString display = qEnvironmentVariable("WAYLAND_DISPLAY", qEnvironmentVariable("DISPLAY"));
    SayNoDisplay(display.isEmpty() ? QString("il display grafico non risponde")
                                   : QString("il display grafico \"%1\" non risponde").arg(display),
                 heldQtWords);
    std::_Exit(ExitNoDisplay);
}

struct StartingQt {
    StartingQt() { qtHandler = qInstallMessageHandler(HoldQtWords); }
    // After the start, what Qt said goes out as it would have.
    void Done()
    {
        qInstallMessageHandler(qtHandler);
        const QStringList held = std::exchange(heldQtWords, {});
        for (const QString& words : held)
            qWarning().noquote() << words;
    }
};

// Every start of Posta but --invia-e-ricevi: one window per Maildir; a second
// start hands its folder to the running window and ends.
int RunWindow(int argc, char** argv, const QString& portableProblem)
{
    // Sending runs on a thread of its own: a server that drops the connection
    // must not end the whole window through SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    StartingQt starting;
    QApplication app(argc, argv);
    starting.Done();
    translations::InstallQtTranslations(app);
    QApplication::setApplicationName("Posta");
    QApplication::setApplicationDisplayName("Posta");
    // Lets a Wayland desktop match the window to its menu entry; the entry and the
    // window show the program's icon, which the package puts in the icon theme.
    QGuiApplication::setDesktopFileName("spedisci-email-posta");
    QApplication::setWindowIcon(QIcon::fromTheme("spedisci-email"));
    // Started by another program, Posta has no terminal to speak to: say it in a box too.
    auto fail = [](const QString& message, int status) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        QMessageBox::critical(nullptr, "Posta", message);
        return status;
    };
    if (!portableProblem.isEmpty())
        QMessageBox::warning(nullptr, "Posta", portableProblem);
    posta::StartArguments arguments;
    try {
        arguments = posta::ParseStartArguments(QApplication::arguments());
    } catch (const std::invalid_argument& error) {
        return fail(QString::fromStdString(error.what()), 2);
    }
    qputenv("MAILDIR", QFile::encodeName(arguments.root));
    try {
        posta::MailStore(arguments.root).EnsureFolders();
    } catch (const mailclient::Error& error) {
        return fail(QString::fromStdString(error.what()), 1);
    }
    const QDateTime started = posta::ProcessStartTime();
    posta::SingleInstance instance(arguments.root);
    if (instance.HandOver(arguments.folder, started, arguments.background)) {
        if (!arguments.background)
            std::fprintf(stderr, "Posta è già aperta su questa cartella di posta: la finestra è stata portata in primo piano.\n");
        return 0;
    }
    posta::PostaWindow window(arguments.root);
    window.ShowRequested(arguments.folder, started);
    instance.Listen([&window](const QString& folder, const QDateTime& askedAt, bool background) {
        window.ShowRequested(folder, askedAt);
        // The program that asked still shows its result box: Return pressed there must not land here.
        if (!background)
            window.BringToFront();
    });
    // Shown without the focus, the window takes it at the user's first click.
    if (arguments.background)
        window.setAttribute(Qt::WA_ShowWithoutActivating);
    window.show();
    return app.exec();
}

// Without one QApplication aborts in its platform plug-in, before a word of ours.
bool HasDisplay(int argc, char** argv)
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    // Qt's own options that name one.
    for (int i = 1; i < argc; ++i) {
        QByteArray argument(argv[i]);
        if (argument.startsWith("--"))
            argument.remove(0, 1);
        if (argument == "-platform" || argument.startsWith("-platform=") || argument == "-display"
            || argument.startsWith("-display="))
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    posta::KeepHeapSmall();
    // What the store places is noted for the list as it is written.
    maildir::SetDescriber(&mime::ListingOf);
    // A portable copy (the example folder) keeps to its own mail and settings, however it is started.
    const posta::PortableCopy portable = posta::FindPortableCopy(posta::ExecutableFolder());
    if (!portable.folder.isEmpty())
        posta::UsePortableCopy(portable.folder);
    if (!portable.problem.isEmpty())
        std::fprintf(stderr, "%s\n", portable.problem.toLocal8Bit().constData());
    // No QGuiApplication on this path: unattended sending needs no display.
    if (posta::IsSendAndReceive(argc, argv)) {
        // a reader of our lines that went away must not stop the sending
        std::signal(SIGPIPE, SIG_IGN);
        return posta::SendAndReceiveCommand(stderr);
    }
    if (posta::IsEsiti(argc, argv))
        return posta::EsitiCommand(argc, argv, stderr);
    // A wrong start from a terminal without a display is told there, as any command tells it.
    if (!HasDisplay(argc, argv)) {
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments.append(QString::fromLocal8Bit(argv[i]));
        try {
            posta::ParseStartArguments(arguments);
        } catch (const std::invalid_argument& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 2;
        }
        SayNoDisplay("nessun display grafico (DISPLAY o WAYLAND_DISPLAY) è impostato");
        return ExitNoDisplay;
    }
    return RunWindow(argc, argv, portable.problem);
}

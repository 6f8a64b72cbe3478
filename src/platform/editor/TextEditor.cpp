#include "platform/editor/TextEditor.h"

#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#ifdef Q_OS_WIN
#include <windows.h>

#include <string>
#endif

namespace editor {

#ifdef Q_OS_WIN

bool StartTextEditor(const QString& path, FailureHandler)
{
    // Notepad's exit says nothing about the file, so it is not watched.
    // Qt would put a second space before native arguments; the command line
    // is exactly "Notepad.exe " + path, so it is written whole here.
    std::wstring commandLine = (QStringLiteral("Notepad.exe ") + path).toStdWString();
    QProcess process;
    process.setProgram(QStringLiteral("Notepad.exe"));
    process.setCreateProcessArgumentsModifier([commandLine](QProcess::CreateProcessArguments* args) mutable {
        args->arguments = commandLine.data();
        args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        args->startupInfo->wShowWindow = SW_SHOWMAXIMIZED;
    });
    return process.startDetached();
}

#else

namespace {

// The exit statuses that xdg-open documents.
QString ExitReason(int status)
{
    switch (status) {
    case 1:
        return QStringLiteral("xdg-open non ha accettato la riga di comando (stato 1).");
    case 2:
        return QStringLiteral("il file non esiste o non si può leggere (stato 2).");
    case 3:
        return QStringLiteral("manca un programma necessario: nessun editor di testo è disponibile (stato 3).");
    case 4:
        return QStringLiteral("il programma per i file di testo non è riuscito ad aprirlo (stato 4).");
    default:
        return QStringLiteral("xdg-open è terminato con lo stato %1.").arg(status);
    }
}

} // namespace

bool StartTextEditor(const QString& path, FailureHandler onFailure)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty() || path.isEmpty())
        return false;
    // A leading '-' would be read as an option; "./" names the same file.
    const QString argument = path.startsWith(u'-') ? QStringLiteral("./") + path : path;

    // Watched through signals, never waited for: xdg-open may stay until the editor closes.
    // Left without a parent so that quitting the program does not kill it.
    auto* process = new QProcess;
    process->setProgram(opener);
    process->setArguments({argument});
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process,
                     [process, onFailure](int exitCode, QProcess::ExitStatus exitStatus) {
                         process->deleteLater();
                         if (exitStatus == QProcess::NormalExit && exitCode == 0)
                             return;
                         if (onFailure)
                             onFailure(exitStatus == QProcess::CrashExit
                                           ? QStringLiteral("xdg-open si è interrotto in modo anomalo.")
                                           : ExitReason(exitCode));
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, onFailure](QProcess::ProcessError error) {
        // A crash is told by finished as well.
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        if (onFailure)
            onFailure(QStringLiteral("impossibile avviare xdg-open: %1.").arg(process->errorString()));
    });
    process->start();
    return true;
}

#endif

} // namespace editor

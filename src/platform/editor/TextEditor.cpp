#include "platform/editor/TextEditor.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#ifdef Q_OS_WIN
#include <windows.h>

#include <string>
#endif

namespace editor {

#ifdef Q_OS_WIN

bool StartTextEditor(const QString& path)
{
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

bool StartTextEditor(const QString& path)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty() || path.isEmpty())
        return false;
    // A leading '-' would be read as an option; "./" names the same file.
    const QString argument = path.startsWith(u'-') ? QStringLiteral("./") + path : path;
    return QProcess::startDetached(opener, {argument});
}

#endif

} // namespace editor

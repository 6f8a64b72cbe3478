#include "platform/editor/TextEditor.h"

#include <QProcess>
#include <QString>

#include <windows.h>

#include <string>

namespace editor {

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

} // namespace editor

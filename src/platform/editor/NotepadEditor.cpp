#include "platform/editor/TextEditor.h"

#include <QDir>
#include <QProcess>
#include <QString>

#include <windows.h>

#include <string>

namespace editor {

namespace {

// %SystemRoot%\notepad.exe: named in full, so that no Notepad.exe lying in the
// program's folder or the working folder is started instead.
std::wstring SystemNotepad()
{
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemWindowsDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    return std::wstring(folder, length) + L"\\notepad.exe";
}

} // namespace

bool StartTextEditor(const QString& path, FailureHandler)
{
    const std::wstring notepad = SystemNotepad();
    if (notepad.empty() || path.isEmpty())
        return false;
    // Notepad's exit says nothing about the file, so it is not watched.
    // Qt would put a second space before native arguments; the command line
    // is exactly "Notepad.exe " + path, so it is written whole here.
    std::wstring commandLine = (QStringLiteral("Notepad.exe ") + QDir::toNativeSeparators(path)).toStdWString();
    QProcess process;
    process.setProgram(QString::fromStdWString(notepad));
    process.setCreateProcessArgumentsModifier([notepad, commandLine](QProcess::CreateProcessArguments* args) mutable {
        args->applicationName = notepad.c_str();
        args->arguments = commandLine.data();
        args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        args->startupInfo->wShowWindow = SW_SHOWMAXIMIZED;
    });
    return process.startDetached();
}

QString NoEditorAdvice()
{
    return {};
}

} // namespace editor

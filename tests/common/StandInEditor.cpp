/*
 * Shows a test which editor the program started and with what arguments, in two implementations of
 * one class. On Windows the constructor notes the Notepads already running, and the other methods
 * look for one outside that list. Elsewhere the constructor changes the environment, so it must
 * run before the program starts an editor, and the methods poll the record file and the .pid file
 * beside it. Between looks the polls run the event loop, so the program under test keeps working.
 */
#include "common/StandInEditor.h"

#include "common/QtTestSupport.h"
#include "common/TempDir.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <set>

namespace {

// The Notepads this test process started: others may run beside it.
std::set<DWORD> NotepadProcesses()
{
    std::set<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is filled in first.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (_wcsicmp(entry.szExeFile, L"notepad.exe") == 0 && entry.th32ParentProcessID == GetCurrentProcessId())
            found.insert(entry.th32ProcessID);
    CloseHandle(snapshot);
    return found;
}

// The command line another process was started with, read from its process parameters.
QString CommandLineOf(HANDLE process)
{
    // Follows three steps through the other process's memory: its PEB, the parameters that points
    // to, then the text those point to. A failure at any step gives an empty string.
    PROCESS_BASIC_INFORMATION basic{};
    if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0)
        return {};
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS parameters{};
    if (!ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, nullptr) ||
        !ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, nullptr))
        return {};
    // Length counts bytes, not characters: 24 bytes make 12 wide characters.
    std::wstring text(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
    if (!ReadProcessMemory(process, parameters.CommandLine.Buffer, text.data(), parameters.CommandLine.Length, nullptr))
        return {};
    return QString::fromStdWString(text);
}

QString ImageOf(HANDLE process)
{
    wchar_t path[MAX_PATH];
    DWORD size = MAX_PATH;
    // size goes in as the buffer's capacity and comes back as the length written.
    return QueryFullProcessImageNameW(process, 0, path, &size) ? QString::fromWCharArray(path, int(size)) : QString();
}

} // namespace

StandInEditor::StandInEditor(const QString& recordFile) : record_(recordFile)
{
    const std::set<DWORD> running = NotepadProcesses();
    for (DWORD id : running)
        before_.append(id);
}

StandInEditor::~StandInEditor()
{
    for (const DWORD id : NotepadProcesses()) {
        if (before_.contains(id))
            continue;
        // A Notepad that has ended meanwhile, or cannot be opened, gives null and is passed over.
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, id)) {
            TerminateProcess(process, 0);
            CloseHandle(process);
        }
    }
}

// The real Notepad takes no orders about its status or delay.
void StandInEditor::EndWith(int, const QByteArray&) {}

QStringList StandInEditor::Arguments(int waitMs) const
{
    QDeadlineTimer deadline(waitMs);
    do {
        for (const DWORD id : NotepadProcesses()) {
            if (before_.contains(id))
                continue;
            HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
            if (!process)
                continue;
            const QString commandLine = CommandLineOf(process);
            program_ = ImageOf(process);
            CloseHandle(process);
            // What follows the prefix is returned as one unsplit argument, so a path with spaces
            // stays whole. Any other command line comes back entire.
            const QString prefix = QStringLiteral("Notepad.exe ");
            if (commandLine.startsWith(prefix))
                return {commandLine.mid(prefix.size())};
            return {commandLine};
        }
        QTest::qWait(20);
    } while (!deadline.hasExpired());
    return {};
}

QString StandInEditor::Program() const
{
    return program_;
}

// Notepad's end is not watched: nothing can follow it.
bool StandInEditor::WaitUntilSeenEnded(int) const
{
    ProcessEventsUntilIdle();
    return true;
}

bool StandInEditor::Maximised(int waitMs) const
{
    struct Search {
        DWORD process;
        bool found = false;
        bool zoomed = false;
    };
    QDeadlineTimer deadline(waitMs);
    do {
        for (const DWORD id : NotepadProcesses()) {
            if (before_.contains(id))
                continue;
            Search search{id};
            EnumWindows(
                [](HWND window, LPARAM data) -> BOOL {
                    auto* s = reinterpret_cast<Search*>(data);
                    DWORD owner = 0;
                    GetWindowThreadProcessId(window, &owner);
                    // A visible window without an owner is taken as the main one. TRUE goes on to
                    // the next window, FALSE ends the search.
                    if (owner != s->process || !IsWindowVisible(window) || GetWindow(window, GW_OWNER))
                        return TRUE;
                    s->found = true;
                    s->zoomed = IsZoomed(window);
                    return FALSE;
                },
                reinterpret_cast<LPARAM>(&search));
            // A process whose window is not up yet is looked at again in the next round, until the
            // time is up.
            if (search.found)
                return search.zoomed;
        }
        QTest::qWait(20);
    } while (!deadline.hasExpired());
    return false;
}

#else

#include <cerrno>

#include <signal.h>

StandInEditor::StandInEditor(const QString& recordFile)
    : record_(recordFile), failingEditors_(std::make_unique<QTemporaryDir>())
{
    // The saved copies are members, initialised before this body runs, so they hold the values
    // from before these changes.
    qunsetenv("VISUAL");
    qunsetenv("EDITOR");
    // The editors a failing xdg-open leads to: none of the machine's own may start.
    for (const char* name : {"gnome-text-editor", "gedit", "kate", "mousepad", "xed", "pluma"}) {
        QFile script(failingEditors_->filePath(QString::fromLatin1(name)));
        if (script.open(QIODevice::WriteOnly))
            script.write("#!/bin/sh\nexit 1\n");
        // Closed before anything can run it: Linux refuses to execute a file that is still open
        // for writing.
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    qputenv("PATH", QByteArray(TEST_TOOLS_DIR) + ':' + QFile::encodeName(failingEditors_->path()) + ':' + qgetenv("PATH"));
    qputenv("EDITOR_RECORD", QFile::encodeName(record_));
}

// PATH, VISUAL and EDITOR are put back by their saved copies.
StandInEditor::~StandInEditor()
{
    // These three have no saved copy, so they are simply unset.
    qunsetenv("EDITOR_RECORD");
    qunsetenv("EDITOR_EXIT_STATUS");
    qunsetenv("EDITOR_DELAY");
}

void StandInEditor::EndWith(int exitStatus, const QByteArray& delaySeconds)
{
    // Passed through the environment, so it reaches only editors started after this call.
    qputenv("EDITOR_EXIT_STATUS", QByteArray::number(exitStatus));
    qputenv("EDITOR_DELAY", delaySeconds);
}

QStringList StandInEditor::Arguments(int waitMs) const
{
    QDeadlineTimer deadline(waitMs);
    do {
        const QStringList lines = QString::fromUtf8(ReadAll(record_)).split(u'\n');
        bool ok = false;
        const int count = lines.value(0).toInt(&ok);
        // Accepts only a finished record. "2\na\nb\n" splits into four pieces, more than 3, and
        // gives a and b; without its last newline there are three, and the loop waits on. A
        // missing file gives no number and waits too.
        if (ok && lines.size() > count + 1)
            return lines.mid(1, count);
        QTest::qWait(20);
    } while (!deadline.hasExpired());
    return {};
}

bool StandInEditor::WaitUntilSeenEnded(int waitMs) const
{
    // One deadline covers both waits, for the pid and for the end.
    QDeadlineTimer deadline(waitMs);
    qint64 pid = 0;
    while (pid <= 0 && !deadline.hasExpired()) {
        // A missing or empty file reads as 0, which means not started yet.
        pid = ReadAll(record_ + ".pid").trimmed().toLongLong();
        if (pid <= 0)
            QTest::qWait(20);
    }
    if (pid <= 0)
        return false;
    // Gone only once reaped, and Qt reaps its child where it reports the end: then the program has seen it.
    while (!(::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) {
        if (deadline.hasExpired())
            return false;
        // Has to run the event loop: with a plain sleep Qt would not get to reap the child, and
        // the pid would stay.
        QTest::qWait(10);
    }
    ProcessEventsUntilIdle();
    return true;
}

#endif

// The recording Outlook as a program of its own, for driving the real window:
// registers "Outlook.Application" for the run, answers calls until STOPFILE
// appears, then writes the calls it saw and the references left to LOG;
// LOG.sofar holds the calls seen so far. READYFILE is made once it answers.
// Exits 77 when a real Outlook is registered.
#include "RecordingOutlook.h"

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <thread>

namespace {

void Touch(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
}

} // namespace

int main()
{
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (count != 4)
        return 2;
    const std::wstring log = arguments[1], readyFile = arguments[2], stopFile = arguments[3];

    HKEY existing = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Outlook.Application", 0, KEY_READ, &existing) == ERROR_SUCCESS) {
        RegCloseKey(existing);
        return 77;
    }
    const std::wstring suffix = std::to_wstring(GetCurrentProcessId());
    const std::wstring readyName = L"SpedisciEmailRecordingReady" + suffix;
    const std::wstring doneName = L"SpedisciEmailRecordingDone" + suffix;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, doneName.c_str());
    if (!ready || !done || !recording::WriteProgId(recording::kServerClsid))
        return 2;

    std::thread watcher([&] {
        const HANDLE waits[] = {ready};
        if (WaitForMultipleObjects(1, waits, FALSE, 30000) == WAIT_OBJECT_0)
            Touch(readyFile);
        while (GetFileAttributesW(stopFile.c_str()) == INVALID_FILE_ATTRIBUTES)
            Sleep(100);
        SetEvent(done);
    });
    const std::wstring progress = log + L".sofar";
    const int status = recording::Serve(log.c_str(), readyName.c_str(), doneName.c_str(), progress.c_str());
    SetEvent(ready);
    Touch(stopFile);
    watcher.join();
    recording::RemoveProgId();
    CloseHandle(ready);
    CloseHandle(done);
    return status;
}

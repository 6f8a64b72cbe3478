#pragma once

#include <windows.h>
#include <oaidl.h>

#include <memory>
#include <string>
#include <vector>

// A stand-in for Outlook's automation objects that records every call made
// through IDispatch, checks it the way oleaut32 checks a call against a type
// library, and counts the references it hands out. Its class factory is
// registered with COM under a CLSID of its own, and "Outlook.Application"
// is mapped to it in the registry.
namespace recording {

// {5D1A7F0C-3B8E-4C21-9E64-2A7C0B9D4E13}
inline constexpr CLSID kClsid = {0x5d1a7f0c, 0x3b8e, 0x4c21, {0x9e, 0x64, 0x2a, 0x7c, 0x0b, 0x9d, 0x4e, 0x13}};

class Object;

// A call to be answered with a failure instead of being carried out.
struct Failure {
    std::wstring call;          // "Class.Member", e.g. L"Attachments.Add"
    HRESULT result = E_FAIL;    // what Invoke returns
    bool withException = false; // fill EXCEPINFO (result should then be DISP_E_EXCEPTION)
    std::wstring description;   // EXCEPINFO's description
    bool deferred = false;      // give the description only through pfnDeferredFillIn
};

// All objects of one test: they outlive their reference counts, so that a
// leak or an extra release can be seen. The newest world is the current one.
class World {
public:
    World();
    ~World();

    std::vector<std::wstring> calls;
    std::vector<Failure> failures;
    int created = 0;      // applications made by the class factory
    int badReleases = 0;  // Release on an object that had no reference left

    // A new object of the class ("Application", "MailItem", ...) with no reference yet.
    Object& Make(const std::wstring& className);
    IDispatch* Dispatch(Object& object);
    // References still held on any object, and a line for each object holding them.
    long HeldReferences() const;
    std::vector<std::wstring> Holders() const;
    long ReferencesOf(const std::wstring& className) const;

private:
    World* previous_; // current again when this one ends
    std::vector<std::unique_ptr<Object>> objects_;
};

// The world the class factory and the objects report to.
World& Current();

// Registers the class factory (CoRegisterClassObject) and the ProgID mapping
// under HKEY_LOCAL_MACHINE\Software\Classes (Wine reads ProgIDs only there;
// HKEY_CURRENT_USER on Windows when that cannot be written);
// the destructor removes both.
class Registration {
public:
    Registration();
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    bool ok = false;
    bool occupied = false; // a ProgID mapping was there before: nothing was registered
    std::string problem;

private:
    DWORD cookie_ = 0;
};

// {5D1A7F0C-3B8E-4C21-9E64-2A7C0B9D4E14}: the recording Outlook served by another process.
inline constexpr CLSID kServerClsid = {0x5d1a7f0c, 0x3b8e, 0x4c21, {0x9e, 0x64, 0x2a, 0x7c, 0x0b, 0x9d, 0x4e, 0x14}};

// Maps "Outlook.Application" to clsid.
bool WriteProgId(const CLSID& clsid = kClsid);
void RemoveProgId();

// The other process's side: serves a recording Outlook under kServerClsid,
// sets readyEvent, answers calls until doneEvent, then writes the calls it
// saw and the references left, one a line in UTF-8, to logPath. The calls
// seen so far are kept in progressPath, when given, as they come.
int Serve(const wchar_t* logPath, const wchar_t* readyEvent, const wchar_t* doneEvent,
          const wchar_t* progressPath = nullptr);
bool WriteLines(const wchar_t* path, const std::vector<std::wstring>& lines);

std::string Utf8(const std::wstring& text);
// The text with its line breaks written as \r and \n: one line per call.
std::wstring OneLine(const std::wstring& text);

} // namespace recording

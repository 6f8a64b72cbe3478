// The Windows mail client driven by the mail routines, against a recording
// automation object registered as "Outlook.Application". Runs under Wine.
#include "RecordingOutlook.h"

#include "mail/EmailMessage.h"
#include "platform/outlook/LateBinding.h"
#include "platform/outlook/Outlook.h"

#include <windows.h>
#include <oleauto.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::wstring>;
using Outcome = EmailMessage::ComposeResult::Outcome;

const std::string kTo = "sede01@example.it";
// The en dash here and the emoji in the body, which takes two UTF-16 units, make each comparison
// of recorded calls a check of the text conversion too.
const std::string kSubject = "Fatture di novembre – sede 01";
// The window's text breaks lines with LF; Outlook is given CR LF.
const std::string kBody = "Buongiorno,\nin allegato la fattura n° 3.\r\nCordiali saluti 😀";

// Steps 2 to 5 of both composition routines, as Outlook sees them.
Lines DraftCalls()
{
    // Each line is one recorded call: the object and member, the arguments with their variant
    // types, and after the arrow the object returned. Both line breaks of kBody appear as CR LF,
    // the LF completed and the CR LF not doubled.
    return {
        L"Application.GetNamespace(BSTR \"MAPI\") -> NameSpace",
        L"NameSpace.GetDefaultFolder(I4 6) -> Folder",
        L"Application.CreateItem(I4 0) -> MailItem",
        L"MailItem.Recipients -> Recipients",
        L"Recipients.Add(BSTR \"sede01@example.it\") -> Recipient",
        L"MailItem.Subject = BSTR \"Fatture di novembre – sede 01\"",
        L"MailItem.Body = BSTR \"Buongiorno,\r\nin allegato la fattura n° 3.\r\nCordiali saluti 😀\"",
    };
}

// The head is taken by value, so the caller's list stays as it was and the result can be joined
// again.
Lines Joined(Lines head, const Lines& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Call this while the world is still alive. It covers references never given back, by number and
// by holder, and also releases that should not have happened, which a count of zero would not
// show.
void CheckNothingHeld(const recording::World& world)
{
    EXPECT_EQ(world.HeldReferences(), 0);
    EXPECT_EQ(world.Holders(), Lines{});
    EXPECT_EQ(world.badReleases, 0);
}

// ComposeMail clears MailApp when it completes, which releases an application kept before.
void ClearMailApp()
{
    // This composition has a World of its own with no failure set. It must run to the end, because
    // a ComposeMail that stops would leave its application in MailApp again.
    recording::World scratch;
    EmailMessage::ComposeMail(kTo, "", "", "", false, false);
}

TEST(Outlook, ComposeMailCallsTheObjectModelInOrder)
{
    struct Row {
        const char* attachment;
        bool highPriority;
        bool sendWithoutReview;
        Outcome outcome;
        Lines tail;
    };
    // Each tail is what follows the seven calls of DraftCalls. The last flag decides the end: with
    // it the item is saved and then sent, giving Submitted; without it the item is only saved,
    // giving Saved.
    const Row rows[] = {
        {"C:\\Dati\\Sede 01\\fattura.pdf", true, true, Outcome::Submitted,
         {L"MailItem.Importance = I4 2", L"MailItem.Attachments -> Attachments",
          L"Attachments.Add(BSTR \"C:\\Dati\\Sede 01\\fattura.pdf\", I4 1, I4 1, BSTR \"\") -> Attachment",
          L"MailItem.Save()", L"MailItem.Send()"}},
        // Importance is not written at all without high priority; spaces are no attachment.
        {"   ", false, false, Outcome::Saved, {L"MailItem.Save()"}},
        // Outlook is given a Windows path whatever separator the caller used.
        {"C:/Dati/fattura è.pdf", false, true, Outcome::Submitted,
         {L"MailItem.Attachments -> Attachments",
          L"Attachments.Add(BSTR \"C:\\Dati\\fattura è.pdf\", I4 1, I4 1, BSTR \"\") -> Attachment",
          L"MailItem.Save()", L"MailItem.Send()"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.attachment);
        recording::World world;
        const auto result =
            EmailMessage::ComposeMail(kTo, kSubject, kBody, row.attachment, row.highPriority, row.sendWithoutReview);
        EXPECT_TRUE(result.outcome == row.outcome);
        EXPECT_TRUE(result.saved);
        EXPECT_EQ(result.message, "");
        // The whole list is compared, so a call that is extra, missing or out of order fails the
        // row.
        EXPECT_EQ(world.calls, Joined(DraftCalls(), row.tail));
        EXPECT_EQ(world.created, 1);
        CheckNothingHeld(world);
    }
}

TEST(Outlook, ComposeMailWithFilesAttachesEachFileByItsFullPath)
{
    struct Row {
        const char* folder;
        std::vector<std::string> names;
        Lines attachments;
    };
    // The third argument is the file's index in names, so the third file, c.txt, gets 2, and the
    // last one repeats the full path. ComposeMail instead passes 1 and an empty text. The drive
    // root already ends in a separator, and none is added: "C:\" and "radice.txt" give
    // "C:\radice.txt".
    const Row rows[] = {
        {"C:\\Dati\\Sede 01",
         {"a.pdf", "bilancio è.xlsx", "c.txt"},
         {L"Attachments.Add(BSTR \"C:\\Dati\\Sede 01\\a.pdf\", I4 1, I4 0, BSTR \"C:\\Dati\\Sede 01\\a.pdf\") -> Attachment",
          L"Attachments.Add(BSTR \"C:\\Dati\\Sede 01\\bilancio è.xlsx\", I4 1, I4 1, BSTR \"C:\\Dati\\Sede 01\\bilancio è.xlsx\") -> Attachment",
          L"Attachments.Add(BSTR \"C:\\Dati\\Sede 01\\c.txt\", I4 1, I4 2, BSTR \"C:\\Dati\\Sede 01\\c.txt\") -> Attachment"}},
        {"C:\\", {"radice.txt"}, {L"Attachments.Add(BSTR \"C:\\radice.txt\", I4 1, I4 0, BSTR \"C:\\radice.txt\") -> Attachment"}},
        // No file selected: the collection is taken, nothing is added.
        {"C:\\Dati", {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        recording::World world;
        const auto result =
            EmailMessage::ComposeMailWithFiles(kTo, kSubject, kBody, true, false, row.folder, row.names);
        EXPECT_TRUE(result.outcome == Outcome::Saved);
        Lines expected = Joined(DraftCalls(), {L"MailItem.Importance = I4 2", L"MailItem.Attachments -> Attachments"});
        expected = Joined(expected, row.attachments);
        expected.push_back(L"MailItem.Save()");
        EXPECT_EQ(world.calls, expected);
        CheckNothingHeld(world);
    }
}

TEST(Outlook, ShowMailInboxKeepsOnlyTheApplication)
{
    recording::World world;
    const auto shown = EmailMessage::ShowMailInbox();
    EXPECT_TRUE(shown.ok);
    EXPECT_EQ(world.calls, (Lines{L"Application.GetNamespace(BSTR \"MAPI\") -> NameSpace",
                                    L"NameSpace.GetDefaultFolder(I4 6) -> Folder", L"Folder.Display()"}));
    // One reference to Application and one in total together prove that the name space and the
    // folder were released.
    EXPECT_EQ(world.ReferencesOf(L"Application"), 1);
    EXPECT_EQ(world.HeldReferences(), 1);

    // A composition with its own application leaves MailApp's alone...
    EmailMessage::ComposeMailWithFiles(kTo, kSubject, kBody, false, true, "C:\\Dati", {"a.pdf"});
    // The count runs over the whole life of this world: one application from ShowMailInbox, a
    // second from this composition and a third from ComposeMail below. Neither composition reuses
    // the one kept in MailApp.
    EXPECT_EQ(world.created, 2);
    EXPECT_EQ(world.HeldReferences(), 1);
    // ...and ComposeMail replaces it, releasing the one kept.
    EmailMessage::ComposeMail(kTo, kSubject, kBody, "", false, false);
    EXPECT_EQ(world.created, 3);
    CheckNothingHeld(world);
}

TEST(Outlook, FailingCallStopsTheRoutineWithTheClientsDescription)
{
    const std::wstring missing = L"Impossibile trovare il file «C:\\Dati\\manca.pdf». Verificare che il percorso sia corretto.";
    struct Row {
        bool withFiles;
        recording::Failure failure;
        const char* operation;
        std::string message; // the whole message, or a part of it when partial
        bool partial;
        bool saved;
    };
    // Where the client gives a description, the message is exactly that text. Without one the
    // message must contain the error code; an exception with an empty description shows
    // 0x80004005, not DISP_E_EXCEPTION itself. Only the row failing at Send expects saved, because
    // Save has already succeeded by then.
    const Row rows[] = {
        {false, {L"Attachments.Add", DISP_E_EXCEPTION, true, missing}, "aggiunta dell'allegato",
         recording::Utf8(missing), false, false},
        {true, {L"MailItem.Save", DISP_E_EXCEPTION, true, L"Spazio su disco insufficiente per salvare l'elemento.", true},
         "salvataggio", "Spazio su disco insufficiente per salvare l'elemento.", false, false},
        {false, {L"MailItem.Send", E_ACCESSDENIED, false, L""}, "invio", "(0x80070005)", true, true},
        {true, {L"Recipients.Add", DISP_E_EXCEPTION, true, L""}, "aggiunta del destinatario", "(0x80004005)", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(recording::Utf8(row.failure.call) + " fails");
        recording::World world;
        world.failures = {row.failure};
        const auto result =
            row.withFiles ? EmailMessage::ComposeMailWithFiles(kTo, kSubject, kBody, false, true, "C:\\Dati", {"manca.pdf"})
                          : EmailMessage::ComposeMail(kTo, kSubject, kBody, "C:\\Dati\\manca.pdf", false, true);
        EXPECT_TRUE(result.outcome == Outcome::Stopped);
        EXPECT_EQ(result.operation, row.operation);
        EXPECT_EQ(result.saved, row.saved);
        if (row.partial)
            EXPECT_NE(result.message.find(row.message), std::string::npos) << result.message;
        else
            EXPECT_EQ(result.message, row.message);
        // The failing call is the last one made.
        EXPECT_TRUE(!world.calls.empty());
        // The EXPECT above does not end the test, so this guard keeps back() from being called on
        // an empty list.
        if (!world.calls.empty()) {
            const std::wstring& last = world.calls.back();
            EXPECT_TRUE(last.rfind(row.failure.call, 0) == 0);
            // The code is always 10 characters, as in 0x80070005, so the last 10 of the recorded
            // line are compared with it; the array of 16 has room for it and its terminator.
            wchar_t code[16];
            std::swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(row.failure.result));
            EXPECT_TRUE(last.size() > 10 && last.compare(last.size() - 10, 10, code) == 0);
        }
        // A ComposeMail that stopped keeps its application in MailApp, and nothing else.
        EXPECT_EQ(world.HeldReferences(), row.withFiles ? 0 : 1);
        EXPECT_EQ(world.ReferencesOf(L"Application"), row.withFiles ? 0 : 1);
        // MailApp outlives this row but the world does not, so the application kept by a stopped
        // ComposeMail has to be released before the world ends. After a row with files there is
        // nothing to release and the call does no harm.
        ClearMailApp();
        CheckNothingHeld(world);
    }
}

// A mail item of the recording model and the same Subject member as oleaut32
// serves it from a type library built at run time.
struct PutTarget {
    // Does nothing and succeeds, so an error from DispInvoke comes from its own checking of the
    // call and not from the member.
    static HRESULT __stdcall PutSubject(void*, BSTR) { return S_OK; }
    // Has to be the first and only data: DispInvoke finds the function through the table pointer
    // at the start of the object, as in a COM interface.
    void** vtable;
};

TEST(Outlook, MalformedCallsAreRejectedAsOleaut32RejectsThem)
{
    static void* vtable[] = {reinterpret_cast<void*>(&PutTarget::PutSubject)};
    PutTarget target{vtable};
    PARAMDATA parameter = {const_cast<OLECHAR*>(L"Subject"), VT_BSTR};
    // Describes Subject as member 0x37, found in slot 0 of the table, with one argument and for
    // writing only. The number must equal the one the recorder gives, checked below, since both
    // sides get the same calls.
    METHODDATA method = {const_cast<OLECHAR*>(L"Subject"), &parameter, 0x37, 0, CC_STDCALL, 1, DISPATCH_PROPERTYPUT,
                         VT_EMPTY};
    INTERFACEDATA data = {&method, 1};
    ITypeInfo* coclass = nullptr;
    ASSERT_EQ(CreateDispTypeInfo(&data, LOCALE_SYSTEM_DEFAULT, &coclass), S_OK);
    // CreateDispTypeInfo answers with a coclass; the members are on its interface.
    HREFTYPE reference = 0;
    // Stays null if either lookup below fails, which the ASSERT_NE then catches. The interface
    // description has its own reference, so the coclass can be released before it is used.
    ITypeInfo* info = nullptr;
    coclass->GetRefTypeOfImplType(0, &reference);
    coclass->GetRefTypeInfo(reference, &info);
    coclass->Release();
    ASSERT_NE(info, nullptr);

    recording::World world;
    IDispatch* item = world.Dispatch(world.Make(L"MailItem"));
    // Written in lower case on purpose: member names are looked up without regard to case.
    LPOLESTR name[] = {const_cast<LPOLESTR>(L"subject")};
    DISPID subject = DISPID_UNKNOWN;
    EXPECT_EQ(item->GetIDsOfNames(IID_NULL, name, 1, LOCALE_USER_DEFAULT, &subject), S_OK);
    EXPECT_EQ(subject, 0x37);

    struct Row {
        const char* what;
        DISPID id;
        WORD flags;
        bool named;
        HRESULT expected;
    };
    // Automation wants the new value of a property passed as an argument named DISPID_PROPERTYPUT;
    // without that name the value counts as missing. A wrong kind of access and an unknown number
    // both give DISP_E_MEMBERNOTFOUND.
    const Row rows[] = {
        {"put with DISPID_PROPERTYPUT", 0x37, DISPATCH_PROPERTYPUT, true, S_OK},
        {"put without DISPID_PROPERTYPUT", 0x37, DISPATCH_PROPERTYPUT, false, DISP_E_PARAMNOTFOUND},
        {"property called as a method", 0x37, DISPATCH_METHOD, false, DISP_E_MEMBERNOTFOUND},
        {"write-only property read", 0x37, DISPATCH_PROPERTYGET, false, DISP_E_MEMBERNOTFOUND},
        {"unknown member", 0x99, DISPATCH_PROPERTYPUT, true, DISP_E_MEMBERNOTFOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_BSTR;
        value.bstrVal = SysAllocString(L"Oggetto");
        DISPID putId = DISPID_PROPERTYPUT;
        // One argument is passed in every row; named only decides whether it carries its
        // identifier, with a count of 1, or none, with a count of 0.
        DISPPARAMS parameters = {&value, row.named ? &putId : nullptr, 1, row.named ? 1u : 0u};
        EXCEPINFO exception{};
        UINT argumentError = 0;
        VARIANT result;
        VariantInit(&result);
        // Both sides get the same parameters, so value is cleared only after the second call. The
        // fixed expected code also catches the two agreeing on a result other than the one meant.
        const HRESULT byOleaut32 =
            DispInvoke(&target, info, row.id, row.flags, &parameters, &result, &exception, &argumentError);
        VariantClear(&result);
        const HRESULT byRecorder =
            item->Invoke(row.id, IID_NULL, LOCALE_USER_DEFAULT, row.flags, &parameters, &result, &exception, &argumentError);
        VariantClear(&result);
        VariantClear(&value);
        EXPECT_EQ(byRecorder, byOleaut32);
        EXPECT_EQ(byRecorder, row.expected);
    }
    info->Release();
}

TEST(Outlook, MissingClientStopsAtTheStart)
{
    recording::World world;
    recording::RemoveProgId();
    const auto result = EmailMessage::ComposeMail(kTo, kSubject, kBody, "", false, true);
    // Written back before the checks, because the tests that follow need the name to lead to the
    // recording object.
    recording::WriteProgId();
    EXPECT_TRUE(result.outcome == Outcome::Stopped);
    EXPECT_EQ(result.operation, "avvio del programma di posta");
    // rfind with position 0 matches only at the beginning, so the message may go on after this
    // text.
    EXPECT_EQ(result.message.rfind("Il programma di posta \"Outlook.Application\" non è installato", 0), 0u)
        << result.message;
    EXPECT_TRUE(result.clientLost == EmailMessage::ClientLost::NotStarted);
    EXPECT_TRUE(world.calls.empty());
    EXPECT_EQ(world.created, 0);
}

TEST(Outlook, AClientWhoseProcessIsGoneIsToldApartFromAFailingCall)
{
    struct Row {
        HRESULT result;
        bool gone;
    };
    // The first five codes mean that the connection to the client's process is lost. The last two
    // are answers from a client still there, so the composition stops in the same way but
    // clientLost must be No.
    const Row rows[] = {
        {HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), true},
        {HRESULT_FROM_WIN32(RPC_S_CALL_FAILED), true},
        {RPC_E_DISCONNECTED, true},
        {RPC_E_SERVER_DIED_DNE, true},
        {CO_E_OBJNOTCONNECTED, true},
        {E_ACCESSDENIED, false},
        {E_FAIL, false},
    };
    for (const Row& row : rows) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(row.result));
        SCOPED_TRACE(code);
        recording::World world;
        // Each row fails at the same call, so operation stays the same and only the code can
        // change clientLost.
        world.failures = {{L"MailItem.Save", row.result}};
        const auto result = EmailMessage::ComposeMail(kTo, kSubject, kBody, "", false, true);
        EXPECT_TRUE(result.outcome == Outcome::Stopped);
        EXPECT_EQ(result.operation, "salvataggio");
        EXPECT_TRUE(result.clientLost == (row.gone ? EmailMessage::ClientLost::Gone : EmailMessage::ClientLost::No));
        ClearMailApp();
        CheckNothingHeld(world);
    }
}

TEST(Outlook, RunningClientIsUsedRatherThanStarted)
{
    recording::World world;
    IDispatch* running = world.Dispatch(world.Make(L"Application"));
    DWORD cookie = 0;
    // A strong registration holds a reference to the object, so it must be revoked before
    // CheckNothingHeld can find a count of zero.
    ASSERT_EQ(RegisterActiveObject(running, recording::kClsid, ACTIVEOBJECT_STRONG, &cookie), S_OK);
    const auto result = EmailMessage::ComposeMail(kTo, kSubject, kBody, "", false, false);
    RevokeActiveObject(cookie, nullptr);
    // The running object table keeps marshalling stubs until the object is disconnected.
    CoDisconnectObject(running, 0);
    EXPECT_TRUE(result.outcome == Outcome::Saved);
    // No application was created through the class, so the one in the running object table was
    // used.
    EXPECT_EQ(world.created, 0);
    EXPECT_EQ(world.calls, Joined(DraftCalls(), {L"MailItem.Save()"}));
    CheckNothingHeld(world);
}

// The recording Outlook in a process of its own, as the real one runs: every
// call, text and reference crosses through COM's proxies.
class OtherProcess {
public:
    // Starts this same executable with --serve and the path of a log file, then waits until it
    // reports ready. On any failure ready stays false and the caller has to check it.
    OtherProcess()
    {
        wchar_t folder[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        GetTempFileNameW(folder, L"rec", 0, logPath_);
        // Both events are manual-reset and start unsignalled. Their names must match those main
        // gives to Serve, as the two processes share nothing else to find them by.
        ready_ = CreateEventW(nullptr, TRUE, FALSE, L"SpedisciEmailRecordingReady");
        done_ = CreateEventW(nullptr, TRUE, FALSE, L"SpedisciEmailRecordingDone");
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        // Three words, which is what main looks for. The quotes keep a path with spaces in one
        // piece, and the string is not const because CreateProcessW may write into its command
        // line.
        std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --serve \"" + logPath_ + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (!CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process_))
            return;
        CloseHandle(process_.hThread);
        // Waiting on the process too ends the wait at once if the child dies early, instead of
        // after 10 seconds. Only the event at index 0 gives WAIT_OBJECT_0, so a dead child or a
        // timeout leaves ready false.
        const HANDLE waits[] = {ready_, process_.hProcess};
        ready = WaitForMultipleObjects(2, waits, FALSE, 10000) == WAIT_OBJECT_0;
    }
    ~OtherProcess()
    {
        // Comes first because it signals done_, which is closed next, and because the log can be
        // deleted once the child has ended. It also stops the child when a failed ASSERT leaves
        // the test early.
        Finish();
        CloseHandle(ready_);
        CloseHandle(done_);
        DeleteFileW(logPath_);
    }
    // Ends the server and reads what it saw.
    Lines Finish()
    {
        Lines lines;
        // True when the child never started or Finish has already run, so a second call, such as
        // the destructor's, returns no lines.
        if (!process_.hProcess)
            return lines;
        SetEvent(done_);
        // A child that does not leave within 10 seconds is ended by force, and whatever it had
        // logged is still read.
        if (WaitForSingleObject(process_.hProcess, 10000) != WAIT_OBJECT_0)
            TerminateProcess(process_.hProcess, 3);
        CloseHandle(process_.hProcess);
        process_.hProcess = nullptr;
        FILE* log = _wfopen(logPath_, L"rb");
        if (!log)
            return lines;
        std::string bytes;
        char buffer[4096];
        for (size_t read; (read = std::fread(buffer, 1, sizeof buffer, log)) > 0;)
            bytes.append(buffer, read);
        std::fclose(log);
        // A line counts only once its newline is there: "a\nb" would give just "a".
        for (size_t start = 0, end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = bytes.substr(start, end - start);
            // UTF-8 never has fewer bytes than the UTF-16 text has units, so the byte count is
            // room enough: è takes 2 bytes and 1 unit, the emoji 4 bytes and 2 units. The resize
            // then cuts to the length really written.
            std::wstring wide(line.size(), L'\0');
            wide.resize(static_cast<size_t>(
                MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), wide.data(),
                                    static_cast<int>(wide.size()))));
            lines.push_back(wide);
        }
        return lines;
    }

    bool ready = false;

private:
    wchar_t logPath_[MAX_PATH] = {};
    HANDLE ready_ = nullptr;
    HANDLE done_ = nullptr;
    PROCESS_INFORMATION process_{};
};

TEST(Outlook, OutlookInAnotherProcessIsDrivenThroughProxies)
{
    OtherProcess server;
    ASSERT_TRUE(server.ready);
    // Points the program's name at the server's class for this one composition. It is set back
    // before the checks, so that later tests get the object in this process again.
    recording::WriteProgId(recording::kServerClsid);
    const auto result = EmailMessage::ComposeMail(kTo, kSubject, kBody, "C:\\Dati\\fattura.pdf", true, true);
    recording::WriteProgId(recording::kClsid);
    EXPECT_EQ(result.outcome, Outcome::Submitted) << "stopped at " << result.operation << ": " << result.message;
    // The server ends its log with the references still held and the bad releases, since no world
    // in this process can count them. OneLine is applied because the body contains line breaks
    // while the log has one line for each call.
    Lines expected;
    for (const std::wstring& line : Joined(DraftCalls(), {L"MailItem.Importance = I4 2", L"MailItem.Attachments -> Attachments",
          L"Attachments.Add(BSTR \"C:\\Dati\\fattura.pdf\", I4 1, I4 1, BSTR \"\") -> Attachment",
          L"MailItem.Save()", L"MailItem.Send()", L"held 0", L"bad releases 0"}))
        expected.push_back(recording::OneLine(line));
    EXPECT_EQ(server.Finish(), expected);
}

TEST(Outlook, BodyLinesEndWithCrLf)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"a\nb", "a\r\nb"},
        {"a\r\nb", "a\r\nb"},
        {"\n\nfine\n", "\r\n\r\nfine\r\n"},
        // A lone CR is already a line end for Outlook.
        {"a\rb", "a\rb"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(outlook::WindowsLineEnds(text), expected) << text;
}

TEST(Outlook, TextCrossesAsUtf16)
{
    struct Row {
        std::string utf8;
        std::wstring utf16;
    };
    // The text with a zero byte is built with its length, 3, because a plain literal would end at
    // the zero; Narrow is given a length for the same reason.
    const Row rows[] = {
        {"", L""},
        {"Sede 01", L"Sede 01"},
        {"è € 😀", L"è € \xD83D\xDE00"},
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
        // Bytes that are not UTF-8 are replaced, not dropped with the rest of the text.
        {"fattura \xff.pdf", L"fattura \xFFFD.pdf"},
    };
    for (const Row& row : rows) {
        EXPECT_TRUE(outlook::Widen(row.utf8) == row.utf16);
        // The replacement character does not turn back into the byte 0xFF, so the way back is
        // checked only for valid text.
        if (row.utf8.find('\xff') == std::string::npos) {
            EXPECT_EQ(outlook::Narrow(row.utf16.data(), row.utf16.size()), row.utf8);
        }
    }
}

} // namespace

// Runs either as the recording server, when started by OtherProcess, or as the tests. The result
// is that of the tests, 77 when they are skipped and 2 when COM or the registration fails.
int main(int argc, char** argv)
{
    int argumentCount = 0;
    // The command line is read in its wide form because argv is in the local code page, which may
    // not hold every character of the log's path.
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &argumentCount);
    if (argumentCount == 3 && std::wstring(arguments[1]) == L"--serve")
        return recording::Serve(arguments[2], L"SpedisciEmailRecordingReady", L"SpedisciEmailRecordingDone");

    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        std::printf("COM could not be initialised\n");
        return 2;
    }
    int status = 0;
    {
        // The inner block ends the registration's life before CoUninitialize, so its clean-up
        // still runs with COM available.
        recording::Registration registration;
        if (registration.occupied) {
            // Meant for a fresh Wine prefix, not for a machine with Outlook.
            std::printf("skipped: %s\n", registration.problem.c_str());
            status = 77;
        } else if (!registration.ok) {
            std::printf("the recording Outlook could not be registered: %s\n", registration.problem.c_str());
            status = 2;
        } else {
            outlook::Register();
            ::testing::InitGoogleTest(&argc, argv);
            status = RUN_ALL_TESTS();
        }
    }
    CoUninitialize();
    return status;
}

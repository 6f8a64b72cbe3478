/*
 * Imitates the part of Outlook's automation model that a late-bound client calls, and writes the
 * calls down as lines of text. A client reaches the class factory through the ProgID; the factory
 * makes an Application in the current World, and Invoke looks the member up in Model, checks the
 * call, then applies a set failure or answers with a new Object. The World owns the Objects and
 * keeps the calls and counts, so one must exist before a client is created. Serve offers the same
 * factory from a process of its own and writes the calls to a log.
 */
#include "RecordingOutlook.h"

#include <cstdio>
#include <cwchar>
#include <map>

namespace recording {
namespace {

enum class Kind { Method, Get, Put };

// One callable member. arguments lists the expected types in call order, which is the reverse of
// the order in DISPPARAMS; kind decides which Invoke flag Check accepts.
struct Member {
    DISPID id;
    const wchar_t* name;
    Kind kind;
    std::vector<VARTYPE> arguments;
    const wchar_t* answers; // class of the object the call answers with, or null
};

// The part of Outlook's object model that the program uses.
const std::map<std::wstring, std::vector<Member>>& Model()
{
    // Objects keep references to these lists, so the map lives as long as the program and does not
    // change. A class without members still needs its entry, because the Object constructor looks
    // it up with at(), which throws for an unknown name.
    static const std::map<std::wstring, std::vector<Member>> model = {
        {L"Application",
         {{0x110, L"GetNamespace", Kind::Method, {VT_BSTR}, L"NameSpace"},
          {0x10a, L"CreateItem", Kind::Method, {VT_I4}, L"MailItem"}}},
        {L"NameSpace", {{0x20b, L"GetDefaultFolder", Kind::Method, {VT_I4}, L"Folder"}}},
        {L"Folder", {{0x3104, L"Display", Kind::Method, {}, nullptr}}},
        {L"MailItem",
         {{0xf814, L"Recipients", Kind::Get, {}, L"Recipients"},
          {0x37, L"Subject", Kind::Put, {VT_BSTR}, nullptr},
          {0x9100, L"Body", Kind::Put, {VT_BSTR}, nullptr},
          {0x17, L"Importance", Kind::Put, {VT_I4}, nullptr},
          {0xf815, L"Attachments", Kind::Get, {}, L"Attachments"},
          {0xf048, L"Save", Kind::Method, {}, nullptr},
          {0xf075, L"Send", Kind::Method, {}, nullptr}}},
        {L"Recipients", {{0x6f, L"Add", Kind::Method, {VT_BSTR}, L"Recipient"}}},
        {L"Attachments", {{0x65, L"Add", Kind::Method, {VT_BSTR, VT_I4, VT_I4, VT_BSTR}, L"Attachment"}}},
        {L"Recipient", {}},
        {L"Attachment", {}},
    };
    return model;
}

// The World that new applications go to. It is null while no World exists, and the factory then
// refuses to create anything.
World* current = nullptr;

std::wstring Hex(HRESULT result)
{
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(result));
    return text;
}

std::wstring Describe(const VARIANT& value)
{
    switch (value.vt) {
    case VT_BSTR:
        return L"BSTR \"" + std::wstring(value.bstrVal, SysStringLen(value.bstrVal)) + L"\"";
    case VT_I4:
        return L"I4 " + std::to_wstring(value.lVal);
    default:
        return L"VT " + std::to_wstring(value.vt);
    }
}

// Kept outside any object because the deferred callback receives only the EXCEPINFO. The text must
// stay as it is until the client calls FillIn.
std::wstring pendingDescription;

// Supplies the description when the client asks for it, and clears the callback pointer so that it
// is not asked for twice. The BSTR then belongs to the client, which frees it.
HRESULT __stdcall FillIn(EXCEPINFO* exception)
{
    exception->bstrDescription = SysAllocStringLen(pendingDescription.data(), static_cast<UINT>(pendingDescription.size()));
    exception->pfnDeferredFillIn = nullptr;
    return S_OK;
}

} // namespace

// Plays every class in Model, chosen by className. It starts with no references, and reaching zero
// does not delete it: the World owns it, so references can still be counted after the client has
// let go. After Orphan, Invoke answers E_UNEXPECTED and an excess Release is no longer counted.
class Object : public IDispatch {
public:
    Object(World& world, std::wstring className)
        : world_(&world), className_(std::move(className)), members_(Model().at(className_))
    {
    }
    virtual ~Object() = default;

    const std::wstring& ClassName() const { return className_; }
    // After its test: a late call must not reach a world that is gone.
    void Orphan() { world_ = nullptr; }
    long References() const { return references_; }

    HRESULT __stdcall QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG __stdcall AddRef() override { return static_cast<ULONG>(++references_); }
    ULONG __stdcall Release() override
    {
        // Stops at zero and notes the excess on the World. A count of -1 would otherwise cancel a
        // leaked reference elsewhere in the sum that HeldReferences returns.
        if (references_ == 0) {
            if (world_)
                ++world_->badReleases;
            return 0;
        }
        return static_cast<ULONG>(--references_);
    }

    HRESULT __stdcall GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT __stdcall GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        *info = nullptr;
        return DISP_E_BADINDEX;
    }

    HRESULT __stdcall GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        if (!IsEqualIID(riid, IID_NULL))
            return DISP_E_UNKNOWNINTERFACE;
        for (UINT i = 0; i < count; ++i)
            ids[i] = DISPID_UNKNOWN;
        if (count == 0)
            return DISP_E_UNKNOWNNAME;
        for (const Member& member : members_) {
            // Names are matched without regard to case, as a type library does.
            if (_wcsicmp(member.name, names[0]) == 0) {
                ids[0] = member.id;
                // Only the member's own name is resolved. If argument names are passed too, their
                // ids stay DISPID_UNKNOWN and the whole lookup reports an unknown name, though
                // ids[0] is filled.
                return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
            }
        }
        return DISP_E_UNKNOWNNAME;
    }

    HRESULT __stdcall Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                             EXCEPINFO* exception, UINT* argumentError) override
    {
        if (!IsEqualIID(riid, IID_NULL))
            return DISP_E_UNKNOWNINTERFACE;
        if (!world_)
            return E_UNEXPECTED;
        World& world = *world_;
        const Member* member = nullptr;
        for (const Member& candidate : members_)
            if (candidate.id == id)
                member = &candidate;
        if (!member) {
            // Recorded by number, since no name is known: id 0x99 on a mail item gives
            // "MailItem.#153 -> 0x80020003".
            world.calls.push_back(className_ + L".#" + std::to_wstring(id) + L" -> " + Hex(DISP_E_MEMBERNOTFOUND));
            return DISP_E_MEMBERNOTFOUND;
        }
        std::wstring line = Line(*member, flags, *parameters);
        const HRESULT status = Check(*member, flags, *parameters, argumentError);
        if (FAILED(status)) {
            world.calls.push_back(line + L" -> " + Hex(status));
            return status;
        }
        const std::wstring call = className_ + L"." + member->name;
        // A failure is matched by class and member, such as Attachments.Add, after the call itself
        // was found well formed. The first match ends the call: no answer object is made and
        // result is left alone.
        for (const Failure& failure : world.failures) {
            if (failure.call != call)
                continue;
            if (failure.withException && exception) {
                *exception = EXCEPINFO{};
                // With an empty description this code is what tells the client more than the
                // call's own result, which may be just DISP_E_EXCEPTION.
                exception->scode = E_FAIL;
                exception->bstrSource = SysAllocString(L"Microsoft Outlook");
                if (failure.deferred) {
                    pendingDescription = failure.description;
                    exception->pfnDeferredFillIn = &FillIn;
                } else if (!failure.description.empty()) {
                    exception->bstrDescription = SysAllocStringLen(failure.description.data(),
                                                                   static_cast<UINT>(failure.description.size()));
                }
            }
            world.calls.push_back(line + L" -> " + Hex(failure.result));
            return failure.result;
        }
        if (member->answers) {
            Object& answer = world.Make(member->answers);
            line += L" -> " + answer.ClassName();
            if (result) {
                VariantInit(result);
                result->vt = VT_DISPATCH;
                result->pdispVal = &answer;
                // This reference belongs to the caller, whose VariantClear or Release gives it
                // back. Without a result the new object stays at zero references.
                answer.AddRef();
            }
        }
        world.calls.push_back(line);
        return S_OK;
    }

private:
    std::wstring Line(const Member& member, WORD flags, const DISPPARAMS& parameters) const
    {
        std::wstring arguments;
        // The arguments arrive last first; the line lists them in their own order.
        for (UINT i = parameters.cArgs; i > 0; --i)
            arguments += (arguments.empty() ? L"" : L", ") + Describe(parameters.rgvarg[i - 1]);
        std::wstring line = className_ + L"." + member.name;
        if (flags == DISPATCH_PROPERTYPUT)
            return line + L" = " + arguments;
        if (flags == DISPATCH_PROPERTYGET && parameters.cArgs == 0)
            return line;
        // Combined flags stay visible: Display called with method and get together is written as
        // "Folder.Display {flags 3}()".
        if (flags != DISPATCH_METHOD)
            line += L" {flags " + std::to_wstring(flags) + L"}";
        return line + L"(" + arguments + L")";
    }

    // The answers oleaut32 gives for a call that does not fit the member.
    static HRESULT Check(const Member& member, WORD flags, const DISPPARAMS& parameters, UINT* argumentError)
    {
        switch (member.kind) {
        case Kind::Put:
            if (!(flags & DISPATCH_PROPERTYPUT))
                return DISP_E_MEMBERNOTFOUND;
            // The count is tested first, because the name list may be null when there are no named
            // arguments.
            if (parameters.cNamedArgs != 1 || parameters.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
                return DISP_E_PARAMNOTFOUND;
            break;
        case Kind::Method:
            if (!(flags & DISPATCH_METHOD))
                return DISP_E_MEMBERNOTFOUND;
            break;
        case Kind::Get:
            if (!(flags & DISPATCH_PROPERTYGET))
                return DISP_E_MEMBERNOTFOUND;
            break;
        }
        // Stricter than oleaut32: the program never names an argument or passes one too many.
        if (member.kind != Kind::Put && parameters.cNamedArgs != 0)
            return DISP_E_NONAMEDARGS;
        if (parameters.cArgs != member.arguments.size())
            return DISP_E_BADPARAMCOUNT;
        for (UINT i = 0; i < parameters.cArgs; ++i) {
            // Types must match exactly; nothing is converted. Argument i sits at cArgs - 1 - i, so
            // the first of four is rgvarg[3], and argumentError reports that rgvarg index.
            if (parameters.rgvarg[parameters.cArgs - 1 - i].vt != member.arguments[i]) {
                if (argumentError)
                    *argumentError = parameters.cArgs - 1 - i;
                return DISP_E_TYPEMISMATCH;
            }
        }
        return S_OK;
    }

    World* world_;
    std::wstring className_;
    const std::vector<Member>& members_;
    long references_ = 0;
};

namespace {

// Creates Applications in the current World. The reference count is fixed, so QueryInterface has
// no need to call AddRef.
class ClassFactory : public IClassFactory {
public:
    HRESULT __stdcall QueryInterface(REFIID riid, void** object) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // A static object: COM's references do not decide its life.
    ULONG __stdcall AddRef() override { return 2; }
    ULONG __stdcall Release() override { return 1; }
    HRESULT __stdcall CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        if (!current)
            return E_UNEXPECTED;
        ++current->created;
        // Make returns an object with no references; QueryInterface takes the one that the client
        // will own.
        return current->Make(L"Application").QueryInterface(riid, object);
    }
    HRESULT __stdcall LockServer(BOOL) override { return S_OK; }
};

ClassFactory factory;

const wchar_t* const kProgIdKey = L"Software\\Classes\\Outlook.Application";

} // namespace

// Worlds nest: the newest becomes current and its destructor brings the former one back. They have
// to end in reverse order for that.
World::World() : previous_(current)
{
    current = this;
}

World::~World()
{
    if (current == this)
        current = previous_;
    // Kept for good, so that a reference released after the test finds a live object.
    static std::vector<std::unique_ptr<Object>> graveyard;
    for (auto& object : objects_) {
        object->Orphan();
        graveyard.push_back(std::move(object));
    }
}

Object& World::Make(const std::wstring& className)
{
    // Held through unique_ptr, so references returned earlier stay valid when the vector grows.
    objects_.push_back(std::make_unique<Object>(*this, className));
    return *objects_.back();
}

IDispatch* World::Dispatch(Object& object)
{
    // Adds no reference. The conversion is made here because the definition of Object, with its
    // IDispatch base, is in this file.
    return &object;
}

long World::HeldReferences() const
{
    long held = 0;
    for (const auto& object : objects_)
        held += object->References();
    return held;
}

std::vector<std::wstring> World::Holders() const
{
    std::vector<std::wstring> holders;
    for (const auto& object : objects_)
        if (object->References() != 0)
            holders.push_back(object->ClassName() + L" " + std::to_wstring(object->References()));
    return holders;
}

long World::ReferencesOf(const std::wstring& className) const
{
    long held = 0;
    for (const auto& object : objects_)
        if (object->ClassName() == className)
            held += object->References();
    return held;
}

World& Current()
{
    return *current;
}

// Where the mapping went: HKEY_LOCAL_MACHINE, which Wine reads, or, without
// the rights for it on Windows, HKEY_CURRENT_USER, which Windows merges in.
HKEY progIdRoot = HKEY_LOCAL_MACHINE;

// Maps Outlook.Application to the given class, trying the machine's key first and the user's next.
// It remembers the root that worked, which is the one RemoveProgId clears.
bool WriteProgId(const CLSID& mapped)
{
    wchar_t clsid[40];
    StringFromGUID2(mapped, clsid, 40);
    const std::wstring path = std::wstring(kProgIdKey) + L"\\CLSID";
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
            continue;
        // The size is in bytes and includes the ending NUL: the 38 characters of a GUID in braces
        // plus one make 78 bytes.
        const LONG written = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid),
                                            static_cast<DWORD>((wcslen(clsid) + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        if (written == ERROR_SUCCESS) {
            progIdRoot = root;
            return true;
        }
        RegDeleteTreeW(root, kProgIdKey);
    }
    return false;
}

void RemoveProgId()
{
    RegDeleteTreeW(progIdRoot, kProgIdKey);
}

// Has three outcomes: occupied with nothing touched, ok, or neither, with problem telling which
// step failed. A class object registered before a later failure is still revoked by the
// destructor, through cookie_.
Registration::Registration()
{
    // A real Outlook's registration is never overwritten, nor removed at the end.
    HKEY existing = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Outlook.Application", 0, KEY_READ, &existing) == ERROR_SUCCESS) {
        RegCloseKey(existing);
        occupied = true;
        problem = "Outlook.Application is already registered on this machine";
        return;
    }
    // A local-server client is not served by an in-process registration alone.
    const HRESULT status = CoRegisterClassObject(kClsid, &factory, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                                 REGCLS_MULTIPLEUSE, &cookie_);
    if (FAILED(status)) {
        problem = "CoRegisterClassObject failed";
        return;
    }
    if (!WriteProgId()) {
        problem = "the ProgID could not be written under Software\\Classes";
        return;
    }
    ok = true;
}

Registration::~Registration()
{
    if (occupied)
        return;
    RemoveProgId();
    if (cookie_)
        CoRevokeClassObject(cookie_);
}

std::string Utf8(const std::wstring& text)
{
    // WideCharToMultiByte refuses a length of zero, so empty text is answered here. Otherwise the
    // first call measures and the second fills.
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

std::wstring OneLine(const std::wstring& text)
{
    // Backslashes are not doubled, so the result cannot be turned back for certain. Expected text
    // is compared by passing it through this same function.
    std::wstring line;
    for (wchar_t c : text)
        line += c == L'\r' ? L"\\r" : c == L'\n' ? L"\\n" : std::wstring(1, c);
    return line;
}

bool WriteLines(const wchar_t* path, const std::vector<std::wstring>& lines)
{
    FILE* file = _wfopen(path, L"wb");
    if (!file)
        return false;
    for (const std::wstring& text : lines) {
        const std::string bytes = Utf8(OneLine(text)) + '\n';
        std::fwrite(bytes.data(), 1, bytes.size(), file);
    }
    return std::fclose(file) == 0;
}

// Runs the recording Outlook until doneEvent is set or five minutes pass, then writes the calls
// and the two reference counts to logPath. Both events must already exist. Returns 0, or 2 when
// the set-up or the log failed; if an event or the class registration failed, the log is still
// written, with no calls.
int Serve(const wchar_t* logPath, const wchar_t* readyEvent, const wchar_t* doneEvent, const wchar_t* progressPath)
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 2;
    int status = 0;
    {
        World world;
        DWORD cookie = 0;
        HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, readyEvent);
        HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, doneEvent);
        if (!ready || !done ||
            FAILED(CoRegisterClassObject(kServerClsid, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie))) {
            status = 2;
        } else {
            // Set only after the class is registered, so a client that waited for it can create
            // the application at once.
            SetEvent(ready);
            // An apartment's calls arrive as window messages.
            // Bounded, so that a caller that never says it is done does not leave the server behind.
            const ULONGLONG end = GetTickCount64() + 300000;
            size_t written = 0;
            // Index 0 is the done event. New messages and the one-second timeout give other values
            // and lead into the loop, so the time limit is also checked while nothing arrives.
            while (MsgWaitForMultipleObjects(1, &done, FALSE, 1000, QS_ALLINPUT) != WAIT_OBJECT_0 &&
                   GetTickCount64() < end) {
                MSG message;
                while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                    TranslateMessage(&message);
                    DispatchMessageW(&message);
                }
                // The calls so far, for a caller that waits for a certain one; the ending adds the references.
                if (progressPath && world.calls.size() != written) {
                    written = world.calls.size();
                    WriteLines(progressPath, world.calls);
                }
            }
            CoRevokeClassObject(cookie);
        }
        if (ready)
            CloseHandle(ready);
        if (done)
            CloseHandle(done);
        std::vector<std::wstring> lines = world.calls;
        lines.push_back(L"held " + std::to_wstring(world.HeldReferences()));
        lines.push_back(L"bad releases " + std::to_wstring(world.badReleases));
        if (!WriteLines(logPath, lines))
            status = 2;
    }
    CoUninitialize();
    return status;
}

} // namespace recording

#include "platform/outlook/LateBinding.h"

#include "platform/mailclient/MailClient.h"

#include <cstdio>
#include <vector>

namespace outlook {
namespace {

// Owns a BSTR handed over by a callee and frees it once; null is allowed and reads as empty text.
// The length comes from the BSTR itself, so a null character inside does not cut the text short.
class Bstr {
public:
    explicit Bstr(BSTR owned) : text_(owned) {}
    ~Bstr() { SysFreeString(text_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    std::string Utf8() const { return text_ ? Narrow(text_, SysStringLen(text_)) : std::string(); }

private:
    BSTR text_;
};

// The VARIANTs of one call, cleared however the call ends.
class Variants {
public:
    explicit Variants(size_t count) : items_(count)
    {
        // Each slot starts as VT_EMPTY, so the destructor can clear them all even when PutArgument
        // throws halfway through.
        for (VARIANT& item : items_)
            VariantInit(&item);
    }
    ~Variants()
    {
        // Frees the string or releases the object the slot still holds. A reference that was moved
        // out must have been marked VT_EMPTY before this runs.
        for (VARIANT& item : items_)
            VariantClear(&item);
    }
    Variants(const Variants&) = delete;
    Variants& operator=(const Variants&) = delete;
    VARIANT* Data() { return items_.data(); }
    VARIANT& operator[](size_t index) { return items_[index]; }

private:
    std::vector<VARIANT> items_;
};

std::string Hex(HRESULT result)
{
    // "0x" with eight digits and the terminator takes 11 characters, as in 0x80004005.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

// The system's own wording for a code, in the user's language when it has one.
std::string SystemText(HRESULT result)
{
    wchar_t* buffer = nullptr;
    // The system allocates the buffer and stores its address through the cast pointer, so it must
    // go back through LocalFree. Inserts are ignored because no values are passed for placeholders
    // such as %1.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, static_cast<DWORD>(result), 0,
                                        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length ? Narrow(buffer, length) : std::string();
    LocalFree(buffer);
    // System texts usually end in a full stop and a line break; both go because FailureText puts
    // the code in parentheses after them.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

std::string Named(const wchar_t* member)
{
    return Narrow(member, wcslen(member));
}

// The slot owns the string copied into it, and clearing the slot frees it. Any type other than
// VT_I4 is taken as text, which holds because Argument can only be made as one of the two.
void PutArgument(VARIANT& slot, const Argument& argument)
{
    slot.vt = argument.Type();
    if (argument.Type() == VT_I4) {
        slot.lVal = argument.NumberValue();
        return;
    }
    const std::wstring& text = argument.TextValue();
    slot.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!slot.bstrVal) {
        slot.vt = VT_EMPTY;
        throw mailclient::Error("Memoria insufficiente per il testo del messaggio.");
    }
}

// Invokes member with the arguments, given in their natural order; result may be null.
void Invoke(IDispatch& object, const wchar_t* member, WORD flags, std::initializer_list<Argument> arguments,
            VARIANT* result)
{
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(member)};
    HRESULT status = object.GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(status))
        throw mailclient::Error("Il programma di posta non conosce \"" + Named(member) + "\": " +
                                    FailureText(status, nullptr),
                                FailureCode(status));

    // IDispatch takes the arguments last first.
    const size_t count = arguments.size();
    Variants values(count);
    size_t index = count;
    for (const Argument& argument : arguments)
        PutArgument(values[--index], argument);

    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS parameters{};
    parameters.rgvarg = values.Data();
    parameters.cArgs = static_cast<UINT>(count);
    if (flags & DISPATCH_PROPERTYPUT) {
        parameters.rgdispidNamedArgs = &putId;
        parameters.cNamedArgs = 1;
    }
    EXCEPINFO exception{};
    UINT argumentError = 0;
    status = object.Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &parameters, result, &exception,
                           &argumentError);
    if (FAILED(status))
        throw mailclient::Error(FailureText(status, &exception), FailureCode(status));
}

ComRef<IDispatch> TakeObject(VARIANT& result, const wchar_t* member)
{
    ComRef<IDispatch> object;
    if (result.vt == VT_DISPATCH && result.pdispVal) {
        // The reference moves from the VARIANT to the ComRef. Without VT_EMPTY, clearing the
        // VARIANT would release it a second time.
        object = ComRef<IDispatch>(result.pdispVal);
        result.vt = VT_EMPTY;
    } else if (result.vt == VT_UNKNOWN && result.punkVal) {
        // QueryInterface adds a reference of its own, so the VARIANT keeps its one and releases it
        // as usual. If it fails, object stays null and the check below throws.
        result.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(object.Receive()));
    }
    if (!object)
        throw mailclient::Error("Il programma di posta non ha restituito l'oggetto \"" + Named(member) + "\".");
    return object;
}

} // namespace

std::wstring Widen(const std::string& utf8)
{
    // The conversion reports failure for a length of zero, so empty text is answered here.
    if (utf8.empty())
        return {};
    // Invalid bytes become U+FFFD rather than failing the whole message.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    // The first call measures and the second fills. The length is passed explicitly, so no
    // terminator is counted: "è" is two bytes in and one unit out.
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string Narrow(const wchar_t* utf16, size_t length)
{
    // With length zero the pointer is not touched, so it may be null.
    if (length == 0)
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, utf16, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16, static_cast<int>(length), text.data(), size, nullptr, nullptr);
    return text;
}

Apartment::Apartment()
{
    // S_FALSE: already entered on this thread, still to be balanced.
    // RPC_E_CHANGED_MODE: the thread is in another apartment, which serves as well.
    const HRESULT status = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(status))
        entered_ = true;
    else if (status != RPC_E_CHANGED_MODE)
        throw mailclient::Error("COM non è disponibile: " + FailureText(status, nullptr));
}

Apartment::~Apartment()
{
    // Leaves only what the constructor entered. COM counts this per thread, so the last share must
    // be dropped on the thread that created it.
    if (entered_)
        CoUninitialize();
}

// Prefers the client's description, then the system's text for scode or result, then the bare
// code. The strings in exception are freed here and set to null, so the caller must not use or
// free them afterwards.
std::string FailureText(HRESULT result, EXCEPINFO* exception)
{
    if (exception) {
        // A server may put off filling in the strings until asked; this has to happen before they
        // are taken over below.
        if (result == DISP_E_EXCEPTION && exception->pfnDeferredFillIn)
            exception->pfnDeferredFillIn(exception);
        // Freed whatever the result: a client may fill them in and still answer otherwise.
        Bstr description(exception->bstrDescription);
        Bstr source(exception->bstrSource);
        Bstr helpFile(exception->bstrHelpFile);
        exception->bstrDescription = exception->bstrSource = exception->bstrHelpFile = nullptr;
        if (result == DISP_E_EXCEPTION) {
            const std::string text = description.Utf8();
            if (!text.empty())
                return text;
            // A server sets either scode or wCode. scode is an HRESULT and can go through the
            // system lookup; wCode is the server's own number, so it is shown as it is.
            if (exception->scode)
                result = exception->scode;
            else if (exception->wCode)
                return "Errore " + std::to_string(exception->wCode) + " del programma di posta";
        }
    }
    const std::string system = SystemText(result);
    return system.empty() ? "Errore " + Hex(result) : system + " (" + Hex(result) + ")";
}

std::error_code FailureCode(HRESULT result)
{
    // The proxy's answers when the process behind it is gone.
    const HRESULT gone[] = {RPC_E_DISCONNECTED, RPC_E_SERVER_DIED, RPC_E_SERVER_DIED_DNE, CO_E_OBJNOTCONNECTED,
                            HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), HRESULT_FROM_WIN32(RPC_S_CALL_FAILED),
                            HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE)};
    for (HRESULT code : gone) {
        if (result == code)
            return mailclient::ClientFailure::Gone;
    }
    return {};
}

void DispatchObject::Call(const wchar_t* member, std::initializer_list<Argument> arguments)
{
    // Receives whatever the method returns, so that a returned object or string is released when
    // this goes out of scope.
    Variants result(1);
    Invoke(*object_.Get(), member, DISPATCH_METHOD, arguments, &result[0]);
}

DispatchObject DispatchObject::CallForObject(const wchar_t* member, std::initializer_list<Argument> arguments)
{
    Variants result(1);
    Invoke(*object_.Get(), member, DISPATCH_METHOD, arguments, &result[0]);
    return DispatchObject(TakeObject(result[0], member));
}

DispatchObject DispatchObject::GetObject(const wchar_t* member)
{
    Variants result(1);
    Invoke(*object_.Get(), member, DISPATCH_PROPERTYGET, {}, &result[0]);
    return DispatchObject(TakeObject(result[0], member));
}

void DispatchObject::Put(const wchar_t* member, const Argument& value)
{
    // A property write returns nothing, so no result slot is passed.
    Invoke(*object_.Get(), member, DISPATCH_PROPERTYPUT, {value}, nullptr);
}

} // namespace outlook

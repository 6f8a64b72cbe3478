#pragma once

#include <windows.h>
#include <oaidl.h>

#include <initializer_list>
#include <string>
#include <system_error>
#include <utility>

// Late binding through IDispatch: members are looked up by name at run time,
// so no type library or client header is needed. Failures throw
// mailclient::Error with the client's own description when it gives one.
namespace outlook {

std::wstring Widen(const std::string& utf8);
std::string Narrow(const wchar_t* utf16, size_t length);

// The calling thread's COM apartment, entered for as long as any object of
// the client is held: every wrapper keeps a share of it.
class Apartment {
public:
    Apartment();
    ~Apartment();
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;

private:
    bool entered_ = false;
};

// Owns one reference to a COM interface and releases it once.
template <typename T>
class ComRef {
public:
    ComRef() = default;
    // Takes over a reference the caller already holds.
    explicit ComRef(T* owned) : pointer_(owned) {}
    ~ComRef() { Reset(); }
    ComRef(ComRef&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept
    {
        if (this != &other) {
            Reset();
            pointer_ = std::exchange(other.pointer_, nullptr);
        }
        return *this;
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    T* Get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    // For out-parameters: drops what is held and hands out the slot.
    T** Receive()
    {
        Reset();
        return &pointer_;
    }
    void Reset()
    {
        if (pointer_)
            std::exchange(pointer_, nullptr)->Release();
    }

private:
    T* pointer_ = nullptr;
};

// One argument of a call: text (a BSTR) or a number (VT_I4).
class Argument {
public:
    static Argument Text(const std::string& utf8) { return Argument(VT_BSTR, Widen(utf8), 0); }
    static Argument Number(long value) { return Argument(VT_I4, {}, value); }

    VARTYPE Type() const { return type_; }
    const std::wstring& TextValue() const { return text_; }
    long NumberValue() const { return number_; }

private:
    Argument(VARTYPE type, std::wstring text, long number) : type_(type), text_(std::move(text)), number_(number) {}
    VARTYPE type_;
    std::wstring text_;
    long number_;
};

class DispatchObject {
public:
    explicit DispatchObject(ComRef<IDispatch> object) : object_(std::move(object)) {}

    // A method whose result, if any, is released unread.
    void Call(const wchar_t* member, std::initializer_list<Argument> arguments);
    // A method that answers with an object.
    DispatchObject CallForObject(const wchar_t* member, std::initializer_list<Argument> arguments);
    // A property read that answers with an object.
    DispatchObject GetObject(const wchar_t* member);
    // A property write.
    void Put(const wchar_t* member, const Argument& value);

private:
    ComRef<IDispatch> object_;
};

// The message for a failed call: the client's description, else a plain one with the code.
std::string FailureText(HRESULT result, EXCEPINFO* exception);

// The code a failure carries: ClientFailure::Gone when the client's process is
// no longer there to answer (closed or crashed), else none.
std::error_code FailureCode(HRESULT result);

} // namespace outlook

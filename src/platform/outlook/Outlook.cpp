#include "platform/outlook/Outlook.h"

#include "platform/outlook/LateBinding.h"

#include <algorithm>
#include <utility>

// <windows.h> maps RegisterClass to RegisterClassA/W.
#undef RegisterClass

namespace outlook {
namespace {

// The apartment is declared first so that it is left only after the object is released.
class Held {
public:
    Held(std::shared_ptr<Apartment> apartment, DispatchObject object)
        : apartment_(std::move(apartment)), object_(std::move(object))
    {
    }

protected:
    // Copied into every object made from this one, so a mail item stays usable after the
    // application wrapper is gone.
    std::shared_ptr<Apartment> apartment_;
    DispatchObject object_;
};

// Held is a private base, here and in the classes below: callers see the mailclient interface and
// cannot reach the COM object.
class OutlookFolder : public mailclient::Folder, Held {
public:
    using Held::Held;
    void Display() override { object_.Call(L"Display", {}); }
};

class OutlookNameSpace : public mailclient::NameSpace, Held {
public:
    using Held::Held;
    std::shared_ptr<mailclient::Folder> GetDefaultFolder(int folderType) override
    {
        return std::make_shared<OutlookFolder>(apartment_,
                                               object_.CallForObject(L"GetDefaultFolder", {Argument::Number(folderType)}));
    }
};

class OutlookRecipients : public mailclient::Recipients, Held {
public:
    using Held::Held;
    // Add answers with the new Recipient, which is not needed.
    void Add(const std::string& address) override { object_.Call(L"Add", {Argument::Text(address)}); }
};

class OutlookAttachments : public mailclient::Attachments, Held {
public:
    using Held::Held;
    void Add(const std::string& source, int type, int position, const std::string& displayName) override
    {
        // The arguments are matched by position, so their order must stay source, type, position,
        // display name. The path is given backslashes first; the display name is passed unchanged.
        object_.Call(L"Add", {Argument::Text(WindowsPath(source)), Argument::Number(type), Argument::Number(position),
                              Argument::Text(displayName)});
    }
};

class OutlookMailItem : public mailclient::MailItem, Held {
public:
    using Held::Held;
    std::shared_ptr<mailclient::Recipients> Recipients() override
    {
        // Each call reads the property again and wraps the answer in a new object; nothing is
        // cached.
        return std::make_shared<OutlookRecipients>(apartment_, object_.GetObject(L"Recipients"));
    }
    void SetSubject(const std::string& subject) override { object_.Put(L"Subject", Argument::Text(subject)); }
    // The body may arrive with bare LF line ends and is converted to CR LF; the subject is passed
    // as it is.
    void SetBody(const std::string& body) override { object_.Put(L"Body", Argument::Text(WindowsLineEnds(body))); }
    void SetImportance(int importance) override { object_.Put(L"Importance", Argument::Number(importance)); }
    std::shared_ptr<mailclient::Attachments> Attachments() override
    {
        return std::make_shared<OutlookAttachments>(apartment_, object_.GetObject(L"Attachments"));
    }
    void Save() override { object_.Call(L"Save", {}); }
    void Send() override { object_.Call(L"Send", {}); }
};

class OutlookApplication : public mailclient::Application, Held {
public:
    using Held::Held;
    std::shared_ptr<mailclient::NameSpace> GetNamespace(const std::string& type) override
    {
        return std::make_shared<OutlookNameSpace>(apartment_,
                                                  object_.CallForObject(L"GetNamespace", {Argument::Text(type)}));
    }
    std::shared_ptr<mailclient::MailItem> CreateItem(int itemType) override
    {
        return std::make_shared<OutlookMailItem>(apartment_,
                                                 object_.CallForObject(L"CreateItem", {Argument::Number(itemType)}));
    }
};

} // namespace

std::shared_ptr<mailclient::Application> CreateApplication(const std::string& progId)
{
    auto apartment = std::make_shared<Apartment>();
    const std::wstring name = Widen(progId);
    CLSID clsid{};
    HRESULT status = CLSIDFromProgIDEx(name.c_str(), &clsid);
    if (FAILED(status))
        throw mailclient::Error("Il programma di posta \"" + progId + "\" non è installato: " +
                                    FailureText(status, nullptr),
                                mailclient::ClientFailure::NotStarted);

    ComRef<IDispatch> application;
    ComRef<IUnknown> running;
    if (SUCCEEDED(GetActiveObject(clsid, nullptr, running.Receive())) && running)
        running->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(application.Receive()));
    if (!application) {
        status = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                  reinterpret_cast<void**>(application.Receive()));
        if (FAILED(status) || !application)
            throw mailclient::Error("Il programma di posta \"" + progId + "\" non si è avviato: " +
                                        FailureText(status, nullptr),
                                    mailclient::ClientFailure::NotStarted);
    }
    return std::make_shared<OutlookApplication>(std::move(apartment), DispatchObject(std::move(application)));
}

void Register()
{
    // Only hands over a function: the program is looked up and started when that function is
    // called, so registering works even where it is not installed.
    mailclient::RegisterClass("Outlook.Application", [] { return CreateApplication("Outlook.Application"); });
}

// Takes a copy and changes it in place: "C:/a/b.pdf" becomes "C:\a\b.pdf". Backslashes already
// there stay.
std::string WindowsPath(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string WindowsLineEnds(const std::string& text)
{
    std::string result;
    // Only a guess that leaves room for one added CR per 16 characters; the string still grows if
    // there are more.
    result.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        // Only an LF without a CR before it gets one: "a\nb" grows from three characters to four,
        // while "a\r\nb" stays the same. Looking back at text, not at result, keeps the test on
        // the original characters.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            result += '\r';
        result += text[i];
    }
    return result;
}

} // namespace outlook

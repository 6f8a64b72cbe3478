#include "platform/mailclient/MailClient.h"

#include <map>

namespace mailclient {
namespace {

// Used from the window's thread only: mingw's win32 thread model has no std::mutex.
struct Registry {
    std::map<std::string, ApplicationFactory> factories;
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

class ClientFailureCategoryImpl : public std::error_category {
public:
    const char* name() const noexcept override { return "mailclient"; }
    std::string message(int code) const override
    {
        switch (static_cast<ClientFailure>(code)) {
        case ClientFailure::NotStarted: return "il programma di posta non si avvia";
        case ClientFailure::Gone: return "il programma di posta si è chiuso";
        }
        return "errore del programma di posta";
    }
};

} // namespace

const std::error_category& ClientFailureCategory()
{
    static const ClientFailureCategoryImpl category;
    return category;
}

std::error_code make_error_code(ClientFailure failure)
{
    return {static_cast<int>(failure), ClientFailureCategory()};
}

void RegisterClass(const std::string& className, ApplicationFactory factory)
{
    Registry& registry = TheRegistry();
    registry.factories[className] = std::move(factory);
}

void UnregisterClass(const std::string& className)
{
    Registry& registry = TheRegistry();
    registry.factories.erase(className);
}

std::shared_ptr<Application> CreateObject(const std::string& className)
{
    Registry& registry = TheRegistry();
    auto found = registry.factories.find(className);
    if (found == registry.factories.end())
        throw Error("Il programma di posta \"" + className + "\" non è disponibile.", ClientFailure::NotStarted);
    // A copy: the factory may replace its own registration.
    ApplicationFactory factory = found->second;
    std::shared_ptr<Application> application = factory();
    if (!application)
        throw Error("Il programma di posta \"" + className + "\" non si è avviato.", ClientFailure::NotStarted);
    return application;
}

} // namespace mailclient

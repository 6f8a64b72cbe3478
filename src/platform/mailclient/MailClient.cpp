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

} // namespace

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
        throw Error("Il programma di posta \"" + className + "\" non è disponibile.");
    // A copy: the factory may replace its own registration.
    ApplicationFactory factory = found->second;
    std::shared_ptr<Application> application = factory();
    if (!application)
        throw Error("Il programma di posta \"" + className + "\" non si è avviato.");
    return application;
}

} // namespace mailclient

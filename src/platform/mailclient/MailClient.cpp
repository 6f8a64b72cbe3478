#include "platform/mailclient/MailClient.h"

#include <map>
#include <mutex>

namespace mailclient {
namespace {

struct Registry {
    std::mutex mutex;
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
    std::lock_guard lock(registry.mutex);
    registry.factories[className] = std::move(factory);
}

void UnregisterClass(const std::string& className)
{
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.factories.erase(className);
}

std::shared_ptr<Application> CreateObject(const std::string& className)
{
    ApplicationFactory factory;
    {
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        auto found = registry.factories.find(className);
        if (found == registry.factories.end())
            throw Error("Il programma di posta \"" + className + "\" non è disponibile.");
        factory = found->second;
    }
    std::shared_ptr<Application> application = factory();
    if (!application)
        throw Error("Il programma di posta \"" + className + "\" non si è avviato.");
    return application;
}

} // namespace mailclient

/*
 * Keeps passwords in the desktop keyring under one schema whose two attributes, server URL and
 * user name, identify an account. StorePassword and LookupPassword both ask KeyringAvailable
 * first, which puts its questions to the session bus and not to libsecret. A missing keyring is an
 * error when storing, but simply no password when looking up.
 */
#include "platform/transport/Keyring.h"

#include "platform/glib/Owners.h"
#include "platform/mailclient/MailClient.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

namespace transport {
namespace {

const SecretSchema* Schema()
{
    // The null name ends the attribute list. Lookups match the schema name as well as the
    // attributes, so renaming either leaves stored passwords unfound.
    static const SecretSchema schema = {
        "it.spedisciemail.Posta.Smtp",
        SECRET_SCHEMA_NONE,
        {
            {"smtp", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// A password as libsecret hands it out: wiped when freed.
struct SecretPasswordFree {
    void operator()(gchar* password) const { secret_password_free(password); }
};
using SecretPasswordPtr = std::unique_ptr<gchar, SecretPasswordFree>;

// With a name the method must answer one boolean; without one it must answer a list of names,
// searched for the Secret Service. An error, or no answer within two seconds, counts as false.
bool BusHas(GDBusConnection* bus, const char* method, const char* name)
{
    glib::GErrorPtr error;
    glib::GVariantPtr reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        name ? g_variant_new("(s)", name) : nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, glib::Out(error)));
    if (!reply)
        return false;
    gboolean found = FALSE;
    if (name) {
        g_variant_get(reply.get(), "(b)", &found);
    } else {
        GVariantIter* rawNames = nullptr; // a variadic argument: a plain pointer, never Out()
        g_variant_get(reply.get(), "(as)", &rawNames);
        glib::GVariantIterPtr names(rawNames);
        const char* each = nullptr;
        // "&s" borrows each string from the reply, so none is freed here.
        while (g_variant_iter_loop(names.get(), "&s", &each))
            found = found || g_strcmp0(each, "org.freedesktop.secrets") == 0;
    }
    return found;
}

} // namespace

bool KeyringAvailable()
{
    // Ask the bus first: libsecret itself would wait for a service that never comes.
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS"))
        return false;
    glib::GErrorPtr error;
    glib::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, glib::Out(error)));
    if (!bus)
        return false;
    // A service not yet running still counts when the bus can start it on demand.
    return BusHas(bus.get(), "NameHasOwner", "org.freedesktop.secrets")
        || BusHas(bus.get(), "ListActivatableNames", nullptr);
}

void StorePassword(const std::string& smtpUrl, const std::string& user, const std::string& password)
{
    if (!KeyringAvailable())
        throw mailclient::Error("Il portachiavi del desktop non è disponibile: la password non è stata salvata.");
    glib::GErrorPtr error;
    const std::string label = "Posta: " + user + " su " + smtpUrl;
    // Storing again for the same URL and user replaces the earlier password.
    if (!secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr,
                                    glib::Out(error), "smtp", smtpUrl.c_str(), "user", user.c_str(), nullptr))
        throw mailclient::Error("Impossibile salvare la password nel portachiavi del desktop: " + glib::ErrorText(error));
}

std::optional<std::string> LookupPassword(const std::string& smtpUrl, const std::string& user)
{
    if (!KeyringAvailable())
        return std::nullopt;
    glib::GErrorPtr error;
    SecretPasswordPtr password(secret_password_lookup_sync(Schema(), nullptr, glib::Out(error), "smtp", smtpUrl.c_str(),
                                                           "user", user.c_str(), nullptr));
    // Null stands for no match and for an error alike; the error is dropped.
    if (!password)
        return std::nullopt;
    return std::string(password.get());
}

} // namespace transport

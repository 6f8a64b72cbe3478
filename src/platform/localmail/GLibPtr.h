#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

// Owners for the GLib and GMime objects the local mail client creates.
namespace localmail {

struct GObjectUnref {
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GStrvDeleter {
    void operator()(char** vector) const { g_strfreev(vector); }
};
using GStrvPtr = std::unique_ptr<char*, GStrvDeleter>;

struct GErrorDeleter {
    void operator()(GError* error) const
    {
        if (error)
            g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// GLib quotes what it could not parse, a whole line of a settings file
// included: make the text valid UTF-8 and short enough for a message box.
inline std::string ErrorText(const GErrorPtr& error)
{
    if (!error || !error->message)
        return "errore sconosciuto";
    constexpr glong kLongest = 200;
    GCharPtr valid(g_utf8_make_valid(error->message, -1));
    if (g_utf8_strlen(valid.get(), -1) <= kLongest)
        return valid.get();
    GCharPtr start(g_utf8_substring(valid.get(), 0, kLongest));
    return std::string(start.get()) + "…";
}

} // namespace localmail

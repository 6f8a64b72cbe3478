#pragma once

#include <gio/gio.h>
#include <glib-object.h>

#include <memory>
#include <string>

// Owners for the GLib objects (and the GMime ones, which are GObjects) that the
// mail client's libraries create. Each owner frees its object once and cannot
// be copied.
namespace glib {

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
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GBytesDeleter {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

struct GVariantDeleter {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

struct GVariantIterDeleter {
    void operator()(GVariantIter* iter) const { g_variant_iter_free(iter); }
};
using GVariantIterPtr = std::unique_ptr<GVariantIter, GVariantIterDeleter>;

struct GMainContextDeleter {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextDeleter>;

// A source is detached from its context as well: its callback never runs once the owner is gone.
struct GSourceDeleter {
    void operator()(GSource* source) const
    {
        g_source_destroy(source);
        g_source_unref(source);
    }
};
using GSourcePtr = std::unique_ptr<GSource, GSourceDeleter>;

struct GDateTimeDeleter {
    void operator()(GDateTime* time) const { g_date_time_unref(time); }
};
using GDateTimePtr = std::unique_ptr<GDateTime, GDateTimeDeleter>;

struct GKeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using GKeyFilePtr = std::unique_ptr<GKeyFile, GKeyFileDeleter>;

// A C function's out-parameter handed to an owner: in f(..., Out(error)) the
// owner takes what f stored when the full expression ends. Only for a declared
// parameter: through "..." the object itself would be passed, not a pointer.
template <typename Owner>
class OutParam {
public:
    explicit OutParam(Owner& owner) : owner_(owner) {}
    ~OutParam() { owner_.reset(raw_); }
    OutParam(const OutParam&) = delete;
    OutParam& operator=(const OutParam&) = delete;
    operator typename Owner::pointer*() { return &raw_; }

private:
    Owner& owner_;
    typename Owner::pointer raw_ = nullptr;
};

template <typename Owner>
OutParam<Owner> Out(Owner& owner)
{
    return OutParam<Owner>(owner);
}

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

} // namespace glib

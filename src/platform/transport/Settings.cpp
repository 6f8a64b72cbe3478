#include "platform/transport/Settings.h"

#include "platform/glib/Owners.h"
#include "platform/glib/SystemError.h"
#include "platform/glib/UniqueFd.h"
#include "platform/mailclient/MailClient.h"
#include "platform/mailclient/Notices.h"

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace transport {
namespace {

constexpr const char* Group = "mailclient";
// In bytes; a file of exactly this size is still accepted.
constexpr off_t MaxSettingsSize = 64 * 1024;

// An empty HOME counts as unset and falls back to GLib's answer.
std::string HomeDir()
{
    const char* home = std::getenv("HOME");
    return home && *home ? home : g_get_home_dir();
}

// A missing key and a blank value both give "", so callers cannot tell them apart. Spaces around
// the value are dropped.
std::string Value(GKeyFile* file, const char* key)
{
    glib::GCharPtr value(g_key_file_get_string(file, Group, key, nullptr));
    if (!value)
        return {};
    return g_strstrip(value.get());
}

// Reports without throwing; the caller goes on as if there were no file.
void Warn(const std::string& path, const std::string& why)
{
    const std::string text = "Impostazioni della posta \"" + path + "\" ignorate: " + why + "; valgono quelle predefinite.";
    std::fprintf(stderr, "%s\n", text.c_str());
    // The window's user reads no standard error.
    mailclient::Notify(text);
}

// The file's bytes; nothing when it is missing or not a regular file of sane
// size (a FIFO would block, /dev/zero never ends). Throws when it cannot be read.
std::optional<std::string> ReadSettingsFile(const std::string& path)
{
    glib::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw glib::SystemError("Impossibile leggere le impostazioni della posta \"" + path + "\"", errno);
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        Warn(path, "non è un file normale");
        return std::nullopt;
    }
    if (info.st_size > MaxSettingsSize) {
        Warn(path, "è più grande di 64 KiB");
        return std::nullopt;
    }
    std::string bytes;
    char buffer[8192];
    for (;;) {
        ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw glib::SystemError("Impossibile leggere le impostazioni della posta \"" + path + "\"", errno);
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
        if (bytes.size() > static_cast<size_t>(MaxSettingsSize)) {
            Warn(path, "è più grande di 64 KiB");
            return std::nullopt;
        }
    }
    return bytes;
}

// Loads the file into a key file; keys written before any group header belong
// to [mailclient] too. An absent or ignored file gives an empty key file.
glib::GKeyFilePtr Load(const std::string& path, GKeyFileFlags flags)
{
    glib::GKeyFilePtr file(g_key_file_new());
    std::optional<std::string> contents = ReadSettingsFile(path);
    if (!contents)
        return file;
    // GKeyFile would end a value at a NUL and read the rest of it as gone.
    if (contents->find('\0') != std::string::npos)
        throw mailclient::Error("Impostazioni della posta non valide in \"" + path + "\": il file contiene un carattere nullo.");
    // "rate=5" becomes "[mailclient]\nrate=5". A file that opens with a comment gets the header
    // too; when its own [mailclient] follows, GKeyFile merges the two groups.
    std::string text = contents->compare(0, 1, "[") == 0 ? *contents : std::string("[") + Group + "]\n" + *contents;
    glib::GErrorPtr error;
    if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), flags, glib::Out(error)))
        throw mailclient::Error("Impostazioni della posta non valide in \"" + path + "\": " + glib::ErrorText(error));
    return file;
}

int NumberValue(GKeyFile* file, const char* key, int fallback, int least, const std::string& path)
{
    const std::string text = Value(file, key);
    if (text.empty())
        return fallback;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < least || value > 1000000)
        throw mailclient::Error("Il valore di \"" + std::string(key) + "\" nelle impostazioni della posta \"" + path
                                + "\" non è un numero intero valido: \"" + text + "\".");
    return static_cast<int>(value);
}

// Capitals do not matter: "YES" is yes. An unknown word throws, so that a misspelt value never
// silently picks a side.
bool YesNo(GKeyFile* file, const char* key, bool fallback, const std::string& path)
{
    const std::string text = Value(file, key);
    if (text.empty())
        return fallback;
    glib::GCharPtr lower(g_ascii_strdown(text.c_str(), -1));
    const std::string value = lower.get();
    if (value == "yes" || value == "sì" || value == "si" || value == "true" || value == "1")
        return true;
    if (value == "no" || value == "false" || value == "0")
        return false;
    throw mailclient::Error("Il valore di \"" + std::string(key) + "\" nelle impostazioni della posta \"" + path
                            + "\" deve essere \"yes\" o \"no\": \"" + text + "\".");
}

// Sets the key, or removes it when the value is the absent one; true when it removed one.
bool SetOrRemove(GKeyFile* file, const char* key, const std::string& value, const std::string& absent)
{
    if (value != absent) {
        g_key_file_set_string(file, Group, key, value.c_str());
        return false;
    }
    return g_key_file_remove_key(file, Group, key, nullptr);
}

// A number's least value; every number is at most a million.
struct Number {
    int Settings::*field;
    int least;
};

// The keys of the file and where each goes: reading and writing both walk it.
// A key that is absent or empty keeps the default of Settings.
struct Key {
    const char* name;
    std::variant<std::string Settings::*, bool Settings::*, Number> field;
};

const Key Keys[] = {
    {"from", &Settings::from},
    {"reader", &Settings::reader},
    {"sendmail", &Settings::sendmail},
    {"smtp", &Settings::smtp},
    {"smtp-user", &Settings::smtpUser},
    {"smtp-ca-file", &Settings::smtpCaFile},
    {"smtp-starttls", &Settings::smtpStartTls},
    {"smtp-password-command", &Settings::smtpPasswordCommand},
    {"imap", &Settings::imap},
    {"imap-user", &Settings::imapUser},
    {"imap-ca-file", &Settings::imapCaFile},
    {"imap-starttls", &Settings::imapStartTls},
    {"imap-password-command", &Settings::imapPasswordCommand},
    {"timeout", Number{&Settings::timeoutSeconds, 1}},
    {"rate", Number{&Settings::rate, 0}},
    {"ricevi-giorni", Number{&Settings::receiveDays, 1}},
    {"ricevi-massimo", Number{&Settings::receiveMaxMb, 1}},
    {"pec", &Settings::pec},
    {"pec-ricevuta", &Settings::pecReceipt},
    {"conferma-lettura", &Settings::readReceipt},
    {"conferma-consegna", &Settings::deliveryReports},
};

// Keys that may be in a file but are never read, and go when it is written.
const char* const Dropped[] = {"smtp-password", "imap-password"};

std::string Written(const Settings& settings, const Key& key)
{
    if (auto text = std::get_if<std::string Settings::*>(&key.field))
        return settings.**text;
    if (auto yes = std::get_if<bool Settings::*>(&key.field))
        return settings.**yes ? "yes" : "no";
    return std::to_string(settings.*std::get<Number>(key.field).field);
}

} // namespace

std::string SettingsPath()
{
    // Read the variable each time: g_get_user_config_dir() caches its first answer.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // An empty or relative XDG_CONFIG_HOME is passed over in favour of ~/.config.
    std::string base = config && g_path_is_absolute(config) ? config : HomeDir() + "/.config";
    return base + "/spedisci-email/mailclient.ini";
}

Settings ReadSettings()
{
    Settings settings;
    const std::string path = SettingsPath();
    glib::GKeyFilePtr file = Load(path, G_KEY_FILE_NONE);
    for (const Key& key : Keys) {
        if (auto text = std::get_if<std::string Settings::*>(&key.field)) {
            std::string value = Value(file.get(), key.name);
            if (!value.empty())
                settings.**text = std::move(value);
        } else if (auto yes = std::get_if<bool Settings::*>(&key.field)) {
            settings.**yes = YesNo(file.get(), key.name, settings.**yes, path);
        } else {
            const Number& number = std::get<Number>(key.field);
            settings.*number.field = NumberValue(file.get(), key.name, settings.*number.field, number.least, path);
        }
    }
    glib::GCharPtr receipt(g_ascii_strdown(settings.pecReceipt.c_str(), -1));
    settings.pecReceipt = receipt.get();
    if (settings.pecReceipt != "completa" && settings.pecReceipt != "breve" && settings.pecReceipt != "sintetica")
        throw mailclient::Error("Il valore di \"pec-ricevuta\" nelle impostazioni della posta \"" + path
                                + "\" deve essere \"completa\", \"breve\" o \"sintetica\": \"" + settings.pecReceipt + "\".");
    return settings;
}

void WriteSettings(const Settings& settings)
{
    const std::string path = SettingsPath();
    const auto flags = static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);
    glib::GKeyFilePtr file = Load(path, flags);
    const Settings defaults;
    gsize length = 0;
    glib::GCharPtr text;
    // A key written twice by hand is two lines, of which GKeyFile sees the last:
    // once that one is removed, the one before counts at the next reading. So
    // the file is loaded again until no key that must go is there.
    for (int pass = 0;; ++pass) {
        bool removed = false;
        for (const Key& key : Keys)
            removed = SetOrRemove(file.get(), key.name, Written(settings, key), Written(defaults, key)) || removed;
        // A password written by hand has no place in a file others may read.
        for (const char* key : Dropped)
            removed = g_key_file_remove_key(file.get(), Group, key, nullptr) || removed;
        text.reset(g_key_file_to_data(file.get(), &length, nullptr));
        if (!removed)
            break;
        if (pass == 1000)
            throw mailclient::Error("Impostazioni della posta non scritte: in \"" + path
                                    + "\" le stesse chiavi sono ripetute troppe volte.");
        file.reset(g_key_file_new());
        glib::GErrorPtr error;
        if (!g_key_file_load_from_data(file.get(), text.get(), length, flags, glib::Out(error)))
            throw mailclient::Error("Impostazioni della posta non valide in \"" + path + "\": " + glib::ErrorText(error));
    }
    glib::GCharPtr folder(g_path_get_dirname(path.c_str()));
    if (g_mkdir_with_parents(folder.get(), 0700) != 0)
        throw glib::SystemError("Impossibile creare la cartella \"" + std::string(folder.get()) + "\"", errno);
    glib::GErrorPtr error;
    // g_file_set_contents writes a temporary file, syncs it and renames it over the old one.
    if (!g_file_set_contents_full(path.c_str(), text.get(), static_cast<gssize>(length),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, glib::Out(error)))
        throw mailclient::Error("Impossibile scrivere le impostazioni della posta \"" + path + "\": " + glib::ErrorText(error));
}

std::vector<std::string> SplitCommand(const std::string& command, const std::string& what)
{
    std::vector<std::string> arguments;
    // Tested first because GLib's parser treats an empty command as an error, whereas here it
    // means no command.
    if (command.find_first_not_of(" \t") == std::string::npos)
        return arguments;
    int count = 0;
    glib::GStrvPtr argv;
    glib::GErrorPtr error;
    // Quotes group words: show "my mail" gives two arguments, show and my mail. Variables and
    // wildcards stay as written, since no shell expands them.
    if (!g_shell_parse_argv(command.c_str(), &count, glib::Out(argv), glib::Out(error)))
        throw mailclient::Error("Il comando " + what + " nelle impostazioni della posta non è valido: " + glib::ErrorText(error));
    for (int i = 0; i < count; ++i)
        arguments.emplace_back(argv.get()[i]);
    return arguments;
}

} // namespace transport

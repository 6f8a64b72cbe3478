/*
 * Finds, reads and parses the user's mail settings, an ini file in the configuration folder, and
 * splits a configured command line into its arguments. The path is worked out again on each read,
 * and nothing is kept between calls. A missing file yields the defaults; one that cannot be read
 * or parsed throws mailclient::Error with the path in its text.
 */
#include "platform/localmail/Settings.h"

#include "platform/localmail/GLibPtr.h"
#include "platform/mailclient/MailClient.h"

#include <glib.h>

#include <cerrno>
#include <cstdlib>

namespace localmail {
namespace {

constexpr const char* Group = "mailclient";

std::string HomeDir()
{
    const char* home = std::getenv("HOME");
    return home && *home ? home : g_get_home_dir();
}

std::string Value(GKeyFile* file, const char* key)
{
    GCharPtr value(g_key_file_get_string(file, Group, key, nullptr));
    // A missing key and an empty one look the same to the caller: both give "".
    if (!value)
        return {};
    // g_strstrip trims in place and returns the same pointer, so the string is copied out before
    // value frees it.
    return g_strstrip(value.get());
}

} // namespace

std::string SettingsPath()
{
    // Read the variable each time: g_get_user_config_dir() caches its first answer.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // An empty or relative XDG_CONFIG_HOME is passed over for .config in the home folder.
    std::string base = config && g_path_is_absolute(config) ? config : HomeDir() + "/.config";
    return base + "/spedisci-email/mailclient.ini";
}

Settings ReadSettings()
{
    Settings settings;
    const std::string path = SettingsPath();
    char* contents = nullptr;
    gsize length = 0;
    GError* rawError = nullptr;
    if (!g_file_get_contents(path.c_str(), &contents, &length, &rawError)) {
        GErrorPtr error(rawError);
        if (g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT))
            return settings;
        throw mailclient::Error("Impossibile leggere le impostazioni della posta \"" + path + "\": " + ErrorText(error));
    }
    // Keys written before any group header belong to [mailclient] too.
    std::string text = std::string("[") + Group + "]\n" + std::string(contents, length);
    g_free(contents);

    GKeyFile* rawFile = g_key_file_new();
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(rawFile, &g_key_file_free);
    if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, &rawError)) {
        GErrorPtr error(rawError);
        throw mailclient::Error("Impostazioni della posta non valide in \"" + path + "\": " + ErrorText(error));
    }
    settings.from = Value(file.get(), "from");
    settings.reader = Value(file.get(), "reader");
    std::string sendmail = Value(file.get(), "sendmail");
    // An empty sendmail key keeps the default already in settings.
    if (!sendmail.empty())
        settings.sendmail = sendmail;
    return settings;
}

void WriteSettings(const Settings&)
{
    throw mailclient::Error("Scrittura delle impostazioni della posta non ancora disponibile.");
}

std::vector<std::string> SplitCommand(const std::string& command, const std::string& what)
{
    std::vector<std::string> arguments;
    // g_shell_parse_argv treats a blank command as an error; here it means no arguments.
    if (command.find_first_not_of(" \t") == std::string::npos)
        return arguments;
    int count = 0;
    char** rawArgv = nullptr;
    GError* rawError = nullptr;
    // Only shell quoting is applied, with no variables or wildcards expanded: prog -f "a b" gives
    // prog, -f and a b.
    if (!g_shell_parse_argv(command.c_str(), &count, &rawArgv, &rawError)) {
        GErrorPtr error(rawError);
        throw mailclient::Error("Il comando " + what + " nelle impostazioni della posta non è valido: " + ErrorText(error));
    }
    GStrvPtr argv(rawArgv);
    for (int i = 0; i < count; ++i)
        arguments.emplace_back(argv.get()[i]);
    return arguments;
}

} // namespace localmail

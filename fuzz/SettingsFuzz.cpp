// The settings reader: whatever the settings file holds, reading it either
// gives settings or a reason in Italian, the commands it names split without
// a crash, and what is read is written back as it was read.
#include "FuzzMime.h"
#include "FuzzSupport.h"

#include "platform/transport/Settings.h"
#include "platform/mailclient/MailClient.h"

#include <glib.h>

#include <cstdint>

namespace {

// Only the two end bytes are looked at, and only ASCII white space counts. The empty test must
// come first: front() and back() on an empty string are undefined.
bool Trimmed(const std::string& value)
{
    return value.empty() || (!g_ascii_isspace(value.front()) && !g_ascii_isspace(value.back()));
}

// Two outcomes pass: arguments that are all UTF-8, or a mailclient::Error whose text contains
// what. An exception of another type is not caught here and ends the run as a failure.
void Split(const std::string& command, const char* what)
{
    try {
        for (const std::string& argument : transport::SplitCommand(command, what))
            Check(g_utf8_validate(argument.data(), static_cast<gssize>(argument.size()), nullptr),
                  "a command argument is not UTF-8");
    } catch (const mailclient::Error& error) {
        Check(std::string(error.what()).find(what) != std::string::npos, "a bad command's reason does not name it");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    UseScratchMailClient();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteFileOrDie(transport::SettingsPath(), reinterpret_cast<const char*>(data), size);
    transport::Settings settings;
    try {
        settings = transport::ReadSettings();
    } catch (const mailclient::Error& error) {
        const std::string reason = error.what();
        // The first letter is left out so that both "Impostazioni" and "impostazioni" match.
        Check(reason.find("mpostazioni della posta") != std::string::npos, "a refusal does not say what was read");
        Check(g_utf8_validate(reason.data(), static_cast<gssize>(reason.size()), nullptr), "a refusal is not UTF-8");
        return 0;
    }
    // Pointers in the list avoid copying the strings. An empty value passes both checks, so
    // sendmail gets its own test below.
    for (const std::string* value : {&settings.from, &settings.reader, &settings.sendmail}) {
        Check(g_utf8_validate(value->data(), static_cast<gssize>(value->size()), nullptr), "a setting is not UTF-8");
        Check(Trimmed(*value), "a setting keeps spaces around it");
    }
    Check(!settings.sendmail.empty(), "the sendmail command is empty");
    // The reader may be empty here, so an empty command too must either split or be refused with
    // "reader" in the reason.
    Split(settings.reader, "reader");
    Split(settings.sendmail, "sendmail");

    // written back and read again, the same settings: both walk one table of keys
    transport::WriteSettings(settings);
    // Outside the try on purpose of the check: a refusal of what WriteSettings has just written
    // escapes and fails the run.
    const transport::Settings back = transport::ReadSettings();
    // Compared field by field, so a field added to Settings goes unchecked until it is added here.
    Check(back.from == settings.from && back.reader == settings.reader && back.sendmail == settings.sendmail
              && back.smtp == settings.smtp && back.smtpUser == settings.smtpUser && back.smtpCaFile == settings.smtpCaFile
              && back.smtpStartTls == settings.smtpStartTls && back.smtpPasswordCommand == settings.smtpPasswordCommand
              && back.imap == settings.imap && back.imapUser == settings.imapUser && back.imapCaFile == settings.imapCaFile
              && back.imapStartTls == settings.imapStartTls && back.imapPasswordCommand == settings.imapPasswordCommand
              && back.timeoutSeconds == settings.timeoutSeconds && back.rate == settings.rate,
          "settings written and read back differ");
    return 0;
}

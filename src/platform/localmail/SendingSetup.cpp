/*
 * Turns the settings into what a sending run works with: the settings themselves, the parsed
 * sender and a transport ready to use. ReadSendingSetup fills a SendingSetup in one pass and
 * reports a mail client error on the way as SettingsError. WithRequests and RefusedByPec then take
 * that setup as read-only input, one adding the header fields the settings ask for, the other
 * telling whether a PEC account must hold a message back.
 */
#include "platform/localmail/SendingSetup.h"

#include "platform/glib/Owners.h"
#include "platform/localmail/SendAndReceive.h"
#include "platform/mailclient/Notices.h"
#include "platform/mime/Ascii.h"
#include "platform/mime/Header.h"
#include "platform/transport/Sendmail.h"
#include "platform/transport/Smtp.h"

#include <glib.h>

#include <string>
#include <vector>

namespace localmail {
namespace {

std::string Where()
{
    return "\"" + transport::SettingsPath() + "\" (gruppo [mailclient])";
}

// The transport the settings ask for; throws mailclient::Error saying what to
// set when neither an SMTP server nor a working sendmail command is there.
std::unique_ptr<transport::Transport> ChooseTransport(const transport::Settings& settings, bool& deliveryReports)
{
    // An SMTP server wins over a sendmail command when both are set. This branch leaves
    // deliveryReports as the caller passed it.
    if (!settings.smtp.empty()) {
        if (settings.deliveryReports)
            mailclient::Notify("Conferme di consegna (conferma-consegna) non richieste: attraverso il server SMTP arrivano "
                               "solo gli avvisi di mancata consegna.");
        transport::CheckSmtpSettings(settings);
        return transport::MakeSmtpTransport(settings, transport::SmtpPassword(settings));
    }
    const std::vector<std::string> command = transport::SplitCommand(settings.sendmail, "sendmail");
    const std::string program = command.empty() ? "" : command.front();
    // A program with a slash, such as "/usr/sbin/sendmail", is tested as that very path; a bare
    // "sendmail" is searched for in PATH. The owner frees the string GLib allocates for the
    // result.
    const bool found = program.find('/') != std::string::npos
        ? g_file_test(program.c_str(), G_FILE_TEST_IS_EXECUTABLE)
        : !program.empty() && glib::GCharPtr(g_find_program_in_path(program.c_str())) != nullptr;
    if (!found)
        throw mailclient::Error("Nessun modo di inviare la posta: il comando \"" + (program.empty() ? std::string("sendmail") : program)
                                + "\" non c'è. Impostare in " + Where()
                                + " il server \"smtp\" (per esempio smtp = smtp://posta.example.it:587 con smtp-user) "
                                  "oppure un comando \"sendmail\" funzionante.");
    // The command is checked for these options only when the user wants reports. The result goes
    // both to the transport and, by reference, to the caller, so the two agree.
    deliveryReports = settings.deliveryReports && transport::TakesDeliveryReportOptions(command, settings.timeoutSeconds);
    if (settings.deliveryReports && !deliveryReports)
        mailclient::Notify("Conferme di consegna (conferma-consegna) non richieste: il comando \"" + program
                           + "\" non è il sendmail di Postfix, l'unico che qui le sa chiedere; arrivano solo gli avvisi "
                             "di mancata consegna.");
    return transport::MakeSendmailTransport(command, settings.timeoutSeconds, deliveryReports);
}

} // namespace

SendingSetup ReadSendingSetup()
{
    SendingSetup setup;
    try {
        setup.settings = transport::ReadSettings();
        if (setup.settings.from.empty())
            throw mailclient::Error("Manca l'indirizzo del mittente: impostare \"from\" in " + Where()
                                    + ", per esempio from = Ufficio Protocollo <protocollo@example.it>.");
        setup.sender = mime::ParseSender(setup.settings.from);
        // Comes last because it needs the settings read above; it also writes
        // setup.deliveryReports.
        setup.transport = ChooseTransport(setup.settings, setup.deliveryReports);
    } catch (const mailclient::Error& error) {
        // The new type lets callers tell a settings error from other mail client errors; message
        // and code are carried over.
        throw SettingsError(error.what(), error.code());
    }
    return setup;
}

std::string WithRequests(const std::string& bytes, const SendingSetup& setup)
{
    std::string out = bytes;
    // A field already in the message wins over the setting.
    if (setup.settings.pec && !mime::HasHeader(out, "X-TipoRicevuta"))
        out = mime::WithHeader(out, "X-TipoRicevuta", setup.settings.pecReceipt);
    if (setup.settings.readReceipt && !mime::HasHeader(out, "Disposition-Notification-To"))
        out = mime::WithHeader(out, "Disposition-Notification-To", "<" + setup.sender.address + ">");
    return out;
}

bool RefusedByPec(const std::string& stored, const SendingSetup& setup)
{
    if (!setup.settings.pec)
        return false;
    // a Bcc field that names a mailbox, read as the sender reads recipients
    std::vector<mime::Field> bcc;
    // Names are compared in lower case, so "BCC" counts too, and repeated Bcc fields are gathered
    // together.
    for (const mime::Field& field : mime::SplitHeader(stored).fields)
        if (mime::AsciiLower(field.name) == "bcc")
            bcc.push_back(field);
    return !mime::Recipients(bcc).empty();
}

} // namespace localmail

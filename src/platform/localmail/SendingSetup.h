#pragma once

#include "platform/mime/Outgoing.h"
#include "platform/transport/Settings.h"
#include "platform/transport/Transport.h"

#include <memory>

namespace localmail {

// How this run's messages leave: the settings, the sender and the transport they ask for.
struct SendingSetup {
    transport::Settings settings;
    mime::Sender sender;
    std::unique_ptr<transport::Transport> transport;
    bool deliveryReports = false; // asked for (conferma-consegna), and the sendmail command takes it
};

// The message as it leaves, with what the settings ask of it: X-TipoRicevuta
// (pec-ricevuta) for a PEC account, Disposition-Notification-To (the sender)
// with conferma-lettura; a field the message has already stays as it is.
std::string WithRequests(const std::string& bytes, const SendingSetup& setup);

// A PEC account sends nothing with Bcc recipients (the PEC rules forbid it):
// whether the stored message has any.
bool RefusedByPec(const std::string& stored, const SendingSetup& setup);

// Reads the settings; throws SettingsError (SendAndReceive.h) saying what to
// set when there is no sender, or neither an SMTP server nor a working
// sendmail command.
SendingSetup ReadSendingSetup();

} // namespace localmail

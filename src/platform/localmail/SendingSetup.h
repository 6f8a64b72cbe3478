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
};

// Reads the settings; throws SettingsError (SendAndReceive.h) saying what to
// set when there is no sender, or neither an SMTP server nor a working
// sendmail command.
SendingSetup ReadSendingSetup();

} // namespace localmail

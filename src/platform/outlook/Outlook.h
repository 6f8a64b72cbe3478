#pragma once

#include "platform/mailclient/MailClient.h"

#include <memory>
#include <string>

// The mail client that "Outlook.Application" gives on Windows: Outlook
// itself, driven by late binding through IDispatch. Each object of the
// model holds one COM reference and releases it when the last shared_ptr
// to it goes; text crosses as UTF-8 and travels as BSTRs.
namespace outlook {

// The application registered under progId: the running instance when there
// is one, else a new one started as a local server.
std::shared_ptr<mailclient::Application> CreateApplication(const std::string& progId);

// Registers Outlook under "Outlook.Application" for mailclient::CreateObject.
void Register();

// Source paths for Attachments.Add: '/' written by portable code becomes '\'.
std::string WindowsPath(std::string path);

// Text for Body: a window's text breaks lines with LF alone, Outlook's Body with CR LF.
std::string WindowsLineEnds(const std::string& text);

} // namespace outlook

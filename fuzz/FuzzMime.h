#pragma once

#include <gmime/gmime.h>

#include <memory>
#include <string>
#include <vector>

// The local mail client set up in the scratch folder, and GMime and GLib as the readers.

// Points MAILDIR and XDG_CONFIG_HOME into the scratch folder and registers the
// local mail client; returns the Maildir root.
std::string UseScratchMailClient();

// Writes the settings file with these keys (values escaped for the INI
// format), or removes it when there are none.
void WriteMailSettings(const std::vector<std::pair<std::string, std::string>>& keys);

// The draft files now in the scratch Maildir; RemoveDrafts deletes them.
std::vector<std::string> Drafts();
void RemoveDrafts();

struct MessageDeleter {
    void operator()(GMimeMessage* message) const { g_object_unref(message); }
};
using MessagePtr = std::unique_ptr<GMimeMessage, MessageDeleter>;

// The message in the file, parsed by GMime; null when it is none.
MessagePtr ParseMessageFile(const std::string& path);

// The bytes a part holds once its transfer encoding is undone.
std::string DecodedContent(GMimePart* part);

// The address as it goes on the wire: a domain outside ASCII in its IDNA form.
std::string WireAddress(const std::string& address);

// A finding, naming what, unless text is UTF-8 without a NUL (GLib's check given a length).
void CheckUtf8(const std::string& text, const char* what);

// The header names of an object, in order, as written.
std::vector<std::string> HeaderNames(GMimeObject* object);

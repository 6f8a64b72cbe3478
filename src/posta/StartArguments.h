#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace posta {

// What a start of the window asks for: `Posta [--in-secondo-piano] [--cartella NAME]`, where NAME
// is a folder of the store ("" or "INBOX" for the Inbox, ".Drafts", ".Outbox",
// ".Sent", ".Non inviati", ".Cestino", or its Italian label) or the full path
// of a folder, whose Maildir then becomes the store.
struct StartArguments {
    QString root;   // the Maildir
    QString folder; // "" for the Inbox, ".Drafts", ...
    // Started by another program that is still talking to its user (SpedisciEmail's
    // result box comes next): show the folder without taking the keyboard focus.
    bool background = false;
};

// arguments as QCoreApplication::arguments() gives them (the program first).
// Throws std::invalid_argument with an Italian message on an unknown argument or folder.
StartArguments ParseStartArguments(const QStringList& arguments);

// When this process was started, a little earlier to be safe: the program that starts
// Posta goes on composing meanwhile, and what it writes after this moment is what it asked to see.
QDateTime ProcessStartTime();

} // namespace posta

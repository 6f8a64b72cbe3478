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

// A portable copy of Posta: a file ".portatile" beside the executable makes the folder it lies in
// Posta's home, its mail in FOLDER/Maildir and its settings in FOLDER/config, whatever MAILDIR and
// XDG_CONFIG_HOME say (the example folder is one). The file counts only when it is a regular file,
// not a link, of the user's own, that no other account may write: nobody else turns the user's
// Posta to a store or settings of their choosing.
struct PortableCopy {
    QString folder;  // the copy's folder; empty when this is no portable copy
    QString problem; // a mark that is there but not taken, said in Italian; empty otherwise
};

inline constexpr const char* PortableMark = ".portatile";

// programFolder: the folder of Posta's executable (ExecutableFolder()).
PortableCopy FindPortableCopy(const QString& programFolder);

// The running executable's folder, read before any QCoreApplication exists.
QString ExecutableFolder();

// Points MAILDIR and XDG_CONFIG_HOME, for this process and what it starts, at the copy's own.
void UsePortableCopy(const QString& folder);

// When this process was started, a little earlier to be safe: the program that starts
// Posta goes on composing meanwhile, and what it writes after this moment is what it asked to see.
QDateTime ProcessStartTime();

} // namespace posta

#pragma once

#include "platform/glib/UniqueFd.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// The header index of a folder, as mail clients keep one: what the list shows
// of each message, read once and kept in a small cache file per folder, keyed
// by the file's name, size and modification time. A file that does not match
// its entry, or an index that cannot be read, is simply read again.
namespace posta {

// One message as the list shows it.
struct ListEntry {
    QString sub;         // "new" or "cur"
    QString file;        // its file name there, flags included
    QString unique;      // the message's name in the store: file without ":2,FLAGS"
    qint64 size = -1;    // of the file, with mtime the key of the entry
    qint64 mtimeNs = 0;
    bool parsed = false; // false: not a message that can be read
    QString from;
    QString to;          // To and Cc
    bool hasRecipients = false;
    QStringList recipients; // the addresses it goes to, as the sender reads them (To, Cc, Bcc)
    bool pec = false;       // sent through PEC (X-TipoRicevuta)
    QString subject;
    qint64 date = 0;     // seconds since the epoch, the file's time when it has no Date
    QStringList attachmentNames;
    QList<qint64> attachmentSizes;

    void SetFile(const QString& inSub, const QString& name)
    {
        // Two texts shared by every entry, not one copy each.
        static const QString newSub = QStringLiteral("new");
        static const QString curSub = QStringLiteral("cur");
        sub = inSub == newSub ? newSub : curSub;
        file = name;
        unique = name.section(':', 0, 0);
    }
    bool SameStamp(const ListEntry& other) const { return size == other.size && mtimeNs == other.mtimeNs; }
};

// A message file as the folder lists it: where, and the key of its entry.
struct FileStamp {
    bool inNew = false;
    QString file;
    qint64 size = -1;
    qint64 mtimeNs = 0;
};

// The message files of folderPath's new/ and cur/ with their size and time (no
// header read); a file that vanishes meanwhile is left out. A link there, or
// another kind of file, is never followed: when skipped is given, a line of
// words for each goes there.
std::vector<FileStamp> ScanFolder(const QString& folderPath, QStringList* skipped = nullptr);

// The same in two steps, so that a large folder can be stamped on several
// threads: the names, read from each directory once; then the stamps, range
// by range (disjoint ranges on any threads); then the files that were there.
class FolderListing {
public:
    explicit FolderListing(const QString& folderPath, QStringList* skipped = nullptr);
    size_t Count() const { return files_.size(); }
    void Stamp(size_t from, size_t to);
    std::vector<FileStamp> Take();

private:
    QString folderPath_;
    QStringList* skipped_;
    glib::UniqueFd dirs_[2]; // new, cur
    std::vector<FileStamp> files_;
    std::vector<std::string> names_;
};

// How many message files the folder holds, from its listing alone.
int CountMessages(const QString& folderPath);

// The entry of one file, stamped (stat) but not read; false when it is not there.
bool StampFile(const QString& folderPath, const QString& sub, const QString& file, ListEntry* entry);

// Reads messages' headers and MIME structure into their entries (stamps kept),
// for many files of one folder: its new and cur opened once (through the
// store's layer: a link in their place is never read), from any thread.
class EntryReader {
public:
    explicit EntryReader(const QString& folderPath);
    void Read(ListEntry* entry) const;

private:
    std::string newPath_;
    std::string curPath_;
    glib::UniqueFd new_;
    glib::UniqueFd cur_;
};

// The index file of a folder: in the folder itself, beside cur, new and tmp,
// as other Maildir clients keep theirs; no Maildir reader takes it for a message.
QString IndexPath(const QString& folderPath);

// Entries by the message's unique name.
using Entries = std::unordered_map<QString, ListEntry>;

// Adds to entries what the store noted of the messages this program placed in
// the folder (maildir/Listing.h), a noted message replacing an older entry;
// like any entry, one counts only while its file keeps that name and stamp.
// Returns the bytes of notes read, for ForgetListed.
std::uint64_t TakeListed(const QString& folderPath, Entries* entries);

// Drops the folder's notes once the index holds them, unless more came since.
void ForgetListed(const QString& folderPath, std::uint64_t bytes);

// The entries saved in the index; empty when the index is missing or
// malformed in any way. An index that is a link is never read: why, when
// given, then says so.
Entries LoadIndex(const QString& indexPath, QString* why = nullptr);

// Writes the index atomically; false when it cannot be written (a read-only
// store: the folder is then read in full at each opening). A link in its
// place is replaced, the file it points to left alone.
bool SaveIndex(const QString& indexPath, const std::vector<const ListEntry*>& entries);

} // namespace posta

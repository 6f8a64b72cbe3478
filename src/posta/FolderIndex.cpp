/*
 * Lists a Maildir folder's files, reads their headers into ListEntry values and keeps these in a
 * checked cache file. FolderListing collects names and then stamps them with size and time;
 * LoadIndex and TakeListed supply entries already known, and EntryReader fills those that are not.
 * Both message reading and the store's notes pass through FillEntry, so entries look alike
 * whatever their source. An entry must carry its stamp before it is filled, because its date may
 * fall back on the file's time. SaveIndex and LoadIndex share one field order and must change
 * together.
 */
#include "posta/FolderIndex.h"

#include "posta/MailStore.h"
#include "platform/mailclient/MailClient.h"
#include "platform/maildir/Listing.h"
#include "platform/maildir/StoreFiles.h"
#include "platform/mime/Listed.h"
#include "platform/mime/MessageReader.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posta {
namespace {

using mime::AttachmentInfo;
using mime::MessageSummary;

constexpr quint32 Magic = 0x50494458; // "PIDX"
constexpr quint32 Version = 3;
constexpr QCryptographicHash::Algorithm Check = QCryptographicHash::Blake2b_256;
constexpr qint64 MaxIndexBytes = 1LL << 30;

// Serves both FileStamp and ListEntry, which have the same two stamp fields. The name is looked up
// relative to the open directory, and a link or anything else that is not a regular file gives
// false with the entry unchanged.
template <typename Stamped>
bool Stamp(int dir, const char* name, Stamped* entry)
{
    struct stat info {};
    if (::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return false;
    entry->size = info.st_size;
    // Seconds and nanoseconds in one number: 5 s and 20 ns give 5000000020, so two changes within
    // one second can still differ.
    entry->mtimeNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return true;
}

std::string Native(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// Calls found(dir, name, type) for each entry of folderPath/sub not named
// ".…", the directory opened through the store's layer: a link in place of
// sub is never listed, and said in skipped when given.
template <typename Found>
void EachEntry(const QString& folderPath, const char* sub, QStringList* skipped, const Found& found)
{
    glib::UniqueFd dir;
    try {
        dir = maildir::OpenDirectory(Native(folderPath + '/' + sub));
    } catch (const mailclient::Error& error) {
        // Only a link in place of the directory is reported; with other errors, such as a missing
        // directory, the folder simply lists nothing from there.
        if (skipped && error.code() == std::errc::too_many_symbolic_link_levels)
            skipped->append(QString::fromStdString(error.what()));
        return;
    }
    maildir::ForEachEntry(dir.Get(), [&](const char* name, unsigned char type) {
        if (name[0] != '.')
            found(dir.Get(), name, type);
    });
}

// A link or another kind of file among the messages: never followed, said when skipped is given.
void Skipped(QStringList* skipped, const QString& folderPath, const char* sub, const char* name, bool link)
{
    if (!skipped)
        return;
    const std::string path = Native(folderPath + '/' + sub + '/') + name;
    skipped->append(QString::fromStdString(link ? maildir::LinkWords(path) : maildir::NotAFileWords(path)));
}

} // namespace

std::vector<FileStamp> ScanFolder(const QString& folderPath, QStringList* skipped)
{
    FolderListing listing(folderPath, skipped);
    listing.Stamp(0, listing.Count());
    return listing.Take();
}

FolderListing::FolderListing(const QString& folderPath, QStringList* skipped) : folderPath_(folderPath), skipped_(skipped)
{
    for (const char* sub : {"new", "cur"}) {
        glib::UniqueFd& kept = dirs_[sub[0] == 'n' ? 0 : 1];
        EachEntry(folderPath, sub, skipped, [&](int dir, const char* name, unsigned char type) {
            // The descriptor passed in is closed when EachEntry returns, so a duplicate is kept
            // for the later Stamp and Take. It is made at the first entry; a directory without
            // entries needs none.
            if (!kept)
                kept.Reset(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
            // Some file systems give no type in the listing; DT_UNKNOWN is let through here and
            // settled by the stat in Stamp.
            if (type != DT_REG && type != DT_UNKNOWN) {
                Skipped(skipped, folderPath, sub, name, type == DT_LNK);
                return;
            }
            FileStamp entry;
            entry.inNew = sub[0] == 'n';
            // names_ and files_ grow together: the same index means the same file in both, which
            // Stamp and Take rely on.
            names_.emplace_back(name);
            files_.push_back(std::move(entry));
        });
    }
}

// Writes only to the elements of its own range and reads the rest, which is why disjoint ranges
// can run on several threads. The whole listing must be stamped before Take, which treats an
// element still at size -1 as one that failed.
void FolderListing::Stamp(size_t from, size_t to)
{
    for (size_t i = from; i < to && i < files_.size(); ++i) {
        FileStamp& entry = files_[i];
        const int dir = dirs_[entry.inNew ? 0 : 1].Get();
        // Qualified because the member function of the same name hides the free one.
        if (!posta::Stamp(dir, names_[i].c_str(), &entry))
            entry.size = -1;
        else
            entry.file = QFile::decodeName(names_[i].c_str());
    }
}

// Hands over the stamped files in listing order and empties the listing, so it is meant to be
// called once, after the threads that stamp have finished.
std::vector<FileStamp> FolderListing::Take()
{
    std::vector<FileStamp> taken;
    taken.reserve(files_.size());
    for (size_t i = 0; i < files_.size(); ++i) {
        FileStamp& entry = files_[i];
        if (entry.size >= 0) {
            taken.push_back(std::move(entry));
            continue;
        }
        // gone meanwhile, or not a regular file after all
        const char* sub = entry.inNew ? "new" : "cur";
        struct stat info {};
        // A second stat tells the two cases apart: if it fails the file has vanished and nothing
        // is said, otherwise what lies there is reported as a link or another kind of file.
        if (::fstatat(dirs_[entry.inNew ? 0 : 1].Get(), names_[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            Skipped(skipped_, folderPath_, sub, names_[i].c_str(), S_ISLNK(info.st_mode));
    }
    files_ = {};
    names_ = {};
    return taken;
}

int CountMessages(const QString& folderPath)
{
    int count = 0;
    for (const char* sub : {"new", "cur"})
        EachEntry(folderPath, sub, nullptr, [&](int, const char*, unsigned char type) {
            // Nothing is stamped here, so an entry of unknown type counts as a message even if
            // ScanFolder would later drop it.
            count += type == DT_REG || type == DT_UNKNOWN;
        });
    return count;
}

bool StampFile(const QString& folderPath, const QString& sub, const QString& file, ListEntry* entry)
{
    // The names are set before the stat, so the entry has them even when the result is false.
    entry->SetFile(sub, file);
    try {
        const glib::UniqueFd dir = maildir::OpenDirectory(Native(folderPath + '/' + sub));
        return Stamp(dir.Get(), QFile::encodeName(file).constData(), entry);
    } catch (const mailclient::Error&) {
        return false;
    }
}

namespace {

// Texts that repeat share one copy: a folder's sender, which in Sent is always
// the same, with the previous entry's; the one recipient with the To text.
void ShareTexts(ListEntry* entry, QString* lastFrom)
{
    // QString shares its data on assignment: the texts are equal already, and assigning drops this
    // entry's own copy in favour of the earlier one.
    if (entry->from == *lastFrom)
        entry->from = *lastFrom;
    else
        *lastFrom = entry->from;
    if (entry->recipients.size() == 1 && entry->recipients.front() == entry->to)
        entry->recipients.front() = entry->to;
}

// Overwrites the header fields and clears the lists first, so an entry can be filled again; sub,
// file, unique and the stamp are left as they were.
void FillEntry(const MessageSummary& message, ListEntry* entry)
{
    entry->parsed = message.parsed;
    entry->from = QString::fromStdString(message.from);
    QString to = QString::fromStdString(message.to);
    // The comma goes in only between two texts: To "a" and Cc "b" give "a, b", while Cc alone
    // gives "b".
    if (!message.cc.empty())
        to += (to.isEmpty() ? "" : ", ") + QString::fromStdString(message.cc);
    entry->to = to;
    entry->hasRecipients = message.hasRecipients;
    entry->recipients.clear();
    for (const auto* field : {&message.toAddresses, &message.ccAddresses, &message.bccAddresses})
        for (const std::string& address : *field)
            entry->recipients.append(QString::fromStdString(address));
    entry->pec = message.pec;
    entry->subject = QString::fromStdString(message.subject);
    // Without a usable Date the file's time stands in, cut to seconds: mtimeNs 5000000020 gives 5.
    entry->date = message.date > 0 ? message.date : entry->mtimeNs / 1000000000;
    entry->attachmentNames.clear();
    entry->attachmentSizes.clear();
    // One name and one size per attachment, empty names included, so that the two lists keep
    // matching indexes.
    for (const AttachmentInfo& attachment : message.attachments) {
        entry->attachmentNames.append(QString::fromStdString(attachment.fileName));
        entry->attachmentSizes.append(attachment.size);
    }
    // One per thread, since entries may be read on several threads at once and a shared text would
    // need a lock.
    thread_local QString lastFrom;
    ShareTexts(entry, &lastFrom);
}

glib::UniqueFd OpenSub(const std::string& path)
{
    try {
        return maildir::OpenDirectory(path);
    } catch (const mailclient::Error&) {
        return {}; // its files then read as messages that cannot be read
    }
}

} // namespace

EntryReader::EntryReader(const QString& folderPath)
    : newPath_(Native(folderPath + "/new")), curPath_(Native(folderPath + "/cur")), new_(OpenSub(newPath_)),
      cur_(OpenSub(curPath_))
{
}

void EntryReader::Read(ListEntry* entry) const
{
    const bool inNew = entry->sub == QLatin1String("new");
    const glib::UniqueFd& dir = inNew ? new_ : cur_;
    const std::string name = Native(entry->file);
    glib::UniqueFd fd;
    // When the directory or the file cannot be opened, fd stays empty and ReadMessage gets -1; the
    // entry is then still filled, from what that returns.
    if (dir) {
        try {
            fd = maildir::OpenFileIn(dir.Get(), name, (inNew ? newPath_ : curPath_) + '/' + name, O_RDONLY);
        } catch (const mailclient::Error&) {
        }
    }
    FillEntry(mime::ReadMessage(fd ? fd.Get() : -1), entry);
}

std::uint64_t TakeListed(const QString& folderPath, Entries* entries)
{
    std::uint64_t bytes = 0;
    const std::vector<maildir::Listed> notes = maildir::ReadListed(Native(folderPath), &bytes);
    entries->reserve(entries->size() + notes.size());
    for (const maildir::Listed& listed : notes) {
        // A note whose description cannot be turned into a summary is passed over; its message is
        // then read from the file like one never noted.
        const std::optional<MessageSummary> message = mime::SummaryFromListing(listed.description);
        if (!message)
            continue;
        ListEntry entry;
        entry.SetFile(QString::fromStdString(listed.sub), QFile::decodeName(listed.file.c_str()));
        entry.size = listed.size;
        entry.mtimeNs = listed.mtimeNs;
        FillEntry(*message, &entry);
        // Copied first, so that the key does not depend on the entry being moved from in the same
        // call.
        const QString unique = entry.unique;
        entries->insert_or_assign(unique, std::move(entry));
    }
    return bytes;
}

void ForgetListed(const QString& folderPath, std::uint64_t bytes)
{
    // Zero means TakeListed read no notes, so there is nothing to drop.
    if (bytes > 0)
        maildir::ForgetListed(Native(folderPath), bytes);
}

QString IndexPath(const QString& folderPath)
{
    return folderPath + "/posta-indice";
}

Entries LoadIndex(const QString& indexPath, QString* why)
{
    Entries entries;
    QFile file;
    const int checkSize = QCryptographicHash::hashLength(Check);
    // The upper limit also keeps the payload within quint32, which the comparisons of counts below
    // rely on; a file shorter than the check cannot hold one.
    if (!OpenOwnFile(file, indexPath, why) || file.size() > MaxIndexBytes || file.size() < checkSize)
        return entries;
    // Checked first, in pieces, then read: the file is never held whole beside what it holds.
    const qint64 payload = file.size() - checkSize;
    QCryptographicHash hash(Check);
    QByteArray piece;
    // Reads up to 1 MiB at a time. An empty piece before the end means a read error or a file that
    // shrank, and the index is given up.
    for (qint64 left = payload; left > 0; left -= piece.size()) {
        piece = file.read(std::min<qint64>(left, 1 << 20));
        if (piece.isEmpty())
            return entries;
        hash.addData(piece);
    }
    // After the payload the file stands at the stored check, which is compared before anything is
    // decoded; then it goes back to the start for the stream.
    if (hash.result() != file.read(checkSize) || !file.seek(0))
        return entries;
    QDataStream in(&file);
    // Fixed so that the layout does not change with the Qt in use; SaveIndex sets the same version
    // and byte order.
    in.setVersion(QDataStream::Qt_6_4);
    in.setByteOrder(QDataStream::LittleEndian); // texts then load as they lie in memory, not byte by byte
    quint32 magic = 0, version = 0, count = 0;
    in >> magic >> version >> count;
    // Each entry takes more than one byte, so a count above the payload size cannot be true;
    // refusing it here keeps reserve from asking for absurd amounts of memory.
    if (in.status() != QDataStream::Ok || magic != Magic || version != Version || count > quint32(payload))
        return entries;
    entries.reserve(count);
    QString lastFrom;
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        ListEntry entry;
        quint32 attachments = 0;
        QString sub, name;
        in >> sub >> name >> entry.size >> entry.mtimeNs >> entry.parsed >> entry.from >> entry.to
            >> entry.hasRecipients >> entry.recipients >> entry.pec >> entry.subject >> entry.date >> attachments;
        // Entries read so far are dropped too: the caller gets a whole index or an empty one.
        if (attachments > quint32(payload) || (sub != "new" && sub != "cur"))
            return {};
        entry.SetFile(sub, name);
        for (quint32 a = 0; a < attachments && in.status() == QDataStream::Ok; ++a) {
            QString attachment;
            qint64 size = 0;
            in >> attachment >> size;
            entry.attachmentNames.append(attachment);
            entry.attachmentSizes.append(size);
        }
        ShareTexts(&entry, &lastFrom);
        const QString unique = entry.unique;
        entries.insert_or_assign(unique, std::move(entry));
    }
    // The stream must end exactly where the check begins; bytes left over mean that the fields
    // were not read as they were written.
    if (in.status() != QDataStream::Ok || file.pos() != payload)
        return {};
    return entries;
}

namespace {

// The index as QDataStream writes it, into the new file a piece at a time and
// hashed as it goes: a large folder's index is never held whole in memory.
class IndexWriter : public QIODevice {
public:
    explicit IndexWriter(int fd) : fd_(fd), hash_(Check)
    {
        pending_.reserve(Piece);
        open(QIODevice::WriteOnly);
    }
    // Writes what is left and the check; false when anything could not be written (errno says why).
    bool Finish()
    {
        if (!Flush())
            return false;
        // Taken after the last Flush, so it covers every payload byte; the check itself is written
        // directly and is not part of the hash.
        const QByteArray check = hash_.result();
        return maildir::WriteAll(fd_, std::string_view(check.constData(), static_cast<size_t>(check.size())));
    }

protected:
    qint64 writeData(const char* data, qint64 length) override
    {
        pending_.append(data, length);
        // Flushes once 1 MiB has gathered. A longer write is appended whole first, so a piece can
        // exceed that size.
        if (pending_.size() >= Piece && !Flush())
            return -1;
        return length;
    }
    qint64 readData(char*, qint64) override { return -1; }

private:
    static constexpr qsizetype Piece = 1 << 20;

    bool Flush()
    {
        // One failed write is final: later pieces would leave a gap in the file, so nothing more
        // is written and Finish returns false.
        if (failed_)
            return false;
        hash_.addData(pending_);
        failed_ = !maildir::WriteAll(fd_, std::string_view(pending_.constData(), static_cast<size_t>(pending_.size())));
        // Empties the buffer but keeps its memory for the next piece.
        pending_.resize(0);
        return !failed_;
    }

    int fd_;
    QCryptographicHash hash_;
    QByteArray pending_;
    bool failed_ = false;
};

} // namespace

bool SaveIndex(const QString& indexPath, const std::vector<const ListEntry*>& entries)
{
    // It holds who is written to and about what: the user's alone (0600), as the
    // messages are. Replaced through the store's layer: a link in its place is
    // replaced, the file it names never written (QSaveFile would write there).
    try {
        maildir::ReplaceFileWith(Native(indexPath), [&entries](int fd) {
            IndexWriter writer(fd);
            QDataStream out(&writer);
            out.setVersion(QDataStream::Qt_6_4);
            out.setByteOrder(QDataStream::LittleEndian);
            out << Magic << Version << quint32(entries.size());
            for (const ListEntry* entry : entries) {
                // The same fields in the same order as LoadIndex reads them. A change here needs a
                // new Version, so that older files are refused and their folders read again.
                out << entry->sub << entry->file << entry->size << entry->mtimeNs << entry->parsed << entry->from
                    << entry->to << entry->hasRecipients << entry->recipients << entry->pec << entry->subject
                    << entry->date << quint32(entry->attachmentNames.size());
                // The count written is that of the names; value() gives 0 for a size that is not
                // there, so each name still has its pair.
                for (qsizetype a = 0; a < entry->attachmentNames.size(); ++a)
                    out << entry->attachmentNames[a] << entry->attachmentSizes.value(a);
            }
            // Finish runs last, as it writes the remaining piece and the check, without which
            // LoadIndex would refuse the file.
            return out.status() == QDataStream::Ok && writer.Finish();
        });
        return true;
    } catch (const mailclient::Error&) {
        return false;
    }
}

} // namespace posta

/*
 * Turns the messages of a sent folder and what became of them into rows, one per recipient.
 * ReadFolderEntries gathers the entries, ByDate puts pointers to them in order, and EsitiRowsOf
 * filters them and asks SentOutcomes for the lines of each message. Those pointers lead into the
 * Entries map, which must outlive them; the finished rows hold their own texts.
 */
#include "posta/EsitiRows.h"

#include <QLocale>

#include <algorithm>

namespace posta {
namespace {

QString SentAtText(qint64 seconds)
{
    // Zero or less gives an empty cell instead of a date around 1970.
    if (seconds <= 0)
        return QString();
    return QLocale(QLocale::Italian).toString(QDateTime::fromSecsSinceEpoch(seconds), "dd/MM/yyyy HH:mm");
}

QString Detail(const RecipientLine& line)
{
    // Words "Consegnato" with time "17:42", then read at no known time, give "Consegnato (17:42);
    // Letto"; with neither part the cell stays empty.
    QStringList parts;
    if (!line.words.isEmpty())
        parts.append(line.time.isEmpty() ? line.words : line.words + " (" + line.time + ")");
    if (line.read)
        parts.append(line.readTime.isEmpty() ? QString("Letto") : "Letto il " + line.readTime);
    return parts.join("; ");
}

} // namespace

QStringList EsitiHeader()
{
    return {"Destinatario", "Oggetto", "Allegati", "Inviato il", "Esito", "Dettaglio"};
}

QStringList EsitiCells(const EsitoRow& row)
{
    return {row.recipient, row.subject, row.attachments, row.sentAt, row.outcome, row.detail};
}

std::vector<EsitoRow> EsitiRowsOf(const std::vector<const ListEntry*>& sent, const SentOutcomes& outcomes,
                                  const EsitiChoice& choice, qint64 now)
{
    std::vector<EsitoRow> rows;
    for (const ListEntry* entry : sent) {
        if (!entry->parsed)
            continue;
        if (choice.day && QDateTime::fromSecsSinceEpoch(entry->date).date() != *choice.day)
            continue;
        if (choice.subject && entry->subject != *choice.subject)
            continue;
        for (const RecipientLine& line : outcomes.Lines(*entry, now)) {
            EsitoRow row;
            row.failed = line.state == maildir::OutcomeState::Failed;
            if (choice.onlyFailed && !row.failed)
                continue;
            row.recipient = line.recipient;
            row.subject = entry->subject;
            QStringList names;
            for (const QString& name : entry->attachmentNames)
                names.append(name.isEmpty() ? QString("(senza nome)") : name);
            row.attachments = names.join(", ");
            row.sentAt = SentAtText(entry->date);
            row.outcome = line.stateText;
            row.detail = Detail(line);
            row.date = entry->date;
            row.sent = entry->unique;
            row.report = line.report;
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

Entries ReadFolderEntries(const QString& folderPath)
{
    Entries known = LoadIndex(IndexPath(folderPath));
    // Taken after the index is loaded, since the later insertion wins for the same unique name.
    TakeListed(folderPath, &known);
    const EntryReader reader(folderPath);
    Entries entries;
    for (const FileStamp& stamp : ScanFolder(folderPath)) {
        ListEntry entry;
        entry.SetFile(stamp.inNew ? "new" : "cur", stamp.file);
        entry.size = stamp.size;
        entry.mtimeNs = stamp.mtimeNs;
        const auto found = known.find(entry.unique);
        // The file name is compared with its flags: a message renamed from ":2," to ":2,S" keeps
        // its unique name but is read again.
        if (found != known.end() && found->second.file == entry.file && found->second.SameStamp(entry))
            entry = std::move(found->second);
        else
            reader.Read(&entry);
        const QString unique = entry.unique;
        entries.insert_or_assign(unique, std::move(entry));
    }
    return entries;
}

std::vector<const ListEntry*> ByDate(const Entries& entries)
{
    std::vector<const ListEntry*> ordered;
    ordered.reserve(entries.size());
    for (const auto& [unique, entry] : entries)
        ordered.push_back(&entry);
    // The map has no order of its own; the unique name settles equal dates, so the same entries
    // come out in the same order each time.
    std::sort(ordered.begin(), ordered.end(), [](const ListEntry* a, const ListEntry* b) {
        return a->date != b->date ? a->date < b->date : a->unique < b->unique;
    });
    return ordered;
}

} // namespace posta

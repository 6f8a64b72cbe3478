#pragma once

#include "posta/FolderIndex.h"
#include "posta/SentOutcomes.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The rows of "Esiti": one per recipient of the messages sent on a day or
// with a subject, and what the folder "Posta inviata" holds to make them.
namespace posta {

struct EsitoRow {
    QString recipient;   // Destinatario
    QString subject;     // Oggetto
    QString attachments; // Allegati, by name
    QString sentAt;      // Inviato il: "02/01/2027 17:40"
    QString outcome;     // Esito
    QString detail;      // Dettaglio: the server's or the provider's words, when the report came
    bool failed = false; // "Non consegnato"
    qint64 date = 0;     // for the order of the rows
    QString sent;        // unique name of the sent message
    QString report;      // unique name of the report, "" for none
};

// The column names, in order, as the view and the CSV file head them.
QStringList EsitiHeader();
// The cells of a row, in the header's order.
QStringList EsitiCells(const EsitoRow& row);

struct EsitiChoice {
    std::optional<QDate> day;       // sent on this day (local time); none: any day
    std::optional<QString> subject; // with exactly this subject; none: any
    bool onlyFailed = false;        // "Solo non consegnati"
};

// The rows for the choice, oldest message first, its recipients in order.
std::vector<EsitoRow> EsitiRowsOf(const std::vector<const ListEntry*>& sent, const SentOutcomes& outcomes,
                                  const EsitiChoice& choice, qint64 now);

// Every message of the folder at folderPath, from its header index with only
// the files it does not know read; the index is not written.
Entries ReadFolderEntries(const QString& folderPath);

// The entries in the order rows take them.
std::vector<const ListEntry*> ByDate(const Entries& entries);

} // namespace posta

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// A table written as spreadsheets set for Italy open it with a double click:
// UTF-8 with a byte-order mark, ';' between fields, CR LF after each row,
// a field quoted ("…", a quote doubled) when it holds ';', a quote, a line
// break or spaces at its ends. A field that a spreadsheet would run as a
// formula (it begins with = + - @ or a tab) is written after a ' so that it
// stays text: the words in it come from other servers.
namespace posta {

QByteArray CsvText(const QList<QStringList>& rows);

// Writes the table to path atomically; false when it cannot, why then says so.
bool WriteCsv(const QString& path, const QList<QStringList>& rows, QString* why);

} // namespace posta

/*
 * Turns rows of cells into the bytes of a CSV file and writes them through QSaveFile, so a file
 * already at path keeps its content until commit succeeds.
 */
#include "posta/CsvFile.h"

#include <QSaveFile>

namespace posta {
namespace {

QString Field(QString text)
{
    // This comes before the quoting test, so a cell can get both treatments: =A;1 becomes '=A;1
    // and is then written as "'=A;1".
    if (!text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front()))
        text.prepend('\'');
    const bool quoted = text.contains(';') || text.contains('"') || text.contains('\n') || text.contains('\r')
        || (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace()));
    if (!quoted)
        return text;
    // Inner quotes are doubled before the outer pair is added, or that pair would be doubled too.
    text.replace('"', "\"\"");
    return '"' + text + '"';
}

} // namespace

QByteArray CsvText(const QList<QStringList>& rows)
{
    QString text;
    for (const QStringList& row : rows) {
        QStringList fields;
        for (const QString& cell : row)
            fields.append(Field(cell));
        text += fields.join(';') + "\r\n";
    }
    return "\xEF\xBB\xBF" + text.toUtf8();
}

bool WriteCsv(const QString& path, const QList<QStringList>& rows, QString* why)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(CsvText(rows)) < 0 || !file.commit()) {
        if (why)
            *why = QString("Impossibile scrivere \"%1\": %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace posta

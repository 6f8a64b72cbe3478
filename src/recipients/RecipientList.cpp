#include "recipients/RecipientList.h"

#include "platform/text/TextCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QMessageBox>

namespace recipients {
namespace {

void ReportUnreadable(QWidget* parent, const QString& path)
{
    const QString reason = path.isEmpty()
        ? QStringLiteral("Non è stato scelto alcun file di elenco.")
        : QStringLiteral("Impossibile leggere il file \"%1\".").arg(QDir::toNativeSeparators(path));
    QMessageBox::critical(parent, QStringLiteral("Lista non caricata"),
                          reason + QStringLiteral("\nLa lista attuale resta invariata."));
}

} // namespace

QStringList SplitListLines(const QString& text)
{
    QStringList lines;
    const qsizetype size = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (text.at(i) != u'\r')
            continue;
        lines.append(text.mid(start, i - start));
        if (i + 1 < size && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < size)
        lines.append(text.mid(start));
    return lines;
}

bool LoadList(const QString& path, QListWidget& list, QString& lineVariable, QWidget* messageParent)
{
    // The whole file is read before the list is touched, so a failure keeps the entries.
    QFile file(path);
    if (path.isEmpty() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        ReportUnreadable(messageParent, path);
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        ReportUnreadable(messageParent, path);
        return false;
    }
    file.close();

    const QStringList lines = SplitListLines(text::DecodeText(bytes));
    list.clear();
    list.addItems(lines);
    if (!lines.isEmpty())
        lineVariable = lines.last();
    return true;
}

} // namespace recipients

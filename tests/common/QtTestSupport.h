#pragma once

#include <QListWidget>
#include <QString>
#include <QStringList>

#include <ostream>

// Readable failures: QString lives in the global namespace, so gtest finds this by lookup.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// Every entry of a list widget, in order.
inline QStringList Entries(const QListWidget& list)
{
    QStringList entries;
    for (int i = 0; i < list.count(); ++i)
        entries.append(list.item(i)->text());
    return entries;
}

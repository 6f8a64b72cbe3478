#pragma once

#include "common/QtTestSupport.h"

#include <QListWidget>
#include <QString>
#include <QStringList>

// Every entry of a list widget, in order.
inline QStringList Entries(const QListWidget& list)
{
    QStringList entries;
    for (int i = 0; i < list.count(); ++i)
        entries.append(list.item(i)->text());
    return entries;
}

#pragma once

#include <QString>
#include <QStringList>

class QListWidget;
class QWidget;

namespace recipients {

// Lines of a list file: CR LF or a lone CR ends a line, a lone LF stays
// inside it. An empty line is an entry; a final terminator adds none.
QStringList SplitListLines(const QString& text);

// Replaces the entries of `list` with the lines of the file at `path`;
// `lineVariable` ends holding the last line read. When the file cannot be
// read the entries stay, a critical box names the file, and false is returned.
bool LoadList(const QString& path, QListWidget& list, QString& lineVariable, QWidget* messageParent);

} // namespace recipients

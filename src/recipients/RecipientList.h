#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QListWidget;
class QWidget;

namespace recipients {

// Lines of a list file: CR LF, a lone CR or a lone LF ends a line. An empty
// line is an entry; a final terminator adds none. A file that opens with a
// byte-order mark (UTF-8, UTF-16) is decoded whole by it; otherwise each line
// is decoded on its own: UTF-8 when its bytes are valid UTF-8, else Windows-1252.
QStringList SplitListLines(const QByteArray& bytes);

// Replaces the entries of `list` with the lines of the file at `path`;
// `lineVariable` ends holding the last line read. When the file cannot be
// read the entries stay, a critical box names the file, and false is returned.
bool LoadList(const QString& path, QListWidget& list, QString& lineVariable, QWidget* messageParent);

} // namespace recipients

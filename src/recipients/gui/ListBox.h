#pragma once

#include <QString>

class QListWidget;
class QWidget;

namespace recipients {

// Replaces the entries of `list` with the lines of the file at `path`;
// `lineVariable` ends holding the last line read. When the file cannot be
// read the entries stay, a critical box names the file, and false is returned.
bool LoadList(const QString& path, QListWidget& list, QString& lineVariable, QWidget* messageParent);

} // namespace recipients

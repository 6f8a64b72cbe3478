#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace recipients {

// The modal list-file dialog "CommonDialog1", opened on the root folder.
// No file when cancelled or when the typed name is blank; otherwise the full path
// as the dialog gave it. A typed name that does not exist is accepted.
std::optional<QString> ChooseListFile(QWidget* parent);

} // namespace recipients

#pragma once

#include <QString>

namespace editor {

// Opens the file in the system text editor without waiting for it: Notepad,
// maximised, on Windows; the desktop's default editor (xdg-open) elsewhere.
// The path reaches the editor whole, never through a shell. False when the
// editor cannot be started.
bool StartTextEditor(const QString& path);

} // namespace editor

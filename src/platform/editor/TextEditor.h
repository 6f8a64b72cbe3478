#pragma once

#include <QString>

#include <functional>

namespace editor {

// Told, from the event loop, why the editor did not open the file (Italian).
using FailureHandler = std::function<void(const QString& reason)>;

// Opens the file in the system text editor without waiting for it: Notepad,
// maximised, on Windows; the desktop's default editor (xdg-open) elsewhere.
// The path reaches the editor whole, never through a shell. False when the
// editor cannot be started. Where the opener reports how it went (xdg-open's
// exit status), a failure is handed to onFailure later, while the window
// goes on.
bool StartTextEditor(const QString& path, FailureHandler onFailure = {});

} // namespace editor

#pragma once

#include <QString>

#include <functional>

namespace editor {

// Told, from the event loop, why the editor did not open the file (Italian).
using FailureHandler = std::function<void(const QString& reason)>;

// Opens the file in the system text editor without waiting for it: Notepad,
// maximised, on Windows. Elsewhere the desktop's default editor (xdg-open);
// when that fails at once, $VISUAL, then $EDITOR, in the terminal emulator
// (x-terminal-emulator), then the first graphical text editor that opens it
// (gnome-text-editor, gedit, kate, mousepad, xed, pluma).
// The path reaches the editor whole, never through a shell. False when no
// editor can be started at all. Where the editor reports how it went (an exit
// status), a failure is handed to onFailure later, while the window goes on.
bool StartTextEditor(const QString& path, FailureHandler onFailure = {});

// What to install or set when no editor starts (Italian); empty where the
// system's own editor is always there.
QString NoEditorAdvice();

} // namespace editor

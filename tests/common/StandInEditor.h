#pragma once

#include "common/SavedVariable.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QTemporaryDir;

// Watches the text editor that the program starts, while alive.
// Linux: puts the stand-in xdg-open of tests/tools first on PATH; it records
// its argument count, then each argument, into a record file, and exits with
// status 0 unless told otherwise. The editors tried after a failing xdg-open
// are hidden meanwhile: VISUAL and EDITOR unset, the graphical editors
// replaced by scripts that fail at once.
// Windows: the program starts the real Notepad; the stand-in finds the
// Notepad started since it was made, reads what followed "Notepad.exe " on its
// command line, and ends it when it goes.
class StandInEditor {
public:
    explicit StandInEditor(const QString& recordFile);
    ~StandInEditor();
    StandInEditor(const StandInEditor&) = delete;
    StandInEditor& operator=(const StandInEditor&) = delete;

    // How the stand-in ends: its exit status, after a pause of delaySeconds (xdg-open only).
    void EndWith(int exitStatus, const QByteArray& delaySeconds = "0");

    // Arguments of the first editor start, waiting for the detached process; empty when none came.
    QStringList Arguments(int waitMs = 5000) const;
#ifdef _WIN32
    // The executable that was started, once Arguments has seen it.
    QString Program() const;
    // Whether the started Notepad's window is maximised, waiting for it to show.
    bool Maximised(int waitMs = 5000) const;
#endif

    // Processes events until the first stand-in started has ended and the
    // program has seen it end, then until idle; false when it did not end in time.
    bool WaitUntilSeenEnded(int waitMs = 5000) const;

private:
    QString record_;
#ifdef _WIN32
    QList<unsigned long> before_;
    mutable QString program_;
#else
    SavedVariable savedPath_{"PATH"};
    SavedVariable savedVisual_{"VISUAL"};
    SavedVariable savedEditor_{"EDITOR"};
    std::unique_ptr<QTemporaryDir> failingEditors_;
#endif
};

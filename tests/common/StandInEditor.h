#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Puts the stand-in xdg-open of tests/tools first on PATH while alive; it
// records its argument count, then each argument, into a record file, and
// exits with status 0 unless told otherwise.
class StandInEditor {
public:
    explicit StandInEditor(const QString& recordFile);
    ~StandInEditor();
    StandInEditor(const StandInEditor&) = delete;
    StandInEditor& operator=(const StandInEditor&) = delete;

    // How the stand-in ends: its exit status, after a pause of delaySeconds.
    void EndWith(int exitStatus, const QByteArray& delaySeconds = "0");

    // Arguments of the first editor start, waiting for the detached script; empty when none came.
    QStringList Arguments(int waitMs = 5000) const;

    // Processes events until the first stand-in started has ended and the
    // program has seen it end, then until idle; false when it did not end in time.
    bool WaitUntilSeenEnded(int waitMs = 5000) const;

private:
    QString record_;
    QByteArray savedPath_;
};

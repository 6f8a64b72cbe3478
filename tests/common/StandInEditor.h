#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Puts the stand-in xdg-open of tests/tools first on PATH while alive; it
// records its argument count, then each argument, into a record file.
class StandInEditor {
public:
    explicit StandInEditor(const QString& recordFile);
    ~StandInEditor();
    StandInEditor(const StandInEditor&) = delete;
    StandInEditor& operator=(const StandInEditor&) = delete;

    // Arguments of the first editor start, waiting for the detached script; empty when none came.
    QStringList Arguments(int waitMs = 5000) const;

private:
    QString record_;
    QByteArray savedPath_;
};

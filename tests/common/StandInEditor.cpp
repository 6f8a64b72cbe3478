#include "common/StandInEditor.h"

#include "common/TempDir.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

StandInEditor::StandInEditor(const QString& recordFile) : record_(recordFile), savedPath_(qgetenv("PATH"))
{
    qputenv("PATH", QByteArray(TEST_TOOLS_DIR) + ':' + savedPath_);
    qputenv("EDITOR_RECORD", QFile::encodeName(record_));
}

StandInEditor::~StandInEditor()
{
    qputenv("PATH", savedPath_);
    qunsetenv("EDITOR_RECORD");
    qunsetenv("EDITOR_EXIT_STATUS");
    qunsetenv("EDITOR_DELAY");
}

void StandInEditor::EndWith(int exitStatus, const QByteArray& delaySeconds)
{
    qputenv("EDITOR_EXIT_STATUS", QByteArray::number(exitStatus));
    qputenv("EDITOR_DELAY", delaySeconds);
}

QStringList StandInEditor::Arguments(int waitMs) const
{
    QDeadlineTimer deadline(waitMs);
    do {
        const QStringList lines = QString::fromUtf8(ReadAll(record_)).split(u'\n');
        bool ok = false;
        const int count = lines.value(0).toInt(&ok);
        if (ok && lines.size() > count + 1)
            return lines.mid(1, count);
        QTest::qWait(20);
    } while (!deadline.hasExpired());
    return {};
}

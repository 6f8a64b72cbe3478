#include "common/StandInEditor.h"

#include "common/QtTestSupport.h"
#include "common/TempDir.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

#include <cerrno>

#include <signal.h>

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

bool StandInEditor::WaitUntilSeenEnded(int waitMs) const
{
    QDeadlineTimer deadline(waitMs);
    qint64 pid = 0;
    while (pid <= 0 && !deadline.hasExpired()) {
        pid = ReadAll(record_ + ".pid").trimmed().toLongLong();
        if (pid <= 0)
            QTest::qWait(20);
    }
    if (pid <= 0)
        return false;
    // Gone only once reaped, and Qt reaps its child where it reports the end: then the program has seen it.
    while (!(::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    ProcessEventsUntilIdle();
    return true;
}

#include "platform/editor/TextEditor.h"

#include "common/TempDir.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

// Readable failures: QString lives in the global namespace, so this is found by lookup.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The stand-in xdg-open of TEST_TOOLS_DIR is first on PATH and writes its
// argument count, then each argument, into the record file.
class StartTextEditor : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedPath = qgetenv("PATH");
        qputenv("PATH", QByteArray(TEST_TOOLS_DIR) + ':' + savedPath);
        record = dir.FilePath("editor-record.txt");
        qputenv("EDITOR_RECORD", QFile::encodeName(record));
    }
    void TearDown() override
    {
        qputenv("PATH", savedPath);
        qunsetenv("EDITOR_RECORD");
    }

    QStringList EditorArguments() const
    {
        QDeadlineTimer deadline(5000);
        do {
            const QStringList lines = QString::fromUtf8(ReadAll(record)).split(u'\n');
            bool ok = false;
            const int count = lines.value(0).toInt(&ok);
            if (ok && lines.size() > count + 1)
                return lines.mid(1, count);
            QTest::qWait(20);
        } while (!deadline.hasExpired());
        return {};
    }

    TempDir dir;
    QByteArray savedPath;
    QString record;
};

TEST_F(StartTextEditor, PathArrivesWholeAndUninterpreted)
{
    const QString marker = dir.FilePath("ran-through-shell");
    const struct {
        QString path;
        QString argument;
    } cases[] = {
        {dir.FilePath("lista.txt"), dir.FilePath("lista.txt")},
        {dir.FilePath("la mia  lista .txt"), dir.FilePath("la mia  lista .txt")},
        {dir.FilePath("l'elenco \"sedi\".txt"), dir.FilePath("l'elenco \"sedi\".txt")},
        {dir.FilePath("a $(touch " + marker + ") `touch " + marker + "`;*.txt"),
         dir.FilePath("a $(touch " + marker + ") `touch " + marker + "`;*.txt")},
        {QStringLiteral("città è.txt"), QStringLiteral("città è.txt")},
        // A leading dash would be an option of xdg-open.
        {QStringLiteral("-lista.txt"), QStringLiteral("./-lista.txt")},
    };
    for (const auto& c : cases) {
        QFile::remove(record);
        ASSERT_TRUE(editor::StartTextEditor(c.path)) << c.path.toStdString();
        EXPECT_EQ(EditorArguments(), QStringList{c.argument});
    }
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(StartTextEditor, FailsWhenEditorIsMissing)
{
    TempDir emptyFolder;
    qputenv("PATH", QFile::encodeName(emptyFolder.Path()));
    EXPECT_FALSE(editor::StartTextEditor(dir.FilePath("lista.txt")));
}

} // namespace

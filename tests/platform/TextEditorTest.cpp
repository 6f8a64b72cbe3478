#include "platform/editor/TextEditor.h"

#include "common/QtTestSupport.h"
#include "common/StandInEditor.h"
#include "common/TempDir.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class StartTextEditor : public ::testing::Test {
protected:
    QStringList EditorArguments() const { return editor.Arguments(); }

    TempDir dir;
    QString record = dir.FilePath("editor-record.txt");
    StandInEditor editor{record};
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

#include "platform/editor/TextEditor.h"

#include "common/QtTestSupport.h"
#include "common/StandInEditor.h"
#include "common/TempDir.h"

#include <QCoreApplication>
#include <QDir>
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
    // Exists only if a shell ran the "touch" hidden in one of the file names.
    const QString marker = dir.FilePath("ran-through-shell");
    // The argument differs from the path only for a leading dash outside Windows, where "./" is
    // put in front.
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
#ifdef _WIN32
        // Notepad reads no options from a dash.
        {QStringLiteral("-lista.txt"), QStringLiteral("-lista.txt")},
#else
        // A leading dash would be an option of xdg-open.
        {QStringLiteral("-lista.txt"), QStringLiteral("./-lista.txt")},
#endif
    };
    for (const auto& c : cases) {
        // An old record would let a start that never happened pass with the arguments of the one
        // before.
        QFile::remove(record);
        // Each start is watched by a stand-in of its own: on Windows it ends the Notepad it saw.
        StandInEditor started{record};
        ASSERT_TRUE(editor::StartTextEditor(c.path)) << c.path.toStdString();
        // Notepad is given the path with Windows' separators.
        EXPECT_EQ(started.Arguments(), QStringList{QDir::toNativeSeparators(c.argument)});
    }
    EXPECT_FALSE(QFile::exists(marker));
}

#ifdef _WIN32
TEST_F(StartTextEditor, TheSystemsNotepadIsStartedMaximisedNotOneBesideTheProgram)
{
    // CreateProcess looks in the program's folder and the working folder before the system's.
    const QString system = QDir::fromNativeSeparators(qEnvironmentVariable("SystemRoot")) + "/notepad.exe";
    // A different program under Notepad's name, placed in the program's folder.
    const QString impostor = QCoreApplication::applicationDirPath() + "/Notepad.exe";
    QFile::remove(impostor);
    ASSERT_TRUE(QFile::copy(QDir::fromNativeSeparators(qEnvironmentVariable("SystemRoot")) + "/system32/hostname.exe",
                            impostor));
    const QString previous = QDir::currentPath();
    // Makes the working folder hold the impostor too, so both places searched before the system's
    // would offer it.
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    ASSERT_TRUE(editor::StartTextEditor(dir.FilePath("lista.txt")));
    const QStringList arguments = editor.Arguments();
    EXPECT_TRUE(editor.Maximised());
    QDir::setCurrent(previous);
    QFile::remove(impostor);
    EXPECT_EQ(arguments, QStringList{QDir::toNativeSeparators(dir.FilePath("lista.txt"))});
    // Windows paths ignore case, so both sides are lowered before comparing.
    EXPECT_EQ(QDir::fromNativeSeparators(editor.Program()).toLower(), system.toLower());
}
#else
TEST_F(StartTextEditor, FailsWhenEditorIsMissing)
{
    TempDir emptyFolder;
    // PATH now names only an empty folder, so the search finds no editor and the call must return
    // false.
    qputenv("PATH", QFile::encodeName(emptyFolder.Path()));
    EXPECT_FALSE(editor::StartTextEditor(dir.FilePath("lista.txt")));
}
#endif

} // namespace

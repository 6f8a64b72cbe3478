#include "platform/editor/TextEditor.h"

#include "common/QtTestSupport.h"
#include "common/SavedVariable.h"
#include "common/StandInEditor.h"
#include "common/TempDir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// The order of the members matters: record is a path inside dir, and editor is built with record,
// so each needs the one before it.
class StartTextEditor : public ::testing::Test {
protected:
    QStringList EditorArguments() const { return editor.Arguments(); }

    TempDir dir;
    QString record = dir.FilePath("editor-record.txt");
    StandInEditor editor{record};
};

// The paths hold spaces, quotes, a wildcard and shell commands. Each must reach the editor as
// exactly one argument.
TEST_F(StartTextEditor, PathArrivesWholeAndUninterpreted)
{
    // This file would appear only if a shell ran one of the touch commands placed in the path
    // below.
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
#ifdef _WIN32
        // Notepad reads no options from a dash.
        {QStringLiteral("-lista.txt"), QStringLiteral("-lista.txt")},
#else
        // A leading dash would be an option of xdg-open.
        {QStringLiteral("-lista.txt"), QStringLiteral("./-lista.txt")},
#endif
    };
    for (const auto& c : cases) {
        // Clears the last start's record, so that the next check cannot pass on old arguments.
        QFile::remove(record);
        // Each start is watched by a stand-in of its own: on Windows it ends the Notepad it saw.
        StandInEditor started{record};
        ASSERT_TRUE(editor::StartTextEditor(c.path)) << c.path.toStdString();
        // Notepad is given the path with Windows' separators.
        EXPECT_EQ(started.Arguments(), QStringList{QDir::toNativeSeparators(c.argument)});
    }
    // Checked after all starts, so a command run by any of them shows up.
    EXPECT_FALSE(QFile::exists(marker));
}

#ifdef _WIN32
// Puts another program named Notepad.exe in both places that would be searched first, by copying
// it beside the test program and making that folder the working one.
TEST_F(StartTextEditor, TheSystemsNotepadIsStartedMaximisedNotOneBesideTheProgram)
{
    // CreateProcess looks in the program's folder and the working folder before the system's.
    const QString system = QDir::fromNativeSeparators(qEnvironmentVariable("SystemRoot")) + "/notepad.exe";
    const QString impostor = QCoreApplication::applicationDirPath() + "/Notepad.exe";
    // QFile::copy does not overwrite, so a copy left by an earlier run has to go first.
    QFile::remove(impostor);
    ASSERT_TRUE(QFile::copy(QDir::fromNativeSeparators(qEnvironmentVariable("SystemRoot")) + "/system32/hostname.exe",
                            impostor));
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    ASSERT_TRUE(editor::StartTextEditor(dir.FilePath("lista.txt")));
    // Read while the copy and the changed folder are still in place; the comparisons come after
    // the cleanup, so a failed one cannot skip it.
    const QStringList arguments = editor.Arguments();
    EXPECT_TRUE(editor.Maximised());
    QDir::setCurrent(previous);
    QFile::remove(impostor);
    EXPECT_EQ(arguments, QStringList{QDir::toNativeSeparators(dir.FilePath("lista.txt"))});
    EXPECT_EQ(QDir::fromNativeSeparators(editor.Program()).toLower(), system.toLower());
}
#else
// With PATH reduced to an empty folder neither the opener nor any editor can be found, and the
// call must say so by returning false.
TEST_F(StartTextEditor, FailsWhenEditorIsMissing)
{
    TempDir emptyFolder;
    qputenv("PATH", QFile::encodeName(emptyFolder.Path()));
    EXPECT_FALSE(editor::StartTextEditor(dir.FilePath("lista.txt")));
}

// Each program a case installs: its name and how it ends.
struct Installed {
    const char* name;
    // Zero counts as success; any other value is expected to lead on to the next program, except
    // where the opener reports that the file itself cannot be read.
    int exitStatus;
};

// One situation on the machine: the programs present, the two variables, and the starts and
// messages that must follow.
struct FallbackCase {
    const char* name;
    std::vector<Installed> installed;
    // A null pointer means the variable is not set at all; the same holds for editor.
    const char* visual;
    const char* editor;
    // Every start, in order: the program's name, then its arguments ("%f" stands for the file).
    std::vector<QStringList> starts;
    // What the failure told says; none when nothing is told.
    std::vector<const char*> failureSays;
};

// Makes GoogleTest show the case by name in its messages instead of a dump of its bytes.
void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

// Builds a machine with chosen programs only. SavedVariable keeps the three environment variables
// that the test overwrites.
class EditorFallback : public ::testing::TestWithParam<FallbackCase> {
protected:
    // A script first on PATH that records its name and arguments, then ends as told.
    void Install(const Installed& program)
    {
        // The record has the name, the number of arguments and then one argument per line, so a
        // start of "gedit" with one file takes three lines: gedit, 1 and the path. The count lets
        // Starts tell where one record ends and the next begins.
        const QString path = dir_.Write(QStringLiteral("bin/") + program.name,
                                        "#!/bin/sh\n{ printf '%s\\n' \"" + QByteArray(program.name)
                                            + "\" \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> \""
                                            + QFile::encodeName(record_) + "\"\nexit "
                                            + QByteArray::number(program.exitStatus) + "\n");
        // Without the execute permission the script could not be started.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // The starts recorded so far: each the program's name, then its arguments.
    std::vector<QStringList> Starts() const
    {
        std::vector<QStringList> starts;
        const QStringList lines = QString::fromUtf8(ReadAll(record_)).split(u'\n');
        // The newline at the end of the file leaves one empty string after the split. It has no
        // count after it, so the condition ends the loop there.
        for (qsizetype at = 0; at + 1 < lines.size();) {
            const qsizetype count = lines.at(at + 1).toLongLong();
            starts.push_back(QStringList{lines.at(at)} + lines.mid(at + 2, count));
            // Skips the name, the count and the arguments: after a record with 1 argument, at
            // moves on by 3.
            at += 2 + count;
        }
        return starts;
    }

    SavedVariable path_{"PATH"}, visual_{"VISUAL"}, editor_{"EDITOR"};
    TempDir dir_;
    QString record_ = dir_.FilePath("record.txt");
};

// Sets up the programs and variables, starts the editor once and lets the event loop run, since
// the later attempts depend on how the earlier ones end.
TEST_P(EditorFallback, TriesEachInTurn)
{
    const FallbackCase& c = GetParam();
    dir_.MakeFolder("bin");
    for (const Installed& program : c.installed)
        Install(program);
    // PATH holds this folder alone, so editors installed on the machine cannot take part.
    qputenv("PATH", QFile::encodeName(dir_.FilePath("bin")));
    for (const auto& [variable, value] : {std::pair{"VISUAL", c.visual}, std::pair{"EDITOR", c.editor}}) {
        if (value)
            qputenv(variable, value);
        else
            qunsetenv(variable);
    }

    const QString file = dir_.Write("lista.txt", "RM001   a@b.it\r\n");
    bool told = false;
    QString failure;
    // Expected to be true even in the cases where no editor works: there the failure arrives
    // later, through the callback. The callback writes to local variables, so the waiting below
    // has to happen in this function.
    ASSERT_TRUE(editor::StartTextEditor(file, [&](const QString& reason) {
        told = true;
        failure = reason;
    }));
    std::vector<QStringList> expected;
    // Takes each start by value because replaceInStrings changes the list in place, and the
    // parameter is const.
    for (QStringList start : c.starts)
        expected.push_back(start.replaceInStrings(QStringLiteral("%f"), file));
    // The last start has ended, and what follows it has had its turn.
    const QDeadlineTimer deadline(5000);
    // Waits for the expected number of starts and, where a failure is due, for its message. The
    // deadline ends the wait if they never come, and the comparisons below then show what is
    // lacking.
    while ((Starts().size() < expected.size() || (!c.failureSays.empty() && !told)) && !deadline.hasExpired())
        QTest::qWait(20);
    // Reaching the expected number does not show that nothing more follows. This pause gives a
    // surplus start or an unexpected message time to appear.
    QTest::qWait(300);
    ProcessEventsUntilIdle();

    // Compares names, arguments and order at once, so a program tried twice or too early also
    // fails.
    EXPECT_EQ(Starts(), expected);
    EXPECT_EQ(told, !c.failureSays.empty()) << failure.toStdString();
    for (const char* words : c.failureSays)
        EXPECT_TRUE(failure.contains(QString::fromUtf8(words))) << words << " not in: " << failure.toStdString();
}

// Each exit status decides the next step. In the failing terminal case xdg-open ends with 4, the
// terminal with 1 and mousepad with 0, so three starts are expected and no failure is told.
INSTANTIATE_TEST_SUITE_P(
    Editors, EditorFallback,
    ::testing::Values(
        FallbackCase{"OpenerWorks", {{"xdg-open", 0}, {"gedit", 0}}, "vim", nullptr, {{"xdg-open", "%f"}}, {}},
        // The variable's words are the command; the terminal runs it with the file.
        FallbackCase{"OpenerFailsVisualInTheTerminal",
                     {{"xdg-open", 4}, {"x-terminal-emulator", 0}, {"gedit", 0}},
                     "vim -p",
                     "nano",
                     {{"xdg-open", "%f"}, {"x-terminal-emulator", "-e", "vim", "-p", "%f"}},
                     {}},
        FallbackCase{"EditorWhenVisualIsUnset",
                     {{"xdg-open", 3}, {"x-terminal-emulator", 0}},
                     nullptr,
                     "nano",
                     {{"xdg-open", "%f"}, {"x-terminal-emulator", "-e", "nano", "%f"}},
                     {}},
        FallbackCase{"AFailingTerminalLeadsToTheGraphicalEditors",
                     {{"xdg-open", 4}, {"x-terminal-emulator", 1}, {"mousepad", 0}},
                     "vim",
                     "vim",
                     {{"xdg-open", "%f"}, {"x-terminal-emulator", "-e", "vim", "%f"}, {"mousepad", "%f"}},
                     {}},
        // Without a terminal emulator VISUAL is passed over; the graphical editors go in Debian's order.
        FallbackCase{"NoTerminalFirstGraphicalEditor",
                     {{"xdg-open", 4}, {"pluma", 0}, {"kate", 0}},
                     "vim",
                     nullptr,
                     {{"xdg-open", "%f"}, {"kate", "%f"}},
                     {}},
        FallbackCase{"AFailingEditorLeadsToTheNext",
                     {{"xdg-open", 4}, {"gnome-text-editor", 1}, {"xed", 0}},
                     nullptr,
                     nullptr,
                     {{"xdg-open", "%f"}, {"gnome-text-editor", "%f"}, {"xed", "%f"}},
                     {}},
        FallbackCase{"NoOpenerAtAll", {{"gedit", 0}}, nullptr, nullptr, {{"gedit", "%f"}}, {}},
        // None starts: every reason, then what to install.
        FallbackCase{"NoneAvailable",
                     {{"xdg-open", 4}},
                     "vim",
                     nullptr,
                     {{"xdg-open", "%f"}},
                     {"(stato 4)", "VISUAL (\"vim\") si apre in un emulatore di terminale", "sudo apt install mousepad"}},
        FallbackCase{"AllFail",
                     {{"xdg-open", 4}, {"gedit", 1}},
                     nullptr,
                     nullptr,
                     {{"xdg-open", "%f"}, {"gedit", "%f"}},
                     {"(stato 4)", "gedit è terminato con lo stato 1", "sudo apt install mousepad"}},
        // The file itself cannot be read: another editor would not help.
        FallbackCase{"UnreadableFileIsNotAnEditorsFault",
                     {{"xdg-open", 2}, {"gedit", 0}},
                     nullptr,
                     nullptr,
                     {{"xdg-open", "%f"}},
                     {"il file non esiste"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The advice is asked for with no program to be found, and it must name both a package to install
// and the variable that can be set.
TEST(NoEditorAdvice, NamesWhatToInstall)
{
    TempDir emptyFolder;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(emptyFolder.Path()));
    const QString advice = editor::NoEditorAdvice();
    // Put back by hand before the expectations, as this test has no fixture to do it.
    qputenv("PATH", path);
    EXPECT_TRUE(advice.contains("sudo apt install mousepad")) << advice.toStdString();
    EXPECT_TRUE(advice.contains("VISUAL")) << advice.toStdString();
}
#endif

} // namespace

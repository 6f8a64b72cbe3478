/*
 * Checks when a mark beside the program makes its folder a portable copy, and which mail such a
 * copy opens. Two tests call FindPortableCopy on temporary folders and compare the folder and the
 * problem text it gives back. The last one runs the real executable as a child process while this
 * process plays the window already open; the two meet through SingleInstance on the same Maildir
 * path.
 */
#include "posta/StartArguments.h"

#include "posta/SingleInstance.h"

#include "common/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The mark beside Posta turns it into a portable copy only when no other account could have put it
// there or changed it: what each kind of mark gives.
TEST(PortableCopy, OnlyAPrivateRegularFileOfTheUsersOwnMakesOne)
{
    struct Case {
        const char* what;
        std::function<void(const TempDir&, const QString& mark)> lay;
        bool portable;
        const char* problem; // a part of the words said, or "" for none
    };
    const Case cases[] = {
        {"no mark", [](const TempDir&, const QString&) {}, false, ""},
        {"a file written as usual", [](const TempDir& temp, const QString&) { temp.Write("copia/.portatile", ""); }, true, ""},
        {"a file others may read", [](const TempDir&, const QString& mark) {
             QFile(mark).open(QIODevice::WriteOnly);
             ::chmod(QFile::encodeName(mark).constData(), 0644);
         }, true, ""},
        {"a file the group may write", [](const TempDir&, const QString& mark) {
             // QFile creates the file with a mode that depends on the umask, so chmod fixes it
             // afterwards. In 0664 the group's write bit is the only difference from the accepted
             // 0644.
             QFile(mark).open(QIODevice::WriteOnly);
             ::chmod(QFile::encodeName(mark).constData(), 0664);
         }, false, "chmod go-w"},
        {"a file anybody may write", [](const TempDir&, const QString& mark) {
             // In 0606 the group has no rights at all, so the refusal can come only from the write
             // bit of the others.
             QFile(mark).open(QIODevice::WriteOnly);
             ::chmod(QFile::encodeName(mark).constData(), 0606);
         }, false, "altri utenti possono modificarlo"},
        {"a link to a private file", [](const TempDir& temp, const QString& mark) {
             // The target is a regular file, so a check that followed the link would accept it:
             // the link itself has to be looked at.
             QFile::link(temp.Write("altrove/.portatile", ""), mark);
         }, false, "non è un file normale"},
        {"a link to nowhere", [](const TempDir& temp, const QString& mark) {
             // Following this link would find nothing, which could pass for the silent "no mark"
             // case. It must be reported instead.
             QFile::link(temp.FilePath("nessuno"), mark);
         }, false, "non è un file normale"},
        {"a folder", [](const TempDir& temp, const QString&) { temp.MakeFolder("copia/.portatile"); }, false,
         "non è un file normale"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        const QString folder = temp.MakeFolder("copia");
        const QString mark = folder + "/.portatile";
        c.lay(temp, mark);
        const posta::PortableCopy copy = posta::FindPortableCopy(folder);
        // A refused mark and a missing one both leave the folder empty; only the problem text
        // tells them apart.
        EXPECT_EQ(copy.folder, c.portable ? folder : QString());
        if (*c.problem == '\0') {
            EXPECT_TRUE(copy.problem.isEmpty()) << copy.problem.toStdString();
        } else {
            EXPECT_TRUE(copy.problem.contains(QString::fromUtf8(c.problem))) << copy.problem.toStdString();
            EXPECT_TRUE(copy.problem.contains(mark)) << "the words name the file";
        }
    }
}

TEST(PortableCopy, AMarkOfAnotherAccountIsNotTaken)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "only root can give a file to another account";
    TempDir temp;
    const QString folder = temp.MakeFolder("copia");
    const QString mark = temp.Write("copia/.portatile", "");
    // Mode 0644 is accepted when the user owns the file, so after this the owner is the only
    // reason left to refuse it.
    ASSERT_EQ(::chmod(QFile::encodeName(mark).constData(), 0644), 0);
    ASSERT_EQ(::chown(QFile::encodeName(mark).constData(), 65534, 65534), 0);
    const posta::PortableCopy copy = posta::FindPortableCopy(folder);
    EXPECT_TRUE(copy.folder.isEmpty());
    EXPECT_TRUE(copy.problem.contains("non è dell'utente")) << copy.problem.toStdString();
}

// A copy of Posta with its mark, started from elsewhere while MAILDIR names the user's own mail: the
// window it opens is on the copy's Maildir, so it hands its folder to the window open there and ends.
TEST(PortableCopy, TheCopyOpensOnItsOwnMailWhateverMaildirSays)
{
    TempDir temp;
    const QString folder = temp.MakeFolder("copia");
    // QFile::copy carries the permissions over too, so the copy can be executed.
    ASSERT_TRUE(QFile::copy(POSTA_EXECUTABLE, folder + "/Posta"));
    temp.Write("copia/.portatile", "");
    for (const char* part : {"cur", "new", "tmp"})
        temp.MakeFolder(QString("copia/Maildir/") + part);

    // This has to listen before the child starts, or the child would find no open window on the
    // copy's Maildir and would stay open with its own. A child that went by MAILDIR would do the
    // same, and the wait below would run out.
    posta::SingleInstance open(folder + "/Maildir");
    QString asked;
    ASSERT_TRUE(open.Listen([&](const QString& folder, const QDateTime&, bool) { asked = folder; }));

    QProcess posta;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("MAILDIR", temp.MakeFolder("mia/Maildir"));
    environment.insert("XDG_CONFIG_HOME", temp.MakeFolder("mia/config"));
    posta.setProcessEnvironment(environment);
    posta.setWorkingDirectory(temp.MakeFolder("altrove"));
    posta.start(folder + "/Posta", {"--cartella", "Bozze"});
    ASSERT_TRUE(posta.waitForStarted());
    // Events go on meanwhile: the window open here answers the copy.
    if (!QTest::qWaitFor([&] { return posta.state() == QProcess::NotRunning; }, 20000)) {
        // FAIL returns from the test at once, so the child is ended first and does not outlive the
        // temporary folder it runs from.
        posta.kill();
        posta.waitForFinished();
        FAIL() << "the copy opened a window of its own: it is not on its folder's Maildir";
    }
    // The child may have ended with its request still queued here; one more pass lets the callback
    // set `asked`.
    QCoreApplication::processEvents();
    EXPECT_EQ(posta.exitCode(), 0) << posta.readAllStandardError().toStdString();
    // The folder is given on the command line as "Bozze" and reaches the callback under its
    // Maildir name.
    EXPECT_EQ(asked, ".Drafts");
    EXPECT_FALSE(QFileInfo::exists(temp.FilePath("mia/Maildir/.Drafts"))) << "the user's own mail is not touched";
}

} // namespace

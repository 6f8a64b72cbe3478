/*
 * Drives the drive selector, folder list and file list with simulated clicks and keys, and checks
 * that they stay in step through the FolderBrowser that links them. A drive choice moves the
 * folder list, a folder change refills the file list, and the new path is then written to the
 * trio's memory file. Most tests build a Trio over real folders in a temporary directory and look
 * at the widgets, the signals raised and the bytes of that file. Others use a single widget, to
 * check its listing, its following of changes on disk or its handling of drive roots.
 */
#include "folders/gui/DriveSelector.h"
#include "folders/gui/FileList.h"
#include "folders/gui/FolderBrowser.h"
#include "folders/gui/FolderList.h"

#include "common/ModalHelper.h"
#include "common/WidgetSupport.h"
#include "common/TempDir.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidgetItemIterator>
#include <QWidget>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif
#include <memory>

namespace {

using namespace folders;

// One entry of the folder tree laid flat. The defaulted comparison lets a test check the whole
// tree against an expected vector.
struct Row {
    QString text;
    int depth;
    QString path;
    bool operator==(const Row&) const = default;
};

// GoogleTest uses this to print rows when a comparison fails, for example 1:home(/home). It must
// stay in the same namespace as Row, or argument-dependent lookup will not find it.
std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << row.depth << ":" << row.text.toStdString() << "(" << row.path.toStdString() << ")";
}

// The iterator visits each parent before its children, in display order. Depth is found by
// climbing to the top: an entry without a parent has depth 0. The full path is read from the user
// data of column 0.
std::vector<Row> Rows(QTreeWidget& tree)
{
    std::vector<Row> rows;
    for (QTreeWidgetItemIterator it(&tree); *it; ++it) {
        int depth = 0;
        for (QTreeWidgetItem* parent = (*it)->parent(); parent; parent = parent->parent())
            ++depth;
        rows.push_back({(*it)->text(0), depth, (*it)->data(0, Qt::UserRole).toString()});
    }
    return rows;
}

// Compares the stored path as an exact string, so a trailing slash or another spelling finds
// nothing. Returns null when the path is not listed.
QTreeWidgetItem* ItemFor(QTreeWidget& tree, const QString& path)
{
    for (QTreeWidgetItemIterator it(&tree); *it; ++it) {
        if ((*it)->data(0, Qt::UserRole).toString() == path)
            return *it;
    }
    return nullptr;
}

// The user picks a drive with an arrow key from its neighbour, which is how
// the combo raises activated.
void ChooseDrive(DriveSelector& selector, const QString& root)
{
    const int index = selector.findData(root);
    ASSERT_GE(index, 0) << root.toStdString();
    ASSERT_GT(selector.count(), 1);
    // The first entry has nothing above it, so it is reached from the one below with the Up key;
    // any other is reached from the one above with Down. For index 2 the selector is put on 1 and
    // Down is pressed. This is why at least two entries are needed.
    const bool fromAbove = index > 0;
    selector.setCurrentIndex(fromAbove ? index - 1 : index + 1);
    QTest::keyClick(&selector, fromAbove ? Qt::Key_Down : Qt::Key_Up);
}

void DoubleClick(FolderList& list, const QString& path)
{
    QTreeWidgetItem* item = ItemFor(list, path);
    ASSERT_NE(item, nullptr) << path.toStdString();
    // The click goes to a position in the viewport, so the entry has to be scrolled into view
    // before its rectangle is read.
    list.scrollToItem(item);
    // What a real double-click delivers: press, release, double-click, release.
    const QPoint at = list.visualItemRect(item).center();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, at);
}

void PressEnter(FolderList& list, const QString& path)
{
    QTreeWidgetItem* item = ItemFor(list, path);
    ASSERT_NE(item, nullptr) << path.toStdString();
    // The key press acts on the current entry, so that must be set first.
    list.setCurrentItem(item);
    QTest::keyClick(&list, Qt::Key_Return);
}

// One trio in its own window, with a memory file in the temp folder.
struct Trio {
    Trio(const QString& memoryFile, const QList<DriveEntry>& drives, const QString& startFolder)
        : memory(memoryFile)
    {
        // The window owns the three widgets and places them by hand, so they do not overlap and
        // clicks land where they are meant to.
        window.resize(400, 600);
        drive = new DriveSelector(&window);
        drive->SetDrives(drives);
        folders = new FolderList(&window);
        folders->setGeometry(0, 30, 400, 300);
        files = new FileList(&window);
        files->setGeometry(0, 340, 400, 250);
        // The start folder and its drive are set before the FolderBrowser exists. Nothing is
        // linked yet, so this setup writes nothing to the memory file.
        folders->SetFolder(startFolder);
        drive->SetDrive(drive->DriveOf(folders->Folder()));
        browser = std::make_unique<FolderBrowser>(drive, folders, files, memory, &window);
        window.show();
        // Waits until the window is really on screen, so that the simulated mouse and key events
        // meet widgets that are laid out.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QString memory;
    QWidget window;
    DriveSelector* drive;
    FolderList* folders;
    FileList* files;
    // Declared after the window so that it is destroyed first, while the widgets it links still
    // exist.
    std::unique_ptr<FolderBrowser> browser;
};

// Each test gets its own temporary folder, removed at the end together with the memory files in
// it.
class FolderBrowserTest : public ::testing::Test {
protected:
    TempDir tmp;
    QString Memory(const QString& name) const { return tmp.FilePath(name); }
    // Temporary folders A and B act as drives next to the root. They exist only in tests that
    // create them. A folder outside both, such as start, belongs to the drive "/".
    QList<DriveEntry> Drives() const { return {{"/", {}}, {tmp.FilePath("A"), "Alfa"}, {tmp.FilePath("B"), {}}}; }
};

TEST_F(FolderBrowserTest, FileListFollowsTheFolderWithOrdinaryFilesByName)
{
    const QString start = tmp.MakeFolder("start");
    const QString office = tmp.MakeFolder("office");
    // Two names differ only in case, one is hidden and one lies in a subfolder. That subfolder
    // itself must not show up in the file list either.
    for (const char* name : {"b.txt", "A.txt", "c.TXT", "a.txt", ".hidden", "sub/inner.txt"})
        tmp.Write(QString("office/") + name, "x");
#ifndef _WIN32
    // Links count as the files they name; pipes and broken links are no files.
    ASSERT_TRUE(QFile::link(office + "/b.txt", office + "/link.txt"));
    ASSERT_TRUE(QFile::link(office + "/missing", office + "/broken.txt"));
    // A link to a folder counts as a folder, so it too must be missing from the list of files.
    ASSERT_TRUE(QFile::link(office + "/sub", office + "/sublink"));
    ASSERT_EQ(mkfifo(QFile::encodeName(office + "/pipe").constData(), 0600), 0);
#else
    // An ordinary file takes the link's place here, so the expected names below hold on both
    // platforms.
    tmp.Write("office/link.txt", "x");
#endif

    Trio trio(Memory("Dir1.log"), Drives(), start);
    ASSERT_TRUE(trio.browser->SetFolder(office));

    EXPECT_EQ(trio.files->Folder(), office);
    // Case folds for the order; equal names put capitals first so the order is fixed.
    EXPECT_EQ(trio.files->Names(), (QStringList{"A.txt", "a.txt", "b.txt", "c.TXT", "link.txt"}));
    EXPECT_EQ(trio.files->FullPath("a.txt"), office + "/a.txt");
    // The memory file holds just the path and a CR LF line end, with no slash after the path.
    EXPECT_EQ(ReadAll(trio.memory), office.toUtf8() + "\r\n");
}

TEST_F(FolderBrowserTest, FolderListShowsAncestorsThenVisibleSubfolders)
{
    const QString folder = tmp.MakeFolder("a/b");
    for (const char* name : {"a/b/Zeta", "a/b/alpha", "a/b/.git", "a/b/Beta"})
        tmp.MakeFolder(name);
    tmp.Write("a/b/file.txt", "x");

    FolderList list;
    // Given with a trailing slash, which the list must drop: Folder returns the plain path.
    ASSERT_TRUE(list.SetFolder(folder + "/"));
    EXPECT_EQ(list.Folder(), folder);

    std::vector<Row> expected;
    int depth = 0;
    QString path = "/";
    // Builds the expected tree: the root at depth 0, one level deeper for each part of the path,
    // then the subfolders side by side at the next depth.
    expected.push_back({"/", depth++, path});
    for (const QString& part : folder.split('/', Qt::SkipEmptyParts)) {
        // The root already ends in a slash, so the first part is joined without adding another.
        path = path == "/" ? "/" + part : path + "/" + part;
        expected.push_back({part, depth++, path});
    }
    // The hidden folder and the file are left out, and alpha comes before Beta because case is
    // ignored in the order.
    for (const char* name : {"alpha", "Beta", "Zeta"})
        expected.push_back({name, depth, folder + "/" + name});
    EXPECT_EQ(Rows(list), expected);
    ASSERT_NE(list.currentItem(), nullptr);
    EXPECT_EQ(list.currentItem()->data(0, Qt::UserRole).toString(), folder);
}

TEST_F(FolderBrowserTest, RootShowsOnlyItselfAsAncestor)
{
    FolderList list;
    ASSERT_TRUE(list.SetFolder("/"));
    const std::vector<Row> rows = Rows(list);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], (Row{"/", 0, "/"}));
    // What lies under the root differs between machines, so only the shape is checked: each entry
    // one level down, with a single slash before its name.
    for (size_t i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].depth, 1);
        EXPECT_EQ(rows[i].path, "/" + rows[i].text);
    }

    FileList files;
    files.SetFolder("/");
    EXPECT_EQ(files.FullPath("x.txt"), "/x.txt");
}

TEST_F(FolderBrowserTest, UserOpensAnEntryByDoubleClickOrEnter)
{
    const struct {
        const char* how;
        void (*open)(FolderList&, const QString&);
    } ways[] = {{"double-click", &DoubleClick}, {"Enter", &PressEnter}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        // A fresh folder for each way, so that the second round cannot pass on a memory file left
        // by the first.
        TempDir dir;
        const QString top = dir.MakeFolder("top");
        const QString sub = dir.MakeFolder("top/sub");
        dir.Write("top/sub/report.pdf", "x");
        Trio trio(dir.FilePath("Dir1.log"), {{"/", {}}}, top);

        way.open(*trio.folders, sub);
        EXPECT_EQ(trio.folders->Folder(), sub);
        EXPECT_EQ(trio.files->Names(), QStringList{"report.pdf"});
        EXPECT_EQ(ReadAll(trio.memory), sub.toUtf8() + "\r\n");

        // The list also shows the ancestors, so the user can go up two levels in one step, from
        // top/sub to the temporary folder.
        way.open(*trio.folders, dir.Path());
        EXPECT_EQ(trio.folders->Folder(), dir.Path());
        EXPECT_EQ(ReadAll(trio.memory), dir.Path().toUtf8() + "\r\n");
    }
}

TEST_F(FolderBrowserTest, EachTrioWritesOnlyItsOwnMemoryFile)
{
    const QString one = tmp.MakeFolder("one");
    const QString two = tmp.MakeFolder("two");
    const QString other = tmp.MakeFolder("other");
    // Text that is not a path to any test folder makes it plain whether a file was left alone or
    // written again.
    tmp.Write("Dir1.log", "last run 1\r\n");
    tmp.Write("Dir2.log", "last run 2\r\n");

    Trio first(Memory("Dir1.log"), Drives(), one);
    Trio second(Memory("Dir2.log"), Drives(), two);
    // Linking a trio does not write: start-up has yet to read last run's folder.
    EXPECT_EQ(ReadAll(Memory("Dir1.log")), "last run 1\r\n");
    EXPECT_EQ(ReadAll(Memory("Dir2.log")), "last run 2\r\n");

    ASSERT_TRUE(first.browser->SetFolder(other));
    EXPECT_EQ(ReadAll(Memory("Dir1.log")), other.toUtf8() + "\r\n");
    EXPECT_EQ(ReadAll(Memory("Dir2.log")), "last run 2\r\n");
    // The second trio still shows its own folder: the two share no state although they run in one
    // process.
    EXPECT_EQ(second.folders->Folder(), two);
}

TEST_F(FolderBrowserTest, DriveChangeGoesToTheDrivesLastFolder)
{
    const QString driveA = tmp.MakeFolder("A");
    const QString inA = tmp.MakeFolder("A/inside");
    const QString driveB = tmp.MakeFolder("B");
    const QString inB = tmp.MakeFolder("B/deeper");
    tmp.Write("B/on-b.txt", "x");

    Trio trio(Memory("Dir1.log"), Drives(), inA);
    ASSERT_EQ(trio.drive->Drive(), driveA);
    // Counts the choices made with the keyboard. The silent steps inside ChooseDrive, which only
    // put the selector on a neighbour, must not add to it.
    QSignalSpy driveSpy(trio.drive, &DriveSelector::DriveChanged);

    // Never shown on B in this run: its root.
    ChooseDrive(*trio.drive, driveB);
    EXPECT_EQ(trio.folders->Folder(), driveB);
    EXPECT_EQ(trio.files->Names(), QStringList{"on-b.txt"});
    EXPECT_EQ(ReadAll(trio.memory), driveB.toUtf8() + "\r\n");

    // Choosing the drive again keeps its folder: no change.
    ASSERT_TRUE(trio.folders->SetFolder(inB));
    // With the file gone, any write would create it again, so its absence afterwards proves that
    // nothing was written.
    QFile::remove(trio.memory);
    // The selector still reports this choice, and it is among the four counted at the end; the
    // folder stays because it already lies on B.
    ChooseDrive(*trio.drive, driveB);
    EXPECT_EQ(trio.folders->Folder(), inB);
    EXPECT_FALSE(QFile::exists(trio.memory));

    ChooseDrive(*trio.drive, "/");
    EXPECT_EQ(trio.folders->Folder(), "/");
    // Back on A: the folder it showed there, rewritten into the memory file.
    ChooseDrive(*trio.drive, driveA);
    EXPECT_EQ(trio.folders->Folder(), inA);
    EXPECT_EQ(ReadAll(trio.memory), inA.toUtf8() + "\r\n");
    // Only the user's choices were raised, not the silent SetDrive calls.
    EXPECT_EQ(driveSpy.count(), 4);
}

TEST_F(FolderBrowserTest, ProgrammaticFolderOnAnotherDriveKeepsTheSelector)
{
    tmp.MakeFolder("A");
    const QString inB = tmp.MakeFolder("B/deeper");
    Trio trio(Memory("Dir1.log"), Drives(), tmp.FilePath("A"));
    QSignalSpy driveSpy(trio.drive, &DriveSelector::DriveChanged);

    // Only the user's choice moves the selector. A folder set by code on another drive changes the
    // folder and leaves the drive at A, with no signal.
    ASSERT_TRUE(trio.browser->SetFolder(inB));
    EXPECT_EQ(trio.folders->Folder(), inB);
    EXPECT_EQ(trio.drive->Drive(), tmp.FilePath("A"));
    EXPECT_EQ(driveSpy.count(), 0);
}

TEST_F(FolderBrowserTest, DriveNotReadyKeepsDriveFolderAndMemory)
{
    const QString inA = tmp.MakeFolder("A/inside");
    tmp.Write("A/inside/kept.txt", "x");
    // The folder is never created, so the drive is listed but cannot be opened.
    const QString absent = tmp.FilePath("E");
    QList<DriveEntry> drives = Drives();
    drives.append({absent, "USB"});
    Trio trio(Memory("Dir1.log"), drives, inA);
    // Written after the trio is linked, so any later change to this text comes from the failed
    // choice.
    tmp.Write("Dir1.log", "before\r\n");
    QSignalSpy folderSpy(trio.folders, &FolderList::FolderChanged);

    // Must exist before the choice, because the message box opens while ChooseDrive is still
    // handling the key press.
    ModalHelper modal;
    ChooseDrive(*trio.drive, absent);

    ASSERT_EQ(modal.Boxes().size(), 1u);
    EXPECT_EQ(modal.Boxes()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(modal.Boxes()[0].title, "Cartella non disponibile");
    EXPECT_TRUE(modal.Boxes()[0].text.contains("Impossibile aprire la cartella \"" + absent + "\""));
    EXPECT_TRUE(modal.Boxes()[0].text.contains(inA));
    // The selector had already moved to the absent drive, so it has to be put back to match the
    // folder still shown.
    EXPECT_EQ(trio.drive->Drive(), tmp.FilePath("A"));
    EXPECT_EQ(trio.folders->Folder(), inA);
    EXPECT_EQ(trio.files->Names(), QStringList{"kept.txt"});
    EXPECT_EQ(folderSpy.count(), 0);
    EXPECT_EQ(ReadAll(trio.memory), "before\r\n");

    // A second failed choice goes back to A again, not to the absent drive.
    ChooseDrive(*trio.drive, absent);
    EXPECT_EQ(modal.Boxes().size(), 2u);
    EXPECT_EQ(trio.drive->Drive(), tmp.FilePath("A"));
}

TEST_F(FolderBrowserTest, DriveWhoseLastFolderWasDeletedOpensItsRoot)
{
    const QString driveA = tmp.MakeFolder("A");
    const QString gone = tmp.MakeFolder("A/gone");
    tmp.MakeFolder("B");
    Trio trio(Memory("Dir1.log"), Drives(), gone);
    ChooseDrive(*trio.drive, tmp.FilePath("B"));
    // The folder remembered for A disappears while B is shown. Going back to A must fall back to
    // its root, and without a message, because the drive itself can be opened.
    ASSERT_TRUE(QDir(gone).removeRecursively());

    ModalHelper modal;
    ChooseDrive(*trio.drive, driveA);
    EXPECT_TRUE(modal.Boxes().empty());
    EXPECT_EQ(trio.folders->Folder(), driveA);
    EXPECT_EQ(ReadAll(trio.memory), driveA.toUtf8() + "\r\n");
}

TEST_F(FolderBrowserTest, ProgrammaticUnreadableFolderChangesNothingSilently)
{
    const QString start = tmp.MakeFolder("start");
    tmp.Write("start/kept.txt", "x");
    struct Case {
        const char* name;
        QString path;
    };
    // Each of these must be refused with false, leaving the shown folder and files as they were.
    // Unlike a choice by the user, a refusal here opens no message box.
    std::vector<Case> cases = {
        {"missing", tmp.FilePath("missing")},
        {"a file", tmp.Write("plain.txt", "x")},
        {"empty", QString()},
    };
    // Removing the permissions proves nothing where the process can read the folder anyway, so the
    // case is added only where they count.
    if (PermissionBitsHold()) {
        const QString locked = tmp.MakeFolder("locked");
        QFile::setPermissions(locked, {});
        cases.push_back({"no permission", locked});
    }

    Trio trio(Memory("Dir1.log"), Drives(), start);
    QSignalSpy folderSpy(trio.folders, &FolderList::FolderChanged);
    ModalHelper modal;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(trio.browser->SetFolder(c.path));
        EXPECT_EQ(trio.folders->Folder(), start);
        EXPECT_EQ(trio.files->Names(), QStringList{"kept.txt"});
    }
    // Lets queued events run first, so that a signal or message box raised with delay would still
    // be caught by the checks below.
    ProcessEventsUntilIdle();
    EXPECT_EQ(folderSpy.count(), 0);
    EXPECT_TRUE(modal.Boxes().empty());
    EXPECT_FALSE(QFile::exists(trio.memory));
    // Gives the owner access again so that the temporary folder can be removed. Where the locked
    // folder was not made the call simply fails, and its result is not used.
    QFile::setPermissions(tmp.FilePath("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(FolderBrowserTest, UserOpeningAVanishedSubfolderIsToldAndNothingChanges)
{
    const QString start = tmp.MakeFolder("start");
    const QString vanished = tmp.MakeFolder("start/vanished");
    tmp.Write("start/kept.txt", "x");
    Trio trio(Memory("Dir1.log"), Drives(), start);
    // The folder goes away after the list was filled. No events run before DoubleClick looks for
    // the entry, so it is still listed and can be clicked.
    ASSERT_TRUE(QDir(vanished).removeRecursively());
    QSignalSpy folderSpy(trio.folders, &FolderList::FolderChanged);

    ModalHelper modal;
    DoubleClick(*trio.folders, vanished);

    ASSERT_EQ(modal.Boxes().size(), 1u);
    EXPECT_EQ(modal.Boxes()[0].title, "Cartella non disponibile");
    EXPECT_TRUE(modal.Boxes()[0].text.contains(vanished));
    EXPECT_EQ(trio.folders->Folder(), start);
    EXPECT_EQ(trio.files->Names(), QStringList{"kept.txt"});
    EXPECT_EQ(folderSpy.count(), 0);
    EXPECT_FALSE(QFile::exists(trio.memory));
}

#ifdef _WIN32
TEST_F(FolderBrowserTest, AFolderTheCodePageCannotNameIsOpenedSaidAndNotRememberedOnWindows)
{
    // The test needs a code page without Cyrillic letters. Under another one the name might be
    // representable and the warning would rightly not appear.
    if (GetACP() != 1252)
        GTEST_SKIP() << "the ANSI code page is not Windows-1252";
    const QString start = tmp.MakeFolder("start");
    const QString foreign = tmp.MakeFolder(QStringLiteral("start/Москва"));
    Trio trio(Memory("Dir1.log"), Drives(), start);
    tmp.Write("Dir1.log", "C:\\Dati\\prima\r\n");

    ModalHelper modal;
    DoubleClick(*trio.folders, foreign);

    ASSERT_EQ(modal.Boxes().size(), 1u);
    EXPECT_EQ(modal.Boxes()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(modal.Boxes()[0].title, "Cartella non ricordata");
    EXPECT_TRUE(modal.Boxes()[0].text.contains(QDir::toNativeSeparators(foreign))) << modal.Boxes()[0].text.toStdString();
    // The folder is opened all the same; only the memory file keeps the earlier path, since the
    // new one cannot be written in it.
    EXPECT_EQ(trio.folders->Folder(), foreign);
    EXPECT_EQ(ReadAll(trio.memory), "C:\\Dati\\prima\r\n");
}
#endif

TEST_F(FolderBrowserTest, SettingTheShownFolderRaisesNothing)
{
    const QString start = tmp.MakeFolder("start");
    Trio trio(Memory("Dir1.log"), Drives(), start);
    QSignalSpy folderSpy(trio.folders, &FolderList::FolderChanged);

    // Four spellings of one folder: plain, with a trailing slash, with a dot and through its
    // parent. SetFolder must see them as the folder already shown, return true and raise nothing.
    for (const QString& same : {start, start + "/", start + "/./", tmp.Path() + "/start/../start"}) {
        SCOPED_TRACE(same.toStdString());
        EXPECT_TRUE(trio.browser->SetFolder(same));
    }
    EXPECT_EQ(folderSpy.count(), 0);
    EXPECT_FALSE(QFile::exists(trio.memory));
}

TEST_F(FolderBrowserTest, NewFilesAppearAfterTheNextFolderChange)
{
    const QString start = tmp.MakeFolder("start");
    const QString office = tmp.MakeFolder("office");
    Trio trio(Memory("Dir1.log"), Drives(), office);
    tmp.Write("office/late.txt", "x");
    // No events have run since the file was written, so the list still shows what it read when the
    // trio was built.
    EXPECT_TRUE(trio.files->Names().isEmpty());

    // Going elsewhere first is necessary, because setting the folder that is already shown changes
    // nothing.
    ASSERT_TRUE(trio.browser->SetFolder(start));
    ASSERT_TRUE(trio.browser->SetFolder(office));
    EXPECT_EQ(trio.files->Names(), QStringList{"late.txt"});
}

// Waits, with the event loop running, until the list shows these names.
bool ShowsInTime(const FileList& files, const QStringList& names)
{
    // Gives up after five seconds. The final comparison is made again after the loop, so a list
    // that becomes right during the last wait still counts.
    const QDeadlineTimer deadline(5000);
    while (files.Names() != names && !deadline.hasExpired())
        QTest::qWait(20);
    return files.Names() == names;
}

TEST_F(FolderBrowserTest, FileListFollowsTheFolderWhileItShowsItKeepingTheSelection)
{
    const QString office = tmp.MakeFolder("office");
    const QString other = tmp.MakeFolder("other");
    for (const char* name : {"a.pdf", "c.pdf", "d.pdf"})
        tmp.Write(QString("office/") + name, "x");
    FileList files(QAbstractItemView::ExtendedSelection);
    files.SetFolder(office);
    // After sorting, rows 1 and 2 are c.pdf and d.pdf.
    files.item(1)->setSelected(true);
    files.item(2)->setSelected(true);
    // NoUpdate moves the current entry without touching the selection; the plain call would leave
    // c.pdf alone selected.
    files.setCurrentItem(files.item(1), QItemSelectionModel::NoUpdate);

    // Another program adds, removes and renames files: the list follows, the selection stays on what is left.
    tmp.Write("office/b.pdf", "x");
    tmp.Write("office/.nascosto", "x");
    ASSERT_TRUE(ShowsInTime(files, {"a.pdf", "b.pdf", "c.pdf", "d.pdf"})) << files.Names().join(' ').toStdString();
    EXPECT_EQ(files.SelectedNames(), (QStringList{"c.pdf", "d.pdf"}));
    EXPECT_EQ(files.currentItem()->text(), "c.pdf");

    ASSERT_TRUE(QFile::remove(tmp.FilePath("office/a.pdf")));
    // A rename looks like one file gone and another come, so e.pdf does not inherit the selection
    // of d.pdf.
    ASSERT_TRUE(QFile::rename(tmp.FilePath("office/d.pdf"), tmp.FilePath("office/e.pdf")));
    ASSERT_TRUE(ShowsInTime(files, {"b.pdf", "c.pdf", "e.pdf"})) << files.Names().join(' ').toStdString();
    EXPECT_EQ(files.SelectedNames(), QStringList{"c.pdf"});

    // Once the list shows another folder, the first one is no longer followed.
    files.SetFolder(other);
    EXPECT_TRUE(files.SelectedNames().isEmpty());
    tmp.Write("office/f.pdf", "x");
    tmp.Write("other/g.pdf", "x");
    ASSERT_TRUE(ShowsInTime(files, {"g.pdf"})) << files.Names().join(' ').toStdString();
    // Leaves time for a late notice about the first folder. If it were still followed, its files
    // would replace g.pdf.
    QTest::qWait(300);
    EXPECT_EQ(files.Names(), QStringList{"g.pdf"});
}

TEST_F(FolderBrowserTest, FolderListFollowsItsSubfoldersWithoutAFolderChange)
{
    const QString office = tmp.MakeFolder("office");
    for (const char* name : {"a", "b", "c"})
        tmp.MakeFolder(QString("office/") + name);
    Trio trio(Memory("Dir1.log"), Drives(), office);
    // Taken before the changes on disk, so the comparison at the end shows whether the refresh
    // touched the memory file.
    const QByteArray remembered = ReadAll(trio.memory);
    QSignalSpy changes(trio.folders, &FolderList::FolderChanged);
    trio.folders->setCurrentItem(ItemFor(*trio.folders, office + "/b"));

    tmp.MakeFolder("office/a2");
    tmp.MakeFolder("office/.nascosta");
    ASSERT_TRUE(QDir(office + "/c").removeRecursively());
    // Keeps only the rows below the office folder. The slash in the prefix leaves out the folder
    // itself and its ancestors.
    const auto subfolders = [&] {
        QStringList names;
        for (const Row& row : Rows(*trio.folders)) {
            if (row.path.startsWith(office + "/"))
                names.append(row.text);
        }
        return names;
    };
    const QDeadlineTimer deadline(5000);
    while (subfolders() != QStringList{"a", "a2", "b"} && !deadline.hasExpired())
        QTest::qWait(20);
    EXPECT_EQ(subfolders(), (QStringList{"a", "a2", "b"}));
    ASSERT_NE(trio.folders->currentItem(), nullptr);
    // The current entry is held by path: a2 was inserted above it and c removed below it, yet b
    // stays current.
    EXPECT_EQ(trio.folders->currentItem()->data(0, Qt::UserRole).toString(), office + "/b");
    // The shown folder is the same: nothing is raised, the memory is not written again.
    EXPECT_EQ(trio.folders->Folder(), office);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(ReadAll(trio.memory), remembered);
}

TEST_F(FolderBrowserTest, SelectedNamesFollowListOrder)
{
    const QString office = tmp.MakeFolder("office");
    for (const char* name : {"d.pdf", "a.pdf", "c.pdf", "b.pdf"})
        tmp.Write(QString("office/") + name, "x");
    FileList files(QAbstractItemView::ExtendedSelection);
    files.SetFolder(office);
    // Selected in the order 3, 0, 2. The list is sorted a, b, c, d, so the answer must be a, c, d
    // and not the order of selection.
    files.item(3)->setSelected(true);
    files.item(0)->setSelected(true);
    files.item(2)->setSelected(true);
    EXPECT_EQ(files.SelectedNames(), (QStringList{"a.pdf", "c.pdf", "d.pdf"}));
}

TEST_F(FolderBrowserTest, FileListHoldsMoreThan32767Entries)
{
    // Well above 32767, the largest signed 16-bit number, so a count or row number kept in 16 bits
    // would show.
    constexpr int kCount = 40000;
    const QString big = tmp.MakeFolder("big");
    for (int i = 0; i < kCount; ++i) {
        // Padding to five digits makes the order by name the same as the order by number, so the
        // last entry is known to be f39999.txt.
        QFile file(big + QString("/f%1.txt").arg(i, 5, 10, QLatin1Char('0')));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The trio starts elsewhere, so that opening the large folder is a real change and goes
    // through the browser.
    Trio trio(Memory("Dir1.log"), Drives(), tmp.MakeFolder("start"));
    ASSERT_TRUE(trio.browser->SetFolder(big));

    const QStringList names = trio.files->Names();
    ASSERT_EQ(names.size(), kCount);
    EXPECT_EQ(names.first(), "f00000.txt");
    EXPECT_EQ(names.last(), "f39999.txt");
    trio.files->setCurrentRow(kCount - 1);
    EXPECT_EQ(trio.files->currentItem()->text(), "f39999.txt");
}

TEST_F(FolderBrowserTest, FolderListHoldsMoreThan32767Subfolders)
{
    // Just over the limit: folders are slow to create and remove.
    constexpr int kCount = 33000;
    const QString big = tmp.MakeFolder("big");
    QDir bigDir(big);
    for (int i = 0; i < kCount; ++i)
        ASSERT_TRUE(bigDir.mkdir(QString("d%1").arg(i, 5, 10, QLatin1Char('0'))));
    FolderList list;
    ASSERT_TRUE(list.SetFolder(big));

    // The current entry is the shown folder, and its children are its subfolders; the last child
    // has index 32999.
    QTreeWidgetItem* shown = list.currentItem();
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->childCount(), kCount);
    EXPECT_EQ(shown->child(kCount - 1)->text(0), "d32999");
    EXPECT_EQ(shown->child(kCount - 1)->data(0, Qt::UserRole).toString(), big + "/d32999");
}

TEST(DriveSelectorTest, MountedDrivesStartWithTheRootOnce)
{
    const QList<DriveEntry> drives = MountedDrives();
    ASSERT_FALSE(drives.isEmpty());
    EXPECT_EQ(drives[0].root, "/");
    QStringList roots;
    for (const DriveEntry& drive : drives) {
        EXPECT_FALSE(roots.contains(drive.root)) << drive.root.toStdString();
        EXPECT_TRUE(QFileInfo(drive.root).isDir()) << drive.root.toStdString();
        // Kernel file systems are mounted too, but hold no folders a user would pick as a drive.
        EXPECT_FALSE(drive.root.startsWith("/proc")) << drive.root.toStdString();
        roots.append(drive.root);
    }

    DriveSelector selector;
    // A selector that was given no drives lists the mounted ones itself, in the same order, and
    // starts on the drive of the current directory.
    EXPECT_EQ(selector.Drives(), roots);
    EXPECT_EQ(selector.Drive(), selector.DriveOf(QDir::currentPath()));
}

TEST(DriveSelectorTest, OpeningTheListReadsTheVolumesAgain)
{
    QStringList mounted;
    for (const DriveEntry& drive : MountedDrives())
        mounted.append(drive.root);
    QWidget window;
    auto* selector = new DriveSelector(&window);
    // What start-up saw: a stick since removed, and none of today's volumes.
    selector->SetDrives({{"/media/chiavetta-tolta", {}}});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy spy(selector, &DriveSelector::DriveChanged);
    // Opening the list replaces the outdated entry with today's volumes. Its drive disappears in
    // the process, yet no DriveChanged is raised, since the user has chosen nothing.
    selector->showPopup();
    EXPECT_EQ(selector->Drives(), mounted);
    selector->hidePopup();
    EXPECT_EQ(spy.count(), 0);
}

TEST(DriveSelectorTest, SetDriveIsSilentAndRefusesUnlistedRoots)
{
    DriveSelector selector;
    selector.SetDrives({{"/", {}}, {"/media/usb", "Chiavetta"}, {"/media/usb/nested", {}}});
    QSignalSpy spy(&selector, &DriveSelector::DriveChanged);

    EXPECT_TRUE(selector.SetDrive("/media/usb"));
    EXPECT_EQ(selector.Drive(), "/media/usb");
    EXPECT_TRUE(selector.currentText().contains("Chiavetta"));
    // A root that is not listed is refused with false, and the selector stays where it was.
    EXPECT_FALSE(selector.SetDrive("/nowhere"));
    EXPECT_EQ(selector.Drive(), "/media/usb");
    EXPECT_EQ(spy.count(), 0);

    // Three roots contain this path, and the longest one wins.
    EXPECT_EQ(selector.DriveOf("/media/usb/nested/x"), "/media/usb/nested");
    // Roots match whole path parts: /media/usbstick begins with the letters of /media/usb but does
    // not lie in it, so it falls to the root.
    EXPECT_EQ(selector.DriveOf("/media/usbstick"), "/");
    EXPECT_EQ(selector.DriveOf("/media/usb"), "/media/usb");
}

} // namespace

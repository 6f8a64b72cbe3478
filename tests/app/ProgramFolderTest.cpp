/*
 * Checks which folder ChooseProgramFolder picks for the program's files, and that the window then
 * reads and writes them there. Its first argument is the executable's folder, its second the
 * folder an installed copy lives in; when both are the same folder, the files belong in the data
 * folder. The fixture points HOME, XDG_DATA_HOME and XDG_CONFIG_HOME into a temporary folder, so a
 * result does not depend on the machine's user. Some tests ask for the choice alone; others store
 * it in programFolders_, which has to happen before Start, and look at the window and the files it
 * leaves.
 */
#include "WindowFixture.h"

#include "app/ProgramFolder.h"
#include "common/SavedVariable.h"
#include "folders/gui/FolderList.h"

#include <QFile>
#include <QFileInfo>

#include <sys/mount.h>


namespace {

// Hidden files count too, so a dot file left beside the program would be noticed. Names come
// sorted, which lets a test compare them with a fixed list.
QStringList FilesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

// An executable folder, a home and a data home, all in a temporary folder.
class ProgramFolderChoice : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        executableFolder_ = temp_.MakeFolder("bin");
        home_ = temp_.MakeFolder("home");
        // Only a path: the folder is not made here, so a test can tell whether the choice created
        // it.
        dataHome_ = temp_.FilePath("data");
        qputenv("HOME", QFile::encodeName(home_));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome_));
        // No user-dirs.dirs of the machine's user: the documents folder is the home's "Documents".
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(temp_.MakeFolder("config")));
    }

    void TearDown() override
    {
        // The window goes first, while the folders it works with are still as the test left them.
        WindowFixture::TearDown();
        if (boundReadOnly_)
            ::umount2(QFile::encodeName(executableFolder_).constData(), MNT_DETACH);
        // After the unmount, because permissions cannot be changed through a read-only mount.
        // Without the write permission back, the files in the folder could not be removed with it.
        QFile::setPermissions(executableFolder_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // The executable's folder as a user meets it in a shared install: not
    // writable. Root writes anywhere, so for root the folder is mounted on
    // itself read-only. False when neither works here.
    bool MakeExecutableFolderReadOnly()
    {
        QFile::setPermissions(executableFolder_, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // Asks for the effect instead of the user id: for root the folder still counts as writable
        // after the permission is gone, and the mount below is needed.
        if (!QFileInfo(executableFolder_).isWritable())
            return true;
        const QByteArray path = QFile::encodeName(executableFolder_);
        if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0)
            return false;
        // Set before the second mount call, so TearDown unmounts the folder even when making it
        // read-only fails.
        boundReadOnly_ = true;
        // A second call is needed because Linux ignores MS_RDONLY on the call that makes a bind
        // mount.
        return ::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0
            && !QFileInfo(executableFolder_).isWritable();
    }

    bool boundReadOnly_ = false;

    // As members these are built before SetUp overwrites the three variables, and destroyed after
    // TearDown.
    SavedVariable savedHome_{"HOME"};
    SavedVariable savedDataHome_{"XDG_DATA_HOME"};
    SavedVariable savedConfigHome_{"XDG_CONFIG_HOME"};
    QString executableFolder_;
    QString home_;
    QString dataHome_;
};

TEST_F(ProgramFolderChoice, WritableExecutableFolderKeepsTheFilesBesideTheProgram)
{
    const ProgramFolder chosen = ChooseProgramFolder(executableFolder_, "/usr/bin");
    EXPECT_EQ(chosen.Folder(), executableFolder_);
    EXPECT_EQ(chosen.DataFolder(), executableFolder_);
    EXPECT_FALSE(QFileInfo::exists(dataHome_)) << "a portable copy leaves the data folder alone";
}

// The two answers part here: Folder() stays with the executable, DataFolder() moves. The last
// check shows that the choice itself makes the folder, since SetUp only names it.
TEST_F(ProgramFolderChoice, ReadOnlyExecutableFolderSendsTheFilesToTheDataFolder)
{
    if (!MakeExecutableFolderReadOnly())
        GTEST_SKIP() << "no read-only folder can be made here";
    const ProgramFolder chosen = ChooseProgramFolder(executableFolder_, "/usr/bin");
    EXPECT_EQ(chosen.Folder(), executableFolder_);
    EXPECT_EQ(chosen.DataFolder(), dataHome_ + "/spedisci-email");
    EXPECT_TRUE(QFileInfo(dataHome_ + "/spedisci-email").isDir());
}

TEST_F(ProgramFolderChoice, AListBesideAReadOnlyExecutableIsReadAndTheMemoryGoesToTheDataFolder)
{
    const QString shipped = temp_.MakeFolder("spedita");
    const QString browsed = temp_.MakeFolder("sfogliata");
    // Both files must be written before the folder becomes read-only. Dir2 gets no memory file, so
    // it falls back to the executable's folder.
    temp_.Write("bin/ListaEmail.txt", "RM001   a@b.it\r\n");
    temp_.Write("bin/Dir1.log", (shipped + "\r\n").toUtf8());
    if (!MakeExecutableFolderReadOnly())
        GTEST_SKIP() << "no read-only folder can be made here";
    const QString data = dataHome_ + "/spedisci-email";
    programFolders_ = ChooseProgramFolder(executableFolder_, "/usr/bin");

    ModalHelper modal;
    SpedisciEmail& window = Start();
    EXPECT_EQ(modal.DialogsSeen(), 0) << "the list beside the program was not read";
    EXPECT_EQ(window.ListFilePath, executableFolder_ + "/ListaEmail.txt");
    EXPECT_EQ(Entries(), QStringList{"RM001   a@b.it"});
    EXPECT_EQ(window.findChild<folders::FolderList*>("Dir1")->Folder(), shipped);
    EXPECT_EQ(window.findChild<folders::FolderList*>("Dir2")->Folder(), executableFolder_);
    EXPECT_EQ(ReadAll(data + "/Dir1.log"), (shipped + "\r\n").toUtf8());
    EXPECT_EQ(ReadAll(data + "/Dir2.log"), (executableFolder_ + "\r\n").toUtf8());
    EXPECT_EQ(FilesIn(executableFolder_), QStringList({"Dir1.log", "ListaEmail.txt"}));
    EXPECT_FALSE(QFileInfo::exists(data + "/ListaEmail.txt")) << "nothing to write, nothing moved";

    // The folder shown next is remembered in the data folder, and read from there at the next start.
    window.findChild<folders::FolderList*>("Dir1")->SetFolder(browsed);
    // The first window has to be gone before the second start, which must learn the folder from
    // the file and not from a live window.
    window_.reset();
    Start();
    EXPECT_EQ(modal.DialogsSeen(), 0);
    EXPECT_EQ(window_->findChild<folders::FolderList*>("Dir1")->Folder(), browsed);
    // The Dir1.log that came with the program still names the old folder: the new choice went to
    // the data folder alone.
    EXPECT_EQ(ReadAll(executableFolder_ + "/Dir1.log"), (shipped + "\r\n").toUtf8());
}

TEST_F(ProgramFolderChoice, InstalledCopyUsesTheDataFolderEvenWhenItsFolderIsWritable)
{
    struct Case {
        const char* what;
        bool dataHomeSet;   // XDG_DATA_HOME is set
        const char* linked; // reach the executable's folder through this link, when set
    };
    const Case cases[] = {
        {"XDG_DATA_HOME set", true, nullptr},
        {"no XDG_DATA_HOME: the default under the home", false, nullptr},
        {"reached through a link, as /bin is", true, "link-to-bin"},
    };
    for (const Case& c : cases) {
        // Both possible data folders are removed before each case, so the isDir check below proves
        // that this case made its own.
        QDir(dataHome_).removeRecursively();
        QDir(home_ + "/.local").removeRecursively();
        if (c.dataHomeSet)
            qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome_));
        else
            qunsetenv("XDG_DATA_HOME");
        QString folder = executableFolder_;
        // The link's path differs as text from the installed folder, so comparing the two strings
        // would take this copy for a portable one.
        if (c.linked) {
            folder = temp_.FilePath(c.linked);
            QFile::link(executableFolder_, folder);
        }
        // With XDG_DATA_HOME unset this gives ".local/share/spedisci-email" under the home.
        const QString expected = (c.dataHomeSet ? dataHome_ : home_ + "/.local/share") + "/spedisci-email";
        const ProgramFolder chosen = ChooseProgramFolder(folder, executableFolder_);
        EXPECT_EQ(chosen.Folder(), expected) << c.what;
        EXPECT_EQ(chosen.DataFolder(), expected) << c.what;
        EXPECT_TRUE(QFileInfo(expected).isDir()) << c.what;
    }
}

TEST_F(ProgramFolderChoice, FolderListsOpenOnTheProgramFolderOnlyWhereTheUserKeepsFiles)
{
    const QString installed = temp_.MakeFolder("usr/bin");
    const QString built = temp_.MakeFolder("build");
    // CMakeCache.txt is what sets this folder apart from the portable copy's, which has none.
    temp_.Write("build/CMakeCache.txt", "CMAKE_BUILD_TYPE:STRING=Release\n");
    const struct {
        const char* what;
        QString executableFolder;
        bool withDocuments; // the home holds a "Documents" folder
        QString expected;
    } cases[] = {
        // A copy in a folder of its own keeps the user's files beside it.
        {"a portable copy", executableFolder_, true, executableFolder_},
        {"the tree it was built in", built, false, home_},
        {"the tree it was built in, with documents", built, true, home_ + "/Documents"},
        {"the installed copy", installed, false, home_},
        {"the installed copy, with documents", installed, true, home_ + "/Documents"},
    };
    for (const auto& c : cases) {
        // The rows alternate between having documents and not, so a folder left by the row before
        // would change the answer.
        QDir(home_ + "/Documents").removeRecursively();
        if (c.withDocuments)
            temp_.MakeFolder("home/Documents");
        EXPECT_EQ(ChooseProgramFolder(c.executableFolder, installed).StartFolder(), c.expected) << c.what;
    }
}

TEST_F(ProgramFolderChoice, ExistingDataFolderIsUsedAsItStands)
{
    // Both files exist before the choice is made; reading them again afterwards shows that their
    // bytes were left alone.
    const QString list = temp_.Write("data/spedisci-email/ListaEmail.txt", "RM001   a@b.it\r\n");
    const QString memory = temp_.Write("data/spedisci-email/Dir1.log", "/tmp\r\n");
    EXPECT_EQ(ChooseProgramFolder(executableFolder_, executableFolder_).Folder(), dataHome_ + "/spedisci-email");
    EXPECT_EQ(ReadAll(list), "RM001   a@b.it\r\n");
    EXPECT_EQ(ReadAll(memory), "/tmp\r\n");
}

TEST_F(ProgramFolderChoice, InstalledWindowReadsAndWritesItsFilesInTheDataFolder)
{
    const QString remembered = temp_.MakeFolder("ricordata");
    temp_.Write("data/spedisci-email/ListaEmail.txt", "RM001   a@b.it\r\n");
    temp_.Write("data/spedisci-email/Dir2.log", (remembered + "\r\n").toUtf8());
    // Passing the same folder twice makes this the installed copy, although its folder is
    // writable.
    programFolders_ = ChooseProgramFolder(executableFolder_, executableFolder_);
    ModalHelper modal;
    SpedisciEmail& window = Start();
    EXPECT_EQ(modal.DialogsSeen(), 0);
    EXPECT_EQ(window.ListFilePath, dataHome_ + "/spedisci-email/ListaEmail.txt");
    EXPECT_EQ(Entries(), QStringList{"RM001   a@b.it"});
    EXPECT_EQ(window.findChild<folders::FolderList*>("Dir2")->Folder(), remembered);
    // Dir1 remembered nothing: it opens on the user's documents (here the home, which has none), not the hidden data folder.
    EXPECT_EQ(window.findChild<folders::FolderList*>("Dir1")->Folder(), home_);
    // Opening the window is enough to write the memory of both lists, including Dir1, which had
    // none.
    EXPECT_EQ(ReadAll(dataHome_ + "/spedisci-email/Dir1.log"), (home_ + "\r\n").toUtf8());
    EXPECT_EQ(ReadAll(dataHome_ + "/spedisci-email/Dir2.log"), (remembered + "\r\n").toUtf8());
    EXPECT_TRUE(FilesIn(executableFolder_).isEmpty());
}

} // namespace

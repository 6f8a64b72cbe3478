#include "WindowFixture.h"

#include "app/ProgramFolder.h"
#include "folders/FolderList.h"

#include <QFile>
#include <QFileInfo>


namespace {

QStringList FilesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

// Restores an environment variable as it was.
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : name_(name), set_(qEnvironmentVariableIsSet(name)), value_(qgetenv(name)) {}
    ~SavedVariable()
    {
        if (set_)
            qputenv(name_, value_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool set_;
    QByteArray value_;
};

// The user's data folder for the program under its parent: %APPDATA% on Windows, XDG_DATA_HOME elsewhere.
#ifdef _WIN32
constexpr char kDataHomeVariable[] = "APPDATA";
const QString kDataFolder = QStringLiteral("/SpedisciEmail");
#else
constexpr char kDataHomeVariable[] = "XDG_DATA_HOME";
const QString kDataFolder = QStringLiteral("/spedisci-email");
#endif

// An executable folder, a home and a data home, all in a temporary folder.
class ProgramFolderChoice : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        executableFolder_ = temp_.MakeFolder("bin");
        home_ = temp_.MakeFolder("home");
        dataHome_ = temp_.FilePath("data");
        qputenv("HOME", QFile::encodeName(home_));
        qputenv(kDataHomeVariable, QFile::encodeName(QDir::toNativeSeparators(dataHome_)));
    }

    void TearDown() override
    {
        QFile::setPermissions(executableFolder_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        WindowFixture::TearDown();
    }

    SavedVariable savedHome_{"HOME"};
    SavedVariable savedDataHome_{kDataHomeVariable};
    QString executableFolder_;
    QString home_;
    QString dataHome_;
};

TEST_F(ProgramFolderChoice, WritableExecutableFolderKeepsTheFilesBesideTheProgram)
{
    EXPECT_EQ(ChooseProgramFolder(executableFolder_, "/usr/bin"), executableFolder_);
    EXPECT_FALSE(QFileInfo::exists(dataHome_)) << "a portable copy leaves the data folder alone";
}

TEST_F(ProgramFolderChoice, ReadOnlyExecutableFolderSendsTheFilesToTheDataFolder)
{
    QFile::setPermissions(executableFolder_, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (QFileInfo(executableFolder_).isWritable())
        GTEST_SKIP() << "root writes into read-only folders";
    EXPECT_EQ(ChooseProgramFolder(executableFolder_, "/usr/bin"), dataHome_ + kDataFolder);
    EXPECT_TRUE(QFileInfo(dataHome_ + kDataFolder).isDir());
}

TEST_F(ProgramFolderChoice, InstalledCopyUsesTheDataFolderEvenWhenItsFolderIsWritable)
{
    struct Case {
        const char* what;
        bool dataHomeSet;   // XDG_DATA_HOME is set
        const char* linked; // reach the executable's folder through this link, when set
    };
    const Case cases[] = {
        {"the data home set", true, nullptr},
#ifndef _WIN32
        {"no XDG_DATA_HOME: the default under the home", false, nullptr},
        {"reached through a link, as /bin is", true, "link-to-bin"},
#endif
    };
    for (const Case& c : cases) {
        QDir(dataHome_).removeRecursively();
        QDir(home_ + "/.local").removeRecursively();
        if (c.dataHomeSet)
            qputenv(kDataHomeVariable, QFile::encodeName(QDir::toNativeSeparators(dataHome_)));
        else
            qunsetenv(kDataHomeVariable);
        QString folder = executableFolder_;
        if (c.linked) {
            folder = temp_.FilePath(c.linked);
            QFile::link(executableFolder_, folder);
        }
        const QString expected = (c.dataHomeSet ? dataHome_ : home_ + "/.local/share") + kDataFolder;
        EXPECT_EQ(ChooseProgramFolder(folder, executableFolder_), expected) << c.what;
        EXPECT_TRUE(QFileInfo(expected).isDir()) << c.what;
    }
}

TEST_F(ProgramFolderChoice, ExistingDataFolderIsUsedAsItStands)
{
    const QString list = temp_.Write("data" + kDataFolder + "/ListaEmail.txt", "RM001   a@b.it\r\n");
    const QString memory = temp_.Write("data" + kDataFolder + "/Dir1.log", "/tmp\r\n");
    EXPECT_EQ(ChooseProgramFolder(executableFolder_, executableFolder_), dataHome_ + kDataFolder);
    EXPECT_EQ(ReadAll(list), "RM001   a@b.it\r\n");
    EXPECT_EQ(ReadAll(memory), "/tmp\r\n");
}

TEST_F(ProgramFolderChoice, InstalledWindowReadsAndWritesItsFilesInTheDataFolder)
{
    const QString remembered = temp_.MakeFolder("ricordata");
    temp_.Write("data" + kDataFolder + "/ListaEmail.txt", "RM001   a@b.it\r\n");
    temp_.Write("data" + kDataFolder + "/Dir2.log", MemoryLine(remembered));
    programFolder_ = ChooseProgramFolder(executableFolder_, executableFolder_);
    ModalHelper modal;
    SpedisciEmail& window = Start();
    EXPECT_EQ(modal.DialogsSeen(), 0);
    EXPECT_EQ(window.ListFilePath, dataHome_ + kDataFolder + "/ListaEmail.txt");
    EXPECT_EQ(Entries(), QStringList{"RM001   a@b.it"});
    EXPECT_EQ(window.findChild<folders::FolderList*>("Dir2")->Folder(), remembered);
    EXPECT_EQ(ReadAll(dataHome_ + kDataFolder + "/Dir1.log"), MemoryLine(dataHome_ + kDataFolder));
    EXPECT_EQ(ReadAll(dataHome_ + kDataFolder + "/Dir2.log"), MemoryLine(remembered));
    EXPECT_TRUE(FilesIn(executableFolder_).isEmpty());
}

} // namespace

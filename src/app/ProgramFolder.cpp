/*
 * Decides where the program reads its files, where it writes them and where its folder lists open.
 * ChooseProgramFolder tests the executable's folder and puts the answer in a ProgramFolder, whose
 * methods then build paths from the stored folders. The reading methods look at the disk at each
 * call, so their answer can change while the program runs.
 */
#include "app/ProgramFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// Canonical paths make a symbolic link equal to its target. A missing path gives an empty one, so
// without the first test two missing folders would count as the same.
bool SameFolder(const QString& a, const QString& b)
{
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
}

QString UserDataFolder()
{
#ifdef _WIN32
    // %APPDATA%\SpedisciEmail: the user's roaming folder, as Windows programs keep their files.
    const QString roaming = qEnvironmentVariable("APPDATA");
    if (!roaming.isEmpty())
        return QDir::cleanPath(QDir::fromNativeSeparators(roaming) + "/SpedisciEmail");
#endif
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir::cleanPath(dataHome + "/spedisci-email");
}

QString UserDocuments()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The system may name a documents folder that does not exist, hence the isDir test before the
    // home is used instead.
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return QDir::cleanPath(documents);
    return QDir::homePath();
}

// Where the program was built: its folder holds the build's files, not the user's.
bool IsBuildTree(const QString& executableFolder)
{
    return QFileInfo(QDir(executableFolder).filePath("CMakeCache.txt")).isFile();
}

} // namespace

// Members are initialised in the order the class declares them, so folder_ must stay declared
// first: the other two copy it, not the moved-from parameter.
ProgramFolder::ProgramFolder(QString folder) : folder_(std::move(folder)), dataFolder_(folder_), startFolder_(folder_)
{
}

ProgramFolder::ProgramFolder(QString folder, QString dataFolder)
    : folder_(std::move(folder)), dataFolder_(std::move(dataFolder)), startFolder_(folder_)
{
}

ProgramFolder::ProgramFolder(QString folder, QString dataFolder, QString startFolder)
    : folder_(std::move(folder)), dataFolder_(std::move(dataFolder)), startFolder_(std::move(startFolder))
{
}

QString ProgramFolder::ListFile() const
{
    const QString beside = QDir(folder_).filePath("ListaEmail.txt");
    // With a single folder the path is returned even when no file is there, so the caller must
    // test it.
    if (dataFolder_ == folder_ || QFileInfo(beside).isFile())
        return beside;
    return QDir(dataFolder_).filePath("ListaEmail.txt");
}

QString ProgramFolder::MemoryFileToRead(const QString& name) const
{
    // The reverse of ListFile: the data folder's copy wins over the one beside the executable. The
    // path returned may name no file.
    const QString written = MemoryFileToWrite(name);
    if (QFileInfo(written).isFile())
        return written;
    return QDir(folder_).filePath(name);
}

QString ProgramFolder::MemoryFileToWrite(const QString& name) const
{
    return QDir(dataFolder_).filePath(name);
}

ProgramFolder ChooseProgramFolder(const QString& executableFolder, const QString& installedFolder)
{
    const QFileInfo executable(executableFolder);
    const bool installed = SameFolder(executableFolder, installedFolder);
    if (executable.isDir() && executable.isWritable() && !installed) {
        if (IsBuildTree(executableFolder))
            return ProgramFolder(executableFolder, executableFolder, UserDocuments());
        return ProgramFolder(executableFolder);
    }
    // A folder that cannot be made shows up later, when the first file in it cannot be written.
    const QString data = UserDataFolder();
    QDir().mkpath(data);
    // Left for the last return is a folder that exists but is read-only: files are read there, and
    // writes go to data.
    if (installed || !executable.isDir())
        return ProgramFolder(data, data, UserDocuments());
    return ProgramFolder(executableFolder, data);
}

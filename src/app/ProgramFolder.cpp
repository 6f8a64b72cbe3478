#include "app/ProgramFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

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

} // namespace

QString ChooseProgramFolder(const QString& executableFolder, const QString& installedFolder)
{
    const QFileInfo executable(executableFolder);
    if (executable.isDir() && executable.isWritable() && !SameFolder(executableFolder, installedFolder))
        return executableFolder;
    // A folder that cannot be made shows up later, when the first file in it cannot be written.
    const QString data = UserDataFolder();
    QDir().mkpath(data);
    return data;
}

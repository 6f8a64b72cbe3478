#include "folders/Drives.h"

#include "folders/FolderPath.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>

namespace folders {
namespace {

// Kernel and memory file systems are not places where a user keeps files.
bool IsPseudo(const QStorageInfo& volume)
{
    static const QSet<QByteArray> pseudoTypes = {
        "proc", "sysfs", "devtmpfs", "devpts", "tmpfs", "ramfs", "cgroup", "cgroup2",
        "securityfs", "pstore", "debugfs", "tracefs", "configfs", "fusectl", "mqueue",
        "hugetlbfs", "bpf", "binfmt_misc", "autofs", "efivarfs", "nsfs", "rpc_pipefs",
        "selinuxfs", "squashfs", "overlay", "fuse.portal", "fuse.gvfsd-fuse"};
    if (pseudoTypes.contains(volume.fileSystemType()))
        return true;
    const QString root = volume.rootPath();
    for (const char* system : {"/proc", "/sys", "/dev", "/snap"}) {
        if (IsUnder(root, QString::fromLatin1(system)))
            return true;
    }
    // Containers bind single files (/etc/hosts) as mounts.
    return !QFileInfo(root).isDir();
}

} // namespace

QList<DriveEntry> MountedDrives()
{
    QList<DriveEntry> drives;
    QSet<QString> seen;
    const QString systemRoot = QDir::rootPath();
    drives.append({systemRoot, QStorageInfo::root().name()});
    seen.insert(systemRoot);
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady() || IsPseudo(volume))
            continue;
        const QString root = CleanFolderPath(volume.rootPath());
        if (seen.contains(root))
            continue;
        seen.insert(root);
        drives.append({root, volume.name()});
    }
    return drives;
}

} // namespace folders

#pragma once

#include <QList>
#include <QString>

namespace folders {

struct DriveEntry {
    QString root;  // "/", "/media/usb", "C:/"
    QString label; // volume name, may be empty
};

// Mounted volumes that hold files, the root "/" first, each root once.
QList<DriveEntry> MountedDrives();

} // namespace folders

#include "folders/gui/DriveSelector.h"

#include "folders/FolderPath.h"

#include <QDir>

namespace folders {

DriveSelector::DriveSelector(QWidget* parent) : QComboBox(parent)
{
    connect(this, &QComboBox::activated, this, &DriveSelector::OnActivated);
    Refresh();
    // Start on the drive of the working folder, where the folder lists start.
    SetDrive(DriveOf(CleanFolderPath(QDir::currentPath())));
}

QString DriveSelector::Drive() const
{
    return currentData().toString();
}

QStringList DriveSelector::Drives() const
{
    QStringList roots;
    for (int i = 0; i < count(); ++i)
        roots.append(itemData(i).toString());
    return roots;
}

bool DriveSelector::SetDrive(const QString& root)
{
    const int index = findData(root);
    if (index < 0)
        return false;
    setCurrentIndex(index);
    settled_ = root;
    beforeChoice_ = root;
    return true;
}

void DriveSelector::SetDrives(const QList<DriveEntry>& drives)
{
    const QString selected = Drive();
    clear();
    for (const DriveEntry& drive : drives) {
        const QString shown = QDir::toNativeSeparators(drive.root);
        addItem(drive.label.isEmpty() ? shown : QStringLiteral("%1 [%2]").arg(shown, drive.label), drive.root);
    }
    if (!SetDrive(selected) && count() > 0)
        SetDrive(itemData(0).toString());
}

void DriveSelector::Refresh()
{
    SetDrives(MountedDrives());
}

void DriveSelector::showPopup()
{
    Refresh();
    QComboBox::showPopup();
}

void DriveSelector::UndoChoice()
{
    SetDrive(beforeChoice_);
}

QString DriveSelector::DriveOf(const QString& path) const
{
    QString best;
    for (const QString& root : Drives()) {
        if (IsUnder(path, root) && root.size() > best.size())
            best = root;
    }
    return best;
}

void DriveSelector::OnActivated(int index)
{
    beforeChoice_ = settled_;
    settled_ = itemData(index).toString();
    Q_EMIT DriveChanged(settled_);
}

} // namespace folders

#pragma once

#include "folders/Drives.h"

#include <QComboBox>
#include <QList>
#include <QString>
#include <QStringList>

namespace folders {

// The drive selector of a trio: one entry per drive root.
class DriveSelector : public QComboBox {
    Q_OBJECT

public:
    explicit DriveSelector(QWidget* parent = nullptr);

    QString Drive() const;
    QStringList Drives() const;
    // Selects a listed root without raising DriveChanged; false when not listed.
    bool SetDrive(const QString& root);
    // Replaces the entries, keeping the selected drive when it is still listed.
    void SetDrives(const QList<DriveEntry>& drives);
    // Reads the mounted volumes again (a medium was inserted or removed).
    void Refresh();
    // Goes back to the drive shown before the user's last choice, silently.
    void UndoChoice();
    // The listed root that holds path (the longest matching one), or empty.
    QString DriveOf(const QString& path) const;

    // Lists the volumes mounted now, so a medium inserted since start-up appears.
    void showPopup() override;

Q_SIGNALS:
    // Raised only when the user picks a drive.
    void DriveChanged(const QString& root);

private:
    void OnActivated(int index);

    QString settled_;
    QString beforeChoice_;
};

} // namespace folders

#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A temporary folder with small helpers to lay out files in it; the folders
// they make are private (0700), as a Maildir's must be.
class TempDir {
public:
    TempDir();
    QString Path() const { return dir_.path(); }
    QString FilePath(const QString& name) const { return dir_.filePath(name); }
    // Writes bytes to a file (creating parent folders) and returns its path.
    QString Write(const QString& name, const QByteArray& bytes) const;
    QString MakeFolder(const QString& name) const;

private:
    QTemporaryDir dir_;
};

QByteArray ReadAll(const QString& path);

// Whether a file's permission bits stop this process: not for root, and not on
// Windows, where Qt sets the read-only attribute at most and access lists decide.
bool PermissionBitsHold();

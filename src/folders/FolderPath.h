#pragma once

#include <QString>
#include <QStringList>

// Path rules shared by the folder and file lists.
namespace folders {

// Absolute and cleaned, no trailing separator except at a root ("/", "C:/").
QString CleanFolderPath(const QString& path);
// folder + "/" + name, without doubling the separator at a root.
QString JoinPath(const QString& folder, const QString& name);
// Whether path is root itself or lies under it.
bool IsUnder(const QString& path, const QString& root);
// An existing folder whose entries can be listed and opened.
bool CanOpenFolder(const QString& path);
// Name order independent of the locale: case-insensitive, ties broken by case.
void SortByName(QStringList& names);

} // namespace folders

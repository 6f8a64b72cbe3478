#pragma once

#include <QString>

#include <optional>

// The one-line files that remember the folder a folder list showed last.
namespace folders {

// The first line (up to the first CR or LF), decoded as the system's 8-bit
// text. Nothing when the file is missing, not an ordinary file, unreadable,
// or its first line is empty: an empty line names no folder.
std::optional<QString> ReadFirstLine(const QString& memoryFilePath);

// Replaces the file atomically with the folder and CR LF. On failure, and for
// a folder whose path holds CR or LF (it cannot be one line), the old file is
// left as it was and false is returned.
// CanRemember tells whether the system's code page can write the folder's name.
bool WriteFolder(const QString& memoryFilePath, const QString& folder);
bool CanRemember(const QString& folder);

} // namespace folders

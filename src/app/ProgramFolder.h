#pragma once

#include <QString>

// The folder that holds the program's own files (ListaEmail.txt, Dir1.log, Dir2.log).
// It is the executable's folder when the user may write there, as for a copy run from a folder of its own;
// otherwise, and always for the copy in installedFolder (where the package puts it, writable by root alone),
// it is the user's data folder for the program, created here on first use:
// $XDG_DATA_HOME/spedisci-email, by default ~/.local/share/spedisci-email; on Windows %APPDATA%\SpedisciEmail.
QString ChooseProgramFolder(const QString& executableFolder, const QString& installedFolder);

#pragma once

#include <QString>

// Where the program's own files are: ListaEmail.txt, Dir1.log and Dir2.log.
// They are read beside the executable when they are there. What the program
// writes and cannot write there (the folder memory of a copy in a read-only
// folder) goes to the data folder, and is read from there next time.
class ProgramFolder {
public:
    // One folder for everything: read and written there. Implicit, so a plain folder stands for one.
    ProgramFolder(QString folder); // NOLINT(google-explicit-constructor)
    ProgramFolder(QString folder, QString dataFolder);

    // One for the files, another where the folder lists open when they remember nothing.
    ProgramFolder(QString folder, QString dataFolder, QString startFolder);

    // The folder of the program's own files.
    const QString& Folder() const { return folder_; }
    // Where the folder lists open when they remember nothing: the program folder, unless it is not a
    // place for the user's files (see ChooseProgramFolder).
    const QString& StartFolder() const { return startFolder_; }
    // Where what cannot be written in Folder() goes; Folder() itself when it may be written.
    const QString& DataFolder() const { return dataFolder_; }

    // The list: beside the executable when it is there, else in the data folder.
    QString ListFile() const;
    // A folder memory file: the copy last written, in the data folder, else the one beside the executable.
    QString MemoryFileToRead(const QString& name) const;
    QString MemoryFileToWrite(const QString& name) const;

private:
    QString folder_;
    QString dataFolder_;
    QString startFolder_;
};

// The executable's folder, with the user's data folder for the program
// ($XDG_DATA_HOME/spedisci-email, by default ~/.local/share/spedisci-email;
// %APPDATA%\SpedisciEmail on Windows;
// created here) for what cannot be written there. The copy in installedFolder
// (where the package puts it, writable by root alone) keeps everything in the
// data folder, even when root runs it.
// The folder lists of the installed copy, and of a copy run in the tree it was
// built in (CMakeCache.txt beside it), open on the user's documents folder (the
// home when there is none): neither folder holds files of the user's.
ProgramFolder ChooseProgramFolder(const QString& executableFolder, const QString& installedFolder);

#pragma once

#include <QTemporaryDir>

// The test program's own home and XDG folders, removed when it ends: nothing
// a test runs (Qt's file dialog history among it) writes into the user's.
// Made first thing in main, before any application object.
class PrivateHome {
public:
    PrivateHome();
    bool Valid() const { return home_.isValid(); }
    QString Path() const { return home_.path(); }

    // Qt fixes where its settings live the first time they are used: here, in
    // this home, not in the folder of whichever test first opens a dialog.
    // Call once the application object exists.
    static void SettleQtSettings();

private:
    QTemporaryDir home_;
};

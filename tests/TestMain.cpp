#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    // The tests' own home and XDG folders, removed at the end: nothing a test
    // runs (Qt's file dialog history among it) writes into the user's.
    QTemporaryDir home(QDir::tempPath() + "/spedisci-test-home-XXXXXX");
    if (!home.isValid()) {
        std::fprintf(stderr, "no temporary home: %s\n", qPrintable(home.errorString()));
        return 1;
    }
    qputenv("HOME", QFile::encodeName(home.path()));
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qunsetenv(variable);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path()));

    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // Qt fixes where its settings live the first time they are used: here, in
    // the home above, not in the folder of whichever test first opens a dialog.
    { QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName(); }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "common/PrivateHome.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>

// The main of the widget tests: a QApplication, on the offscreen platform unless told otherwise.
int main(int argc, char** argv)
{
    const PrivateHome home;
    if (!home.Valid()) {
        std::fprintf(stderr, "no temporary home for the tests\n");
        return 1;
    }
#ifdef _WIN32
    // Qt's own platform (Wine passes no QT_ variable through); the tests drive
    // Qt's own file dialog, where Windows' would be out of their reach.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
#else
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
#endif
    QApplication app(argc, argv);
    PrivateHome::SettleQtSettings();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

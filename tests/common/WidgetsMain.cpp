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
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    PrivateHome::SettleQtSettings();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

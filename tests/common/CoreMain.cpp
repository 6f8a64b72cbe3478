#include "common/PrivateHome.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdio>

// The main of the logic tests: an application object for Qt's core classes, no widgets.
int main(int argc, char** argv)
{
    const PrivateHome home;
    if (!home.Valid()) {
        std::fprintf(stderr, "no temporary home for the tests\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    PrivateHome::SettleQtSettings();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

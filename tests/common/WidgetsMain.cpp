#include <QApplication>

#include <gtest/gtest.h>

// The main of the widget tests: a QApplication, on the offscreen platform unless told otherwise;
// on Windows on its own platform (Wine passes no QT_ variable through).
int main(int argc, char** argv)
{
#ifdef _WIN32
    // The tests drive Qt's own file dialog; Windows' would be out of their reach.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
#else
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
#endif
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

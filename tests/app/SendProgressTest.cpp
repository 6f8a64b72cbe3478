// The progress box of a send, as the user sees it: its title whole.
#include "app/SendProgress.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QProgressDialog>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

TEST(SendProgressBox, IsWideEnoughForItsTitle)
{
    // Both titles are tried because the width has to follow the text, not a fixed size.
    for (const QString title : {QStringLiteral("Composizione dei messaggi da controllare"),
                                QStringLiteral("Composizione dei messaggi nella Posta in uscita")}) {
        SCOPED_TRACE(title.toStdString());
        QWidget window;
        QLineEdit siteCode(&window), address(&window);
        SendProgress progress(&window, &siteCode, &address, title);
        // Called as for the first of 2,000 messages; true lets the send go on.
        ASSERT_TRUE(progress.Callback()(0, 2000, {0, "RM001", "roma@sedi.it"}));
        auto* dialog = window.findChild<QProgressDialog*>("sendProgress");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), title);
        const int titleWidth = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(title);
        // The minimum is checked before showing, as it holds whatever size the layout asks for;
        // the real width is checked once the box is shown.
        EXPECT_GE(dialog->minimumWidth(), titleWidth + 100);
        dialog->show();
        EXPECT_GE(dialog->width(), titleWidth + 100);
        progress.Finish();
    }
}

} // namespace

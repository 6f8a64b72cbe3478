#include "WindowFixture.h"

#include "common/StandInEditor.h"

#include <QAction>
#include <QPushButton>

using ListCommandsInWindow = WindowFixture;

TEST_F(ListCommandsInWindow, EditOpensTheFileChosenAtStartUp)
{
    StandInEditor editor(temp_.FilePath("editor-record.txt"));
    const QString chosen = temp_.Write("le mie liste/lista  sedi.txt", "AA001   x@y.it\r\n");
    ModalHelper modal;
    modal.OnDialog(AcceptFileDialogWith(chosen));
    Start();
    Find<QAction>("mnuModifica")->trigger();
    EXPECT_EQ(editor.Arguments(), QStringList({chosen}));
    ASSERT_EQ(modal.Boxes().size(), 1u);
    EXPECT_EQ(modal.Boxes()[0].title, "OK!");
    EXPECT_EQ(modal.Boxes()[0].text, "Una volta modificato il file di testo, \r\npremi il pulsante \"Refresh Lista\"");
}

TEST_F(ListCommandsInWindow, OpenNewListDropsTheSelectionAndKeepsCommand2)
{
    WriteList("RM001   a@b.it\r\nRM002   c@d.it\r\n");
    const QString other = temp_.Write("altra.txt", "ZZ001   z@z.it\r\n");
    Start();
    auto* command2 = Find<QPushButton>("Command2");
    QTest::mouseClick(Find<QPushButton>("Command1"), Qt::LeftButton);
    ASSERT_TRUE(command2->isEnabled());
    ModalHelper modal;
    modal.OnDialog(AcceptFileDialogWith(other));
    Find<QAction>("mnuApri")->trigger();
    EXPECT_EQ(window_->ListFilePath, other);
    EXPECT_EQ(Entries(), QStringList({"ZZ001   z@z.it"}));
    EXPECT_TRUE(Find<QListWidget>("List1")->selectedItems().isEmpty());
    EXPECT_TRUE(command2->isEnabled());
}

TEST_F(ListCommandsInWindow, ReloadShowsEditsAndNeverDoubles)
{
    WriteList("RM001   a@b.it\r\n");
    Start();
    WriteList("RM001   a@b.it\r\nRM002   c@d.it\r\n");
    QTest::mouseClick(Find<QPushButton>("Command4"), Qt::LeftButton);
    QTest::mouseClick(Find<QPushButton>("Command4"), Qt::LeftButton);
    EXPECT_EQ(Entries(), QStringList({"RM001   a@b.it", "RM002   c@d.it"}));
}

TEST_F(ListCommandsInWindow, ReloadWithNoListChosenKeepsTheProgramGoing)
{
    ModalHelper modal;
    modal.OnDialog(CancelDialog());
    Start();
    QTest::mouseClick(Find<QPushButton>("Command4"), Qt::LeftButton);
    EXPECT_TRUE(window_->isVisible());
    ASSERT_EQ(modal.Boxes().size(), 1u);
    EXPECT_EQ(modal.Boxes()[0].icon, QMessageBox::Critical);
}

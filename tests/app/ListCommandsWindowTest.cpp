/*
 * Drives the window's list commands through its real menu actions and buttons, then checks the
 * path in ListFilePath, the rows shown and the message boxes. The usual course is to write a list,
 * call Start and trigger one command. A ModalHelper answers the dialogs and records the boxes,
 * while a StandInEditor records the arguments an editor was started with; both must exist before
 * the command they watch. EditMissingList deletes the list after the start, so that the edit
 * command has to ask for a file.
 */
#include "WindowFixture.h"

#include "common/StandInEditor.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

using ListCommandsInWindow = WindowFixture;

// No list is written in the program's folder, so the start itself asks for one; the answer must
// therefore be ready before Start.
TEST_F(ListCommandsInWindow, EditOpensTheFileChosenAtStartUp)
{
    StandInEditor editor(temp_.FilePath("editor-record.txt"));
    // The name has spaces, two of them in a row, to show that the path reaches the editor as one
    // argument, neither split nor squeezed.
    const QString chosen = temp_.Write("le mie liste/lista  sedi.txt", "AA001   x@y.it\r\n");
    ModalHelper modal;
    modal.OnDialog(AcceptFileDialogWith(chosen));
    Start();
    Find<QAction>("mnuModifica")->trigger();
    EXPECT_EQ(editor.Arguments(), QStringList({QDir::toNativeSeparators(chosen)}));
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
    // Makes sure the button really was enabled by the selection; otherwise the last check would
    // not show that opening a list keeps it so.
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
    // Two reloads in a row show that the old rows go before the new ones come: appending would
    // give 1 + 2 + 2 = 5 rows in place of 2.
    QTest::mouseClick(Find<QPushButton>("Command4"), Qt::LeftButton);
    QTest::mouseClick(Find<QPushButton>("Command4"), Qt::LeftButton);
    EXPECT_EQ(Entries(), QStringList({"RM001   a@b.it", "RM002   c@d.it"}));
}

TEST_F(ListCommandsInWindow, ReloadWithNoListChosenKeepsTheProgramGoing)
{
    ModalHelper modal;
    // With the dialog cancelled the window has no list file. The helper lives from before Start,
    // so the single box counted below also shows that cancelling brought up none.
    modal.OnDialog(CancelDialog());
    Start();
    QTest::mouseClick(Find<QPushButton>("Command4"), Qt::LeftButton);
    EXPECT_TRUE(window_->isVisible());
    ASSERT_EQ(modal.Boxes().size(), 1u);
    EXPECT_EQ(modal.Boxes()[0].icon, QMessageBox::Critical);
}

namespace {

// A window whose list file has gone, so "Modifica Lista" asks for a file.
class EditMissingList : public ListCommandsInWindow {
protected:
    void SetUp() override
    {
        ListCommandsInWindow::SetUp();
        WriteList("RM001   a@b.it\r\n");
        // The list must exist for the start and be gone afterwards: without it the start would
        // already ask for a file, and the edit command would not be the one tested.
        Start();
        QFile::remove(window_->ListFilePath);
    }

    StandInEditor editor_{temp_.FilePath("editor-record.txt")};
    const QString newList_ = temp_.FilePath("nuova lista.txt");
};

} // namespace

TEST_F(EditMissingList, SiCreatesTheFileEmptyAndOpensIt)
{
    ModalHelper modal;
    modal.OnDialog(AcceptFileDialogWith(newList_));
    InsideEventLoop([&] { Find<QAction>("mnuModifica")->trigger(); });
    // Two boxes are expected in this order: the notice about refreshing the list, then the
    // question whether to create the file.
    ASSERT_EQ(modal.Boxes().size(), 2u);
    const ShownBox& question = modal.Boxes()[1];
    EXPECT_EQ(question.icon, QMessageBox::Question);
    EXPECT_EQ(question.text, "Il file \"" + QDir::toNativeSeparators(newList_) + "\" non esiste. Crearlo?");
    EXPECT_TRUE(question.buttons.contains("Sì") && question.buttons.contains("No"))
        << question.buttons.join('|').toStdString();
    EXPECT_TRUE(QFileInfo(newList_).isFile());
    EXPECT_EQ(ReadAll(newList_), "");
    EXPECT_EQ(editor_.Arguments(), QStringList({QDir::toNativeSeparators(newList_)}));
    EXPECT_EQ(window_->ListFilePath, newList_);
}

// The chosen name becomes the list file whatever the answer: "Refresh Lista" then reads it.
TEST_F(EditMissingList, NoCreatesNothingAndStartsNoEditorButTheNameIsTheListFile)
{
    ModalHelper modal;
    modal.OnDialog(AcceptFileDialogWith(newList_));
    // Answers are used up in order. The first goes to the notice; without it, "No" would be spent
    // there and not on the question.
    modal.AnswerNextBoxWith("OK");
    modal.AnswerNextBoxWith("No");
    InsideEventLoop([&] { Find<QAction>("mnuModifica")->trigger(); });
    ASSERT_EQ(modal.Boxes().size(), 2u);
    EXPECT_TRUE(modal.Boxes()[1].text.endsWith("non esiste. Crearlo?"));
    EXPECT_FALSE(QFileInfo::exists(newList_));
    EXPECT_EQ(editor_.Arguments(300), QStringList());
    EXPECT_EQ(window_->ListFilePath, newList_);
}

TEST_F(ListCommandsInWindow, AnEditorThatFailsIsToldWithItsReasonWhileTheWindowGoesOn)
{
#ifdef _WIN32
    GTEST_SKIP() << "Notepad's exit is not watched: it says nothing about the file";
#endif
    const struct {
        // Pairs the status the editor ends with and the words the user must then read in the
        // failure box.
        int status;
        const char* reason;
    } cases[] = {{2, "il file non esiste"}, {3, "nessun editor di testo"}, {4, "non è riuscito ad aprirlo"}};
    WriteList("RM001   a@b.it\r\n");
    Start();
    for (const auto& c : cases) {
        // A record file for each status, so that one round cannot read the arguments left by the
        // one before.
        StandInEditor editor(temp_.FilePath(QString("editor-record-%1.txt").arg(c.status)));
        editor.EndWith(c.status, "0.3");
        ModalHelper modal;
        InsideEventLoop([&] { Find<QAction>("mnuModifica")->trigger(); });
        // The command is back before the editor has ended: only the notice so far.
        EXPECT_EQ(modal.Boxes().size(), 1u);
        EXPECT_EQ(editor.Arguments(), QStringList({QDir::toNativeSeparators(window_->ListFilePath)}));
        // The failure box comes only once the editor's end is noticed. qWait keeps events running
        // meanwhile, where a plain sleep would hold the window still; after five seconds the wait
        // gives up and the ASSERT_ below fails before Boxes()[1] is read.
        const QDeadlineTimer deadline(5000);
        while (modal.Boxes().size() < 2 && !deadline.hasExpired())
            QTest::qWait(20);
        ASSERT_EQ(modal.Boxes().size(), 2u) << c.status;
        const ShownBox& failure = modal.Boxes()[1];
        EXPECT_EQ(failure.icon, QMessageBox::Critical);
        EXPECT_EQ(failure.title, "Editor non avviato");
        EXPECT_TRUE(failure.text.contains(window_->ListFilePath)) << failure.text.toStdString();
        EXPECT_TRUE(failure.text.contains(QString::fromUtf8(c.reason))) << failure.text.toStdString();
    }
}

TEST_F(ListCommandsInWindow, AnEditorThatOpensTheFileShowsNothingMore)
{
    WriteList("RM001   a@b.it\r\n");
    Start();
    StandInEditor editor(temp_.FilePath("editor-record.txt"));
    ModalHelper modal;
    InsideEventLoop([&] { Find<QAction>("mnuModifica")->trigger(); });
    EXPECT_EQ(editor.Arguments(), QStringList({QDir::toNativeSeparators(window_->ListFilePath)}));
    // The boxes are counted only after the editor's end has been seen. Counted earlier, the check
    // would pass even if a failure box were still to come.
    ASSERT_TRUE(editor.WaitUntilSeenEnded());
    EXPECT_EQ(modal.Boxes().size(), 1u);
}

#include "WindowFixture.h"

#include "folders/gui/FileList.h"
#include "folders/gui/FolderList.h"

#include <QFileInfo>
#include <QPushButton>
#include <QTabWidget>

namespace {

QString Folder(SpedisciEmail& window, const char* name)
{
    return window.findChild<folders::FolderList*>(name)->Folder();
}

} // namespace

using StartUp = WindowFixture;

TEST_F(StartUp, ListBesideTheProgramAndNoMemoryFiles)
{
    // The last line has no line break and must still become an entry.
    WriteList("RM001   a@b.it\r\nRM002   c@d.it");
    ModalHelper modal;
    SpedisciEmail& window = Start();
    EXPECT_EQ(modal.DialogsSeen(), 0);
    EXPECT_EQ(window.ListFilePath, QDir(programFolder_).filePath("ListaEmail.txt"));
    EXPECT_EQ(Entries(), QStringList({"RM001   a@b.it", "RM002   c@d.it"}));
    // With no memory file a folder list opens on the program folder, not on the working folder,
    // and the file is created with that folder in it.
    EXPECT_EQ(Folder(window, "Dir1"), programFolder_);
    EXPECT_EQ(Folder(window, "Dir2"), programFolder_);
    EXPECT_EQ(ReadAll(programFolder_ + "/Dir1.log"), MemoryLine(programFolder_));
    EXPECT_EQ(ReadAll(programFolder_ + "/Dir2.log"), MemoryLine(programFolder_));
    EXPECT_EQ(Find<QTabWidget>("SSTab1")->currentIndex(), 0);
    EXPECT_TRUE(Find<QPushButton>("Command2")->isVisible());
}

TEST_F(StartUp, NoListFileThenAFileChosenInTheDialog)
{
    const QString chosen = temp_.Write("elsewhere/uffici.txt", "AA001   x@y.it\r\n");
    ModalHelper modal;
    modal.OnDialog(AcceptFileDialogWith(chosen));
    SpedisciEmail& window = Start();
    EXPECT_EQ(modal.DialogsSeen(), 1);
    EXPECT_EQ(window.ListFilePath, chosen);
    EXPECT_EQ(Entries(), QStringList({"AA001   x@y.it"}));
    EXPECT_EQ(Folder(window, "Dir1"), programFolder_);
    EXPECT_EQ(Folder(window, "Dir2"), programFolder_);
    EXPECT_EQ(Find<QTabWidget>("SSTab1")->currentIndex(), 0);
}

TEST_F(StartUp, DialogCancelledOrABlankNameEndsTheSequence)
{
    // Either answer leaves start-up without a list file, so both must give the same outcome; what
    // labels the failing case in the output.
    const struct {
        const char* what;
        ModalHelper::DialogHandler answer;
    } cases[] = {
        {"cancelled", CancelDialog()},
#ifndef _WIN32
        // Qt's dialog on Windows keeps itself open on a name of spaces alone, which Windows does not allow.
        {"three spaces typed", AcceptFileDialogWith("   ")},
#endif
    };
    for (const auto& c : cases) {
        ModalHelper modal;
        modal.OnDialog(c.answer);
        SpedisciEmail& window = Start();
        EXPECT_EQ(modal.DialogsSeen(), 1) << c.what;
        // The streamed text is evaluated only when the check fails, so Boxes()[0] is not touched
        // while the list is empty.
        EXPECT_TRUE(modal.Boxes().empty()) << c.what << ": " << modal.Boxes()[0].text.toStdString();
        EXPECT_TRUE(window.ListFilePath.isEmpty()) << c.what << ": " << window.ListFilePath.toStdString();
        EXPECT_TRUE(Entries().isEmpty()) << c.what;
        EXPECT_EQ(Find<QTabWidget>("SSTab1")->currentIndex(), 1) << c.what;
        auto* command2 = Find<QPushButton>("Command2");
        EXPECT_FALSE(command2->isEnabled()) << c.what;
        EXPECT_FALSE(command2->isHidden()) << c.what; // hidden only by the first page change
        // The folder step is not reached: the lists stay on the working folder and, as checked
        // next, no memory file appears.
        EXPECT_EQ(Folder(window, "Dir1"), startFolder_) << c.what;
        EXPECT_EQ(Folder(window, "Dir2"), startFolder_) << c.what;
        EXPECT_FALSE(QFileInfo::exists(programFolder_ + "/Dir1.log")) << c.what;
        EXPECT_FALSE(QFileInfo::exists(programFolder_ + "/Dir2.log")) << c.what;
        // Destroys this round's window while its ModalHelper still exists, and before the next
        // Start(), which would otherwise build the new window before dropping the old one.
        window_.reset();
    }
}

TEST_F(StartUp, ChosenFileThatCannotBeReadIsReportedAndStartUpGoesOn)
{
    const QString missing = temp_.FilePath("non-esiste.txt");
    ModalHelper modal;
    modal.OnDialog(AcceptFileDialogWith(missing));
    SpedisciEmail& window = Start();
    // Ends the test here if no box was shown, since the next lines index the first one.
    ASSERT_EQ(modal.Boxes().size(), 1u);
    EXPECT_EQ(modal.Boxes()[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(modal.Boxes()[0].text.contains("non-esiste.txt"));
    // The chosen path is kept although reading it failed, and the folder and page steps still run.
    EXPECT_EQ(window.ListFilePath, missing);
    EXPECT_EQ(Folder(window, "Dir1"), programFolder_);
    EXPECT_EQ(Find<QTabWidget>("SSTab1")->currentIndex(), 0);
}

TEST_F(StartUp, RemembersFoldersAndRewritesTheirMemory)
{
    // The list file exists, if empty, so no file dialog opens; nothing in this test would answer
    // one.
    WriteList("");
    const QString kept1 = temp_.MakeFolder("cartella uno");
    const QString kept2 = temp_.MakeFolder("due");
    // Only the first line counts as the folder. The second must be ignored on reading and be gone
    // after the rewrite checked at the end.
    temp_.Write("program/Dir1.log", (kept1 + "\r\nignorata\r\n").toUtf8());
    temp_.Write("program/Dir2.log", (kept2 + "\r\n").toUtf8());
    SpedisciEmail& window = Start();
    EXPECT_EQ(Folder(window, "Dir1"), kept1);
    EXPECT_EQ(Folder(window, "Dir2"), kept2);
    EXPECT_EQ(ReadAll(programFolder_ + "/Dir1.log"), MemoryLine(kept1));
}

TEST_F(StartUp, AFolderWithALineBreakIsNotRememberedAndItsSiblingNeverOpens)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows allows no line break in a folder name";
#endif
    WriteList("");
    const QString remembered = temp_.MakeFolder("ricordata");
    // This sibling is the trap: a memory file holding "Allegati\nRoma" would read back, up to the
    // line break, as the existing folder "Allegati".
    temp_.MakeFolder("Allegati");
    const QString broken = temp_.MakeFolder("Allegati\nRoma");
    temp_.Write("program/Dir1.log", (remembered + "\r\n").toUtf8());
    {
        ModalHelper modal;
        Start();
        ASSERT_TRUE(Find<folders::FolderList>("Dir1")->SetFolder(broken));
        EXPECT_EQ(Find<folders::FileList>("File1")->Folder(), broken);
        // The change of folder itself works, but the memory file keeps the earlier folder byte for
        // byte.
        EXPECT_EQ(ReadAll(programFolder_ + "/Dir1.log"), (remembered + "\r\n").toUtf8());
        EXPECT_TRUE(modal.Boxes().empty()); // the user is not told
        window_.reset();
    }
    SpedisciEmail& again = Start();
    EXPECT_EQ(Folder(again, "Dir1"), remembered);
}

TEST_F(StartUp, MemoryFilesThatNameNoUsableFolder)
{
    struct Case {
        const char* what;
        QByteArray dir1Memory;
        bool dir1Remembered; // expected Dir1 folder: the remembered one, or the start folder
    };
    const QString deleted = temp_.FilePath("cancellata");
    const QString aFile = temp_.Write("un file.txt", "x");
    const Case cases[] = {
        {"a deleted folder", (deleted + "\r\n").toUtf8(), false},
        // The buffer still holds Dir2's line: an empty file must not send Dir1 there.
        {"an empty file", "", false},
        {"a file, not a folder", (aFile + "\r\n").toUtf8(), false},
        {"the root folder", MemoryLine(QDir::rootPath()), true},
    };
    const QString dir2Folder = temp_.MakeFolder("pagina uno");
    for (const Case& c : cases) {
        WriteList("");
        temp_.Write("program/Dir1.log", c.dir1Memory);
        // Written anew for each case, so that Dir2 always has a valid line of its own to restore.
        temp_.Write("program/Dir2.log", (dir2Folder + "\r\n").toUtf8());
        SpedisciEmail& window = Start();
        EXPECT_EQ(Folder(window, "Dir2"), dir2Folder) << c.what;
        // The expected folder is worked out from the file's bytes: for a root of "/", the line
        // "/\r\n" is trimmed back to "/".
        EXPECT_EQ(Folder(window, "Dir1"),
                  c.dir1Remembered ? QDir::fromNativeSeparators(QString::fromUtf8(c.dir1Memory).trimmed()) : startFolder_)
            << c.what;
        // A memory that could not be used is left as it was, not replaced by the start folder.
        if (!c.dir1Remembered) {
            EXPECT_EQ(ReadAll(programFolder_ + "/Dir1.log"), c.dir1Memory) << c.what;
        }
        window_.reset();
    }
    // Holds because the root folder is the last case; reordering the cases would change what the
    // file contains here.
    EXPECT_EQ(ReadAll(programFolder_ + "/Dir1.log"), MemoryLine(QDir::rootPath()));
}

TEST_F(StartUp, BothFileListsShowAFileAddedWhileTheWindowIsOpen)
{
    WriteList("RM001   a@b.it\r\n");
    const QString offices = temp_.MakeFolder("sedi");
    const QString chosen = temp_.MakeFolder("scelti");
    temp_.Write("sedi/RM001.pdf", "x");
    temp_.Write("scelti/comune.pdf", "x");
    temp_.Write("program/Dir1.log", MemoryLine(offices));
    temp_.Write("program/Dir2.log", MemoryLine(chosen));
    Start();
    auto* file1 = Find<folders::FileList>("File1");
    auto* file2 = Find<folders::FileList>("File2");
    file2->item(0)->setSelected(true);

    // Another program saves files there while the window waits for the user.
    InsideEventLoop([&] {
        temp_.Write("sedi/MI002.pdf", "x");
        temp_.Write("scelti/allegato.pdf", "x");
    });
    QTest::qWaitFor([&] { return file1->Names().size() >= 2 && file2->Names().size() >= 2; }, 5000);
    EXPECT_EQ(file1->Names(), (QStringList{"MI002.pdf", "RM001.pdf"}));
    EXPECT_EQ(file2->Names(), (QStringList{"allegato.pdf", "comune.pdf"}));
    EXPECT_EQ(file2->SelectedNames(), QStringList{"comune.pdf"});
}

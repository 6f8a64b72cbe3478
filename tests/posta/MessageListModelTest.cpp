/*
 * Opens the message list model on a temporary mail folder and checks where its rows come from: the
 * index of an earlier opening, the notes made when the store wrote a message, or the file itself.
 * To tell these apart, the tests change a file's subject while keeping its size and time, so the
 * old subject shows that the file was not read and the new one that it was. The model loads in the
 * background and writes its index on another thread, so a test waits for Loaded and lets the model
 * go before it looks at the index.
 */
#include "posta/FolderIndex.h"
#include "posta/MessageListModel.h"

#include "common/TempDir.h"
#include "platform/maildir/Committer.h"
#include "platform/maildir/Listing.h"
#include "platform/maildir/Maildir.h"
#include "platform/mime/Listed.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The date is the same unless given, so messages made this way tie when sorted by date and the
// unique name has to decide.
QByteArray Message(const QByteArray& to, const QByteArray& subject, const QByteArray& date = "Mon, 21 Dec 2026 10:00:00 +0100")
{
    return "From: centrale@sedi.it\nTo: " + to + "\nSubject: " + subject + "\nDate: " + date + "\n\nTesto\n";
}

class ListModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* sub : {"cur", "new", "tmp"})
            dir_.MakeFolder(sub);
    }

    QString Put(const QString& name, const QByteArray& bytes) const { return dir_.Write("cur/" + name, bytes); }

    // A model on the folder, once it has read it all.
    std::unique_ptr<posta::MessageListModel> Open() const
    {
        auto model = std::make_unique<posta::MessageListModel>();
        // The spy is set up before SetFolder, so that a Loaded emitted early is not missed.
        QSignalSpy loaded(model.get(), &posta::MessageListModel::Loaded);
        model->SetFolder(dir_.Path(), false);
        EXPECT_TRUE(loaded.wait(5000));
        return model;
    }

    static QStringList Column(const posta::MessageListModel& model, int column)
    {
        QStringList texts;
        for (int row = 0; row < model.rowCount(); ++row)
            texts << model.index(row, column).data().toString();
        return texts;
    }

    // Rewrites a message with the same size and time: only a reading of the file could tell.
    static void RewriteKeepingStamp(const QString& path, const QByteArray& bytes)
    {
        // The bytes must be as many as before, which is up to the caller: only the times are put
        // back here, and a different length would give the change away.
        struct stat was {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &was), 0);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.size(), 0);
        file.write(bytes);
        // Closed before the times are set, because a write flushed later would move the
        // modification time again.
        file.close();
        const timespec times[2] = {was.st_atim, was.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }

    TempDir dir_;
};

TEST_F(ListModel, ASecondOpeningReadsTheIndexAndOnlyWhatChangedBehindIt)
{
    const QString first = Put("1000.M1P1Q1.host:2,S", Message("roma@sedi.it", "Prima"));
    const QString second = Put("1001.M1P1Q2.host:2,S", Message("milano@sedi.it", "Seconda"));
    // The model returned is dropped at the end of this statement, and with that its index is
    // written, so the file can be checked on the next line.
    Open(); // builds the index
    ASSERT_TRUE(QFile::exists(posta::IndexPath(dir_.Path())));
    // The mask covers the group and other bits of Qt's permissions: nobody but the owner may read,
    // write or execute the index.
    EXPECT_EQ(QFile::permissions(posta::IndexPath(dir_.Path())) & 0x0077, 0);

    // Same size and time: the index is believed, the file not read.
    RewriteKeepingStamp(first, Message("roma@sedi.it", "Primx"));
    // A new time: read again.
    QFile::remove(second);
    // "Rifatta" is as long as "Seconda", so the size stays the same and only the time can show the
    // change.
    Put("1001.M1P1Q2.host:2,S", Message("milano@sedi.it", "Rifatta"));
    struct stat info {};
    ::stat(QFile::encodeName(second).constData(), &info);
    // Five seconds later than the time of writing, as the new file could otherwise carry nearly
    // the same time as the one it replaces.
    const timespec later[2] = {info.st_atim, {info.st_mtim.tv_sec + 5, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(second).constData(), later, 0);
    Put("1002.M1P1Q3.host:2,S", Message("napoli@sedi.it", "Nuova"));

    auto model = Open();
    QStringList subjects = Column(*model, posta::MessageListModel::SubjectColumn);
    subjects.sort();
    // "Prima" comes from the index although its file now says "Primx"; "Rifatta" was read for its
    // new time and "Nuova" because the index had no entry for it.
    EXPECT_EQ(subjects, (QStringList{"Nuova", "Prima", "Rifatta"}));
}

TEST_F(ListModel, AMalformedIndexIsIgnoredAndWrittenAgain)
{
    Put("1000.M1P1Q1.host:2,S", Message("roma@sedi.it", "Prima"));
    Put("1001.M1P1Q2.host:2,S", Message("milano@sedi.it", "Seconda"));
    Open();
    const QString index = posta::IndexPath(dir_.Path());
    QFile file(index);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray good = file.readAll();
    file.close();
    // Shows that the index was good to begin with, so the empty loads below are due to the damage.
    ASSERT_EQ(posta::LoadIndex(index).size(), 2);

    QByteArray flipped = good;
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x20);
    const std::pair<const char*, QByteArray> broken[] = {
        {"cut short", good.left(good.size() / 2)},
        {"one byte changed", flipped},
        {"empty", QByteArray()},
        {"not an index", QByteArray(4096, '\xff')},
    };
    for (const auto& [what, bytes] : broken) {
        SCOPED_TRACE(what);
        // Replaces the index under its fixed name in the folder. Each case starts from damage to
        // the good bytes kept above, not from what the case before left.
        dir_.Write("posta-indice", bytes);
        EXPECT_TRUE(posta::LoadIndex(index).empty());
        auto model = Open();
        QStringList subjects = Column(*model, posta::MessageListModel::SubjectColumn);
        subjects.sort();
        // The list is complete whatever the index looks like, since the messages are read from
        // their own files.
        EXPECT_EQ(subjects, (QStringList{"Prima", "Seconda"}));
        model.reset(); // the index is written on a thread of its own: done once the model is gone
        EXPECT_EQ(posta::LoadIndex(index).size(), 2) << "written again";
    }
}

// A folder large enough to be stamped and read in shares on several threads:
// every file a row, once, and the same again from the index.
TEST_F(ListModel, ALargeFolderIsListedWholeAndOnce)
{
    constexpr int Count = 9000;
    for (int i = 0; i < Count; ++i) {
        const QByteArray text = Message("sede" + QByteArray::number(i) + "@sedi.it", "N" + QByteArray::number(i));
        const QString name = QString("%1.M1P1Q%1.host").arg(10000 + i);
        // Every third message goes to new, 3000 of the 9000, and the others to cur, so that both
        // subfolders have a large share.
        if (i % 3 == 0)
            dir_.Write("new/" + name, text);
        else
            Put(name + ":2,S", text);
    }
    const auto subjects = [](const posta::MessageListModel& model) {
        QStringList found = Column(model, posta::MessageListModel::SubjectColumn);
        // Each subject is different, so 9000 distinct ones in 9000 rows mean that none is missing
        // and none is listed twice.
        found.removeDuplicates();
        return found.size();
    };
    auto model = Open();
    EXPECT_EQ(model->rowCount(), Count);
    EXPECT_EQ(subjects(*model), Count);
    // Letting the first model go finishes the writing of the index; the second opening would
    // otherwise race with it.
    model.reset();
    model = Open(); // from the index
    EXPECT_EQ(model->rowCount(), Count);
    EXPECT_EQ(subjects(*model), Count);
}

TEST_F(ListModel, RowsAreKnownByTheirUniqueNameAndSortStably)
{
    // The same minute: the unique name decides, whatever order the folder lists them in.
    Put("1002.M1P1Q3.host:2,S", Message("c@sedi.it", "Terza"));
    Put("1000.M1P1Q1.host:2,S", Message("a@sedi.it", "Prima"));
    dir_.Write("new/1001.M1P1Q2.host", Message("b@sedi.it", "Seconda"));
    auto model = Open();
    // The newest come first by default, and the tie is broken in the same direction: 1002, 1001,
    // 1000. Ascending order below turns both around.
    EXPECT_EQ(Column(*model, posta::MessageListModel::SubjectColumn), (QStringList{"Terza", "Seconda", "Prima"}));
    model->sort(posta::MessageListModel::DateColumn, Qt::AscendingOrder);
    EXPECT_EQ(Column(*model, posta::MessageListModel::SubjectColumn), (QStringList{"Prima", "Seconda", "Terza"}));

    // Moved from new to cur with a flag: the same row, the same message, not read again.
    const QPersistentModelIndex row(model->index(model->RowOf("1001.M1P1Q2.host"), 0));
    ASSERT_TRUE(QFile::rename(dir_.Path() + "/new/1001.M1P1Q2.host", dir_.Path() + "/cur/1001.M1P1Q2.host:2,S"));
    // Both names are passed, relative to the folder: the one that is gone and the one that has
    // appeared. Their common unique part lets the model treat them as one message.
    model->Apply({"new/1001.M1P1Q2.host", "cur/1001.M1P1Q2.host:2,S"});
    ASSERT_TRUE(row.isValid());
    EXPECT_EQ(row.row(), 1);
    EXPECT_EQ(model->Path(1), dir_.Path() + "/cur/1001.M1P1Q2.host:2,S");
    EXPECT_EQ(model->rowCount(), 3);

    // The filter ignores case and looks at addresses as well as subjects: "second" finds a
    // subject, "c@" a recipient.
    model->SetFilter("SEDI.IT");
    EXPECT_EQ(model->rowCount(), 3) << "everyone is at sedi.it";
    model->SetFilter("second");
    EXPECT_EQ(Column(*model, posta::MessageListModel::SubjectColumn), QStringList{"Seconda"});
    model->SetFilter("c@");
    EXPECT_EQ(Column(*model, posta::MessageListModel::SubjectColumn), QStringList{"Terza"});
    // The filter is cleared before the removal, so the two rows expected below are all that is
    // left and not a filtered view.
    model->SetFilter("");
    QFile::remove(dir_.Path() + "/cur/1000.M1P1Q1.host:2,S");
    // A name whose file no longer exists takes its row out of the list.
    model->Apply({"cur/1000.M1P1Q1.host:2,S"});
    EXPECT_EQ(Column(*model, posta::MessageListModel::SubjectColumn), (QStringList{"Seconda", "Terza"}));
}


// Messages the store places are noted as they are written (maildir/Listing.h):
// the list takes the notes and never reads those files.
class NotedModel : public ListModel {
protected:
    void SetUp() override
    {
        ListModel::SetUp();
        // The describer is global to the process. With it set, the store notes what it writes;
        // TearDown clears it so that later tests do not inherit it.
        maildir::SetDescriber(&mime::ListingOf);
    }
    void TearDown() override { maildir::SetDescriber(nullptr); }

    static std::string Native(const QString& path) { return QFile::encodeName(path).toStdString(); }

    // The attachment is 12 base64 characters of which two are padding: 12 / 4 * 3 - 2 gives the 7
    // bytes that the index is expected to hold as its size.
    static QByteArray WithAttachment(const QByteArray& subject)
    {
        return "From: centrale@sedi.it\nTo: roma@sedi.it\nSubject: " + subject
            + "\nDate: Mon, 21 Dec 2026 10:00:00 +0100\nMIME-Version: 1.0\n"
              "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\nTesto\n--b\n"
              "Content-Type: application/pdf\nContent-Disposition: attachment; filename=\"a.pdf\"\n"
              "Content-Transfer-Encoding: base64\n\nQUJDREVGRw==\n--b--\n";
    }

    // Opens a new model each time and drops it on return, so after a call the index has been
    // written and the next call can start from it.
    QStringList Subjects() const
    {
        auto model = Open();
        QStringList subjects = Column(*model, posta::MessageListModel::SubjectColumn);
        subjects.sort();
        return subjects;
    }
};

TEST_F(NotedModel, WhatTheStorePlacedIsListedFromItsNotesWithoutReadingTheFile)
{
    const std::string folder = Native(dir_.Path());
    TempDir other;
    for (const char* sub : {"cur", "new", "tmp"})
        other.MakeFolder(sub);
    // A second mail folder for messages to start in, so that a move has to leave the note with the
    // folder where the message ends up.
    const std::string outbox = Native(other.Path());

    // Every way a message gets into the folder.
    maildir::Deliver(folder, "cur", "1000.M1P1Q1.host:2,S", WithAttachment("Consegnato").toStdString());
    {
        maildir::PendingMessage pending(folder);
        ASSERT_TRUE(maildir::WriteAll(pending.Fd(), WithAttachment("Scritto").toStdString()));
        pending.Commit(folder + "/cur/1001.M1P1Q2.host:2,S");
    }
    {
        maildir::PendingMessage pending(folder, true);
        ASSERT_TRUE(maildir::WriteAll(pending.Fd(), WithAttachment("Dal committer").toStdString()));
        // The commit is deferred, and Wait holds the test until it is done; before that the file
        // might not yet be under its final name.
        pending.CommitLater(folder + "/new/1002.M1P1Q3.host")->Wait();
    }
    maildir::Deliver(outbox, "cur", "1003.M1P1Q4.host:2,", WithAttachment("Spostato").toStdString());
    maildir::Move(outbox + "/cur/1003.M1P1Q4.host:2,", folder + "/cur/1003.M1P1Q4.host:2,S");
    maildir::Deliver(outbox, "cur", "1004.M1P1Q5.host:2,", WithAttachment("Inviato").toStdString());
    maildir::MoveInto(outbox + "/cur/1004.M1P1Q5.host:2,", folder, false);
    // Confirms that notes were made at all; without them the opening below would have nothing but
    // the files to go by.
    ASSERT_TRUE(QFile::exists(QString::fromStdString(maildir::ListedPath(folder))));

    // Each file now says otherwise with the same size and time: only a reading would show it.
    const QStringList subjects{"Consegnato", "Dal committer", "Inviato", "Scritto", "Spostato"};
    for (const QString sub : {"cur", "new"})
        for (const QFileInfo& file : QDir(dir_.Path() + '/' + sub).entryInfoList(QDir::Files)) {
            QFile read(file.filePath());
            ASSERT_TRUE(read.open(QIODevice::ReadOnly));
            QByteArray bytes = read.readAll();
            // Both strings are nine bytes long, so the size holds, and a model that read the file
            // would show "XConsegnato" for "Consegnato".
            bytes.replace("Subject: ", "Subject:X");
            RewriteKeepingStamp(file.filePath(), bytes);
        }
    EXPECT_EQ(Subjects(), subjects);

    // Kept in the index, the notes are dropped; the index then says the same.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(maildir::ListedPath(folder))));
    const posta::Entries index = posta::LoadIndex(posta::IndexPath(dir_.Path()));
    ASSERT_EQ(index.size(), 5u);
    for (const auto& [unique, entry] : index) {
        SCOPED_TRACE(entry.subject.toStdString());
        EXPECT_TRUE(entry.parsed);
        EXPECT_EQ(entry.attachmentNames, QStringList{"a.pdf"});
        // The size after decoding, not the length of the base64 text.
        EXPECT_EQ(entry.attachmentSizes, QList<qint64>{7});
        EXPECT_EQ(entry.recipients, QStringList{"roma@sedi.it"});
    }
    // With the notes gone and the files still altered, the same subjects can now come only from
    // the index.
    EXPECT_EQ(Subjects(), subjects);
}

TEST_F(NotedModel, AFileWithoutItsNoteOrChangedSinceOrADamagedNoteIsRead)
{
    const std::string folder = Native(dir_.Path());
    const QString listed = QString::fromStdString(maildir::ListedPath(folder));
    // A crash between the message and its note: there is none.
    maildir::SetDescriber(nullptr);
    // Written with no describer set, so the message is in place but no note tells of it.
    maildir::Deliver(folder, "cur", "1000.M1P1Q1.host:2,S", WithAttachment("Senza nota").toStdString());
    maildir::SetDescriber(&mime::ListingOf);
    // Noted, then written again by someone else.
    const QString changed = QString::fromStdString(folder + "/cur/1001.M1P1Q2.host:2,S");
    maildir::Deliver(folder, "cur", "1001.M1P1Q2.host:2,S", WithAttachment("Vecchia").toStdString());
    QFile::remove(changed);
    // Longer than the message it replaces, so the note no longer fits the file and must not be
    // used.
    Put("1001.M1P1Q2.host:2,S", WithAttachment("Riscritta da altri"));
    // Noted, and its note damaged; one cut short by a crash at the end.
    maildir::Deliver(folder, "cur", "1002.M1P1Q3.host:2,S", WithAttachment("Nota rovinata").toStdString());
    QFile file(listed);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray notes = file.readAll();
    file.close();
    // Finds the note of the last message by the tab in front of its unique name; the assertion
    // keeps the change below from landing at a wrong place.
    const qsizetype last = notes.lastIndexOf("\t1002.M1P1Q3");
    ASSERT_GT(last, 0);
    // One bit is turned inside that note, leaving its length and the notes of the other messages
    // alone.
    notes[last + 20] = char(notes[last + 20] ^ 1);
    notes += notes.mid(notes.indexOf('\n', 1), 40);
    dir_.Write("posta-scritti", notes);
    for (const QString name : {"1000.M1P1Q1.host:2,S", "1002.M1P1Q3.host:2,S"}) {
        const QString path = dir_.FilePath("cur/" + name);
        QFile read(path);
        ASSERT_TRUE(read.open(QIODevice::ReadOnly));
        // The opposite use of the trick in the test before: here the X must show, because without
        // a usable note the model has to read the file.
        RewriteKeepingStamp(path, read.readAll().replace("Subject: ", "Subject:X"));
    }
    // Each message is listed with what its file says now, and one bad note does not keep the
    // others out of the list.
    EXPECT_EQ(Subjects(), (QStringList{"Riscritta da altri", "XNota rovinata", "XSenza nota"}));
}

TEST_F(NotedModel, NotesAreNeverWrittenNorReadThroughALink)
{
    const std::string folder = Native(dir_.Path());
    TempDir elsewhere;
    const QString target = elsewhere.Write("altro", "non toccare\n");
    // The link is in place before the first message is written, so Deliver meets it where the
    // notes would go.
    ASSERT_TRUE(QFile::link(target, QString::fromStdString(maildir::ListedPath(folder))));
    // The message must still be delivered: a note that can't be written is no reason to lose the
    // mail.
    maildir::Deliver(folder, "cur", "1000.M1P1Q1.host:2,S", WithAttachment("Prima").toStdString());
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "non toccare\n");
    std::uint64_t bytes = 0;
    EXPECT_TRUE(maildir::ReadListed(folder, &bytes).empty());
    // Without notes the subject is read from the message itself.
    EXPECT_EQ(Subjects(), QStringList{"Prima"});
    // Opening the model is what drops the notes once they are used, so this is checked after
    // Subjects has run.
    EXPECT_TRUE(QFileInfo(target).exists()) << "the file a link names is never removed";
}

} // namespace

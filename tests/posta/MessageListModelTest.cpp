/*
 * Checks the message list model and the index file it keeps for a folder, on a temporary Maildir
 * and without a window. Open builds a model and waits until it has loaded, which also leaves an
 * index on disk, so a second Open in the same test goes through that index. Column reads back the
 * rows as the model shows them. Once a model is open, changes on disk are told to it through
 * Apply, with the names concerned.
 */
#include "posta/FolderIndex.h"
#include "posta/MessageListModel.h"

#include "common/TempDir.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Messages made without a date of their own share this one, so they tie when sorted by date.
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
        QSignalSpy loaded(model.get(), &posta::MessageListModel::Loaded);
        model->SetFolder(dir_.Path(), false);
        // wait counts only a signal sent while it runs, so loading has to end after SetFolder has
        // returned. On a timeout the test fails but goes on with the model as it is.
        EXPECT_TRUE(loaded.wait(5000));
        return model;
    }

    // Rows come in the model's order, sorted and filtered; tests that do not care about the order
    // sort the result themselves.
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
        struct stat was {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &was), 0);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.size(), 0);
        file.write(bytes);
        file.close();
        // The times go back with their nanoseconds. The size is kept only if the caller passes as
        // many bytes as before, as with Prima and Primx.
        const timespec times[2] = {was.st_atim, was.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }

    TempDir dir_;
};

TEST_F(ListModel, ASecondOpeningReadsTheIndexAndOnlyWhatChangedBehindIt)
{
    const QString first = Put("1000.M1P1Q1.host:2,S", Message("roma@sedi.it", "Prima"));
    const QString second = Put("1001.M1P1Q2.host:2,S", Message("milano@sedi.it", "Seconda"));
    Open(); // builds the index
    ASSERT_TRUE(QFile::exists(posta::IndexPath(dir_.Path())));
    // In QFile's flags 0x0070 stands for the group and 0x0007 for everyone else, so neither may
    // have any access to the index.
    EXPECT_EQ(QFile::permissions(posta::IndexPath(dir_.Path())) & 0x0077, 0);

    // Same size and time: the index is believed, the file not read.
    RewriteKeepingStamp(first, Message("roma@sedi.it", "Primx"));
    // A new time: read again.
    QFile::remove(second);
    Put("1001.M1P1Q2.host:2,S", Message("milano@sedi.it", "Rifatta"));
    struct stat info {};
    ::stat(QFile::encodeName(second).constData(), &info);
    // Seconda and Rifatta both have seven letters, so the size cannot tell the versions apart.
    // Moving the time on by 5 seconds makes it differ even if both were written in the same
    // instant.
    const timespec later[2] = {info.st_atim, {info.st_mtim.tv_sec + 5, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(second).constData(), later, 0);
    Put("1002.M1P1Q3.host:2,S", Message("napoli@sedi.it", "Nuova"));

    auto model = Open();
    QStringList subjects = Column(*model, posta::MessageListModel::SubjectColumn);
    subjects.sort();
    // The first file now says Primx, so Prima can only have come from the index.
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
    ASSERT_EQ(posta::LoadIndex(index).size(), 2);

    QByteArray flipped = good;
    // Flips a single bit in the middle: the length stays right, and only a check of the content
    // can notice.
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x20);
    const std::pair<const char*, QByteArray> broken[] = {
        {"cut short", good.left(good.size() / 2)},
        {"one byte changed", flipped},
        {"empty", QByteArray()},
        {"not an index", QByteArray(4096, '\xff')},
    };
    for (const auto& [what, bytes] : broken) {
        SCOPED_TRACE(what);
        dir_.Write("posta-indice", bytes);
        // Damage gives no entries at all, not the ones before the damaged place, so the Open below
        // has to read both messages from their files.
        EXPECT_TRUE(posta::LoadIndex(index).empty());
        auto model = Open();
        QStringList subjects = Column(*model, posta::MessageListModel::SubjectColumn);
        subjects.sort();
        EXPECT_EQ(subjects, (QStringList{"Prima", "Seconda"}));
        EXPECT_EQ(posta::LoadIndex(index).size(), 2) << "written again";
    }
}

TEST_F(ListModel, RowsAreKnownByTheirUniqueNameAndSortStably)
{
    // The same minute: the unique name decides, whatever order the folder lists them in.
    Put("1002.M1P1Q3.host:2,S", Message("c@sedi.it", "Terza"));
    Put("1000.M1P1Q1.host:2,S", Message("a@sedi.it", "Prima"));
    dir_.Write("new/1001.M1P1Q2.host", Message("b@sedi.it", "Seconda"));
    auto model = Open();
    // Before any call to sort the order is descending: the dates are equal, so 1002, 1001, 1000 by
    // unique name.
    EXPECT_EQ(Column(*model, posta::MessageListModel::SubjectColumn), (QStringList{"Terza", "Seconda", "Prima"}));
    model->sort(posta::MessageListModel::DateColumn, Qt::AscendingOrder);
    EXPECT_EQ(Column(*model, posta::MessageListModel::SubjectColumn), (QStringList{"Prima", "Seconda", "Terza"}));

    // Moved from new to cur with a flag: the same row, the same message, not read again.
    const QPersistentModelIndex row(model->index(model->RowOf("1001.M1P1Q2.host"), 0));
    ASSERT_TRUE(QFile::rename(dir_.Path() + "/new/1001.M1P1Q2.host", dir_.Path() + "/cur/1001.M1P1Q2.host:2,S"));
    // Both the name that went and the one that came are passed; they share 1001.M1P1Q2.host, the
    // part before the colon, and so belong to one row.
    model->Apply({"new/1001.M1P1Q2.host", "cur/1001.M1P1Q2.host:2,S"});
    // Removing a row invalidates its persistent indexes, so a valid one shows that the row was
    // updated in place.
    ASSERT_TRUE(row.isValid());
    EXPECT_EQ(row.row(), 1);
    EXPECT_EQ(model->Path(1), dir_.Path() + "/cur/1001.M1P1Q2.host:2,S");
    EXPECT_EQ(model->rowCount(), 3);

    // The filter ignores case and looks at addresses as well as subjects: this one matches all
    // three rows, "second" only a subject, "c@" only an address.
    model->SetFilter("SEDI.IT");
    EXPECT_EQ(model->rowCount(), 3) << "everyone is at sedi.it";
    model->SetFilter("second");
    EXPECT_EQ(Column(*model, posta::MessageListModel::SubjectColumn), QStringList{"Seconda"});
    model->SetFilter("c@");
    EXPECT_EQ(Column(*model, posta::MessageListModel::SubjectColumn), QStringList{"Terza"});
    model->SetFilter("");
    QFile::remove(dir_.Path() + "/cur/1000.M1P1Q1.host:2,S");
    // A name whose file is gone takes its row away, and the ascending order set above still holds
    // for the two left.
    model->Apply({"cur/1000.M1P1Q1.host:2,S"});
    EXPECT_EQ(Column(*model, posta::MessageListModel::SubjectColumn), (QStringList{"Seconda", "Terza"}));
}

} // namespace

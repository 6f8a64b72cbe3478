/*
 * Checks the scan of a mail folder and the index file kept for it. The first group plants symbolic
 * links in place of a message, of a whole subfolder and of the index, and expects each to be
 * reported and left unfollowed by the scan, the count, the single-file stamp, the load and the
 * save. The last test writes an index of several megabytes, compares it field by field after
 * loading, then damages one byte and expects the whole index to be refused.
 */
#include "posta/FolderIndex.h"

#include "common/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Each notice is the full path in double quotes, a space and these words; the tests build the
// expected text the same way.
constexpr const char* LinkWords = "è un collegamento simbolico: non viene seguito.";

// A folder of the store beside a file outside it that links in the folder point to.
class FolderLinks : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = dir_.MakeFolder("Mail/.Drafts");
        for (const char* sub : {"cur", "new", "tmp"})
            dir_.MakeFolder(QString("Mail/.Drafts/") + sub);
        outside_ = dir_.Write("altrove/segreto", "From: altro@esterno.example\nSubject: segreto\n\nsegreto\n");
    }

    // A failed assertion leaves only this helper, not the test that called it, which would then go
    // on without its link.
    void Link(const QString& at) const { ASSERT_TRUE(QFile::link(outside_, at)); }

    TempDir dir_;
    QString folder_;
    QString outside_;
};

TEST_F(FolderLinks, ALinkAmongTheMessagesIsNeverListedAndIsSaid)
{
    dir_.Write("Mail/.Drafts/cur/vera:2,DS", "From: a@b.example\n\nvera\n");
    Link(folder_ + "/cur/collegamento:2,DS");
    Link(folder_ + "/new/collegamento");

    QStringList skipped;
    const std::vector<posta::FileStamp> files = posta::ScanFolder(folder_, &skipped);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].file, "vera:2,DS");
    // The notices come in the order of the scan, new before cur, although the links were made the
    // other way round.
    EXPECT_EQ(skipped, (QStringList{'"' + folder_ + "/new/collegamento\" " + LinkWords,
                                    '"' + folder_ + "/cur/collegamento:2,DS\" " + LinkWords}));
    EXPECT_EQ(posta::CountMessages(folder_), 1);
    posta::ListEntry entry;
    // Stamping one file by name is a separate way in, and has to refuse the link as the scan does.
    EXPECT_FALSE(posta::StampFile(folder_, "cur", "collegamento:2,DS", &entry));
}

TEST_F(FolderLinks, ALinkInPlaceOfCurIsNeverListed)
{
    dir_.Write("altrove/cur/estraneo:2,S", "From: altro@esterno.example\n\n");
    // rmdir removes only an empty folder, so this must come before anything is put in cur.
    ASSERT_TRUE(QDir(folder_).rmdir("cur"));
    ASSERT_TRUE(QFile::link(dir_.FilePath("altrove/cur"), folder_ + "/cur"));

    QStringList skipped;
    EXPECT_TRUE(posta::ScanFolder(folder_, &skipped).empty());
    // One notice for the folder itself; the message behind it is not mentioned, since the scan
    // never goes in.
    EXPECT_EQ(skipped, QStringList{'"' + folder_ + "/cur\" " + LinkWords});
    EXPECT_EQ(posta::CountMessages(folder_), 0);
    posta::ListEntry entry;
    EXPECT_FALSE(posta::StampFile(folder_, "cur", "estraneo:2,S", &entry));
}

TEST_F(FolderLinks, AnIndexThatIsALinkIsNeitherReadNorWrittenThrough)
{
    // a well-formed index elsewhere, that a link makes the folder's
    posta::ListEntry entry;
    entry.SetFile("cur", "a:2,S");
    entry.subject = "da altrove";
    const QString foreign = dir_.FilePath("altrove/indice");
    // The foreign index is first shown to load, so that the empty result through the link can only
    // be due to the link.
    ASSERT_TRUE(posta::SaveIndex(foreign, {&entry}));
    ASSERT_EQ(posta::LoadIndex(foreign).size(), 1u);
    const QByteArray before = ReadAll(foreign);
    const QString index = posta::IndexPath(folder_);
    Link(index);

    QString why;
    EXPECT_TRUE(posta::LoadIndex(index, &why).empty());
    EXPECT_EQ(why, '"' + index + "\" " + LinkWords);

    entry.subject = "nostro";
    // Saving succeeds by putting a regular file where the link was; the file it pointed to keeps
    // its bytes.
    ASSERT_TRUE(posta::SaveIndex(index, {&entry}));
    EXPECT_EQ(ReadAll(foreign), before) << "the index was written through the link";
    EXPECT_FALSE(QFileInfo(index).isSymLink());
    // Qt reports the rights of the owner and of the current user separately. Here they are the
    // same person, so reading and writing for the owner alone, 0600, sets all four flags.
    EXPECT_EQ(QFile::permissions(index), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                             | QFileDevice::WriteUser);
    // Emptied because it still holds the notice from the load through the link.
    why.clear();
    const posta::Entries loaded = posta::LoadIndex(index, &why);
    EXPECT_TRUE(why.isEmpty());
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded.at("a").subject, "nostro");
}

// Written a piece at a time and hashed as it goes: an index of several pieces
// reads back entry for entry, and one byte changed anywhere is refused.
TEST(FolderIndex, AnIndexOfManyPiecesReadsBackAsItWasWritten)
{
    TempDir dir;
    // Sized in advance because pointers to the elements are collected below, and a vector that
    // grew would leave them dangling.
    std::vector<posta::ListEntry> entries(3000);
    std::vector<const posta::ListEntry*> pointers;
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        posta::ListEntry& entry = entries[i];
        entry.SetFile(i % 2 ? "new" : "cur", QString("%1.M1P1Q%1.host:2,S").arg(i));
        entry.size = 1000 + i;
        entry.mtimeNs = 1797000000000000000LL + i;
        entry.parsed = true;
        entry.from = "centrale@sedi.it";
        entry.to = QString("sede%1@sedi.it").arg(i);
        entry.recipients = {entry.to};
        // The 400 accented letters give the index its bulk and take the text beyond ASCII, while
        // the number keeps each subject distinct.
        entry.subject = QString("Relazione %1 ").arg(i) + QString(400, QChar(0x00e0 + i % 20));
        entry.date = 1797000000 + i;
        entry.attachmentNames = {QString("RM%1.pdf").arg(i)};
        entry.attachmentSizes = {i * 7};
        pointers.push_back(&entry);
    }
    const QString index = dir.FilePath("posta-indice");
    ASSERT_TRUE(posta::SaveIndex(index, pointers));
    // Guards the premise of the test: past 3 MiB, 3145728 bytes, the offset used below is well
    // inside the file.
    ASSERT_GT(QFileInfo(index).size(), 3 << 20);

    const posta::Entries loaded = posta::LoadIndex(index);
    ASSERT_EQ(loaded.size(), entries.size());
    for (const posta::ListEntry& entry : entries) {
        const posta::ListEntry& back = loaded.at(entry.unique);
        EXPECT_EQ(back.sub, entry.sub);
        EXPECT_EQ(back.file, entry.file);
        EXPECT_EQ(back.size, entry.size);
        EXPECT_EQ(back.mtimeNs, entry.mtimeNs);
        EXPECT_EQ(back.from, entry.from);
        EXPECT_EQ(back.to, entry.to);
        EXPECT_EQ(back.recipients, entry.recipients);
        EXPECT_EQ(back.subject, entry.subject);
        EXPECT_EQ(back.date, entry.date);
        EXPECT_EQ(back.attachmentNames, entry.attachmentNames);
        EXPECT_EQ(back.attachmentSizes, entry.attachmentSizes);
    }

    QFile file(index);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.seek((3 << 20) / 2); // inside the second piece
    char byte = 0;
    file.getChar(&byte);
    // getChar moved the position on by one, so it is set back for putChar to replace the byte that
    // was read.
    file.seek((3 << 20) / 2);
    file.putChar(static_cast<char>(byte ^ 0x01));
    file.close();
    // One wrong bit costs the whole index, not only the entry it falls in.
    EXPECT_TRUE(posta::LoadIndex(index).empty());
}

} // namespace

#include "posta/FolderIndex.h"

#include "common/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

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
    EXPECT_EQ(skipped, (QStringList{'"' + folder_ + "/new/collegamento\" " + LinkWords,
                                    '"' + folder_ + "/cur/collegamento:2,DS\" " + LinkWords}));
    EXPECT_EQ(posta::CountMessages(folder_), 1);
    posta::ListEntry entry;
    EXPECT_FALSE(posta::StampFile(folder_, "cur", "collegamento:2,DS", &entry));
}

TEST_F(FolderLinks, ALinkInPlaceOfCurIsNeverListed)
{
    dir_.Write("altrove/cur/estraneo:2,S", "From: altro@esterno.example\n\n");
    ASSERT_TRUE(QDir(folder_).rmdir("cur"));
    ASSERT_TRUE(QFile::link(dir_.FilePath("altrove/cur"), folder_ + "/cur"));

    QStringList skipped;
    EXPECT_TRUE(posta::ScanFolder(folder_, &skipped).empty());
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
    ASSERT_TRUE(posta::SaveIndex(foreign, {&entry}));
    ASSERT_EQ(posta::LoadIndex(foreign).size(), 1u);
    const QByteArray before = ReadAll(foreign);
    const QString index = posta::IndexPath(folder_);
    Link(index);

    QString why;
    EXPECT_TRUE(posta::LoadIndex(index, &why).empty());
    EXPECT_EQ(why, '"' + index + "\" " + LinkWords);

    entry.subject = "nostro";
    ASSERT_TRUE(posta::SaveIndex(index, {&entry}));
    EXPECT_EQ(ReadAll(foreign), before) << "the index was written through the link";
    EXPECT_FALSE(QFileInfo(index).isSymLink());
    EXPECT_EQ(QFile::permissions(index), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                             | QFileDevice::WriteUser);
    why.clear();
    const posta::Entries loaded = posta::LoadIndex(index, &why);
    EXPECT_TRUE(why.isEmpty());
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded.at("a").subject, "nostro");
}

} // namespace

/*
 * Checks how a small file that remembers one folder path is read and written. The reading tests
 * put raw bytes on disk, call ReadFirstLine and compare the optional result. The writing tests go
 * the other way, through WriteFolder, and compare the bytes that end up on disk. Where a write has
 * to be refused, two things are checked: the false result, and that what was on disk before is
 * still there unchanged. Each test works in a TempDir of its own, so none depends on another
 * having run first.
 */
#include "folders/FolderMemory.h"

#include "common/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>

namespace {

using folders::ReadFirstLine;
using folders::WriteFolder;

// An expected nullopt means that the file names no folder, which is a different result from a
// QString that is present but empty.
struct FirstLineCase {
    const char* name;
    QByteArray bytes;
    std::optional<QString> expected;
};

class FirstLineTest : public ::testing::TestWithParam<FirstLineCase> {};

TEST_P(FirstLineTest, ReadsTheFirstLineOnly)
{
    TempDir dir;
    const QString path = dir.Write("Dir1.log", GetParam().bytes);
    EXPECT_EQ(ReadFirstLine(path), GetParam().expected);
}

// In the Cp1252 case the byte E0 is followed by a carriage return, which is not valid UTF-8, so
// only a reading as Windows-1252 gives à. The pair C3 A0 is valid UTF-8 and gives the same letter.
INSTANTIATE_TEST_SUITE_P(
    MemoryFiles, FirstLineTest,
    ::testing::Values(
        FirstLineCase{"CrLf", "/home/office/files\r\n", QString("/home/office/files")},
        FirstLineCase{"SeveralLines", "/first\r\n/second\r\n", QString("/first")},
        FirstLineCase{"LoneCr", "/first\r/second", QString("/first")},
        FirstLineCase{"LoneLf", "/first\n/second", QString("/first")},
        FirstLineCase{"NoTerminator", "/no/terminator", QString("/no/terminator")},
        FirstLineCase{"SpacesKept", " /padded folder \r\n", QString(" /padded folder ")},
        FirstLineCase{"Root", "/\r\n", QString("/")},
        FirstLineCase{"WindowsRoot", "C:\\\r\n", QString("C:\\")},
        // An empty file names no folder; it must not yield an empty path.
        FirstLineCase{"Empty", "", std::nullopt},
        FirstLineCase{"EmptyFirstLine", "\r\n/second\r\n", std::nullopt},
        FirstLineCase{"Cp1252", "C:\\Universit\xE0\r\n", QString::fromUtf8("C:\\Università")},
        FirstLineCase{"Utf8", "/home/Universit\xC3\xA0\r\n", QString::fromUtf8("/home/Università")},
        // A Windows-1252 byte further down does not turn the first line into Windows-1252.
        FirstLineCase{"LaterBytesIgnored", "/home/Universit\xC3\xA0\r\nperch\xE8\r\n",
                      QString::fromUtf8("/home/Università")}),
    [](const ::testing::TestParamInfo<FirstLineCase>& info) { return std::string(info.param.name); });

// Dir1.log is missing altogether, while Dir2.log exists but is a folder. Both must give nullopt,
// not an empty path.
TEST(FolderMemoryRead, NothingWithoutAnOrdinaryFile)
{
    TempDir dir;
    EXPECT_EQ(ReadFirstLine(dir.FilePath("Dir1.log")), std::nullopt);
    EXPECT_EQ(ReadFirstLine(dir.MakeFolder("Dir2.log")), std::nullopt);
}

TEST(FolderMemoryRead, NothingWhenUnreadable)
{
    if (!PermissionBitsHold())
        GTEST_SKIP() << "permission bits do not stop this process";
    TempDir dir;
    const QString path = dir.Write("Dir1.log", "/home\r\n");
    // The file stays in place with its content and only loses the read permission, so this covers
    // a failing open and not a missing file.
    QFile::setPermissions(path, QFileDevice::WriteOwner);
    EXPECT_EQ(ReadFirstLine(path), std::nullopt);
}

TEST(FolderMemoryRead, NamesADeletedFolderAsWritten)
{
    // Whether the folder still exists is for the caller to test.
    TempDir dir;
    const QString gone = dir.MakeFolder("gone");
    const QString path = dir.Write("Dir1.log", gone.toUtf8() + "\r\n");
    ASSERT_TRUE(QDir(gone).removeRecursively());
    EXPECT_EQ(ReadFirstLine(path), gone);
}

TEST(FolderMemoryWrite, WritesOneLineWithCrLf)
{
    const struct {
        QString folder;
        QByteArray bytes;
    } cases[] = {
#ifdef _WIN32
        // Windows' separators, in the ANSI code page (Windows-1252 under the tests).
        {"C:/Dati/Sedi", "C:\\Dati\\Sedi\r\n"},
        {"C:/", "C:\\\r\n"},
        {QString::fromUtf8("C:/Dati/Università"), "C:\\Dati\\Universit\xE0\r\n"},
#else
        {"/home/office/files", "/home/office/files\r\n"},
        {"/", "/\r\n"},
        {QString::fromUtf8("/home/Università"), "/home/Universit\xC3\xA0\r\n"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        TempDir dir;
        // The old content is longer than each of the new ones, so a write that did not drop the
        // old tail would fail the byte comparison.
        const QString path = dir.Write("Dir1.log", "/a much longer line that was there before\r\nand more\r\n");
        ASSERT_TRUE(WriteFolder(path, c.folder));
        EXPECT_EQ(ReadAll(path), c.bytes);
        // The path comes back with native separators: on Windows C:/Dati/Sedi is read back as
        // C:\Dati\Sedi, elsewhere it is unchanged.
        EXPECT_EQ(ReadFirstLine(path), QDir::toNativeSeparators(c.folder));
    }
}

#ifdef _WIN32
TEST(FolderMemoryWrite, ANameTheCodePageCannotHoldIsNotWrittenAndTheFileStays)
{
    TempDir dir;
    const QString path = dir.Write("Dir1.log", "C:\\Dati\\prima\r\n");
    // Windows-1252 has neither the Cyrillic letters nor Ā. A lossy conversion could turn Ā into a
    // plain A and so name a different folder, which is why a refusal is expected.
    for (const QString& folder : {QStringLiteral("C:/Dati/Москва"), QStringLiteral("C:/Dati/Ārija")}) {
        EXPECT_FALSE(folders::CanRemember(folder)) << folder.toStdString();
        EXPECT_FALSE(WriteFolder(path, folder)) << folder.toStdString();
        EXPECT_EQ(ReadAll(path), "C:\\Dati\\prima\r\n");
    }
    EXPECT_TRUE(folders::CanRemember(QStringLiteral("C:/Dati/Università")));
}
#endif

TEST(FolderMemoryWrite, AFolderWithALineBreakIsNotRemembered)
{
    // ReadFirstLine stops at the first CR or LF, so "/dati/Allegati\nRoma" would come back as
    // /dati/Allegati, another folder. A break at the very end is refused as well.
    for (const QString& folder : {QStringLiteral("/dati/Allegati\nRoma"), QStringLiteral("/dati/Allegati\rRoma"),
                                  QStringLiteral("/dati/Allegati\r\n")}) {
        TempDir dir;
        const QString path = dir.Write("Dir1.log", "/dati/prima\r\n");
        EXPECT_FALSE(WriteFolder(path, folder));
        EXPECT_EQ(ReadAll(path), "/dati/prima\r\n");
        // With no earlier file to keep, the refusal must not create one either.
        EXPECT_FALSE(WriteFolder(dir.FilePath("Dir2.log"), folder));
        EXPECT_FALSE(QFileInfo::exists(dir.FilePath("Dir2.log")));
    }
}

TEST(FolderMemoryWrite, CreatesAMissingFile)
{
    TempDir dir;
    const QString path = dir.FilePath("Dir2.log");
    ASSERT_TRUE(WriteFolder(path, "/srv"));
    EXPECT_EQ(ReadAll(path), QDir::toNativeSeparators("/srv").toLatin1() + "\r\n");
}

TEST(FolderMemoryWrite, FailureLeavesNothingBehind)
{
    // A "folder" that is a file cannot hold the memory file, even for root.
    TempDir dir;
    const QString blocker = dir.Write("program", "not a folder");
    EXPECT_FALSE(WriteFolder(blocker + "/Dir1.log", "/home"));
    EXPECT_EQ(ReadAll(blocker), "not a folder");
    // Hidden entries are listed too, so a leftover temporary file with a leading dot would also be
    // noticed.
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"program"});
}

TEST(FolderMemoryWrite, ReadOnlyProgramFolderKeepsTheOldFile)
{
    if (!PermissionBitsHold())
        GTEST_SKIP() << "permission bits do not stop this process";
    TempDir dir;
    const QString program = dir.MakeFolder("program");
    const QString path = dir.Write("program/Dir1.log", "/old\r\n");
    // Without write permission on the folder no entry can be created or renamed in it, while
    // Dir1.log keeps its own permissions. The expected false therefore rules out overwriting the
    // file in place.
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const bool written = WriteFolder(path, "/new");
    const QStringList left = QDir(program).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // Write permission returns before the checks, because entries of a folder without it cannot be
    // deleted.
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadAll(path), "/old\r\n");
    EXPECT_EQ(left, QStringList{"Dir1.log"});
}

} // namespace

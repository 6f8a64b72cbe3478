// Bad inputs through the real window with the local mail client: each row
// lays out one bad input, does what a user would, and checks what the user
// is told and that nothing already stored changed.
#include "LocalMailEnvironment.h"
#include "WindowFixture.h"

#include "folders/gui/FolderList.h"

#include <QProgressDialog>
#include <QPushButton>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Both site codes have a matching PDF in SetUp, so an unspoiled send makes 2 drafts and spoiling
// one entry or one file gives "1 di 2". kEntries is this text without line ends and must change
// with it.
const QByteArray kList = "RM001   roma@sedi.it\r\nMI002   milano@sedi.it\r\n";

// A small tmpfs mounted for one row; needs root.
class Tmpfs {
public:
    // A failed mount is only recorded, not thrown: MountTmpfs turns it into a reason to skip the
    // row.
    Tmpfs(const QString& path, const char* size) : path_(path.toStdString())
    {
        fs::create_directories(path_);
        const std::string options = std::string("size=") + size + ",mode=0700";
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    // MNT_DETACH takes the mount out of the tree even while something still holds a file on it
    // open, where a plain unmount would fail as busy. The flag keeps a failed mount from being
    // unmounted.
    ~Tmpfs()
    {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    bool MakeReadOnly() const
    {
        // A remount changes the flags of the mount already there, so source and type are not
        // needed. It fails while a file on it is open for writing, so a row writes and closes its
        // files first.
        return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::string path_;
    bool mounted_ = false;
};

// One message box a row expects. Icon and title must match exactly; each part only has to occur
// somewhere in the text, so the box may say more.
struct Told {
    QMessageBox::Icon icon;
    QString title;
    QStringList contains; // parts of the text
};

// Declared ahead because the two types need each other: Row's functions take a BadInput, and
// BadInput is parameterised by Row.
class BadInput;

// One case of the table. The test runs before, starts the window, runs between, takes the
// snapshot, does the action, compares told and dialogs, then runs check. A function left as {} is
// skipped.
struct Row {
    const char* name;
    // Lays out the bad input before the window starts; returns why the row
    // cannot run here, or nothing.
    std::function<QString(BadInput&)> before;
    // Runs once the window is up and before the snapshot: what changes
    // between listing and sending.
    std::function<void(BadInput&)> between;
    // SendAll clicks Command1 and then Command2, Refresh clicks Command4. With StartOnly nothing
    // is clicked, so told and dialogs describe the start-up alone.
    enum Action { StartOnly, SendAll, Refresh } action = SendAll;
    std::vector<Told> told;
    int dialogs = 0; // list-file dialogs (cancelled) and progress dialogs (stopped) shown
    std::function<void(BadInput&)> check;
};

// GoogleTest finds this through the argument's namespace and shows the row's name in failures;
// without it the row would be printed as raw bytes.
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

// The system's own wording for error numbers 1 to 133, which the test looks for in the boxes.
// Numbers with no meaning give "Unknown error N" and are left out; 0 is not tried because it is no
// error.
QStringList OsErrorTexts()
{
    QStringList texts;
    for (int error = 1; error < 134; ++error) {
        const QString text = QString::fromLocal8Bit(std::strerror(error));
        if (!text.startsWith("Unknown error"))
            texts << text;
    }
    return texts;
}

// The path -> bytes of every ordinary file below root.
std::map<QString, QByteArray> Snapshot(const fs::path& root)
{
    std::map<QString, QByteArray> files;
    // The error-code overloads report a failure here instead of throwing out of the test.
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error)
            break;
        // is_regular_file follows links, hence the second test for links. FIFOs and devices must
        // be left out because reading them could block or go on without end.
        if (!it->is_regular_file(error) || it->is_symlink(error))
            continue;
        const QString path = QString::fromStdString(it->path().string());
        files[path] = ReadAll(path);
    }
    return files;
}

// The fixture for the rows. The using lines make the window fixture's members public, since the
// rows' lambdas are not members of this class. SetUp lays out a setup where everything works, and
// each row then spoils one thing in it.
class BadInput : public WindowFixture, public ::testing::WithParamInterface<Row> {
public:
    using WindowFixture::Find;
    using WindowFixture::WriteList;
    using WindowFixture::programFolder_;
    using WindowFixture::startFolder_;
    using WindowFixture::temp_;

    void SetUp() override
    {
        WindowFixture::SetUp();
        // Only the path for now: StoreMessages creates the folders, and a row may mount a tmpfs
        // there or put a plain file in its place.
        maildir_ = temp_.FilePath("Maildir");
        config_ = temp_.MakeFolder("config");
        files_ = temp_.MakeFolder("allegati");
        mail_.emplace(maildir_, config_);
        // The file names carry the site codes of kList, which is what gives each entry its own
        // attachment.
        temp_.Write("allegati/RM001.pdf", "%PDF roma");
        temp_.Write("allegati/MI002.pdf", "%PDF milano");
        WriteList(kList);
        // Both memory files name the same good folder, so a row that spoils Dir1.log can check
        // that Dir2 still opens on files_.
        WriteMemory("Dir1.log", files_);
        WriteMemory("Dir2.log", files_);
        StoreMessages(maildir_);
    }

    // The order matters: the window's tear-down runs while the tmpfs is still mounted, and the
    // mount goes before the temporary folder that holds it is destroyed with the base class.
    void TearDown() override
    {
        WindowFixture::TearDown();
        mount_.reset();
        mail_.reset();
    }

    // Messages already in the store, which no row may touch.
    void StoreMessages(const QString& root) const
    {
        // Called a second time by rows that mount a tmpfs on the Maildir, because the mount hides
        // what SetUp stored there.
        const QByteArray message = "From: a@sedi.it\nTo: b@sedi.it\nSubject: vecchio\n\ngia' qui\n";
        for (const char* folder : {"", ".Drafts", ".Sent"})
            for (const char* sub : {"cur", "new", "tmp"})
                QDir().mkpath(root + "/" + folder + "/" + sub);
        // The prefix "1700000000." marks the messages laid out here; NewDrafts skips names that
        // begin with it, so the two must stay the same.
        WriteFile(root + "/cur/1700000000.1.host:2,S", message);
        WriteFile(root + "/.Drafts/cur/1700000000.2.host:2,DS", message);
        WriteFile(root + "/.Sent/cur/1700000000.3.host:2,S", message);
    }

    // Returns void because the ASSERT macros need it. A failed one leaves only this function: the
    // caller goes on, with the failure recorded.
    static void WriteFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    void WriteMemory(const QString& name, const QString& folder) const
    {
        WriteFile(programFolder_ + "/" + name, (folder + "\r\n").toUtf8());
    }

    QString ListPath() const { return programFolder_ + "/ListaEmail.txt"; }
    // remove_all copes with a file, a folder or nothing at all, and removes a link itself, not
    // what it points to.
    void RemoveList() const { fs::remove_all(ListPath().toStdString()); }

    // Puts a tmpfs at path; an empty reason when it is there.
    QString MountTmpfs(const QString& path, const char* size)
    {
        if (::geteuid() != 0)
            return "a tmpfs needs root";
        // Held by the fixture, not by the row's lambda, so the mount lasts through the whole test
        // until TearDown.
        mount_ = std::make_unique<Tmpfs>(path, size);
        return mount_->Mounted() ? QString() : QString("cannot mount a tmpfs: ") + std::strerror(errno);
    }

    // Counts the files in .Drafts/cur other than the one StoreMessages put there: that one plus
    // two just sent gives 2. A folder that cannot be opened counts as 0, since the error-code
    // overload then yields an empty range.
    int NewDrafts() const
    {
        int count = 0;
        std::error_code error;
        // rfind with position 0 can match only at the start, so this is a "begins with" test.
        for (const auto& entry : fs::directory_iterator((maildir_ + "/.Drafts/cur").toStdString(), error))
            count += entry.path().filename().string().rfind("1700000000.", 0) == 0 ? 0 : 1;
        return count;
    }

    QString maildir_;
    QString config_;
    QString files_;
    // Null in the rows that mount nothing.
    std::unique_ptr<Tmpfs> mount_;
    std::optional<LocalMailEnvironment> mail_;
};

Told Warning(QStringList contains)
{
    return {QMessageBox::Warning, "Attenzione", std::move(contains)};
}

// The second part is the promise that the old entries stay; the rows that use this check it
// against kEntries.
Told ListNotLoaded(const QString& reason)
{
    return {QMessageBox::Critical, "Lista non caricata", {reason, "La lista attuale resta invariata."}};
}

// The seed is fixed, so each run gets the same bytes. They can include NULs and line ends; a row
// that must not have them replaces them itself.
QByteArray Binary(int size)
{
    std::mt19937 random(12);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

QString MakeFifo(const QString& path)
{
    // mkfifo fails when the name is already taken, so whatever is there goes first.
    fs::remove_all(path.toStdString());
    return ::mkfifo(path.toLocal8Bit().constData(), 0600) == 0 ? QString() : QString("mkfifo failed");
}

// The entries must match in order as well as in text.
void ExpectEntries(BadInput& test, const QStringList& entries)
{
    EXPECT_EQ(test.Find<QListWidget>("List1")->count(), entries.size());
    EXPECT_EQ(Entries(*test.Find<QListWidget>("List1")), entries);
}

const QStringList kEntries = {"RM001   roma@sedi.it", "MI002   milano@sedi.it"};

const Row kRows[] = {
    // The list file.
    {"BinaryList",
     [](BadInput& t) { t.WriteList(Binary(4096)); return QString(); },
     {}, Row::SendAll, {Warning({"Messaggi formati: 0 di"})}, 0,
     [](BadInput& t) {
         // The random bytes hold line ends, so they load as several entries. How many is left
         // open, which is why the expected text stops at "0 di".
         EXPECT_GT(t.Find<QListWidget>("List1")->count(), 1);
         EXPECT_EQ(t.NewDrafts(), 0);
     }},
    {"NulBytesInTheList",
     [](BadInput& t) { t.WriteList(QByteArray("RM001   ro\0ma@sedi.it\r\nMI002   milano@sedi.it\r\n", 47)); return QString(); },
     {}, Row::SendAll, {Warning({"RM001", "carattere di controllo", "Messaggi formati: 1 di 2."})}, 0,
     [](BadInput& t) { EXPECT_EQ(t.NewDrafts(), 1); }},
    {"OneLineOfOneMegabyte",
     [](BadInput& t) { t.WriteList("RM001   " + QByteArray(1 << 20, 'a') + "@sedi.it\r\nMI002   milano@sedi.it\r\n"); return QString(); },
     {}, Row::SendAll, {Warning({"RM001", "Messaggi formati: 1 di 2."})}, 0,
     [](BadInput& t) {
         // 8 for the code and its spaces, 1048576 letters and 8 for "@sedi.it" make 1048592: the
         // line is listed whole, not cut.
         EXPECT_EQ(t.Find<QListWidget>("List1")->item(0)->text().size(), 8 + (1 << 20) + 8);
         EXPECT_EQ(t.NewDrafts(), 1);
     }},
    {"AMillionLinesAndASendOfAllCancelled",
     [](BadInput& t) {
         QByteArray list;
         // Each line is 22 bytes: 8 for the code and spaces, 4 for the name, 8 for "@sedi.it" and
         // 2 for CR LF. Reserving them all avoids repeated copying as the list grows.
         list.reserve(22 * 1000000);
         for (int i = 0; i < 1000000; ++i)
             list += "RM001   roma@sedi.it\r\n";
         t.WriteList(list);
         return QString();
     },
     {}, Row::SendAll, {Warning({"Invio interrotto dall'utente.", "di 1000000."})}, 1,
     [](BadInput& t) {
         EXPECT_EQ(t.Find<QListWidget>("List1")->count(), 1000000);
         // Stopped long before the end: how many drafts the progress box's delay
         // lets through depends on the disk and the machine's load, not on the cancel.
         EXPECT_LT(t.NewDrafts(), 50000);
     }},
    {"ListThatIsAFolderAtStartUp",
     [](BadInput& t) { t.RemoveList(); QDir().mkpath(t.ListPath()); return QString(); },
     {}, Row::StartOnly, {}, 1, [](BadInput& t) { ExpectEntries(t, {}); }},
    {"ListThatIsAFifoAtStartUp",
     [](BadInput& t) { return MakeFifo(t.ListPath()); },
     {}, Row::StartOnly, {}, 1, [](BadInput& t) { ExpectEntries(t, {}); }},
    {"ListThatLinksToDevZeroAtStartUp",
     [](BadInput& t) { t.RemoveList(); fs::create_symlink("/dev/zero", t.ListPath().toStdString()); return QString(); },
     {}, Row::StartOnly, {}, 1, [](BadInput& t) { ExpectEntries(t, {}); }},
    {"ListReplacedByAFolderThenRefreshed",
     {}, [](BadInput& t) { t.RemoveList(); QDir().mkpath(t.ListPath()); },
     Row::Refresh, {ListNotLoaded("Impossibile leggere il file")}, 0, [](BadInput& t) { ExpectEntries(t, kEntries); }},
    {"ListReplacedByAFifoThenRefreshed",
     {}, [](BadInput& t) { MakeFifo(t.ListPath()); },
     Row::Refresh, {ListNotLoaded("Impossibile leggere il file")}, 0, [](BadInput& t) { ExpectEntries(t, kEntries); }},
    {"ListReplacedByALinkToDevZeroThenRefreshed",
     {}, [](BadInput& t) { t.RemoveList(); fs::create_symlink("/dev/zero", t.ListPath().toStdString()); },
     Row::Refresh, {ListNotLoaded("Impossibile leggere il file")}, 0, [](BadInput& t) { ExpectEntries(t, kEntries); }},

    // The folder memory files: start-up skips what names no folder, silently.
    {"MemoryFileWithGarbage",
     [](BadInput& t) { t.WriteFile(t.programFolder_ + "/Dir1.log", Binary(2000)); return QString(); },
     {}, Row::StartOnly, {}, 0,
     [](BadInput& t) {
         // The bad memory file sends only its own list back to the start folder; the other still
         // opens where its own file says.
         EXPECT_EQ(t.Find<folders::FolderList>("Dir1")->Folder(), t.startFolder_);
         EXPECT_EQ(t.Find<folders::FolderList>("Dir2")->Folder(), t.files_);
     }},
    {"MemoryFileWithANulInItsLine",
     [](BadInput& t) {
         // The length is given because the bytes begin with a NUL, where a plain C string would
         // end: 1 for the NUL, 6 for "/altro" and 2 for CR LF.
         t.WriteFile(t.programFolder_ + "/Dir1.log", t.files_.toUtf8() + QByteArray("\0/altro\r\n", 9));
         return QString();
     },
     {}, Row::StartOnly, {}, 0,
     [](BadInput& t) { EXPECT_FALSE(t.Find<folders::FolderList>("Dir1")->Folder().contains(QChar(0))); }},
    {"MemoryFileNamingAFile",
     [](BadInput& t) { t.WriteMemory("Dir1.log", t.files_ + "/RM001.pdf"); return QString(); },
     {}, Row::StartOnly, {}, 0,
     [](BadInput& t) { EXPECT_EQ(t.Find<folders::FolderList>("Dir1")->Folder(), t.startFolder_); }},
    {"MemoryFileNamingADeletedFolder",
     [](BadInput& t) {
         // The folder is made first so that its path is a real one, and removed only after the
         // memory file names it.
         const QString gone = t.temp_.MakeFolder("cancellata");
         t.WriteMemory("Dir1.log", gone);
         QDir(gone).removeRecursively();
         return QString();
     },
     {}, Row::StartOnly, {}, 0,
     [](BadInput& t) {
         EXPECT_EQ(t.Find<folders::FolderList>("Dir1")->Folder(), t.startFolder_);
         EXPECT_EQ(t.Find<folders::FolderList>("Dir2")->Folder(), t.files_);
     }},
    {"MemoryFileOf50Megabytes",
     [](BadInput& t) { t.WriteFile(t.programFolder_ + "/Dir1.log", QByteArray(50 << 20, 'A')); return QString(); },
     {}, Row::StartOnly, {}, 0,
     [](BadInput& t) { EXPECT_EQ(t.Find<folders::FolderList>("Dir1")->Folder(), t.startFolder_); }},
    {"ReadOnlyProgramFolder",
     [](BadInput& t) {
         // A read-only mount stops root too, which permission bits would not, and root is needed
         // for the mount anyway.
         QString why = t.MountTmpfs(t.programFolder_, "1m");
         if (!why.isEmpty())
             return why;
         // The mount hides the list and memory files that SetUp wrote, so they are written again,
         // before it becomes read-only.
         t.WriteList(kList);
         t.WriteMemory("Dir1.log", t.files_);
         // Another folder than files_, so that the later SetFolder(files_) is a real change.
         t.WriteMemory("Dir2.log", t.temp_.MakeFolder("altri"));
         return t.mount_->MakeReadOnly() ? QString() : QString("cannot remount read-only");
     },
     // Dir2 then moves to another folder, which cannot be remembered.
     [](BadInput& t) { EXPECT_TRUE(t.Find<folders::FolderList>("Dir2")->SetFolder(t.files_)); },
     Row::SendAll, {}, 0, [](BadInput& t) { EXPECT_EQ(t.NewDrafts(), 2); }},

    // Attachments that change between listing and sending.
    {"AttachmentDeletedBeforeTheSend",
     {}, [](BadInput& t) { QFile::remove(t.files_ + "/RM001.pdf"); },
     Row::SendAll, {Warning({"RM001", "non esiste", "RM001.pdf", "Messaggi formati: 1 di 2."})}, 0,
     [](BadInput& t) { EXPECT_EQ(t.NewDrafts(), 1); }},
    {"AttachmentReplacedByAFolder",
     {}, [](BadInput& t) { QFile::remove(t.files_ + "/RM001.pdf"); QDir().mkpath(t.files_ + "/RM001.pdf"); },
     Row::SendAll, {Warning({"RM001", "cartella", "Messaggi formati: 1 di 2."})}, 0,
     [](BadInput& t) { EXPECT_EQ(t.NewDrafts(), 1); }},
    {"AttachmentMadeUnreadable",
     // Root reads every file whatever its mode.
     [](BadInput&) { return ::geteuid() == 0 ? QString("root reads any file") : QString(); },
     [](BadInput& t) { QFile(t.files_ + "/RM001.pdf").setPermissions(QFileDevice::WriteOwner); },
     Row::SendAll, {Warning({"RM001", "Non è permesso leggere", "Messaggi formati: 1 di 2."})}, 0,
     [](BadInput& t) { EXPECT_EQ(t.NewDrafts(), 1); }},
    {"AttachmentReplacedByAFifo",
     {}, [](BadInput& t) { MakeFifo(t.files_ + "/RM001.pdf"); },
     Row::SendAll, {Warning({"RM001", "file ordinario", "Messaggi formati: 1 di 2."})}, 0,
     [](BadInput& t) { EXPECT_EQ(t.NewDrafts(), 1); }},

    // The mail store and the settings.
    {"ReadOnlyMaildir",
     [](BadInput& t) {
         QString why = t.MountTmpfs(t.maildir_, "1m");
         if (!why.isEmpty())
             return why;
         // Stored again on the new mount and before the remount, after which nothing more can be
         // written.
         t.StoreMessages(t.maildir_);
         return t.mount_->MakeReadOnly() ? QString() : QString("cannot remount read-only");
     },
     {}, Row::SendAll, {Warning({"RM001", "MI002", "Messaggi formati: 0 di 2."})}, 0,
     [](BadInput& t) { EXPECT_EQ(t.NewDrafts(), 0); }},
    {"MaildirThatIsAFile",
     [](BadInput& t) {
         QDir(t.maildir_).removeRecursively();
         t.WriteFile(t.maildir_, "non una cartella");
         return QString();
     },
     {}, Row::SendAll, {Warning({"RM001", "MI002", "Messaggi formati: 0 di 2."})}, 0, {}},
    {"MaildirOnAFullFileSystem",
     [](BadInput& t) {
         QString why = t.MountTmpfs(t.maildir_, "256k");
         if (!why.isEmpty())
             return why;
         // The old messages go in before the space is used up, so the snapshot has them to
         // compare.
         t.StoreMessages(t.maildir_);
         // Leave a few bytes, fewer than a message needs.
         std::ofstream fill((t.maildir_ + "/riempimento").toStdString(), std::ios::binary);
         const std::string block(4096, 'x');
         // Ends when the stream fails for lack of space. The file is closed as the lambda returns,
         // before the window starts.
         while (fill.write(block.data(), block.size()))
             ;
         return QString();
     },
     {}, Row::SendAll, {Warning({"RM001", "MI002", "Messaggi formati: 0 di 2."})}, 0,
     [](BadInput& t) {
         EXPECT_EQ(t.NewDrafts(), 0);
         // A Maildir message is written in tmp and then moved, so a write that runs out of space
         // must also remove its partial file there.
         EXPECT_TRUE(fs::is_empty((t.maildir_ + "/.Drafts/tmp").toStdString())) << "a half message was left";
     }},
    {"SettingsFileWithNulBytes",
     [](BadInput& t) {
         t.WriteFile(t.config_ + "/spedisci-email/mailclient.ini", QByteArray("from = a@sedi.it\0b@x.it\n", 25));
         return QString();
     },
     {}, Row::SendAll, {Warning({"RM001", "MI002", "Impostazioni della posta non valide", "carattere nullo", "Messaggi formati: 0 di 2."})}, 0,
     [](BadInput& t) { EXPECT_EQ(t.NewDrafts(), 0); }},
    {"SettingsFileWithGarbage",
     [](BadInput& t) {
         // One long line and no '=': the reader quotes the whole line it
         // could not read. No NUL, which is refused before any line is read.
         QByteArray garbage = Binary(3000);
         for (const char c : {'\n', '\r', '=', '\0'})
             garbage.replace(c, 'x');
         // Still 3000 bytes, all on one line, while the test allows no line of a box to reach 600
         // characters: the quoted text has to be shortened.
         t.WriteFile(t.config_ + "/spedisci-email/mailclient.ini", garbage);
         return QString();
     },
     {}, Row::SendAll, {Warning({"RM001", "MI002", "Impostazioni della posta non valide", "Messaggi formati: 0 di 2."})}, 0,
     [](BadInput& t) { EXPECT_EQ(t.NewDrafts(), 0); }},
    // Not a plain file: ignored, the defaults apply and the send goes on. A
    // FIFO read as a file would block the window; /dev/zero never ends.
    {"SettingsFileThatIsAFifo",
     [](BadInput& t) {
         // mkfifo does not create the parent folder.
         QDir().mkpath(t.config_ + "/spedisci-email");
         return MakeFifo(t.config_ + "/spedisci-email/mailclient.ini");
     },
     // Told once in the window, though every message read the settings again.
     {}, Row::SendAll, {Warning({"/spedisci-email/mailclient.ini\" ignorate: non è un file normale"})}, 0,
     [](BadInput& t) { EXPECT_EQ(t.NewDrafts(), 2); }},
    {"SettingsFileThatLinksToDevZero",
     [](BadInput& t) {
         QDir().mkpath(t.config_ + "/spedisci-email");
         fs::create_symlink("/dev/zero", (t.config_ + "/spedisci-email/mailclient.ini").toStdString());
         return QString();
     },
     {}, Row::SendAll, {Warning({"/spedisci-email/mailclient.ini\" ignorate: non è un file normale"})}, 0,
     [](BadInput& t) { EXPECT_EQ(t.NewDrafts(), 2); }},
};

} // namespace

// Drives one row through the real window. The modal helper collects the boxes and answers the
// dialogs, and the row's expectations are compared afterwards.
TEST_P(BadInput, IsToldAndKeepsWhatWasStored)
{
    const Row& row = GetParam();
    const QString skip = row.before ? row.before(*this) : QString();
    // Returns from the test body before the window is started; TearDown still runs.
    if (!skip.isEmpty())
        GTEST_SKIP() << skip.toStdString();

    // Must exist before Start, because a bad list already opens the list-file dialog during
    // start-up.
    ModalHelper modal;
    // No row expects more than one dialog; the spare handlers let an unexpected one be closed too,
    // so that it shows up as a wrong count below.
    for (int i = 0; i < 3; ++i)
        modal.OnDialog([](QWidget* dialog) {
            // A send is stopped as a user does it, with its "Annulla".
            if (auto* progress = qobject_cast<QProgressDialog*>(dialog)) {
                if (auto* cancel = progress->findChild<QPushButton*>())
                    cancel->click();
                return;
            }
            // Rejecting the list-file dialog is the same as cancelling it: ChooseListFile then
            // returns no file.
            qobject_cast<QDialog*>(dialog)->reject();
        });
    Start();
    if (row.between)
        row.between(*this);
    // Taken after between, so that the row's own changes are part of the starting state and only
    // what the action does can differ.
    const auto stored = Snapshot(temp_.Path().toStdString());

    switch (row.action) {
    case Row::StartOnly: break;
    case Row::SendAll:
        // Command1 selects all entries and so enables Command2; clicked the other way round, the
        // send button would still be disabled and do nothing.
        QTest::mouseClick(Find<QPushButton>("Command1"), Qt::LeftButton);
        QTest::mouseClick(Find<QPushButton>("Command2"), Qt::LeftButton);
        break;
    case Row::Refresh: QTest::mouseClick(Find<QPushButton>("Command4"), Qt::LeftButton); break;
    }

    EXPECT_EQ(modal.DialogsSeen(), row.dialogs);
    // An ASSERT, because the loop below uses the same index for both lists and would run past the
    // end of the boxes if there were fewer.
    ASSERT_EQ(modal.Boxes().size(), row.told.size());
    const QStringList osErrors = OsErrorTexts();
    for (size_t i = 0; i < row.told.size(); ++i) {
        const ShownBox& box = modal.Boxes()[i];
        const Told& told = row.told[i];
        SCOPED_TRACE(box.text.left(2000).toStdString());
        EXPECT_EQ(box.icon, told.icon);
        EXPECT_EQ(box.title, told.title);
        for (const QString& part : told.contains)
            EXPECT_TRUE(box.text.contains(part)) << part.toStdString();
        // An OS error reaches the user only inside a sentence that says what
        // was being done, and no line is too long to read.
        for (const QString& line : box.text.split(u'\n')) {
            // Catches a box that repeats the input in full, such as the address of one megabyte.
            EXPECT_LT(line.size(), 600) << line.left(100).toStdString() << "...";
            for (const QString& osError : osErrors) {
                const qsizetype at = line.indexOf(osError);
                if (at >= 0) {
                    // The missing first letter lets both "Impossibile" and "impossibile" match.
                    // "Impossibile leggere il file: Permission denied" passes, while "Permission
                    // denied" alone on a line fails.
                    EXPECT_TRUE(line.left(at).endsWith(": ") && line.left(at).contains("mpossibile"))
                        << "bare OS error: " << line.toStdString();
                }
            }
        }
    }

    // Goes through the old files only, so new drafts are allowed, but an old file that is gone or
    // has other bytes fails.
    for (const auto& [path, bytes] : stored)
        EXPECT_TRUE(QFileInfo::exists(path) && ReadAll(path) == bytes) << "changed: " << path.toStdString();
    if (row.check)
        row.check(*this);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Table, BadInput, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

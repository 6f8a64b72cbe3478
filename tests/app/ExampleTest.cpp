#include "LocalMailEnvironment.h"
#include "WindowFixture.h"

#include "app/ProgramFolder.h"
#include "common/Mailbox.h"
#include "common/ParsedMessage.h"
#include "folders/FolderMemory.h"
#include "platform/transport/Settings.h"
#include "recipients/RecipientEntry.h"
#include "recipients/gui/ListBox.h"

#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>

#include <map>
#include <optional>

namespace {

// The example folder that scripts/example makes in a temporary HOME.
class Example : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        home_ = temp_.MakeFolder("home");
        example_ = home_ + "/SpedisciEmail-esempio";
    }

    void TearDown() override
    {
        WindowFixture::TearDown();
        mail_.reset();
    }

    struct Run {
        int exitCode = -1;
        QString errors;
    };

    // The setup only, as "scripts/example --prepara" runs it; the folder argument when given.
    Run Prepare(const QString& folder = {}) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home_);
        QProcess script;
        script.setProcessEnvironment(environment);
        QStringList arguments{"--prepara", "--programmi", PROGRAMS_DIR};
        if (!folder.isEmpty())
            arguments << folder;
        script.start(EXAMPLE_SCRIPT, arguments);
        EXPECT_TRUE(script.waitForFinished(60000)) << "scripts/example did not end";
        return {script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1,
                QString::fromUtf8(script.readAllStandardError())};
    }

    QStringList Offices() const
    {
        QListWidget list;
        QString line;
        EXPECT_TRUE(recipients::LoadList(example_ + "/ListaEmail.txt", list, line, nullptr));
        return ::Entries(list);
    }

    // The example's folder of files, by name.
    QStringList Files() const { return QDir(example_ + "/allegati").entryList(QDir::Files, QDir::Name); }

    QString home_;
    QString example_;
    std::optional<LocalMailEnvironment> mail_;
};

// What a PDF reader needs first: the header, the end marker, and a cross-reference
// table whose every offset lands on the object it names.
void ExpectReadablePdf(const QByteArray& pdf, const QString& name)
{
    SCOPED_TRACE(name.toStdString());
    EXPECT_TRUE(pdf.startsWith("%PDF-1."));
    EXPECT_TRUE(pdf.endsWith("%%EOF\n"));
    const QRegularExpressionMatch start =
        QRegularExpression(R"(startxref\n(\d+) ?\n%%EOF\n$)").match(QString::fromLatin1(pdf));
    ASSERT_TRUE(start.hasMatch());
    const qsizetype xref = start.captured(1).toLongLong();
    ASSERT_EQ(pdf.mid(xref, 5), "xref\n");
    const QRegularExpressionMatch count = QRegularExpression(R"(^xref\n0 (\d+)\n)").match(QString::fromLatin1(pdf.mid(xref)));
    ASSERT_TRUE(count.hasMatch());
    const int objects = count.captured(1).toInt();
    EXPECT_GE(objects, 4); // catalog, pages, page, content at least
    const qsizetype table = xref + count.capturedLength(0);
    ASSERT_EQ(pdf.mid(table, 20), "0000000000 65535 f \n");
    for (int object = 1; object < objects; ++object) {
        const QByteArray entry = pdf.mid(table + 20 * object, 20);
        ASSERT_TRUE(entry.endsWith(" 00000 n \n")) << entry.toStdString();
        const qsizetype offset = entry.left(10).toLongLong();
        EXPECT_TRUE(pdf.mid(offset).startsWith(QByteArray::number(object) + " 0 obj\n")) << "object " << object;
    }
}

} // namespace

TEST_F(Example, SetupMakesFiveOfficesEachWithOneFileAndTheMemoryFilesNameTheirFolder)
{
    const Run run = Prepare();
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();

    const QByteArray listBytes = ReadAll(example_ + "/ListaEmail.txt");
    EXPECT_EQ(listBytes.count("\r\n"), 5);
    EXPECT_EQ(listBytes.count('\n'), 5) << "every line ends in CR LF";
    const QStringList offices = Offices();
    ASSERT_EQ(offices.size(), 5);
    bool accented = false;
    for (const QString& office : offices) {
        SCOPED_TRACE(office.toStdString());
        const QString code = recipients::SiteCode(office);
        EXPECT_EQ(code.size(), 5);
        EXPECT_FALSE(code.contains(u' '));
        EXPECT_TRUE(recipients::RecipientAddress(office).contains(u'@'));
        EXPECT_TRUE(recipients::AddressProblem(office).isEmpty()) << recipients::AddressProblem(office).toStdString();
        accented = accented || office.contains(u"Forlì");
        QStringList own;
        for (const QString& file : Files())
            if (file.contains(code))
                own << file;
        EXPECT_EQ(own.size(), 1) << own.join(", ").toStdString();
    }
    EXPECT_TRUE(accented) << "the accented name is read back as written";

    EXPECT_EQ(Files().size(), 5);
    for (const QString& file : Files()) {
        const QByteArray pdf = ReadAll(example_ + "/allegati/" + file);
        ExpectReadablePdf(pdf, file);
        // Its title names its own office, as the page does (the title is UTF-16, big-endian).
        QByteArray code;
        for (const QChar c : file.mid(QString("Rendiconto-").size(), 5))
            code += QByteArray(1, char(c.unicode() >> 8)) + char(c.unicode() & 0xff);
        EXPECT_TRUE(pdf.contains(code)) << file.toStdString();
    }

    for (const char* memory : {"/Dir1.log", "/Dir2.log"}) {
        EXPECT_EQ(folders::ReadFirstLine(example_ + memory), example_ + "/allegati") << memory;
        EXPECT_TRUE(ReadAll(example_ + memory).endsWith("\r\n")) << memory;
    }

    // The copy beside the list keeps its files there, so it reads this list and these memory files.
    for (const char* program : {"/SpedisciEmail", "/Posta"})
        EXPECT_TRUE(QFileInfo(example_ + program).isExecutable()) << program;
    EXPECT_EQ(ChooseProgramFolder(example_, "/usr/bin").Folder(), example_);
    EXPECT_EQ(ChooseProgramFolder(example_, "/usr/bin").DataFolder(), example_);
}

TEST_F(Example, SelectingAllAndSendingLeavesOneDraftPerOfficeWithItsFile)
{
    ASSERT_EQ(Prepare().exitCode, 0);
    mail_.emplace(example_ + "/Maildir", example_ + "/config");
    const transport::Settings settings = transport::ReadSettings();
    EXPECT_FALSE(settings.from.empty());
    EXPECT_EQ(settings.smtp, "smtp://127.0.0.1:2525") << "only the test server on this computer";

    programFolder_ = example_;
    Start();
    ModalHelper modal;
    QTest::mouseClick(Find<QPushButton>("Command1"), Qt::LeftButton);
    InsideEventLoop([this] { QTest::mouseClick(Find<QPushButton>("Command2"), Qt::LeftButton); });
    EXPECT_TRUE(modal.Boxes().empty()) << "every office had its file";

    std::map<std::string, std::string> fileByName; // display name -> attachment
    for (const MailboxMessage& draft : ReadFolder(example_ + "/Maildir", ".Drafts")) {
        const ParsedMessage parsed = ParseMessage(draft.raw.toStdString());
        ASSERT_EQ(parsed.to.size(), 1u);
        ASSERT_EQ(draft.attachments.size(), 1u);
        const MailboxAttachment& file = draft.attachments[0];
        EXPECT_EQ(file.bytes, ReadAll(example_ + "/allegati/" + file.fileName));
        fileByName[parsed.to[0].first] = file.fileName.toStdString();
    }
    EXPECT_EQ(fileByName, (std::map<std::string, std::string>{{"Sede di Roma", "Rendiconto-RM001.pdf"},
                                                              {"Sede di Milano", "Rendiconto-MI002.pdf"},
                                                              {"Sede di Napoli", "Rendiconto-NA003.pdf"},
                                                              {"Sede di Forlì", "Rendiconto-FC004.pdf"},
                                                              {"Sede di Bari", "Rendiconto-BA005.pdf"}}));
}

TEST_F(Example, RunAgainKeepsWhatIsThereAndAForeignFolderIsRefused)
{
    ASSERT_EQ(Prepare().exitCode, 0);
    const QByteArray edited = "RM001   roma@sedi.example\r\n";
    temp_.Write("home/SpedisciEmail-esempio/ListaEmail.txt", edited);
    temp_.Write("home/SpedisciEmail-esempio/Maildir/.Drafts/cur/1.x:2,DS", "Subject: tenuto\r\n\r\n");
    QFile::remove(example_ + "/allegati/Rendiconto-NA003.pdf");
    ASSERT_EQ(Prepare().exitCode, 0);
    EXPECT_EQ(ReadAll(example_ + "/ListaEmail.txt"), edited);
    EXPECT_TRUE(QFileInfo::exists(example_ + "/Maildir/.Drafts/cur/1.x:2,DS"));
    EXPECT_EQ(Files().size(), 5) << "the missing file is made again";

    const QString foreign = temp_.Write("mine/lettera.txt", "mia");
    const Run refused = Prepare(QFileInfo(foreign).absolutePath());
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.errors.contains("non è un esempio")) << refused.errors.toStdString();
    EXPECT_EQ(QDir(QFileInfo(foreign).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{"lettera.txt"});
}

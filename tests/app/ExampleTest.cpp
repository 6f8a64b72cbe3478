#include "LocalMailEnvironment.h"
#include "WindowFixture.h"

#include "app/ProgramFolder.h"
#include "common/Loopback.h"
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

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The example folder that scripts/example makes in a temporary HOME.
class Example : public WindowFixture {
protected:
    void SetUp() override
    {
        // The base comes first because both paths are built on temp_. example_ is only a name at
        // this point: the folder appears when a test calls Prepare.
        WindowFixture::SetUp();
        home_ = temp_.MakeFolder("home");
        example_ = home_ + "/SpedisciEmail-esempio";
    }

    void TearDown() override
    {
        // The base is torn down while the mail variables still stand; the reset then puts the
        // environment back. In a test that never filled mail_ the reset does nothing.
        WindowFixture::TearDown();
        mail_.reset();
    }

    struct Run {
        // -1 stands for a run that did not end normally, so a check for 0 also catches a crashed
        // script.
        int exitCode = -1;
        QString errors;
    };

    // What a new terminal of the user's has: HOME, and a working folder that is not the clone.
    QProcessEnvironment UserEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home_);
        environment.remove("MAILDIR");
        environment.remove("XDG_CONFIG_HOME");
        return environment;
    }

    // The setup only, as "scripts/example --prepara" runs it; the folder argument when given.
    Run Prepare(const QString& folder = {}) const
    {
        QProcess script;
        script.setProcessEnvironment(UserEnvironment());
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
        // LoadList fills a list widget, so one is made just to receive the rows; it is never
        // shown. The text left in line is not looked at.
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

// The test server as the user starts it in a terminal of its own; stopped (as Ctrl-C would) when it goes.
class TestServer {
public:
    TestServer(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
               const QString& workingFolder)
    {
        server_.setProcessEnvironment(environment);
        server_.setWorkingDirectory(workingFolder);
        server_.start(program, arguments);
    }
    ~TestServer()
    {
        if (server_.state() == QProcess::NotRunning)
            return;
        server_.terminate();
        if (!server_.waitForFinished(10000))
            server_.kill();
    }

    // True once it says it listens; false when it ended or stayed silent.
    bool WaitUntilListening()
    {
        const QDeadlineTimer deadline(30000);
        while (!said_.contains("in ascolto") && !deadline.hasExpired()) {
            if (!server_.waitForReadyRead(100) && server_.state() == QProcess::NotRunning)
                break;
            said_ += QString::fromUtf8(server_.readAllStandardOutput());
        }
        return said_.contains("in ascolto");
    }
    QString Errors() { return said_ + QString::fromUtf8(server_.readAllStandardError()); }

private:
    QProcess server_;
    QString said_;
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
    // A umask that lets the group write, as some systems set it: the example's Maildir stays private.
    const mode_t umask = ::umask(002);
    const Run run = Prepare();
    ::umask(umask);
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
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
    // One line in place of the five the script writes, so a second run that wrote the list again
    // would show at once.
    const QByteArray edited = "RM001   roma@sedi.example\r\n";
    temp_.Write("home/SpedisciEmail-esempio/ListaEmail.txt", edited);
    temp_.Write("home/SpedisciEmail-esempio/Maildir/.Drafts/cur/1.x:2,DS", "Subject: tenuto\r\n\r\n");
    // The opposite case to the edited list: what is there must stay, and what is missing must come
    // back.
    QFile::remove(example_ + "/allegati/Rendiconto-NA003.pdf");
    ASSERT_EQ(Prepare().exitCode, 0);
    EXPECT_EQ(ReadAll(example_ + "/ListaEmail.txt"), edited);
    EXPECT_TRUE(QFileInfo::exists(example_ + "/Maildir/.Drafts/cur/1.x:2,DS"));
    EXPECT_EQ(Files().size(), 5) << "the missing file is made again";

    const QString foreign = temp_.Write("mine/lettera.txt", "mia");
    // absolutePath() gives the folder that holds the letter, so the script is pointed at a folder
    // with someone else's file in it.
    const Run refused = Prepare(QFileInfo(foreign).absolutePath());
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.errors.contains("non è un esempio")) << refused.errors.toStdString();
    // Hidden files are listed too, so a refused run that left a dot file behind would also fail.
    EXPECT_EQ(QDir(QFileInfo(foreign).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{"lettera.txt"});
}

// A new terminal starts in HOME, and the example was made in another folder than the default one:
// the server in the example folder serves that folder, and so does scripts/example-server given the
// folder as scripts/run --esempio takes it (here relative to the working folder).
TEST_F(Example, TheTestServerServesTheExampleItIsGivenFromAnyWorkingFolder)
{
    const QString made = temp_.MakeFolder("altrove") + "/prova";
    ASSERT_EQ(Prepare(made).exitCode, 0);
    const QString working = temp_.MakeFolder("altrove/terminale");
    struct Start {
        const char* what;
        QString program;
        QStringList arguments; // the port is added
    };
    const Start starts[] = {
        {"server-di-prova in the example folder", made + "/server-di-prova", {}},
        {"scripts/example-server with the folder", EXAMPLE_SERVER_SCRIPT, {"../prova"}},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.what);
        const int port = FreePort();
        TestServer server(start.program, QStringList{"--porta", QString::number(port)} + start.arguments,
                          UserEnvironment(), working);
        ASSERT_TRUE(server.WaitUntilListening()) << server.Errors().toStdString();
        mail_.emplace(made + "/Maildir", made + "/config");
        EXPECT_EQ(transport::ReadSettings().smtp, "smtp://127.0.0.1:" + std::to_string(port));
        EXPECT_FALSE(transport::ReadSettings().smtpStartTls);
        mail_.reset();
    }
    EXPECT_FALSE(QFileInfo::exists(example_)) << "nothing made in the default folder";

    // Without the folder, the clone's script looks in HOME, and says how to name another one.
    QProcess lost;
    lost.setProcessEnvironment(UserEnvironment());
    lost.setWorkingDirectory(working);
    lost.start(EXAMPLE_SERVER_SCRIPT, {"--porta", QString::number(FreePort())});
    ASSERT_TRUE(lost.waitForFinished(30000));
    const QString said = QString::fromUtf8(lost.readAllStandardError());
    EXPECT_EQ(lost.exitCode(), 1);
    EXPECT_TRUE(said.contains("Nessun esempio in " + example_)) << said.toStdString();
    EXPECT_TRUE(said.contains("CARTELLA")) << said.toStdString();
}

// The first try's last steps, and after it: the example's Posta, started by its path whatever MAILDIR
// and the user's settings say, sends the example's Outbox to the example's server, and leaves the
// user's own mail alone.
TEST_F(Example, TheExamplesPostaSendsItsOwnOutboxToItsOwnServer)
{
    const QString made = temp_.MakeFolder("altrove") + "/prova";
    ASSERT_EQ(Prepare(made).exitCode, 0);
    EXPECT_TRUE(QFileInfo(made + "/.portatile").isFile());
    const int port = FreePort();
    TestServer server(made + "/server-di-prova", {"--porta", QString::number(port)}, UserEnvironment(), home_);
    ASSERT_TRUE(server.WaitUntilListening()) << server.Errors().toStdString();

    temp_.Write("altrove/prova/Maildir/.Outbox/new/1.prova",
                "From: Ufficio di prova <prova@sedi.example>\r\nTo: Sede di Roma <roma@sedi.example>\r\n"
                "Subject: Rendiconto\r\nMessage-ID: <1.prova@sedi.example>\r\n"
                "Date: Sat, 02 Jan 2027 10:00:00 +0100\r\n\r\nIn allegato.\r\n");
    // The user's own settings would send elsewhere: they are not the example's.
    temp_.Write("home/.config/spedisci-email/mailclient.ini", "[mailclient]\nfrom = io@casa.example\nsmtp = smtp://127.0.0.1:9\n");
    QProcessEnvironment environment = UserEnvironment();
    environment.insert("MAILDIR", home_ + "/Maildir");
    environment.insert("XDG_CONFIG_HOME", home_ + "/.config");
    QProcess posta;
    posta.setProcessEnvironment(environment);
    posta.setWorkingDirectory(home_);
    posta.start(made + "/Posta", {"--invia-e-ricevi"});
    ASSERT_TRUE(posta.waitForFinished(60000));
    const QString said = QString::fromUtf8(posta.readAllStandardError());
    EXPECT_EQ(posta.exitCode(), 0) << said.toStdString();

    const QStringList received = QDir(made + "/ricevuti/new").entryList(QDir::Files);
    ASSERT_EQ(received.size(), 1) << said.toStdString();
    const QByteArray message = ReadAll(made + "/ricevuti/new/" + received[0]);
    EXPECT_TRUE(message.contains("X-RcptTo: roma@sedi.example")) << message.toStdString();
    EXPECT_TRUE(message.contains("Message-ID: <1.prova@sedi.example>"));
    EXPECT_EQ(QDir(made + "/Maildir/.Sent/cur").entryList(QDir::Files).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(home_ + "/Maildir")) << "the user's own mail is not touched";
}

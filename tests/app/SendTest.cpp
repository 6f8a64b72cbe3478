/*
 * Drives sends through the real window and compares what lands in a temporary Maildir, and what
 * the boxes say, with what is expected. The fixture first switches the environment to that
 * Maildir; StartWith then writes the attachments, the office list and the remembered folders, and
 * opens the window on them. Messages for review are looked for in .Drafts, submitted ones in
 * .Outbox. Some tests register a slow client in place of the local one, to stop a send halfway or
 * to raise notices. The last ones fill the disk or kill a child process, and check that each
 * stored message is whole.
 */
#include "LocalMailEnvironment.h"
#include "WindowFixture.h"

#include "common/FullDevice.h"
#include "common/Mailbox.h"
#include "dispatch/Dispatch.h"
#include "folders/gui/FileList.h"
#include "folders/gui/FolderList.h"
#include "platform/mailclient/MailClient.h"
#include "platform/maildir/Maildir.h"
#include "platform/mailclient/Notices.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QProgressDialog>
#include <QStringEncoder>
#include <QTabWidget>
#include <QThread>

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// The real window with the local mail client in a temporary Maildir.
class Send : public WindowFixture {
protected:
    // The environment is switched before a window exists. The "config" folder made here becomes
    // XDG_CONFIG_HOME, so a test can put the mail client's settings under it before it sends.
    void SetUp() override
    {
        WindowFixture::SetUp();
        maildir_ = temp_.MakeFolder("Maildir");
        mail_.emplace(maildir_, temp_.MakeFolder("config"));
        files_ = temp_.MakeFolder("allegati");
    }

    // The window is closed while MAILDIR and PATH still point at the test's own folders; only then
    // does the reset put the environment back. The other order would let a closing window see the
    // real mail settings.
    void TearDown() override
    {
        WindowFixture::TearDown();
        mail_.reset();
    }

    // Writes first and opens the window last, since the window takes its list and folders from
    // these files when it starts. The list is passed as bytes, not text, so a test can choose its
    // encoding and line ends.
    void StartWith(const QByteArray& list, const std::map<QString, QByteArray>& files)
    {
        for (const auto& [name, bytes] : files)
            temp_.Write("allegati/" + name, bytes);
        WriteList(list);
        // Dir1.log and Dir2.log hold the folder each of the two folder lists opens on; with both
        // on files_, File1 and File2 show the same attachments.
        temp_.Write("program/Dir1.log", (files_ + "\r\n").toUtf8());
        temp_.Write("program/Dir2.log", (files_ + "\r\n").toUtf8());
        Start();
    }

    // Selects entries as a user would: a click, then ctrl-clicks.
    void SelectOffices(std::initializer_list<int> rows)
    {
        auto* list = Find<QListWidget>("List1");
        bool first = true;
        for (int row : rows) {
            // The rectangle is in the viewport's coordinates, so the click goes to the viewport
            // and not to the list. The plain first click drops an earlier selection and the
            // ctrl-clicks add to it. A row scrolled out of view would not be hit.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, first ? Qt::KeyboardModifiers() : Qt::ControlModifier,
                              list->visualItemRect(list->item(row)).center());
            first = false;
        }
    }

    // Sets the state of each item, so files not named are deselected and an empty list clears the
    // selection. A name the list does not show is passed over without an error.
    void SelectFiles(const char* listName, const QStringList& names)
    {
        auto* files = Find<folders::FileList>(listName);
        for (int i = 0; i < files->count(); ++i)
            files->item(i)->setSelected(names.contains(files->item(i)->text()));
    }

    // The click is handled before this returns, the whole send and its boxes included, so a test
    // can read the Maildir on the next line. On a disabled button it does nothing.
    void ClickSend() { QTest::mouseClick(Find<QPushButton>("Command2"), Qt::LeftButton); }

    // Reads the folder again at each call, so a test can compare its state before and after a
    // send.
    std::vector<MailboxMessage> Drafts() const { return ReadFolder(maildir_, ".Drafts"); }
    std::vector<MailboxMessage> Outbox() const { return ReadFolder(maildir_, ".Outbox"); }

    static QStringList AttachmentNames(const MailboxMessage& message)
    {
        QStringList names;
        for (const MailboxAttachment& a : message.attachments)
            names << a.fileName;
        return names;
    }

    // To -> attachment names, for every message of a folder.
    static std::map<QString, QStringList> ByRecipient(const std::vector<MailboxMessage>& messages)
    {
        std::map<QString, QStringList> byRecipient;
        // A second message to the same address replaces the first, so a test that could meet
        // duplicates has to check the number of messages as well. In return, the order of the
        // files in the folder does not matter.
        for (const MailboxMessage& m : messages)
            byRecipient[m.to] = AttachmentNames(m);
        return byRecipient;
    }

    // Where Drafts and Outbox look. A test that moves MAILDIR elsewhere must change this too.
    QString maildir_;
    QString files_;
    // Optional because the environment can be neither copied nor moved, yet has to begin in SetUp,
    // once its folders exist, and end in TearDown after the window.
    std::optional<LocalMailEnvironment> mail_;
};

using Names = std::map<QString, QStringList>;

} // namespace

TEST_F(Send, PerOfficeAttachesTheFirstFileContainingTheSiteCode)
{
    // "RM01.pdf" does not contain "RM001", while "xRM001.pdf" does, though not at its start. For
    // MI002 two names match and the first in name order wins: "MI002_modello.pdf" comes before
    // "MI002_z.pdf".
    StartWith("RM001   roma@sedi.it\r\nMI002   milano@sedi.it\r\n",
              {{"RM01.pdf", "a"}, {"xRM001.pdf", "roma"}, {"MI002_modello.pdf", "milano"}, {"MI002_z.pdf", "z"}});
    ModalHelper modal;
    SelectOffices({0, 1});
    ClickSend();
    const std::vector<MailboxMessage> drafts = Drafts();
    EXPECT_EQ(ByRecipient(drafts),
              (Names{{"roma@sedi.it", {"xRM001.pdf"}}, {"milano@sedi.it", {"MI002_modello.pdf"}}}));
    for (const MailboxMessage& m : drafts) {
        EXPECT_EQ(m.subject, "Trasmissione in Allegato  file : .................");
        EXPECT_TRUE(m.body.startsWith("Si trasmette in allegato il file"));
        EXPECT_FALSE(m.raw.contains(files_.toUtf8())) << "a local path leaked into the message";
    }
    EXPECT_EQ(drafts[0].attachments.size(), 1u);
    EXPECT_TRUE(Outbox().empty());
    // MI002 had two files: the first is told.
    ASSERT_EQ(modal.Boxes().size(), 1u);
    EXPECT_TRUE(modal.Boxes()[0].text.contains("allegato \"MI002_modello.pdf\"")) << modal.Boxes()[0].text.toStdString();
    // After a send the two fields keep the last office handled.
    EXPECT_EQ(Find<QLineEdit>("Text4")->text(), "MI002");
    EXPECT_EQ(Find<QLineEdit>("Text3")->text(), "milano@sedi.it");
}

TEST_F(Send, PerOfficeMatchIsCaseSensitiveAndKeepsPaddingAndReportsOfficesWithoutFile)
{
    // The code is matched as the line's first five characters, spaces included. "RM1" is looked
    // for as "RM1  ", which "RM1  x.pdf" contains and "RM1.pdf" does not; "rm001" does not match
    // "RM001.pdf" because case counts.
    StartWith("rm001   roma@sedi.it\r\nRM1     uno@sedi.it\r\nNA009   napoli@sedi.it\r\n",
              {{"RM001.pdf", "R"}, {"RM1.pdf", "no"}, {"RM1  x.pdf", "yes"}});
    ModalHelper modal;
    SelectOffices({0, 1, 2});
    ClickSend();
    // An office without a file still gets its message, with no attachment; the warning below is
    // how the user learns of it.
    EXPECT_EQ(ByRecipient(Drafts()),
              (Names{{"roma@sedi.it", {}}, {"uno@sedi.it", {"RM1  x.pdf"}}, {"napoli@sedi.it", {}}}));
    ASSERT_EQ(modal.Boxes().size(), 1u);
    const ShownBox& box = modal.Boxes()[0];
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_TRUE(box.text.contains("rm001")) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains("napoli@sedi.it")) << box.text.toStdString();
    EXPECT_FALSE(box.text.contains("uno@sedi.it")) << box.text.toStdString();
    EXPECT_FALSE(box.text.contains("Operazione terminata con successo"));
}

TEST_F(Send, AnOfficeWithTwoFilesGetsTheFirstAndTheReportNamesTheFileUsed)
{
    StartWith("RM001   roma@sedi.it\r\nMI002   milano@sedi.it\r\n",
              {{"RM001_febbraio.pdf", "f"}, {"RM001_gennaio.pdf", "g"}, {"MI002.pdf", "m"}});
    ModalHelper modal;
    SelectOffices({0, 1});
    InsideEventLoop([&] { ClickSend(); });
    EXPECT_EQ(ByRecipient(Drafts()),
              (Names{{"roma@sedi.it", {"RM001_febbraio.pdf"}}, {"milano@sedi.it", {"MI002.pdf"}}}));
    ASSERT_EQ(modal.Boxes().size(), 1u);
    const QString text = modal.Boxes()[0].text;
    // Compared as a whole line, so the report must name the code, the address and the file used,
    // with nothing added.
    EXPECT_TRUE(text.split(u'\n').contains("Sede \"RM001\", indirizzo \"roma@sedi.it\": allegato \"RM001_febbraio.pdf\""))
        << text.toStdString();
    // MI002 has exactly one matching file, so there was no choice to report.
    EXPECT_FALSE(text.contains("MI002")) << text.toStdString();
    EXPECT_TRUE(text.contains("Messaggi formati: 2 di 2.")) << text.toStdString();
}

TEST_F(Send, ReviewSwitchOnPutsMessagesInTheOutbox)
{
    StartWith("RM001   roma@sedi.it\r\n", {{"RM001.pdf", "R"}});
    {
        // The helper lives just for this click, so its count of one covers the notice alone.
        ModalHelper modal; // the notice about sending without review
        ClickCheck(Find<QCheckBox>("Check3"));
        ASSERT_EQ(modal.Boxes().size(), 1u);
    }
    ClickCheck(Find<QCheckBox>("Check2"));
    SelectOffices({0});
    // No helper watches this send: per office, with a file found for each one, it ends without a
    // box.
    ClickSend();
    EXPECT_TRUE(Drafts().empty());
    const std::vector<MailboxMessage> outbox = Outbox();
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_EQ(AttachmentNames(outbox[0]), QStringList({"RM001.pdf"}));
    // Check2 marks the message as important, which shows up in two headers of the stored message.
    EXPECT_EQ(outbox[0].xPriority.left(1), "1");
    EXPECT_FALSE(outbox[0].importance.isEmpty());
}

TEST_F(Send, OneFileModeSendsTheSelectedFileToEveryOffice)
{
    StartWith("RM001   roma@sedi.it\r\nMI002   milano@sedi.it\r\nTO003   torino@sedi.it\r\n",
              {{"RM001.pdf", "roma"}, {"circolare.pdf", "per tutti"}, {"MI002.pdf", "milano"}});
    ModalHelper modal;
    ClickCheck(Find<QCheckBox>("Check1"));
    SelectFiles("File1", {"circolare.pdf"});
    SelectOffices({0, 1});
    ClickSend();
    // TO003 was not selected and must not appear. MI002 gets the common file even though one with
    // its own code lies in the folder.
    const std::vector<MailboxMessage> drafts = Drafts();
    EXPECT_EQ(ByRecipient(drafts),
              (Names{{"roma@sedi.it", {"circolare.pdf"}}, {"milano@sedi.it", {"circolare.pdf"}}}));
    for (const MailboxMessage& m : drafts)
        EXPECT_EQ(m.attachments.at(0).bytes, "per tutti");
    ASSERT_EQ(modal.Boxes().size(), 1u);
    // In this mode a send with nothing to report still ends with a box, unlike the send per
    // office.
    EXPECT_EQ(modal.Boxes()[0].icon, QMessageBox::Information);
    EXPECT_EQ(modal.Boxes()[0].title, "OK!");
    EXPECT_EQ(modal.Boxes()[0].text, "Operazione terminata con successo");
}

TEST_F(Send, OneFileModeWithNoFileSelectedComposesNothing)
{
    StartWith("RM001   roma@sedi.it\r\n", {{"RM001.pdf", "roma"}});
    ModalHelper modal;
    ClickCheck(Find<QCheckBox>("Check1"));
    SelectOffices({0});
    ClickSend();
    EXPECT_TRUE(Drafts().empty());
    EXPECT_TRUE(Outbox().empty());
    ASSERT_EQ(modal.Boxes().size(), 1u);
    EXPECT_EQ(modal.Boxes()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(modal.Boxes()[0].title, "Nessuna email formata");
    EXPECT_EQ(modal.Boxes()[0].text, "Nessun testo selezionato da allegare");
    // A refused send leaves the button disabled too, just as a completed one does.
    EXPECT_FALSE(Find<QPushButton>("Command2")->isEnabled());
}

TEST_F(Send, SelectedFilesGoToEverySelectedOffice)
{
    // One name has a space and an accented letter, so the stored attachment name must survive the
    // encoding of mail headers.
    StartWith("RM001   roma@sedi.it\r\nMI002   milano@sedi.it\r\nTO003   torino@sedi.it\r\n",
              {{"a.pdf", "A"}, {"b è.txt", "B"}, {"c.xlsx", "C"}, {"d.pdf", "D"}});
    // File2 and Command3 belong to the second page, which has to be shown before they are used.
    Find<QTabWidget>("SSTab1")->setCurrentIndex(1);
    SelectFiles("File2", {"a.pdf", "b è.txt", "c.xlsx"});
    SelectOffices({0, 2});
    ModalHelper modal;
    QTest::mouseClick(Find<QPushButton>("Command3"), Qt::LeftButton);
    const QStringList three = {"a.pdf", "b è.txt", "c.xlsx"};
    EXPECT_EQ(ByRecipient(Drafts()), (Names{{"roma@sedi.it", three}, {"torino@sedi.it", three}}));
    ASSERT_EQ(modal.Boxes().size(), 1u);
    EXPECT_EQ(modal.Boxes()[0].text, "Operazione terminata con successo");
    // The last of the selected offices, not the last of those with a lower row: MI002 between them
    // was skipped.
    EXPECT_EQ(Find<QLineEdit>("Text4")->text(), "TO003");
}

TEST_F(Send, TheResultSaysHowManyMessagesWentWithoutAttachment)
{
    StartWith("RM001   roma@sedi.it\r\nMI002   milano@sedi.it\r\nTO003   torino@sedi.it\r\n", {{"altro.pdf", "a"}});
    {
        // Page 0, per office, and no file holds any code.
        ModalHelper modal;
        // Command1 selects every office of the list.
        QTest::mouseClick(Find<QPushButton>("Command1"), Qt::LeftButton);
        InsideEventLoop([&] { ClickSend(); });
        ASSERT_EQ(modal.Boxes().size(), 1u);
        EXPECT_TRUE(modal.Boxes()[0].text.startsWith("Messaggi formati: 3 di 3, di cui 3 senza allegato."))
            << modal.Boxes()[0].text.toStdString();
    }
    {
        // Page 1 with no file selected.
        Find<QTabWidget>("SSTab1")->setCurrentIndex(1);
        // Clears the selection explicitly, so the send has no file whatever the list selected by
        // itself.
        SelectFiles("File2", {});
        SelectOffices({0, 2});
        ModalHelper modal;
        InsideEventLoop([&] { QTest::mouseClick(Find<QPushButton>("Command3"), Qt::LeftButton); });
        ASSERT_EQ(modal.Boxes().size(), 1u);
        // Sending without a file from this page is not treated as a warning: the title stays the
        // one of a success and the text adds a sentence.
        EXPECT_EQ(modal.Boxes()[0].title, "OK!");
        EXPECT_EQ(modal.Boxes()[0].text,
                  "Operazione terminata con successo\nNessun file selezionato: i 2 messaggi sono senza allegato.");
    }
    // Three messages from the first send and two from the second; those without attachment are
    // stored like the others.
    EXPECT_EQ(Drafts().size(), 5u);
}

TEST_F(Send, NoOfficeSelectedComposesNothing)
{
    StartWith("RM001   roma@sedi.it\r\n", {{"RM001.pdf", "roma"}});
    ModalHelper modal;
    // Enabled by hand, so the click reaches the send code although no office is selected.
    Find<QPushButton>("Command2")->setEnabled(true);
    ClickSend();
    EXPECT_TRUE(Drafts().empty());
    EXPECT_TRUE(modal.Boxes().empty());
}

TEST_F(Send, ABadAddressIsReportedAndTheOthersAreComposed)
{
    // "pippo" has no "@". It stands between two good addresses, so the test also shows that the
    // send goes on after a refused one.
    StartWith("RM001   roma@sedi.it\r\nMI002   pippo\r\nTO003   torino@sedi.it\r\n",
              {{"RM001.pdf", "r"}, {"MI002.pdf", "m"}, {"TO003.pdf", "t"}});
    ModalHelper modal;
    ClickCheck(Find<QCheckBox>("Check1"));
    SelectFiles("File1", {"RM001.pdf"});
    SelectOffices({0, 1, 2});
    ClickSend();
    EXPECT_EQ(ByRecipient(Drafts()), (Names{{"roma@sedi.it", {"RM001.pdf"}}, {"torino@sedi.it", {"RM001.pdf"}}}));
    ASSERT_EQ(modal.Boxes().size(), 1u);
    EXPECT_EQ(modal.Boxes()[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(modal.Boxes()[0].text.contains("MI002"));
    EXPECT_TRUE(modal.Boxes()[0].text.contains("pippo"));
    EXPECT_NE(modal.Boxes()[0].text, "Operazione terminata con successo");
}

TEST_F(Send, Command2StaysDisabledAfterASendUntilTheListIsClicked)
{
    StartWith("RM001   roma@sedi.it\r\n", {{"RM001.pdf", "roma"}});
    auto* command2 = Find<QPushButton>("Command2");
    SelectOffices({0});
    ASSERT_TRUE(command2->isEnabled());
    ClickSend();
    EXPECT_FALSE(command2->isEnabled());
    // The same row is clicked again: a click on the list is enough, the selection need not differ.
    SelectOffices({0});
    EXPECT_TRUE(command2->isEnabled());
}

namespace {

// A mail client whose every save takes a while, so a send lasts long enough to show its progress.
class SlowClient : public mailclient::Application,
                   public mailclient::NameSpace,
                   public mailclient::Folder,
                   public mailclient::Recipients,
                   public mailclient::Attachments,
                   public std::enable_shared_from_this<SlowClient> {
public:
    // Keeps the client alive through a shared pointer and hands it out as its own recipients and
    // attachments. What is set on a message is dropped; only the number of saves matters to the
    // tests.
    class Item : public mailclient::MailItem {
    public:
        explicit Item(std::shared_ptr<SlowClient> client) : client_(std::move(client)) {}
        std::shared_ptr<mailclient::Recipients> Recipients() override { return client_; }
        void SetSubject(const std::string&) override {}
        void SetBody(const std::string&) override {}
        void SetImportance(int) override {}
        std::shared_ptr<mailclient::Attachments> Attachments() override { return client_; }
        void Save() override
        {
            // Twelve messages take at least 1.8 seconds, long enough for the progress box to
            // appear and for a stop to arrive in between. The count goes up after the wait, so it
            // holds finished saves only.
            QThread::msleep(150);
            ++client_->saved;
        }
        void Send() override {}

    private:
        std::shared_ptr<SlowClient> client_;
    };

    // One object plays the application, the namespace and the folder. shared_from_this works only
    // if a shared pointer already owns the client, so the tests create it with make_shared.
    std::shared_ptr<mailclient::NameSpace> GetNamespace(const std::string&) override { return shared_from_this(); }
    std::shared_ptr<mailclient::MailItem> CreateItem(int) override
    {
        return std::make_shared<Item>(shared_from_this());
    }
    std::shared_ptr<mailclient::Folder> GetDefaultFolder(int) override { return shared_from_this(); }
    void Display() override {}
    void Add(const std::string&) override {}
    void Add(const std::string&, int, int, const std::string&) override {}

    // Messages saved so far. Tests compare it with the number the result box gives, because where
    // a stop falls depends on timing.
    int saved = 0;
};

} // namespace

TEST_F(Send, ALongSendShowsItsProgressAndStopsAfterTheCurrentMessageOnAnnulla)
{
    QByteArray list;
    for (int i = 1; i <= 12; ++i)
        list += QString("RM%1   sede%1@sedi.it\r\n").arg(i, 3, 10, QChar('0')).toUtf8();
    StartWith(list, {{"RM001.pdf", "r"}});
    auto client = std::make_shared<SlowClient>();
    // Replaces the local client that SetUp registered. The next test's SetUp registers the local
    // one again.
    mailclient::RegisterClass("Outlook.Application", [client] { return client; });

    ModalHelper modal;
    QString progressLabel;
    modal.OnDialog([&](QWidget* dialog) {
        auto* progress = qobject_cast<QProgressDialog*>(dialog);
        // An ASSERT inside the lambda leaves the lambda alone; the send and the checks after it go
        // on.
        ASSERT_NE(progress, nullptr);
        progressLabel = progress->labelText();
        EXPECT_EQ(progress->windowTitle(), "Composizione dei messaggi da controllare");
        auto* cancel = progress->findChild<QPushButton*>();
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->text(), "Annulla");
        cancel->click();
    });
    QTest::mouseClick(Find<QPushButton>("Command1"), Qt::LeftButton);
    InsideEventLoop([&] { ClickSend(); });

    EXPECT_EQ(modal.DialogsSeen(), 1);
    EXPECT_TRUE(progressLabel.contains(" di 12")) << progressLabel.toStdString();
    // Strictly between the two limits: the stop came neither before the first message nor after
    // the last. The exact number varies from run to run.
    EXPECT_GT(client->saved, 0);
    EXPECT_LT(client->saved, 12);
    ASSERT_EQ(modal.Boxes().size(), 1u);
    EXPECT_EQ(modal.Boxes()[0].icon, QMessageBox::Warning);
    const QString text = modal.Boxes()[0].text;
    EXPECT_TRUE(text.contains(QString("%1 di 12").arg(client->saved))) << text.toStdString();
    EXPECT_TRUE(text.contains("interrott")) << text.toStdString();
    // The boxes name the last office whose message was handled, not the one "Annulla" kept back.
    const QString last = QString("%1").arg(client->saved, 3, 10, QChar('0'));
    EXPECT_EQ(Find<QLineEdit>("Text4")->text(), "RM" + last);
    EXPECT_EQ(Find<QLineEdit>("Text3")->text(), "sede" + last + "@sedi.it");
}

TEST_F(Send, ANoticeOfTheMailClientIsToldOnceInTheWindow)
{
    StartWith("RM001   roma@sedi.it\r\n", {{"RM001.pdf", "r"}});
    // As the local mail client does with a settings file it had to ignore: each time it reads them.
    class NoticingClient : public SlowClient {
    public:
        // Raises the same notice each time the namespace is asked for, which happens again in the
        // second send. The window must show it once all the same.
        std::shared_ptr<mailclient::NameSpace> GetNamespace(const std::string& type) override
        {
            mailclient::Notify("Impostazioni della posta \"/casa/.config/spedisci-email/mailclient.ini\" ignorate: "
                               "non è un file normale; valgono quelle predefinite.");
            return SlowClient::GetNamespace(type);
        }
    };
    auto client = std::make_shared<NoticingClient>();
    mailclient::RegisterClass("Outlook.Application", [client] { return client; });
    std::vector<ShownBox> boxes;
    // One-file mode is used because its sends always end with a box when they succeed, which makes
    // the boxes easy to count. Check1 is switched off at the end, so the second round starts from
    // the same state.
    for (int send = 0; send < 2; ++send) {
        ModalHelper modal;
        ClickCheck(Find<QCheckBox>("Check1"));
        SelectFiles("File1", {"RM001.pdf"});
        SelectOffices({0});
        InsideEventLoop([&] { ClickSend(); });
        // Gathered here because each helper ends with its round.
        boxes.insert(boxes.end(), modal.Boxes().begin(), modal.Boxes().end());
        ClickCheck(Find<QCheckBox>("Check1"));
    }
    EXPECT_EQ(client->saved, 2);
    ASSERT_EQ(boxes.size(), 3u) << "the notice, then the result of each send";
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(boxes[0].text.contains("\"/casa/.config/spedisci-email/mailclient.ini\" ignorate"))
        << boxes[0].text.toStdString();
    EXPECT_EQ(boxes[1].text, "Operazione terminata con successo");
    EXPECT_EQ(boxes[2].text, "Operazione terminata con successo");
}

TEST_F(Send, EscapeDuringASendStopsItAsAnnullaDoesAndTheProgramGoesOn)
{
    QByteArray list;
    for (int i = 1; i <= 12; ++i)
        list += QString("RM%1   sede%1@sedi.it\r\n").arg(i, 3, 10, QChar('0')).toUtf8();
    StartWith(list, {{"RM001.pdf", "r"}});
    auto client = std::make_shared<SlowClient>();
    mailclient::RegisterClass("Outlook.Application", [client] { return client; });
    const struct {
        const char* where;
        bool onTheProgressBox; // else on the main window, before the box shows
    } cases[] = {{"on the progress box", true}, {"on the main window", false}};
    for (const auto& c : cases) {
        // The client is shared by both cases, so its count starts again from zero.
        client->saved = 0;
        ModalHelper modal;
        modal.OnDialog([&](QWidget* dialog) {
            if (c.onTheProgressBox)
                QTest::keyClick(dialog, Qt::Key_Escape);
        });
        QTest::mouseClick(Find<QPushButton>("Command1"), Qt::LeftButton);
        if (!c.onTheProgressBox) {
            // Typed while the first message is composed: it waits in the queue as a real key press does.
            QTimer::singleShot(0, [this] {
                // Two timers, one inside the other: the 50 ms begin to run only once an event loop
                // is working, not while the test is still setting up.
                QTimer::singleShot(50, [this] {
                    auto* body = Find<QPlainTextEdit>("Text1");
                    // The event queue takes ownership of posted events, which is why they are made
                    // with new and not deleted here.
                    QCoreApplication::postEvent(body, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
                    QCoreApplication::postEvent(body, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier));
                });
            });
        }
        InsideEventLoop([&] { ClickSend(); });

        // Outside a send, Escape on the main window ends the program, as the last lines of this
        // test check. During a send the same key must stop the send alone.
        EXPECT_TRUE(window_->isVisible()) << c.where << ": the program ended";
        EXPECT_GT(client->saved, 0) << c.where;
        EXPECT_LT(client->saved, 12) << c.where;
        ASSERT_EQ(modal.Boxes().size(), 1u) << c.where;
        const QString text = modal.Boxes()[0].text;
        EXPECT_TRUE(text.contains("interrott")) << c.where << ": " << text.toStdString();
        EXPECT_TRUE(text.contains(QString("%1 di 12").arg(client->saved))) << c.where << ": " << text.toStdString();
    }
    // Once the send is over, Escape ends the program again.
    QTest::keyClick(Find<QPlainTextEdit>("Text1"), Qt::Key_Escape);
    EXPECT_FALSE(window_->isVisible());
}

TEST_F(Send, AnInboxThatCannotBeShownIsToldEvenWhenEveryMessageIsComposed)
{
    // Names a reader program that does not exist, so showing the Inbox fails while composing the
    // message does not. It is written before the window and the send, under the folder that is
    // XDG_CONFIG_HOME.
    temp_.Write("config/spedisci-email/mailclient.ini", "[mailclient]\nreader=/non/esiste/lettore\n");
    StartWith("RM001   roma@sedi.it\r\n", {{"RM001.pdf", "r"}});
    ModalHelper modal;
    SelectOffices({0});
    ClickSend();
    EXPECT_EQ(Drafts().size(), 1u);
    // Per office with its file found, this send would end without a box; the one seen here is due
    // to the Inbox alone.
    ASSERT_EQ(modal.Boxes().size(), 1u);
    EXPECT_EQ(modal.Boxes()[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(modal.Boxes()[0].text.contains("Messaggi formati: 1 di 1.")) << modal.Boxes()[0].text.toStdString();
}

TEST_F(Send, ALongReportKeepsItsBoxSmallAndListsEveryOfficeInTheDetails)
{
    QByteArray list;
    for (int i = 1; i <= 40; ++i)
        list += QString("XX%1   sede%1@sedi.it\r\n").arg(i, 3, 10, QChar('0')).toUtf8();
    // The only file matches none of the forty codes, so the report has a line for each office.
    StartWith(list, {{"nessuna.pdf", "n"}});
    QString details;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Read the box itself: the details are not part of its text.
    const auto poll = OnFirstBox([&](QMessageBox* box) {
        icon = box->icon();
        details = box->detailedText();
        // The text stays under twenty line breaks although forty offices are reported: the rest
        // must be in the details.
        EXPECT_LT(box->text().count(u'\n'), 20);
        box->accept();
    });
    QTest::mouseClick(Find<QPushButton>("Command1"), Qt::LeftButton);
    ClickSend();
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_TRUE(details.contains("XX001") && details.contains("XX040")) << details.toStdString();
    EXPECT_EQ(Drafts().size(), 40u);
}

TEST_F(Send, TheResultBoxStaysInFrontWithNoProgressOverIt)
{
    StartWith("RM001   roma@sedi.it\r\nMI002   milano@sedi.it\r\nTO003   torino@sedi.it\r\nNA004   napoli@sedi.it\r\n",
              {{"RM001.pdf", "r"}, {"MI002.pdf", "m"}, {"TO003.pdf", "t"}});
    const struct {
        bool oneFile;
        const char* title;
    } cases[] = {{true, "OK!"}, {false, "Attenzione"}}; // NA004 has no file of its own
    for (const auto& c : cases) {
        // Clicked only when its state differs from the one wanted, since a click always toggles
        // it.
        if (Find<QCheckBox>("Check1")->isChecked() != c.oneFile)
            ClickCheck(Find<QCheckBox>("Check1"));
        SelectFiles("File1", {"RM001.pdf"});
        SelectOffices({0, 1, 2, 3});

        QString title;
        // Starts from the value that fails, like the two flags below, so a box that never appears
        // cannot pass the test.
        bool progressVisible = true;
        bool boxInFront = false;
        bool boxAboveOtherWindows = false;
        const auto watch = OnFirstBox([&](QMessageBox* box) {
            title = box->windowTitle();
            // Longer than the progress dialog's show delay, with the box's own event loop running.
            QTest::qWait(700);
            progressVisible = false;
            // Looks at the top-level windows while the result box is still open: a progress box
            // whose delay ran out late would be found here.
            for (QWidget* top : QApplication::topLevelWidgets())
                progressVisible = progressVisible || (qobject_cast<QProgressDialog*>(top) && top->isVisible());
            boxInFront = QApplication::activeModalWidget() == box;
            // Posta, started at the beginning of the send, may map its window only now.
            boxAboveOtherWindows = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            box->accept();
        });
        InsideEventLoop([&] { ClickSend(); });

        EXPECT_EQ(title, c.title);
        EXPECT_FALSE(progressVisible) << c.title;
        EXPECT_TRUE(boxInFront) << c.title;
        EXPECT_TRUE(boxAboveOtherWindows) << c.title;
    }
    // Four offices in each of two sends. The second send includes the message to NA004, which has
    // no attachment.
    EXPECT_EQ(Drafts().size(), 8u);
}

TEST_F(Send, AListWithLinuxLineEndsGivesOneOfficePerLineEachDecodedOnItsOwn)
{
    // LF line ends; the second line is Windows-1252, the third UTF-8.
    StartWith("RM001   roma@sedi.it\nMI002   perch\xE8@sedi.it\nTO003   citt\xC3\xA0@sedi.it\n",
              {{"RM001.pdf", "r"}, {"MI002.pdf", "m"}, {"TO003.pdf", "t"}});
    // A lone E8 byte followed by "@" is not valid UTF-8, so the second line is read as
    // Windows-1252, where it is "è". C3 A0 is valid UTF-8 for "à". Decoding the whole list in one
    // way would spoil one of the two addresses.
    EXPECT_EQ(Entries(), QStringList({"RM001   roma@sedi.it", QStringLiteral("MI002   perchè@sedi.it"),
                                      QStringLiteral("TO003   città@sedi.it")}));
    ModalHelper modal;
    QTest::mouseClick(Find<QPushButton>("Command1"), Qt::LeftButton);
    InsideEventLoop([&] { ClickSend(); });
    EXPECT_EQ(ByRecipient(Drafts()), (Names{{"roma@sedi.it", {"RM001.pdf"}},
                                            {QStringLiteral("perchè@sedi.it"), {"MI002.pdf"}},
                                            {QStringLiteral("città@sedi.it"), {"TO003.pdf"}}}));
    // Each office found its own file, so there is nothing to report and no box.
    EXPECT_TRUE(modal.Boxes().empty());
}

TEST_F(Send, AListSavedAsUnicodeGivesItsOffices)
{
    const QString list = QStringLiteral("RM001\troma@sedi.it\r\nMI002   perchè@sedi.it\r\n");
    for (const auto encoding : {QStringConverter::Utf16LE, QStringConverter::Utf16BE}) {
        SCOPED_TRACE(QStringConverter::nameForEncoding(encoding));
        // The byte order mark at the start of the file is what tells the two encodings apart.
        QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
        StartWith(encoder.encode(list), {{"RM001.pdf", "r"}, {"MI002.pdf", "m"}});
        EXPECT_EQ(Entries(), QStringList({"RM001\troma@sedi.it", QStringLiteral("MI002   perchè@sedi.it")}));
        // Both rounds write to the same Maildir: the count goes from 0 to 2 and then from 2 to 4.
        const size_t before = Drafts().size();
        ModalHelper modal;
        QTest::mouseClick(Find<QPushButton>("Command1"), Qt::LeftButton);
        InsideEventLoop([&] { ClickSend(); });
        // The text after << is evaluated only when the check fails, that is when there is a box to
        // index.
        EXPECT_TRUE(modal.Boxes().empty()) << modal.Boxes()[0].text.toStdString();
        const std::vector<MailboxMessage> drafts = Drafts();
        ASSERT_EQ(drafts.size(), before + 2);
        EXPECT_EQ(ByRecipient(drafts),
                  (Names{{"roma@sedi.it", {"RM001.pdf"}}, {QStringLiteral("perchè@sedi.it"), {"MI002.pdf"}}}));
        // Closes this round's window before StartWith writes the list in the other byte order and
        // opens a new one.
        window_.reset();
    }
}

TEST_F(Send, EachLineOfTheListGivesItsAddressOrTheReasonInEveryMode)
{
    // The address field runs from column 9 to column 48. The text here has 27 characters and 21
    // spaces bring it to 48, so whatever is added starts at column 49, outside the field.
    const QString padded3 = "NA003   napoli@sedi.example" + QString(21, u' ');
    const QString padded5 = "MI005   milano@sedi.example" + QString(21, u' ');
    const QString forty = "ufficio.amministrazione.sede01@comune.it";
    const QString fortyOne = "ufficio.amministrazione.sede007@comune.it";
    // Checks the table's own data: one character more or less would move the cases off the limits
    // they are meant to test.
    ASSERT_EQ(padded3.size(), 48);
    ASSERT_EQ(forty.size(), 40);
    // Each row is one line of the list. The 40-character address fills columns 9 to 48 exactly and
    // is accepted; the one with 41 would reach column 49 and is refused, not cut short. A Tab
    // after the code separates it from the address wherever that begins, while a semicolon does
    // not.
    const struct {
        const char* what;
        QString line;
        QString address; // the message's To, or empty when the line is refused
        QString reason;  // a word of the reason the report gives
    } lines[] = {
        {"Tab after the code", "RM001\troma@sedi.example", "roma@sedi.example", ""},
        {"semicolon after the code", "NA002;napoli@sedi.example", "", "colonna 9"},
        {"a name after column 49", padded3 + "Napoli centro", "napoli@sedi.example", ""},
        {"a trailing Tab", "TO004   torino@sedi.example\t", "torino@sedi.example", ""},
        {"a trailing non-breaking space", padded5 + QChar(0xA0), "milano@sedi.example", ""},
        {"40 characters", "FI006   " + forty, forty, ""},
        {"41 characters", "BO007   " + fortyOne, "", "colonna 48"},
        {"a spreadsheet's header", "Codice;Email", "", "colonna 9"},
    };
    QByteArray list;
    std::map<QString, QByteArray> files;
    QStringList expected;
    for (const auto& l : lines) {
        list += l.line.toUtf8() + "\r\n";
        // The refused lines get a file with their first five characters as well, so a missing
        // attachment cannot be the reason they are reported.
        files[l.line.left(5) + ".pdf"] = "x";
        if (!l.address.isEmpty())
            expected << l.address;
    }
    StartWith(list, files);
    // Sorted on both sides, because the drafts are not read back in the order of the list.
    expected.sort();

    const struct {
        const char* mode;
        bool oneFile;
        const char* button;
    } modes[] = {
        {"per office", false, "Command2"}, {"one file", true, "Command2"}, {"selected files", false, "Command3"}};
    // The names of the drafts each earlier mode made: the names do not sort by time.
    std::set<QString> before;
    for (const auto& mode : modes) {
        // Command3 is on the second page, Command2 on the first.
        Find<QTabWidget>("SSTab1")->setCurrentIndex(QString(mode.button) == "Command3" ? 1 : 0);
        if (Find<QCheckBox>("Check1")->isChecked() != mode.oneFile)
            ClickCheck(Find<QCheckBox>("Check1"));
        // Each mode looks at one selection or none, so setting both in each round is harmless and
        // keeps the loop the same for all three.
        SelectFiles("File1", {"RM001.pdf"});
        SelectFiles("File2", {"RM001.pdf"});
        QTest::mouseClick(Find<QPushButton>("Command1"), Qt::LeftButton);
        ModalHelper modal;
        InsideEventLoop([&] { QTest::mouseClick(Find<QPushButton>(mode.button), Qt::LeftButton); });

        const std::vector<MailboxMessage> drafts = Drafts();
        // Five of the eight lines give a message, so the folder holds 5, then 10, then 15 drafts.
        ASSERT_EQ(drafts.size(), before.size() + expected.size()) << mode.mode;
        QStringList to;
        // The insertion succeeds only for a file name no earlier mode has seen, which picks out
        // this mode's drafts and records them in one step.
        for (const MailboxMessage& draft : drafts)
            if (before.insert(draft.fileName).second)
                to << draft.to;
        to.sort();
        EXPECT_EQ(to, expected) << mode.mode;

        ASSERT_EQ(modal.Boxes().size(), 1u) << mode.mode;
        const QStringList report = modal.Boxes()[0].text.split(u'\n');
        for (const auto& l : lines) {
            if (l.reason.isEmpty())
                continue;
            // The report quotes the line as it stands in the list, so the user can find it there
            // even when no address could be read.
            const QString named = QString("riga \"%1\": ").arg(l.line);
            const auto found = std::find_if(report.begin(), report.end(), [&](const QString& r) { return r.contains(named); });
            ASSERT_NE(found, report.end()) << mode.mode << ", " << l.what << ":\n" << modal.Boxes()[0].text.toStdString();
            EXPECT_TRUE(found->contains(l.reason)) << mode.mode << ", " << l.what << ": " << found->toStdString();
        }
        // The same numbers in each mode, with nothing said about missing attachments: each message
        // that was composed has its file.
        EXPECT_TRUE(modal.Boxes()[0].text.contains("Messaggi formati: 5 di 8.")) << modal.Boxes()[0].text.toStdString();
    }
}

namespace {

// The same size and seed give the same bytes at each run. Data without a repeating pattern shows
// up a piece that is missing, doubled or out of place.
QByteArray RandomBytes(int size, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// count offices S0001, S0002, ... each with its own file S000n.pdf of size(n) bytes.
struct Offices {
    QByteArray list;
    std::map<QString, QByteArray> files;

    Offices(int count, const std::function<int(int)>& size)
    {
        for (int n = 1; n <= count; ++n) {
            const QString code = QString("S%1").arg(n, 4, 10, QChar('0'));
            list += QString("%1   sede%2@sedi.it\r\n").arg(code).arg(n).toUtf8();
            files[code + ".pdf"] = RandomBytes(size(n), static_cast<unsigned>(n));
        }
    }
};

// The site codes the warning box names, in its order.
QStringList NamedOffices(const QString& text)
{
    // Takes what stands between the first two quotation marks: a line beginning with "Sede
    // "S0005", indirizzo" gives "S0005". Lines that begin otherwise, such as the totals, are
    // passed over.
    QStringList codes;
    for (const QString& line : text.split(u'\n'))
        if (line.startsWith("Sede \""))
            codes << line.section(u'"', 1, 1);
    return codes;
}

size_t FileCount(const QString& folder)
{
    // The error code keeps the calls from throwing. A folder that does not exist yet counts as
    // empty, and one that changes while it is read, as under a running child, ends the count early
    // at worst.
    std::error_code error;
    size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(folder.toStdString(), error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

// Each office in the store has its own file whole; the others are named in the box.
void ExpectEachOfficeStoredWholeOrNamed(const std::vector<MailboxMessage>& stored, const Offices& offices,
                                        const QStringList& named)
{
    std::set<QString> seen;
    for (const MailboxMessage& m : stored) {
        const QString code = QString("S%1").arg(m.to.section('@', 0, 0).mid(4).toInt(), 4, 10, QChar('0'));
        EXPECT_TRUE(seen.insert(code).second) << "twice: " << code.toStdString();
        EXPECT_FALSE(named.contains(code)) << "reported failed, yet stored: " << code.toStdString();
        // Leaves this helper alone when it fails; the calling test goes on with its other checks.
        ASSERT_EQ(m.attachments.size(), 1u) << code.toStdString();
        // Compared inside EXPECT_TRUE so that a failure prints the office's code instead of
        // thousands of binary bytes.
        EXPECT_TRUE(m.attachments[0].bytes == offices.files.at(code + ".pdf")) << "not whole: " << code.toStdString();
    }
    // Together with the checks above, this means that no office is lost in silence: with eight
    // offices and one failure, seven must be stored and one named.
    EXPECT_EQ(seen.size() + static_cast<size_t>(named.size()), offices.files.size());
}

} // namespace

TEST_F(Send, AFifthMessageThatDoesNotFitIsReportedForItsOfficeAloneAndLeavesNoFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    // The file system holds 2 MiB. The fifth office's file has 3 MiB and can never fit, while the
    // other seven come to 420,000 bytes together.
    if (::mount("tmpfs", maildir_.toLocal8Bit().constData(), "tmpfs", 0, "size=2m,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // Unmounts on each way out of the test, a failed ASSERT included. The window is still open at
    // that point, so the mount is detached even if something in it is in use.
    struct Unmount {
        QString path;
        ~Unmount() { ::umount2(path.toLocal8Bit().constData(), MNT_DETACH); }
    } unmount{maildir_};
    // The fifth office's file alone is larger than the whole file system.
    const Offices offices(8, [](int n) { return n == 5 ? 3 << 20 : 60000; });
    StartWith(offices.list, offices.files);
    ModalHelper modal;
    QTest::mouseClick(Find<QPushButton>("Command1"), Qt::LeftButton);
    InsideEventLoop([&] { ClickSend(); });

    ASSERT_EQ(modal.Boxes().size(), 1u);
    const QString text = modal.Boxes()[0].text;
    EXPECT_EQ(modal.Boxes()[0].title, "Attenzione");
    EXPECT_EQ(NamedOffices(text), QStringList{"S0005"}) << text.toStdString();
    EXPECT_TRUE(text.contains("non formato: salvataggio: Impossibile scrivere il messaggio in")) << text.toStdString();
    EXPECT_TRUE(text.contains("Messaggi formati: 7 di 8.")) << text.toStdString();
    const std::vector<MailboxMessage> drafts = Drafts();
    EXPECT_EQ(drafts.size(), 7u);
    // Seven offices stored whole and one named make up the eight of the list.
    ExpectEachOfficeStoredWholeOrNamed(drafts, offices, {"S0005"});
    // Finished drafts are in "cur". A file in "tmp" or "new" would be what remains of the message
    // that did not fit.
    for (const char* sub : {"tmp", "new"})
        EXPECT_EQ(FileCount(maildir_ + "/.Drafts/" + sub), 0u) << "a half message was left in " << sub;
}

// Every write goes well and the disk fills up only when the data goes out:
// the failures come after Save returned, while the next messages are composed.
TEST_F(Send, MessagesThatFailOnTheWayToTheDiskAreReportedForTheirOfficesAndLeaveNoFile)
{
    const Offices offices(12, [](int) { return 250000; });
    StartWith(offices.list, offices.files);
    ModalHelper modal;
    // The window stays open for both rounds, while each round gets a device and a Maildir of its
    // own.
    for (const bool submit : {false, true}) {
        SCOPED_TRACE(submit ? "submitted" : "for review");
        FullDevice device(temp_.MakeFolder(submit ? "invio" : "bozze").toStdString());
        if (!device.Why().empty())
            GTEST_SKIP() << device.Why();
        maildir_ = QString::fromStdString(device.Path()) + "/Maildir";
        // Changed while the window is open: the messages of the next send are expected in the new
        // place.
        qputenv("MAILDIR", maildir_.toUtf8());
        // The folders are made while there is still room, so what fails later is the writing of
        // messages and not the making of folders.
        for (const char* folder : {".Drafts", ".Outbox"})
            maildir::Ensure(maildir_.toStdString(), folder);
        device.Fill(1 << 20);
        ASSERT_EQ(device.Why(), "");
        if (submit)
            ClickCheck(Find<QCheckBox>("Check3")); // its notice is a box of its own
        // Taken after the click on Check3, so the notice it shows is not counted as a box of the
        // send.
        const size_t before = modal.Boxes().size();
        QTest::mouseClick(Find<QPushButton>("Command1"), Qt::LeftButton);
        InsideEventLoop([&] { ClickSend(); });

        ASSERT_EQ(modal.Boxes().size(), before + 1);
        // The whole list is in the details when the box shows only its start.
        const QString text = modal.Boxes().back().details.isEmpty() ? modal.Boxes().back().text : modal.Boxes().back().details;
        const QStringList named = NamedOffices(text);
        // If the device had taken all twelve messages, the checks below would pass without having
        // met a failure.
        EXPECT_FALSE(named.isEmpty()) << "the device took every message: nothing was tested";
        const std::vector<MailboxMessage> stored = submit ? Outbox() : Drafts();
        ExpectEachOfficeStoredWholeOrNamed(stored, offices, named);
        // The total must count what is really on the disk, not what was handed over, since a
        // message can fail after its Save has returned.
        EXPECT_TRUE(text.contains(QString("Messaggi formati: %1 di 12.").arg(stored.size()))) << text.toStdString();
        for (const QString& line : text.split(u'\n')) {
            if (line.startsWith("Sede \"")) {
                EXPECT_TRUE(line.contains("non formato: salvataggio: Impossibile scrivere il messaggio in"))
                    << line.toStdString();
            }
        }
        EXPECT_EQ((submit ? Drafts() : Outbox()).size(), 0u);
        for (const char* folder : {"/.Drafts/", "/.Outbox/"}) {
            for (const char* sub : {"tmp", "new"}) {
                // Submitted messages rest in the "new" folder of the Outbox, so that one place may
                // hold files. In the other seven combinations of round and folder a file would be
                // a leftover.
                if (!(submit && folder == std::string("/.Outbox/") && sub == std::string("new"))) {
                    EXPECT_EQ(FileCount(maildir_ + folder + sub), 0u) << "a half message was left in " << folder << sub;
                }
            }
        }
    }
}

// Calls seen with each message box at the moment it is shown, before its own event loop runs.
class OnBoxShown : public QObject {
public:
    // Installed on the application, the filter sees the events of its widgets before they do, so
    // the callback runs before the box handles its own show event.
    explicit OnBoxShown(std::function<void(QMessageBox*)> seen) : seen_(std::move(seen))
    {
        qApp->installEventFilter(this);
    }
    // The callback may refer to local variables of the test, so it must not be called once this
    // object goes.
    ~OnBoxShown() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(watched))
                seen_(box);
        // False passes the event on; true would keep it from the box.
        return false;
    }

private:
    std::function<void(QMessageBox*)> seen_;
};

TEST_F(Send, TheResultBoxComesOnlyOnceEveryMessageIsInPlace)
{
    // Large messages: the last ones are still on their way to the disk when the loop ends.
    constexpr int kOffices = 40;
    const Offices offices(kOffices, [](int) { return 1000; });
    std::map<QString, QByteArray> files = offices.files;
    // In one-file mode this is the attachment of each message: 40 times 3 MiB, 120 MiB in all. The
    // offices' own small files are not sent.
    files["circolare.pdf"] = RandomBytes(3 << 20, 7);
    StartWith(offices.list, files);
    size_t inPlace = 0;
    size_t inTmp = 0;
    QString title;
    // Counts at the moment the box is shown. Counting after the send would prove nothing, because
    // late messages could arrive while the box is open.
    const OnBoxShown shown([&](QMessageBox* box) {
        inPlace = FileCount(maildir_ + "/.Drafts/cur");
        inTmp = FileCount(maildir_ + "/.Drafts/tmp");
        title = box->windowTitle();
    });
    ModalHelper modal;
    ClickCheck(Find<QCheckBox>("Check1"));
    SelectFiles("File1", {"circolare.pdf"});
    QTest::mouseClick(Find<QPushButton>("Command1"), Qt::LeftButton);
    // Allows a minute, given the amount of data to write.
    InsideEventLoop([&] { ClickSend(); }, 60000);

    EXPECT_EQ(title, "OK!");
    EXPECT_EQ(inPlace, static_cast<size_t>(kOffices)) << "the box came before every message was in place";
    // An empty "tmp" shows that no message was still being written when the box came up.
    EXPECT_EQ(inTmp, 0u);
    EXPECT_EQ(Drafts().size(), static_cast<size_t>(kOffices));
}

// Run by the next test in a child process: a send of one file to every office
// of the list named by SEND_CHILD_LIST, into the Maildir of SEND_CHILD_MAILDIR.
TEST_F(Send, ChildSendingToEveryOffice)
{
    // The test is part of the same program as the others, so an ordinary run meets it too and
    // skips it here.
    if (qEnvironmentVariableIsEmpty("SEND_CHILD_MAILDIR"))
        GTEST_SKIP() << "only as the child of AKillDuringALongSendLeavesOnlyWholeMessages";
    // Overrides the folder that this process's own SetUp has just chosen, so the messages land
    // where the parent looks for them.
    qputenv("MAILDIR", qgetenv("SEND_CHILD_MAILDIR"));
    // Goes straight to dispatch, without the window: the offices are numbered from 1 to
    // SEND_CHILD_OFFICES, with the same codes and addresses as in the other tests.
    std::vector<dispatch::Recipient> recipients;
    const int count = qEnvironmentVariableIntValue("SEND_CHILD_OFFICES");
    for (int n = 1; n <= count; ++n)
        recipients.push_back({n, QString("S%1").arg(n, 4, 10, QChar('0')), QString("sede%1@sedi.it").arg(n)});
    // For the last value the variable only has to be set; what it holds does not matter.
    const dispatch::Message message{"Circolare", "In allegato.", false, qEnvironmentVariableIsSet("SEND_CHILD_SUBMIT")};
    const dispatch::SendReport report =
        dispatch::SendOneFile(recipients, qEnvironmentVariable("SEND_CHILD_FILE"), message, {});
    EXPECT_EQ(report.composed, count);
}

TEST_F(Send, AKillDuringALongSendLeavesOnlyWholeMessages)
{
    constexpr int kOffices = 1000;
    // A thousand messages of 200,000 bytes make 200 MB of attachments, which leaves time to kill
    // the child midway.
    const QByteArray common = RandomBytes(200000, 11);
    temp_.Write("allegati/circolare.pdf", common);
    for (const bool submit : {false, true}) {
        SCOPED_TRACE(submit ? "submitted" : "for review");
        const QString maildir = temp_.MakeFolder(submit ? "ucciso-invio" : "ucciso-bozze");
        QProcess child;
        // Starts from the parent's environment, so the child finds its libraries and display as
        // the parent does, and adds what tells it to send.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("SEND_CHILD_MAILDIR", maildir);
        environment.insert("SEND_CHILD_OFFICES", QString::number(kOffices));
        environment.insert("SEND_CHILD_FILE", files_ + "/circolare.pdf");
        if (submit)
            environment.insert("SEND_CHILD_SUBMIT", "1");
        // The killed child cannot remove its home and folders: they go in ours, which we remove.
        environment.insert("TMPDIR", temp_.MakeFolder(submit ? "tmp-invio" : "tmp-bozze"));
        child.setProcessEnvironment(environment);
        // Runs this same program again with a filter that leaves just the child's test.
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=Send.ChildSendingToEveryOffice"});
        ASSERT_TRUE(child.waitForStarted());
        // Killed as soon as a few dozen messages are in place, with hundreds to go.
        const QString placed = maildir + (submit ? "/.Outbox/new" : "/.Drafts/cur");
        QDeadlineTimer deadline(60000);
        // Looks every half millisecond, so the kill falls soon after the fortieth message, and
        // gives up after a minute.
        while (FileCount(placed) < 40 && child.state() == QProcess::Running && !deadline.hasExpired())
            QThread::usleep(500);
        ASSERT_EQ(child.state(), QProcess::Running) << "the send ended before it could be killed";
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        // Once the child has ended nothing more is written, and the folders can be counted and
        // read without changing underneath.
        ASSERT_TRUE(child.waitForFinished());

        size_t whole = 0;
        // The empty name stands for the Maildir's own "cur" and "new". "tmp" is not counted: a
        // message cut off by the kill may remain there, but it must not show up as delivered.
        for (const char* folder : {"", ".Drafts", ".Outbox"}) {
            for (const char* sub : {"cur", "new"})
                whole += FileCount(maildir + "/" + folder + "/" + sub);
            for (const MailboxMessage& m : ReadFolder(maildir, folder)) {
                // A message cut short would lack its attachment or hold fewer bytes than the
                // common file.
                ASSERT_EQ(m.attachments.size(), 1u) << m.fileName.toStdString();
                EXPECT_TRUE(m.attachments[0].bytes == common) << "not whole: " << m.fileName.toStdString();
            }
        }
        // At least the forty waited for, and fewer than a thousand: the kill really fell in the
        // middle of the send.
        EXPECT_GE(whole, 40u);
        EXPECT_LT(whole, static_cast<size_t>(kOffices));
    }
}

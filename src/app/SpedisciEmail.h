#pragma once

#include "app/ProgramFolder.h"
#include "dispatch/Dispatch.h"

#include <QMainWindow>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class SendProgress;

namespace folders {
class DriveSelector;
class FileList;
class FolderBrowser;
class FolderList;
}

// The program's only window: it owns every control and wires each event to
// the unit that handles it.
class SpedisciEmail : public QMainWindow {
    Q_OBJECT

public:
    explicit SpedisciEmail(const ProgramFolder& programFolder, QWidget* parent = nullptr);
    ~SpedisciEmail() override;

    // The start-up sequence; runs once, before the window is first shown.
    void Load();

    QString ListFilePath;
    bool HighPriority = false;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void CentreFrame();
    void CentreByTheGivenFrame();
    void CreateControls();
    void CreateTabPages();
    void CreateMenus();
    void SetKeyboardOrder();
    void ConnectEvents();

    void RestoreFolder(folders::FolderBrowser& browser, const QString& memoryFileName);
    void ShowPageControls(int page);
    void OnPageChanged(int page);
    void OnList1Click();
    void OnCheck2Click();
    void OnCheck3Click();
    void OnOpenNewList();
    void OnEditList();
    void OnReloadList();
    void OnSelectAll();
    void OnCommand2Click();
    void OnCommand3Click();

    std::vector<dispatch::Recipient> SelectedRecipients() const;
    // Runs one send with its progress box; the box is gone when this returns.
    dispatch::SendReport RunSend(const std::function<dispatch::SendReport(const dispatch::Progress&)>& send);
    void ShowSendOutcome(const dispatch::SendReport& report, bool successBoxWanted);
    // The mail client's notices not told yet in this run, in one box.
    void TellNotices();

    const ProgramFolder programFolder_;
    // Start-up reads every line through this one buffer.
    QString LineBuffer;
    // Set while the program itself changes List1, so only the user's clicks count.
    bool changingList1_ = false;
    // Notices of the mail client: those waiting to be told, and every one told in this run.
    QStringList notices_;
    QSet<QString> toldNotices_;
    // The send under way, if any: Escape stops it instead of ending the program.
    SendProgress* sending_ = nullptr;
    bool centred_ = false;
    bool frameCentred_ = false;

    QWidget* client_ = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLineEdit* Text3 = nullptr;
    QLineEdit* Text4 = nullptr;
    QLineEdit* Text5 = nullptr;
    QPlainTextEdit* Text1 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;
    QPushButton* Command3 = nullptr;
    QPushButton* Command4 = nullptr;
    QCheckBox* Check1 = nullptr;
    QCheckBox* Check2 = nullptr;
    QCheckBox* Check3 = nullptr;
    QListWidget* List1 = nullptr;
    QTabWidget* SSTab1 = nullptr;
    std::vector<QWidget*> pageControls_[2];
    folders::DriveSelector* Drive1 = nullptr;
    folders::DriveSelector* Drive2 = nullptr;
    folders::FolderList* Dir1 = nullptr;
    folders::FolderList* Dir2 = nullptr;
    folders::FileList* File1 = nullptr;
    folders::FileList* File2 = nullptr;
    folders::FolderBrowser* trio1_ = nullptr;
    folders::FolderBrowser* trio2_ = nullptr;
    QMenu* mnuLis = nullptr;
    QAction* mnuApri = nullptr;
    QAction* mnuModifica = nullptr;
    QAction* mnuEsci = nullptr;
    QAction* mnuAbout = nullptr;
};

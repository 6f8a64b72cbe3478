#pragma once

#include "posta/MailStore.h"
#include "platform/mime/MessageReader.h"

#include <QDateTime>
#include <QFileSystemWatcher>
#include <QHash>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

class QAction;
class QFileInfo;
class QFormLayout;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace posta {

// Starts the window (every start of Posta but --invia-e-ricevi): one window
// per Maildir; a second start hands its folder to the running window and ends.
int RunWindow(int argc, char** argv);

// The local mail client's window: folders with their counts, the messages of
// the chosen folder, the preview of the current one, and the actions on the
// selected ones. The store is watched, so what another program writes shows up
// without a reload.
class PostaWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit PostaWindow(const QString& root, QWidget* parent = nullptr);
    ~PostaWindow() override;

    // Shows the folder ("" for the Inbox, ".Drafts", ...); false when it is not one of the window's.
    bool ShowFolder(const QString& folder);
    QString CurrentFolder() const { return currentFolder_; }
    // A folder asked for by a start of Posta made at askedAt (now when invalid). Asked
    // for the Inbox, which this store never fills, the window then moves to Bozze or
    // Posta in uscita as soon as messages arrive there after askedAt, also those that
    // came before the window was up, unless the user has chosen a folder meanwhile.
    void ShowRequested(const QString& folder, const QDateTime& askedAt = QDateTime());
    // Brings the window to the front, as a second start of Posta asks.
    void BringToFront();
    const MailStore& Store() const { return store_; }

    void Send();
    void Delete();
    void Retry();
    void SendAndReceive();
    void EditAccount();

protected:
    void closeEvent(class QCloseEvent* event) override;

private:
    struct Cached {
        qint64 size = -1;
        QDateTime modified;
        mime::MessageSummary summary;
    };

    // The message files of each folder, by folder name: one read serves all a refresh updates.
    using Listing = QHash<QString, QStringList>;

    void BuildWidgets();
    void BuildActions();
    void ScheduleRefresh();
    void Refresh();
    Listing ListFolders() const;
    // True when it moved to the folder the messages arrived in.
    bool FollowArrivals(const Listing& listed);
    static qsizetype EnteredBefore(const QStringList& files, const QDateTime& moment);
    void WatchFolders();
    void UpdateCounts(const Listing& listed);
    void FillMessageList(const QStringList& files);
    void FillSome();
    void UpdatePreview();
    void UpdateAttachmentButtons();
    void UpdateActions();
    const mime::MessageSummary& Summary(const QFileInfo& info);
    QStringList SelectedFiles() const;
    QString CurrentFile() const;
    // Moves every selected message; reports the ones that could not move.
    void MoveSelected(const QString& folder, bool toNew, const QString& done);
    void OpenAttachment();
    void SaveAttachment();
    int CurrentAttachment() const;

    MailStore store_;
    QString currentFolder_;
    QFileSystemWatcher watcher_;
    QTimer refreshTimer_;
    QTimer fillTimer_;
    QStringList pending_; // message files still to read into the list
    int pendingTotal_ = 0;
    QHash<QString, Cached> cache_;
    std::unique_ptr<QTemporaryDir> openedAttachments_;
    bool running_ = false;
    bool followArrivals_ = false; // see ShowRequested
    qsizetype draftsAtRequest_ = 0;
    qsizetype outboxAtRequest_ = 0;
    QString previewPath_; // what the preview shows, so a refresh keeps the chosen attachment
    QDateTime previewStamp_;

    QListWidget* folderList_ = nullptr;
    QTreeWidget* messageList_ = nullptr;
    QLabel* fromLabel_ = nullptr;
    QLabel* toLabel_ = nullptr;
    QLabel* dateLabel_ = nullptr;
    QLabel* subjectLabel_ = nullptr;
    QLabel* refusalLabel_ = nullptr;
    QFormLayout* previewForm_ = nullptr;
    QPlainTextEdit* body_ = nullptr;
    QListWidget* attachmentList_ = nullptr;
    QPushButton* openButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QAction* sendAction_ = nullptr;
    QAction* deleteAction_ = nullptr;
    QAction* retryAction_ = nullptr;
    QAction* sendReceiveAction_ = nullptr;
    QAction* accountAction_ = nullptr;
};

// "1,5 kB", "830 byte": the size as the preview lists it.
QString SizeText(qint64 bytes);

// A name safe to create in a folder of our own: no path, no control characters.
QString SafeFileName(const QString& name);

} // namespace posta

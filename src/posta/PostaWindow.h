#pragma once

#include "posta/MailStore.h"

#include <QDateTime>
#include <QMainWindow>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QSplitter;
class QStackedWidget;
class QTableView;

namespace posta {

class EsitiDialog;
class MessageListModel;
class OutcomePane;
class PreviewPane;
class SentOutcomes;
struct ListEntry;
class SettingsWatcher;
class StoreWatcher;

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
    void Edit();
    void Delete();
    void Retry();
    void Restore();
    void SendAndReceive();
    void EditAccount();
    // "Esiti": what became of the messages sent on a day or with a subject.
    void ShowEsiti();
    // A copy of the current sent message for the recipients who did not get it, in "Non inviati".
    void SendAgain();
    void Download();
    // Shows the received message (a report) with this unique name, in the folder it is in now.
    void ShowReceived(const QString& unique);

protected:
    void closeEvent(class QCloseEvent* event) override;

private:
    // The widgets, by part: each Build sets its members and wires its own signals.
    void BuildWidgets();
    void BuildFolderList();
    void BuildMessageList();
    void FollowTheModel(); // the list's model: progress, counts, the empty page
    QWidget* BuildListSide(); // the filter above the list or its empty page
    void BuildPreview();
    void LayOut(QWidget* listSide);
    void BuildActions();
    void BuildMenus(QAction* quit, QAction* find);
    void BuildToolBar();
    void StoreChanged(const QString& folder, const QStringList& keys);
    void CountLater(const QString& folder);
    void UpdateCounts();
    int Count(const QString& folder) const;
    // True when it moved to the folder the messages arrived in.
    bool FollowArrivals();
    void SelectionChanged();
    void UpdateActions();
    void UpdateEmpty();
    void ShowProgress(int done, int total);
    QStringList SelectedFiles() const;
    // The current row when selected, else the first selected; -1 for none.
    int CurrentRow() const;
    QString CurrentFile() const;
    // Selects the row at row, or the last one: where the next message is after the selected left.
    void SelectAt(int row);
    int FirstSelectedRow() const;
    struct Done {
        int count = 0;
        QStringList failures;
    };
    // Does act to each selected message file (a mailclient::Error is a failure)
    // and selects the message after them.
    Done ForEachSelected(const std::function<void(const QString& file)>& act);
    // Moves every selected message; reports the ones that could not move.
    void MoveSelected(const QString& folder, bool toNew, const QString& said);
    void SaveLayout();
    const ListEntry* CurrentEntry() const;
    void ShowOutcomes();
    void OutcomesMayHaveChanged();
    // Selects the message waited for once its row is there.
    void TakePending();

    MailStore store_;
    QString currentFolder_;
    StoreWatcher* watcher_ = nullptr;
    SettingsWatcher* settings_ = nullptr;
    QTimer countTimer_;
    QSet<QString> toCount_;
    QHash<QString, int> counts_;
    bool running_ = false;
    bool showingProgress_ = false; // the status bar shows the list's loading, nothing put there since
    bool followArrivals_ = false; // see ShowRequested
    qsizetype draftsAtRequest_ = 0;
    qsizetype outboxAtRequest_ = 0;

    MessageListModel* model_ = nullptr;
    QListWidget* folderList_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QStackedWidget* listPages_ = nullptr;
    QTableView* messageList_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    PreviewPane* preview_ = nullptr;
    QSplitter* mainSplitter_ = nullptr;
    QSplitter* listSplitter_ = nullptr;
    QAction* sendAction_ = nullptr;
    QAction* editAction_ = nullptr;
    QAction* deleteAction_ = nullptr;
    QAction* retryAction_ = nullptr;
    QAction* restoreAction_ = nullptr;
    QAction* sendReceiveAction_ = nullptr;
    QAction* accountAction_ = nullptr;
    QAction* esitiAction_ = nullptr;
    QAction* sendAgainAction_ = nullptr;
    QAction* downloadAction_ = nullptr;

    std::unique_ptr<SentOutcomes> outcomes_;
    OutcomePane* outcomePane_ = nullptr;
    EsitiDialog* esiti_ = nullptr;
    QTimer outcomesTimer_;
    QString pendingSelect_; // unique name of a message to select once its folder shows it
};

// Places the window inside the available area of its screen, at most wanted in size.
void PlaceOnScreen(QWidget* window, const QSize& wanted);

} // namespace posta

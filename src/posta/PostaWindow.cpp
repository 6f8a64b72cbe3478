/*
 * Ties the mail folders on disk to the main window: a folder list, the open folder's messages and
 * a preview. Choosing a folder goes through ShowFolder, which points the one model at it;
 * selecting a row leads to SelectionChanged, which refreshes preview, outcome pane and actions.
 * Commands change files through the store, then tell the model which files to look at again,
 * without waiting for the watcher that reports changes made elsewhere. currentFolder_ and running_
 * decide what each command may do, and folder counts are gathered in toCount_ and worked out
 * together.
 */
#include "posta/PostaWindow.h"

#include "posta/AccountDialog.h"
#include "posta/DraftEditor.h"
#include "posta/EsitiDialog.h"
#include "posta/MessageListModel.h"
#include "posta/OffThread.h"
#include "posta/OutcomePane.h"
#include "posta/PreviewPane.h"
#include "posta/SendReceiveRun.h"
#include "posta/SettingsWatcher.h"
#include "posta/StoreWatcher.h"
#include "platform/localmail/Receiving.h"
#include "platform/localmail/ServerCopies.h"
#include "platform/mailclient/MailClient.h"
#include "platform/mailclient/Text.h"
#include "platform/maildir/Maildir.h"
#include "platform/mime/SendAgain.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolBar>
#include <QTableView>
#include <QVBoxLayout>

#include <optional>

namespace posta {
namespace {

constexpr int FolderRole = Qt::UserRole;

// The result serves both as an index into Folders() and as a row of folderList_, because
// BuildFolderList adds one item per folder in that order. An unknown name gives -1.
int FolderRow(const QString& folder)
{
    for (size_t i = 0; i < Folders().size(); ++i)
        if (Folders()[i].name == folder)
            return static_cast<int>(i);
    return -1;
}

// The window's own settings, beside the mail client's.
QSettings LayoutSettings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, "spedisci-email", "posta-finestra");
}

// "cur/name:2,S": how the model and the watcher name a message file of a folder.
QString FileKey(const QString& path)
{
    const QFileInfo info(path);
    return info.dir().dirName() + '/' + info.fileName();
}

} // namespace

// Centres the window in the screen's free area, shrinking it if it does not fit. With 1366 x 768
// free from 0,0 the area becomes 1350 x 720, so a wanted 1000 x 700 keeps its size and goes to
// 175,10.
void PlaceOnScreen(QWidget* window, const QSize& wanted)
{
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        window->resize(wanted);
        return;
    }
    // Room for the frame the window manager adds, which is not known before the window shows.
    const QRect area = screen->availableGeometry().adjusted(0, 0, -16, -48);
    const QSize size = wanted.boundedTo(area.size());
    window->resize(size);
    window->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

// The order matters: the actions need the message list and the filter, the watcher needs folders
// that exist, and ShowFolder at the end needs the widgets, the actions, the store and the
// outcomes.
PostaWindow::PostaWindow(const QString& root, QWidget* parent)
    : QMainWindow(parent), store_(root), outcomes_(std::make_unique<SentOutcomes>(root))
{
    setObjectName("PostaWindow");
    setWindowTitle("Posta");
    BuildWidgets();
    BuildActions();
    settings_ = new SettingsWatcher(this);
    preview_->SetDefaultSender(settings_->Sender());
    connect(settings_, &SettingsWatcher::Changed, this, [this] { preview_->SetDefaultSender(settings_->Sender()); });
    PlaceOnScreen(this, QSize(1000, 700));

    try {
        // A failure here is only shown in the status bar, and the window still opens.
        store_.EnsureFolders();
    } catch (const mailclient::Error& error) {
        statusBar()->showMessage(QString::fromStdString(error.what()));
    }
    QHash<QString, QString> paths;
    for (const FolderInfo& folder : Folders())
        paths.insert(folder.name, store_.FolderPath(folder.name));
    watcher_ = new StoreWatcher(paths, this);
    if (!watcher_->Watching())
        statusBar()->showMessage("La cartella di posta non si può seguire: i messaggi nuovi si vedono riaprendo la cartella.");
    connect(watcher_, &StoreWatcher::Changed, this, &PostaWindow::StoreChanged);
    // This signal names no files, so nothing can be updated piece by piece: the open folder is
    // read again and every folder is counted again.
    connect(watcher_, &StoreWatcher::Overflowed, this, [this] {
        model_->Rescan();
        for (const FolderInfo& folder : Folders())
            CountLater(folder.name);
    });
    countTimer_.setSingleShot(true);
    countTimer_.setInterval(100);
    connect(&countTimer_, &QTimer::timeout, this, &PostaWindow::UpdateCounts);

    for (const FolderInfo& folder : Folders())
        toCount_.insert(folder.name);
    // Called directly instead of through the timer, so the folder list has its numbers before the
    // constructor ends.
    UpdateCounts();
    // The outcome store is written by the outbox run, of this Posta or another: a look now and then.
    outcomesTimer_.setInterval(2000);
    connect(&outcomesTimer_, &QTimer::timeout, this, &PostaWindow::OutcomesMayHaveChanged);
    outcomesTimer_.start();
    if (!outcomes_->Problem().isEmpty())
        statusBar()->showMessage("Gli esiti dei messaggi inviati non si leggono: " + outcomes_->Problem());
    currentFolder_ = QStringLiteral("-");
    ShowFolder(Inbox);
}

// Defined here, where SentOutcomes is a complete type, as the unique_ptr holding it needs in order
// to delete it.
PostaWindow::~PostaWindow() = default;

// Each step uses what earlier ones made: FollowTheModel connects the model that BuildMessageList
// creates, BuildListSide puts the message list on a page, and LayOut places the folder list and
// the preview in the splitters.
void PostaWindow::BuildWidgets()
{
    BuildFolderList();
    BuildMessageList();
    FollowTheModel();
    BuildPreview();
    LayOut(BuildListSide());
}

void PostaWindow::BuildFolderList()
{
    folderList_ = new QListWidget;
    folderList_->setObjectName("folderList");
    for (const FolderInfo& folder : Folders()) {
        auto* item = new QListWidgetItem(folder.label, folderList_);
        item->setData(FolderRole, folder.name);
    }
    folderList_->setMinimumWidth(160);
    // Only a choice made in the list itself arrives here: ShowFolder blocks the list's signals
    // while it sets the row.
    connect(folderList_, &QListWidget::currentRowChanged, this, [this](int row) {
        followArrivals_ = false; // the user's own choice
        if (row >= 0 && row < static_cast<int>(Folders().size()))
            ShowFolder(Folders()[row].name);
    });
}

void PostaWindow::BuildMessageList()
{
    model_ = new MessageListModel(this);
    // A table, not a tree: inserting a row into a long flat list then costs that row, not a new layout of all.
    messageList_ = new QTableView;
    messageList_->setObjectName("messageList");
    messageList_->setModel(model_);
    messageList_->setShowGrid(false);
    messageList_->setWordWrap(false);
    messageList_->setCornerButtonEnabled(false);
    messageList_->verticalHeader()->hide();
    // Every row has the same fixed height, taken from the font plus 6 pixels, so no row has to be
    // measured by its contents.
    messageList_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    messageList_->verticalHeader()->setDefaultSectionSize(messageList_->fontMetrics().height() + 6);
    QHeaderView* header = messageList_->horizontalHeader();
    header->setHighlightSections(false);
    header->setStretchLastSection(true);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    messageList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    messageList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    messageList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    messageList_->setSortingEnabled(true);
    messageList_->sortByColumn(MessageListModel::DateColumn, Qt::DescendingOrder);
    header->setSortIndicatorShown(true);
    header->resizeSection(MessageListModel::PeopleColumn, 220);
    header->resizeSection(MessageListModel::SubjectColumn, 280);
    header->resizeSection(MessageListModel::DateColumn, 130);
    header->resizeSection(MessageListModel::AttachmentsColumn, 180);
    // What became of a message is read beside its subject, where the eye already is.
    header->moveSection(MessageListModel::OutcomeColumn, MessageListModel::SubjectColumn + 1);
    // The move changes only where the section is shown, not its logical number, so OutcomeColumn
    // still names it. With the columns numbered as in MessageRows, it goes from place 4 to place
    // 2, and date and attachments shift one to the right.
    header->resizeSection(MessageListModel::OutcomeColumn, 170);
    // Connected after setModel, which gives the view a new selection model. Both signals are
    // needed because CurrentRow depends on the selection and on the current row, and either can
    // change without the other; one click may therefore run SelectionChanged twice.
    connect(messageList_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &PostaWindow::SelectionChanged);
    connect(messageList_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &PostaWindow::SelectionChanged);
    // Enter or a double click opens the draft; Ctrl+Enter is Invia, never the editor.
    connect(messageList_, &QTableView::activated, this, [this] {
        if (!(QGuiApplication::keyboardModifiers() & Qt::ControlModifier))
            Edit();
    });
}

void PostaWindow::FollowTheModel()
{
    connect(model_, &MessageListModel::Progress, this, &PostaWindow::ShowProgress);
    // any other message, or its timeout, takes the place of the loading's
    connect(statusBar(), &QStatusBar::messageChanged, this, [this] { showingProgress_ = false; });
    // The status bar is cleared only while it still shows the loading progress, so a later
    // message, such as an error, is not wiped out when the list is complete.
    connect(model_, &MessageListModel::Loaded, this, [this] {
        if (showingProgress_)
            statusBar()->clearMessage();
        UpdateEmpty();
        CountLater(currentFolder_);
        TakePending();
    });
    // The open folder's count follows its list at once.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(model_, signal, this, [this] {
            UpdateEmpty();
            TakePending();
            // While the folder is being read, UpdateCounts would have to list it on disk for each
            // batch of rows. The count waits for Loaded, which asks for it once.
            if (!model_->Loading()) {
                toCount_.insert(currentFolder_);
                UpdateCounts();
            }
        });
    // A layout change reports no inserted or removed rows, so the empty page and a message waiting
    // to be selected are checked here as well.
    connect(model_, &QAbstractItemModel::layoutChanged, this, [this] {
        UpdateEmpty();
        TakePending();
    });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { UpdateEmpty(); });
}

QWidget* PostaWindow::BuildListSide()
{
    emptyLabel_ = new QLabel("Nessun messaggio");
    emptyLabel_->setObjectName("emptyFolder");
    emptyLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_->setEnabled(false);
    // Two pages, the list and the label for an empty one; UpdateEmpty picks which is in front.
    listPages_ = new QStackedWidget;
    listPages_->addWidget(messageList_);
    listPages_->addWidget(emptyLabel_);

    filter_ = new QLineEdit;
    filter_->setObjectName("messageFilter");
    filter_->setPlaceholderText("Filtra per destinatario, mittente o oggetto");
    filter_->setClearButtonEnabled(true);
    // UpdateEmpty is called here as well as from the model's signals, because its text depends on
    // the filter: a list that stays empty when the filter is cleared changes no rows but needs the
    // other wording.
    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
        model_->SetFilter(text);
        UpdateEmpty();
    });
    auto* listSide = new QWidget;
    auto* listLayout = new QVBoxLayout(listSide);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->addWidget(filter_);
    listLayout->addWidget(listPages_, 1);
    return listSide;
}

void PostaWindow::BuildPreview()
{
    preview_ = new PreviewPane;
    outcomePane_ = new OutcomePane;
    preview_->AddBelowHeader(outcomePane_);
    connect(outcomePane_, &OutcomePane::ShowReport, this, &PostaWindow::ShowReceived);
    connect(outcomePane_, &OutcomePane::SendAgain, this, &PostaWindow::SendAgain);
    connect(preview_, &PreviewPane::Saved, this,
            [this](const QString& target) { statusBar()->showMessage(QString("Allegato salvato in %1").arg(target), 5000); });
}

// The folders left, the list above the preview right; the dividers where the user left them.
void PostaWindow::LayOut(QWidget* listSide)
{
    listSplitter_ = new QSplitter(Qt::Vertical);
    listSplitter_->setObjectName("listSplitter");
    listSplitter_->addWidget(listSide);
    listSplitter_->addWidget(preview_);
    listSplitter_->setStretchFactor(0, 3);
    listSplitter_->setStretchFactor(1, 2);
    listSplitter_->setSizes({400, 260});
    mainSplitter_ = new QSplitter(Qt::Horizontal);
    mainSplitter_->setObjectName("mainSplitter");
    mainSplitter_->addWidget(folderList_);
    mainSplitter_->addWidget(listSplitter_);
    // Only the right side has a stretch factor, so widening the window gives the space to the
    // messages and leaves the folder list at its width.
    mainSplitter_->setStretchFactor(1, 1);
    mainSplitter_->setSizes({180, 820});
    // Restored after the widgets are in and the default sizes are set. On a first start the values
    // are empty, restoreState refuses them and the defaults stay. The keys must match those in
    // SaveLayout.
    const QSettings settings = LayoutSettings();
    listSplitter_->restoreState(settings.value("divisori/elenco").toByteArray());
    mainSplitter_->restoreState(settings.value("divisori/cartelle").toByteArray());
    setCentralWidget(mainSplitter_);
}

// Needs the message list and the filter, which the actions are attached to. UpdateActions comes
// last because it touches nearly every action made here.
void PostaWindow::BuildActions()
{
    auto makeAction = [this](const char* name, const QString& text, void (PostaWindow::*slot)(),
                             const QKeySequence& keys = QKeySequence()) {
        auto* action = new QAction(text, this);
        action->setObjectName(name);
        action->setShortcut(keys);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    sendReceiveAction_ = makeAction("actionInviaRicevi", "Invia e ricevi", &PostaWindow::SendAndReceive, Qt::Key_F9);
    sendAction_ = makeAction("actionInvia", "Invia", &PostaWindow::Send, QKeySequence(Qt::CTRL | Qt::Key_Return));
    editAction_ = makeAction("actionModifica", "Modifica…", &PostaWindow::Edit, Qt::Key_F2);
    deleteAction_ = makeAction("actionElimina", "Elimina", &PostaWindow::Delete, QKeySequence::Delete);
    retryAction_ = makeAction("actionRiprova", "Riprova", &PostaWindow::Retry, QKeySequence(Qt::CTRL | Qt::Key_R));
    restoreAction_ = makeAction("actionRipristina", "Ripristina", &PostaWindow::Restore,
                                QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    accountAction_ = makeAction("actionAccount", "Account di posta…", &PostaWindow::EditAccount);
    esitiAction_ = makeAction("actionEsiti", "Esiti…", &PostaWindow::ShowEsiti, QKeySequence(Qt::CTRL | Qt::Key_E));
    sendAgainAction_ = makeAction("actionCorreggi", "Correggi e invia di nuovo", &PostaWindow::SendAgain);
    downloadAction_ = makeAction("actionScarica", "Scarica", &PostaWindow::Download);
    // Keys that act on messages work in the message list only, not while typing in the filter.
    for (QAction* action : {sendAction_, editAction_, deleteAction_, retryAction_, restoreAction_}) {
        // This context counts from the widgets an action was added to, so it works only together
        // with the addAction below. Without the two, Delete pressed in the filter could move
        // messages instead of erasing a character.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        messageList_->addAction(action);
    }
    auto* quit = new QAction("Esci", this);
    quit->setObjectName("actionEsci");
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, &QWidget::close);
    auto* find = new QAction("Filtra", this);
    find->setShortcut(QKeySequence::Find);
    connect(find, &QAction::triggered, this, [this] { filter_->setFocus(Qt::ShortcutFocusReason); });
    addAction(find);
    BuildMenus(quit, find);
    BuildToolBar();
    UpdateActions();
}

void PostaWindow::BuildMenus(QAction* quit, QAction* find)
{
    QMenu* file = menuBar()->addMenu("&File");
    file->addAction(accountAction_);
    file->addSeparator();
    file->addAction(quit);
    QMenu* messages = menuBar()->addMenu("&Messaggi");
    for (QAction* action : {editAction_, sendAction_, retryAction_, restoreAction_, deleteAction_})
        messages->addAction(action);
    messages->addSeparator();
    messages->addAction(sendAgainAction_);
    messages->addAction(downloadAction_);
    messages->addSeparator();
    messages->addAction(find);
    messages->addAction(sendReceiveAction_);
    messages->addAction(esitiAction_);
}

// The bar holds the same QAction objects as the menus, so enabling or hiding an action in
// UpdateActions changes both places at once.
void PostaWindow::BuildToolBar()
{
    QToolBar* bar = addToolBar("Azioni");
    bar->setObjectName("toolBar");
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->addAction(sendReceiveAction_);
    bar->addAction(downloadAction_);
    bar->addSeparator();
    for (QAction* action : {editAction_, sendAction_, retryAction_, restoreAction_, deleteAction_})
        bar->addAction(action);
    bar->addSeparator();
    bar->addAction(esitiAction_);
    bar->addAction(accountAction_);
}

// Opens a folder and marks it in the folder list; false means the name is unknown and nothing
// changed. Called for the folder already open, it keeps list, selection and preview as they are
// and only refreshes the empty page and the actions.
bool PostaWindow::ShowFolder(const QString& folder)
{
    const int row = FolderRow(folder);
    if (row < 0)
        return false;
    if (folderList_->currentRow() != row) {
        // Without the block, setCurrentRow would run the handler of a user's choice, which ends
        // the following of arrivals and calls ShowFolder a second time from inside this one.
        QSignalBlocker block(folderList_);
        folderList_->setCurrentRow(row);
    }
    if (currentFolder_ != folder) {
        // Left before its list was read, a folder is counted by listing it: its model never will.
        if (model_->Loading())
            CountLater(currentFolder_);
        // Set before the model changes folder, since the handlers of the model's signals count and
        // select by currentFolder_.
        currentFolder_ = folder;
        // Cleared by hand, because a model reset drops the selection without a selectionChanged
        // signal, and the last folder's message would stay on show.
        preview_->Clear();
        outcomePane_->Clear();
        const auto shown = folder == Sent ? MessageRows::Outcomes::Sent
            : folder == Inbox              ? MessageRows::Outcomes::Reports
                                           : MessageRows::Outcomes::None;
        // The folder first: the Esito column then changes on an empty list, not on every row of the last folder.
        model_->SetFolder(store_.FolderPath(folder), folder == Inbox);
        model_->SetOutcomes(outcomes_.get(), shown);
        messageList_->setColumnHidden(MessageListModel::OutcomeColumn, shown == MessageRows::Outcomes::None);
    }
    UpdateEmpty();
    // Which actions are visible depends on the folder, so this is needed even when no selection
    // signal comes.
    UpdateActions();
    return true;
}

// Opens the folder another program asked for. For the Inbox it also notes how many drafts and
// outgoing messages were there when the request was made, so that FollowArrivals can tell a new
// one from the old.
void PostaWindow::ShowRequested(const QString& folder, const QDateTime& askedAt)
{
    if (!ShowFolder(folder))
        return;
    // SpedisciEmail shows the Inbox before it composes; what it composes lands in Bozze or in the Outbox.
    // It does not wait for the window: its messages may be there before the window is.
    followArrivals_ = folder == Inbox;
    // A request without a valid time counts from now.
    const QDateTime asked = askedAt.isValid() ? askedAt : QDateTime::currentDateTime();
    // A message enters a folder by a rename, which sets its change time.
    auto enteredBefore = [&](const QString& name) {
        // Only messages that entered before the request are counted. With two old drafts, a
        // request at 10:00:00, a third draft at 10:00:01 and this code running at 10:00:02, the
        // result is 2; the folder then holds 3, so the draft still counts as an arrival.
        qsizetype count = 0;
        for (const QString& path : store_.Messages(name))
            count += QFileInfo(path).metadataChangeTime() < asked;
        return count;
    };
    draftsAtRequest_ = enteredBefore(Drafts);
    outboxAtRequest_ = enteredBefore(Outbox);
    // Tried at once, since the message may already be there and then no further change would be
    // reported for it.
    FollowArrivals();
}

// Switches to Drafts or Outbox when a message has come in since the request, as long as the Inbox
// is open and empty. Drafts is looked at first, so it wins if both have grown. Returns true when
// it opened a folder.
bool PostaWindow::FollowArrivals()
{
    if (!followArrivals_ || currentFolder_ != Inbox || Count(Inbox) > 0)
        return false;
    for (const auto& [folder, before] : {std::pair{Drafts, draftsAtRequest_}, std::pair{Outbox, outboxAtRequest_}}) {
        if (store_.Messages(folder).size() > before) {
            // Cleared before the switch, so one request moves the window at most once and later
            // arrivals leave the user where they are.
            followArrivals_ = false;
            return ShowFolder(folder);
        }
    }
    return false;
}

void PostaWindow::BringToFront()
{
    // Clears only the minimized state; a maximized window comes back maximized.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

// The model holds the open folder alone, so a change elsewhere only asks for a new count; that
// folder's list is read when it is opened.
void PostaWindow::StoreChanged(const QString& folder, const QStringList& keys)
{
    if (folder == currentFolder_)
        model_->Apply(keys);
    CountLater(folder);
    if (followArrivals_ && (folder == Drafts || folder == Outbox)) {
        // Counted now rather than by the timer, because FollowArrivals reads the Inbox's count and
        // must not decide on an old one.
        UpdateCounts();
        FollowArrivals();
    }
}

// Collects folders for one common count. The timer is started only when idle and not pushed back
// by further calls, so a burst of changes costs one count per 100 ms and a steady stream cannot
// put it off for ever. A folder named several times is counted once.
void PostaWindow::CountLater(const QString& folder)
{
    toCount_.insert(folder);
    if (!countTimer_.isActive())
        countTimer_.start();
}

int PostaWindow::Count(const QString& folder) const
{
    return counts_.value(folder);
}

void PostaWindow::UpdateCounts()
{
    // The set is emptied before the loop starts, so a folder added from here on belongs to the
    // next round and is not lost.
    for (const QString& folder : std::exchange(toCount_, {})) {
        // The open folder's model knows its count once read; another folder is counted by listing it.
        const bool known = folder == currentFolder_ && !model_->Loading();
        counts_[folder] = known ? model_->Total() : CountMessages(store_.FolderPath(folder));
    }
    for (size_t i = 0; i < Folders().size(); ++i) {
        const FolderInfo& folder = Folders()[i];
        const int count = Count(folder.name);
        QListWidgetItem* item = folderList_->item(static_cast<int>(i));
        // A label "Bozze" with 3 messages reads "Bozze (3)"; with none it is the label alone.
        item->setText(count > 0 ? QString("%1 (%2)").arg(folder.label).arg(count) : folder.label);
        QFont font = item->font();
        // Bold marks the three folders whose messages have still to be sent, and only while they
        // hold any.
        font.setBold(count > 0 && (folder.name == Drafts || folder.name == Outbox || folder.name == Unsent));
        item->setFont(font);
    }
}

void PostaWindow::ShowProgress(int done, int total)
{
    statusBar()->showMessage(QString("Lettura dei messaggi: %1 di %2…").arg(done).arg(total));
    // Must follow showMessage: that call emits messageChanged, whose handler clears this flag. Set
    // earlier, it would be false at once and Loaded would leave the progress text standing.
    showingProgress_ = true;
}

void PostaWindow::UpdateEmpty()
{
    // While the folder is being read, no rows does not yet mean no messages, so the list page
    // stays in front and the label does not flash up.
    const bool empty = model_->rowCount() == 0 && !model_->Loading();
    emptyLabel_->setText(filter_->text().trimmed().isEmpty() ? QString("Nessun messaggio")
                                                             : QString("Nessun messaggio corrisponde al filtro"));
    listPages_->setCurrentWidget(empty ? static_cast<QWidget*>(emptyLabel_) : messageList_);
}

// Gives paths instead of rows, so the result stays usable after the list has changed under it.
QStringList PostaWindow::SelectedFiles() const
{
    QStringList files;
    for (const QModelIndex& index : messageList_->selectionModel()->selectedRows())
        files.append(model_->Path(index.row()));
    return files;
}

// The row the single-message commands work on, or -1 for none. The current row can lie outside the
// selection: with rows 2 and 5 selected, Ctrl+click on 5 deselects it but leaves it current, and
// the answer is then 2.
int PostaWindow::CurrentRow() const
{
    const QModelIndex current = messageList_->currentIndex();
    if (current.isValid() && messageList_->selectionModel()->isRowSelected(current.row()))
        return current.row();
    const QModelIndexList selected = messageList_->selectionModel()->selectedRows();
    return selected.isEmpty() ? -1 : selected.front().row();
}

QString PostaWindow::CurrentFile() const
{
    const int row = CurrentRow();
    return row < 0 ? QString() : model_->Path(row);
}

// Looks for the smallest row itself because selectedRows() promises no order: rows selected as 7
// and 3 give 3. Without a selection the result is -1, which SelectAt ignores.
int PostaWindow::FirstSelectedRow() const
{
    int first = -1;
    for (const QModelIndex& index : messageList_->selectionModel()->selectedRows())
        if (first < 0 || index.row() < first)
            first = index.row();
    return first;
}

// Selects the row alone, or the last one if the list has become shorter. When rows 8 and 9 of ten
// are moved away, row 8 is asked for, 8 rows are left, and row 7 is selected.
void PostaWindow::SelectAt(int row)
{
    const int count = model_->rowCount();
    if (row < 0 || count == 0)
        return;
    const QModelIndex index = model_->index(std::min(row, count - 1), 0);
    messageList_->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Also called directly, after a draft was saved or the account edited: the selection is then the
// same, but what the preview shows may not be.
void PostaWindow::SelectionChanged()
{
    const int selected = static_cast<int>(messageList_->selectionModel()->selectedRows().size());
    if (selected > 1)
        preview_->ShowCount(selected);
    else if (const QString path = CurrentFile(); !path.isEmpty())
        preview_->ShowMessage(path);
    else
        preview_->Clear();
    ShowOutcomes();
    UpdateActions();
}

// The pointer is borrowed from the model, so callers use it at once and do not keep it across a
// change of the list.
const ListEntry* PostaWindow::CurrentEntry() const
{
    const int row = CurrentRow();
    return row < 0 ? nullptr : model_->Entry(row);
}

void PostaWindow::ShowOutcomes()
{
    const int selected = static_cast<int>(messageList_->selectionModel()->selectedRows().size());
    // Outcomes belong to one sent message, so several selected rows, or any other folder, give a
    // null entry and clear the pane.
    const ListEntry* entry = selected == 1 && currentFolder_ == Sent ? CurrentEntry() : nullptr;
    if (entry && entry->parsed)
        outcomePane_->Show(outcomes_->Lines(*entry, QDateTime::currentSecsSinceEpoch()));
    else
        outcomePane_->Clear();
}

// Runs every two seconds and after a send and receive. When Refresh reports no change it stops
// here, so the column and the pane are not rebuilt under the user's hands at each tick.
void PostaWindow::OutcomesMayHaveChanged()
{
    if (!outcomes_->Refresh())
        return;
    // What cannot be read is said, never shown as "Inviato" in silence.
    if (!outcomes_->Problem().isEmpty())
        statusBar()->showMessage("Gli esiti dei messaggi inviati non si leggono: " + outcomes_->Problem());
    model_->OutcomesChanged();
    ShowOutcomes();
    // A newly failed recipient can make "Correggi e invia di nuovo" available without any change
    // of selection.
    UpdateActions();
}

// Selects the message whose unique name is waiting in pendingSelect_. Its row may not exist yet,
// as the folder may still be loading, so the name is kept and tried again when rows arrive, the
// layout changes or loading ends.
void PostaWindow::TakePending()
{
    if (pendingSelect_.isEmpty())
        return;
    const int row = model_->RowOf(pendingSelect_);
    if (row < 0)
        return;
    // Used once: if the name stayed, every later change of the list would pull the selection back
    // to this message.
    pendingSelect_.clear();
    const QModelIndex index = model_->index(row, 0);
    messageList_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    messageList_->scrollTo(index);
    messageList_->setFocus();
}

// Opens the folder that holds a message and selects it. The comparison uses the file name up to
// the colon, because what follows it changes with the message's flags: "abc:2," and "abc:2,S" are
// both "abc".
void PostaWindow::ShowReceived(const QString& unique)
{
    // The user may have moved the report since: it is looked for in every folder, the Inbox first.
    for (const FolderInfo& folder : Folders())
        for (const QString& path : store_.Messages(folder.name))
            if (QFileInfo(path).fileName().section(':', 0, 0) == unique) {
                raise();
                activateWindow();
                followArrivals_ = false;
                ShowFolder(folder.name);
                // Set after ShowFolder, then tried at once: if the folder was already open, no
                // signal from the model need follow. Otherwise the name waits for the rows.
                pendingSelect_ = unique;
                TakePending();
                return;
            }
    QMessageBox::information(this, "Mostra ricevuta", "La ricevuta non è più nella cartella di posta.");
}

// Puts a copy of the current sent message in Unsent, made for the recipients who failed and
// carrying the reasons given, then opens that folder with the copy selected. The sent message is
// only read.
void PostaWindow::SendAgain()
{
    if (currentFolder_ != Sent || running_)
        return;
    const ListEntry* entry = CurrentEntry();
    const QString path = CurrentFile();
    if (!entry || path.isEmpty())
        return;
    std::vector<std::string> failed;
    QStringList words;
    for (const RecipientLine& line : outcomes_->Lines(*entry, QDateTime::currentSecsSinceEpoch()))
        if (line.state == maildir::OutcomeState::Failed) {
            failed.push_back(line.recipient.toStdString());
            words.append(line.words.isEmpty() ? line.recipient : line.recipient + ": " + line.words);
        }
    // A message without failed recipients needs no copy; the button may have been enabled by an
    // older state.
    if (failed.empty())
        return;
    QString unique;
    try {
        QFile file;
        QString why;
        // An open that fails without giving a reason is taken as a message that is gone. Throwing
        // sends it through the same warning as a failed delivery.
        if (!OpenOwnFile(file, path, &why))
            throw mailclient::Error(why.isEmpty() ? "il messaggio non c'è più" : why.toStdString());
        const QByteArray bytes = file.readAll();
        const std::string copy = mime::SendAgainCopy(bytes.toStdString(), failed, words.join("; ").toStdString());
        unique = QString::fromStdString(maildir::UniqueName());
        // The folder is made sure of first, since Deliver writes into it. The name ends in ":2,",
        // the maildir form for a message with no flags set.
        maildir::Ensure(QFile::encodeName(store_.Root()).toStdString(), maildir::Unsent);
        maildir::Deliver(QFile::encodeName(store_.FolderPath(Unsent)).toStdString(), "cur",
                         unique.toStdString() + ":2,", copy);
    } catch (const mailclient::Error& error) {
        QMessageBox::warning(this, "Correggi e invia di nuovo",
                             "La copia da inviare di nuovo non è stata fatta: " + QString::fromStdString(error.what()));
        return;
    }
    CountLater(Unsent);
    followArrivals_ = false;
    ShowFolder(Unsent);
    // The unique name was chosen before the delivery, so the copy can be selected as soon as the
    // model lists it.
    pendingSelect_ = unique;
    TakePending();
    statusBar()->showMessage(QString("Copia per %1 messa in \"Non inviati\": la si corregge con \"Modifica…\" "
                                     "e la si invia con \"Riprova\".")
                                 .arg(QString::fromStdString(mailclient::Joined(failed, ", "))),
                             15000);
}

// Fetches the whole of an Inbox message into its own file. The path is taken first because the
// event loop runs during the download and the selection may change.
void PostaWindow::Download()
{
    const QString path = CurrentFile();
    if (currentFolder_ != Inbox || running_ || path.isEmpty())
        return;
    // Carries the error out of the worker: an exception leaving a std::thread's function would end
    // the program. It is read only after RunOffThread has joined the thread, so it needs no lock.
    std::optional<QString> failed;
    statusBar()->showMessage("Scaricamento del messaggio dal server IMAP…");
    RunOffThread([&] {
        try {
            localmail::DownloadWhole(QFile::encodeName(path).toStdString());
        } catch (const std::exception& error) {
            failed = QString::fromStdString(error.what());
        }
    });
    if (failed) {
        statusBar()->clearMessage();
        QMessageBox::warning(this, "Scarica", "Il messaggio non è stato scaricato: " + *failed);
        return;
    }
    statusBar()->showMessage("Messaggio scaricato per intero.", 10000);
    // The selected file may have changed without any selection signal, so whether it can still be
    // downloaded is asked again.
    UpdateActions();
}

// The dialog is made on first use and kept. Later calls bring the same one forward with its
// contents read again, and as it is not modal the main window stays usable beside it.
void PostaWindow::ShowEsiti()
{
    if (!esiti_) {
        esiti_ = new EsitiDialog(store_.Root(), this);
        connect(esiti_, &EsitiDialog::ShowReport, this, &PostaWindow::ShowReceived);
    } else {
        esiti_->Reload();
    }
    esiti_->show();
    esiti_->raise();
    esiti_->activateWindow();
}

// The one place that decides which commands are available. It reads the selection, currentFolder_,
// running_ and the outcomes, so it must be called after a change to any of them.
void PostaWindow::UpdateActions()
{
    const int selected = static_cast<int>(messageList_->selectionModel()->selectedRows().size());
    const bool any = selected > 0 && !running_;
    sendAction_->setEnabled(any && currentFolder_ == Drafts);
    editAction_->setEnabled(selected == 1 && !running_ && (currentFolder_ == Drafts || currentFolder_ == Unsent));
    retryAction_->setEnabled(any && currentFolder_ == Unsent);
    restoreAction_->setEnabled(any && currentFolder_ == Trash);
    deleteAction_->setEnabled(any);
    const ListEntry* entry = selected == 1 && currentFolder_ == Sent ? CurrentEntry() : nullptr;
    // The null test comes before AnyFailed, which needs an entry: outside Sent, or with several
    // rows selected, there is none.
    sendAgainAction_->setEnabled(!running_ && entry && outcomes_->AnyFailed(*entry));
    sendAgainAction_->setVisible(currentFolder_ == Sent);
    // a message received with its header only, too large for ricevi-massimo
    const QString file = selected == 1 && currentFolder_ == Inbox ? CurrentFile() : QString();
    // The cheap tests come first: IsStandIn is asked only about a single Inbox file smaller than
    // 65536 bytes, so selecting a large message does not have it examined.
    downloadAction_->setEnabled(!running_ && !file.isEmpty() && QFileInfo(file).size() < 64 * 1024
                                && localmail::IsStandIn(QFile::encodeName(file).toStdString()));
    downloadAction_->setVisible(currentFolder_ == Inbox);
    sendReceiveAction_->setEnabled(!running_);
    accountAction_->setEnabled(!running_);
    // What cannot apply in a folder is not offered there.
    sendAction_->setVisible(currentFolder_ != Trash);
    retryAction_->setVisible(currentFolder_ != Trash);
    restoreAction_->setVisible(currentFolder_ == Trash);
}

// Runs act on each selected file and reports how many succeeded and why others did not. Paths and
// first row are taken beforehand, since both come from a selection that changes once rows go. One
// failure does not stop the rest.
PostaWindow::Done PostaWindow::ForEachSelected(const std::function<void(const QString& file)>& act)
{
    const QStringList files = SelectedFiles();
    const int row = FirstSelectedRow();
    Done done;
    QStringList changed;
    for (const QString& file : files) {
        try {
            act(file);
            ++done.count;
        } catch (const mailclient::Error& error) {
            done.failures.append(QString::fromStdString(error.what()));
        }
        // Added after a failure too, so the model is told of every file that was tried.
        changed.append(FileKey(file));
    }
    // The rows go now, not when the watcher tells: the next message takes the selection.
    model_->Apply(changed);
    // When rows 3 and 4 of ten have gone, row 3 is the message that followed them, and it is
    // selected.
    SelectAt(row);
    return done;
}

// One route for three kinds of move. Into Trash the store is also given the folder the message
// comes from; out of Trash it gets only the file, and folder is not used; otherwise the message
// goes to folder. The text in said needs a %1 for the count.
void PostaWindow::MoveSelected(const QString& folder, bool toNew, const QString& said)
{
    const Done done = ForEachSelected([&](const QString& file) {
        if (folder == Trash)
            store_.MoveToTrash(file, currentFolder_);
        else if (currentFolder_ == Trash)
            store_.Restore(file);
        else
            store_.Move(file, folder, toNew);
    });
    // Counted at once instead of by the timer, so the folder list agrees with the message shown
    // next.
    toCount_ += {currentFolder_, folder};
    UpdateCounts();
    if (done.count > 0)
        statusBar()->showMessage(said.arg(done.count), 5000);
    if (!done.failures.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, "Posta",
                        QString("%1 messaggi non sono stati spostati e restano dove erano.").arg(done.failures.size()),
                        QMessageBox::Ok, this);
        box.setDetailedText(done.failures.join("\n"));
        box.exec();
    }
}

// Moves the selected drafts to the Outbox, leaving behind those that cannot be sent. Of three
// drafts, one without recipients, two are moved and the third is named in a warning.
void PostaWindow::Send()
{
    if (currentFolder_ != Drafts || running_)
        return;
    // A draft without a recipient would only be refused at the next send and receive.
    QStringList empty;
    for (const QModelIndex& index : messageList_->selectionModel()->selectedRows()) {
        const ListEntry* entry = model_->Entry(index.row());
        // An entry that was not parsed is held back as well, as nothing is known of its
        // recipients.
        if (entry && (!entry->parsed || !entry->hasRecipients)) {
            empty.append(entry->subject.isEmpty() ? QString("(senza oggetto)") : entry->subject);
            // Deselecting is what holds the draft back: MoveSelected works on whatever is still
            // selected. The loop runs over a list of rows already taken, so changing the selection
            // does not disturb it.
            messageList_->selectionModel()->select(index, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        }
    }
    if (!empty.isEmpty())
        QMessageBox::warning(this, "Invia",
                             "Questi messaggi non hanno destinatari e restano fra le bozze:\n" + empty.join("\n"));
    if (!SelectedFiles().isEmpty())
        MoveSelected(Outbox, true, "Messaggi spostati nella posta in uscita: %1");
}

void PostaWindow::Retry()
{
    if (currentFolder_ != Unsent || running_)
        return;
    MoveSelected(Outbox, true, "Messaggi rimessi nella posta in uscita: %1");
}

void PostaWindow::Restore()
{
    if (currentFolder_ != Trash || running_)
        return;
    // No target is given: with Trash open, MoveSelected leaves it to the store where each message
    // goes.
    MoveSelected(QString(), false, "Messaggi ripristinati: %1");
}

void PostaWindow::Edit()
{
    // A double click or Enter comes here without passing through the action, so its enabled state
    // is the common rule: exactly one message, in Drafts or Unsent, and no run going on.
    if (!editAction_->isEnabled())
        return;
    const QString path = CurrentFile();
    if (path.isEmpty())
        return;
    DraftEditor editor(path, this);
    if (!editor.Load())
        return;
    const DraftEditor::Outcome outcome = editor.Run();
    if (outcome == DraftEditor::Cancelled)
        return;
    // From here on the editor's path is used, not the one opened, as saving may have given the
    // message another file.
    const QString saved = editor.SavedPath();
    // the account's other mail clients show the corrected draft too
    localmail::MirrorSavedDraft(QFile::encodeName(store_.Root()).toStdString(), QFile::encodeName(saved).toStdString());
    model_->Apply({FileKey(saved)});
    if (outcome == DraftEditor::Saved) {
        statusBar()->showMessage("Bozza salvata.", 5000);
        // The row may stay selected while its text has changed, so the preview is refreshed by
        // hand.
        SelectionChanged();
        return;
    }
    // Taken before the move, while the message still has its row, so that its successor can be
    // selected afterwards.
    const int row = FirstSelectedRow();
    try {
        store_.Move(saved, Outbox, true);
    } catch (const mailclient::Error& error) {
        // The corrected text is already saved at this point; only the move failed, so the message
        // keeps its place in this folder.
        QMessageBox::warning(this, "Invia", "Il messaggio è stato salvato ma resta qui: " + QString::fromStdString(error.what()));
        return;
    }
    model_->Apply({FileKey(saved)});
    SelectAt(row);
    CountLater(Outbox);
    statusBar()->showMessage("Messaggio salvato e spostato nella posta in uscita.", 5000);
}

// Works in two stages: elsewhere the messages go to Trash and can be restored; in Trash they are
// removed for good, after a question whose default answer is No.
void PostaWindow::Delete()
{
    const QStringList files = SelectedFiles();
    if (files.isEmpty() || running_)
        return;
    if (currentFolder_ != Trash) {
        // a half-sent message: those who have it are not sent it again, even once it is restored
        const QStringList had = currentFolder_ == Outbox || currentFolder_ == Unsent ? store_.AlreadyDelivered(files)
                                                                                      : QStringList();
        // Done before the move, while the paths in files still lead to the drafts.
        if (currentFolder_ == Drafts)
            for (const QString& file : files)
                localmail::ForgetDraft(QFile::encodeName(store_.Root()).toStdString(), QFile::encodeName(file).toStdString());
        MoveSelected(Trash, false, "Messaggi spostati nel Cestino: %1");
        if (!had.isEmpty())
            QMessageBox::information(this, "Elimina",
                                     "Alcuni destinatari hanno già ricevuto i messaggi spostati nel Cestino:\n"
                                         + had.join("\n") + "\nSe li si ripristina, non li riceveranno di nuovo.");
        return;
    }
    const auto answer = QMessageBox::question(
        this, "Elimina",
        QString("Eliminare definitivamente %1 messaggi dal Cestino? Non si potranno recuperare.").arg(files.size()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    const Done done = ForEachSelected([this](const QString& file) { store_.Remove(file); });
    // Only Trash has changed, and ForEachSelected has already updated the list.
    CountLater(Trash);
    if (!done.failures.isEmpty())
        QMessageBox::warning(this, "Elimina", done.failures.join("\n"));
}

void PostaWindow::SendAndReceive()
{
    if (running_)
        return;
    // Held for the whole run: meanwhile the commands that test it return at once, their actions
    // are disabled and the window refuses to close.
    running_ = true;
    UpdateActions();
    RunSendAndReceive(this);
    running_ = false;
    // Reads the run's outcomes now instead of at the next tick, up to two seconds later.
    OutcomesMayHaveChanged();
    // Needed even after the line above, which returns early when no outcome changed and would
    // leave the actions disabled.
    UpdateActions();
    for (const FolderInfo& folder : Folders())
        CountLater(folder.name);
}

void PostaWindow::EditAccount()
{
    if (running_)
        return;
    AccountDialog dialog(this);
    dialog.exec();
    // Read again however the dialog was closed; the preview is then built anew with the settings
    // now in force.
    settings_->Reload();
    SelectionChanged();
}

void PostaWindow::SaveLayout()
{
    QSettings settings = LayoutSettings();
    settings.setValue("divisori/elenco", listSplitter_->saveState());
    settings.setValue("divisori/cartelle", mainSplitter_->saveState());
}

void PostaWindow::closeEvent(QCloseEvent* event)
{
    // The run's thread must end before the window does.
    if (running_) {
        event->ignore();
        return;
    }
    // Reached only when the close goes ahead; a close refused during a run saves nothing.
    SaveLayout();
    model_->SaveIndexIfChanged();
    QMainWindow::closeEvent(event);
}

} // namespace posta

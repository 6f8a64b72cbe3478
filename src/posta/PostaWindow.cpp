/*
 * Builds the mail window and starts the program around it. Changes on disk and finished actions
 * lead to Refresh, which lists the folders, updates the counts and hands the current folder's
 * files to FillMessageList. FillSome then reads them in short slices through Summary, whose cache
 * also serves the preview and the attachments. Moves go through the MailStore and end in another
 * Refresh, so the list follows the disk. While running_ is set, actions that would touch messages
 * or the account do nothing and the window refuses to close. RunWindow either hands the request to
 * an instance already open or makes the window and listens for later requests.
 */
#include "posta/PostaWindow.h"

#include "posta/AccountDialog.h"
#include "posta/SendReceiveRun.h"
#include "posta/SingleInstance.h"
#include "posta/StartArguments.h"
#include "platform/mailclient/MailClient.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSaveFile>
#include <QSet>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTextDocumentFragment>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <csignal>
#include <cstdio>
#include <stdexcept>

namespace posta {

using mime::AttachmentBytes;
using mime::AttachmentInfo;
using mime::MessageSummary;
using mime::ReadMessage;

namespace {

// The order must match the header labels set in BuildWidgets.
enum Column { ToColumn, SubjectColumn, DateColumn, AttachmentsColumn };
// PathRole holds a message's path in ToColumn, and the folder name in the folder list. SortRole
// holds the seconds in DateColumn, StampRole the size and time of the file in SubjectColumn.
constexpr int PathRole = Qt::UserRole;
constexpr int SortRole = Qt::UserRole + 1;
constexpr int StampRole = Qt::UserRole + 2;

QString DateText(qint64 seconds)
{
    // Zero or less stands for no date and shows as an empty cell.
    if (seconds <= 0)
        return QString();
    return QLocale(QLocale::Italian).toString(QDateTime::fromSecsSinceEpoch(seconds), "dd/MM/yyyy HH:mm");
}

QString AttachmentNames(const MessageSummary& summary)
{
    QStringList names;
    for (const AttachmentInfo& attachment : summary.attachments)
        names.append(attachment.fileName.empty() ? QString("(senza nome)") : QString::fromStdString(attachment.fileName));
    return names.join(", ");
}

// Dates sort by time, not by their text.
class MessageItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;

    bool operator<(const QTreeWidgetItem& other) const override
    {
        // Outside a tree there is no sort column, and the first one is compared.
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        // As text, "02/01/2025" would come before "31/12/2024"; the seconds put them right.
        if (column == DateColumn)
            return data(DateColumn, SortRole).toLongLong() < other.data(DateColumn, SortRole).toLongLong();
        return text(column).localeAwareCompare(other.text(column)) < 0;
    }
};

} // namespace

// Units are decimal and numbers Italian: 999 gives "999 byte", 1500 gives "1,5 kB" and 2500000
// gives "2,5 MB".
QString SizeText(qint64 bytes)
{
    const QLocale italian(QLocale::Italian);
    if (bytes < 1000)
        return QString("%1 byte").arg(bytes);
    if (bytes < 1000 * 1000)
        return italian.toString(bytes / 1000.0, 'f', 1) + " kB";
    if (bytes < 1000LL * 1000 * 1000)
        return italian.toString(bytes / 1e6, 'f', 1) + " MB";
    return italian.toString(bytes / 1e9, 'f', 1) + " GB";
}

// Turns the name a message gives its attachment into a bare file name for a folder chosen here.
// "../../.profile" becomes "profile", "C:\tmp\a.pdf" becomes "a.pdf", and a name with nothing left
// becomes "allegato".
QString SafeFileName(const QString& name)
{
    QString base = name.section('/', -1).section('\\', -1);
    QString clean;
    // Format characters include those that reverse the writing direction, with which a name can be
    // shown with another ending than it has.
    for (const QChar c : base)
        if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
            clean += c;
    clean = clean.trimmed();
    // Without leading dots the file is not hidden, and "." and ".." become empty and take the
    // fallback name.
    while (clean.startsWith('.'))
        clean.remove(0, 1);
    if (clean.isEmpty())
        clean = "allegato";
    return clean;
}

PostaWindow::PostaWindow(const QString& root, QWidget* parent) : QMainWindow(parent), store_(root)
{
    setObjectName("PostaWindow");
    setWindowTitle("Posta");
    resize(1000, 640);
    BuildWidgets();
    BuildActions();

    // A start while it runs begins the 100 ms anew, so a burst of changes ends in one Refresh
    // after the last of them.
    refreshTimer_.setSingleShot(true);
    refreshTimer_.setInterval(100);
    connect(&refreshTimer_, &QTimer::timeout, this, &PostaWindow::Refresh);
    fillTimer_.setSingleShot(true);
    // With interval 0 the timer fires when the event loop has dealt with waiting events, so clicks
    // and repaints come between two slices.
    fillTimer_.setInterval(0);
    connect(&fillTimer_, &QTimer::timeout, this, &PostaWindow::FillSome);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &PostaWindow::ScheduleRefresh);

    // The window opens even when a folder cannot be made; the status bar says why.
    try {
        store_.EnsureFolders();
    } catch (const mailclient::Error& error) {
        statusBar()->showMessage(QString::fromStdString(error.what()));
    }
    // Row 0 is the Inbox in Folders(). Setting the row runs the handler in BuildWidgets, so the
    // connection must exist by now.
    currentFolder_ = Inbox;
    folderList_->setCurrentRow(0);
    // Adds what ShowFolder does not do: the watches on the folders and the counts in the folder
    // list.
    Refresh();
}

PostaWindow::~PostaWindow() = default;

void PostaWindow::BuildWidgets()
{
    folderList_ = new QListWidget;
    folderList_->setObjectName("folderList");
    // Items are added in the order of Folders(), because the code finds a folder by its row and a
    // row by its folder.
    for (const FolderInfo& folder : Folders()) {
        auto* item = new QListWidgetItem(folder.label, folderList_);
        item->setData(PathRole, folder.name);
    }
    folderList_->setMinimumWidth(180);
    // ShowFolder blocks this signal when it sets the row itself; otherwise following an arrival
    // would count as a choice of the user.
    connect(folderList_, &QListWidget::currentRowChanged, this, [this](int row) {
        followArrivals_ = false; // the user's own choice
        if (row >= 0 && row < static_cast<int>(Folders().size()))
            ShowFolder(Folders()[row].name);
    });

    messageList_ = new QTreeWidget;
    messageList_->setObjectName("messageList");
    messageList_->setHeaderLabels({"Destinatari", "Oggetto", "Data", "Allegati"});
    messageList_->setRootIsDecorated(false);
    messageList_->setUniformRowHeights(true);
    messageList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    messageList_->setSortingEnabled(true);
    messageList_->sortByColumn(DateColumn, Qt::DescendingOrder);
    messageList_->header()->resizeSection(ToColumn, 220);
    messageList_->header()->resizeSection(SubjectColumn, 260);
    messageList_->header()->resizeSection(DateColumn, 130);
    // Selection and current item can change apart from each other, and CurrentFile depends on
    // both, so both signals update the preview.
    connect(messageList_, &QTreeWidget::itemSelectionChanged, this, [this] {
        UpdatePreview();
        UpdateActions();
    });
    connect(messageList_, &QTreeWidget::currentItemChanged, this, [this] { UpdatePreview(); });

    auto* preview = new QWidget;
    auto* form = new QFormLayout;
    auto makeField = [&](const char* name, const QString& label) {
        auto* field = new QLabel;
        field->setObjectName(name);
        field->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Header text comes from the message; as plain text, markup in it is shown as written and
        // not rendered.
        field->setTextFormat(Qt::PlainText);
        field->setWordWrap(true);
        form->addRow(label, field);
        return field;
    };
    fromLabel_ = makeField("previewFrom", "Da:");
    toLabel_ = makeField("previewTo", "A:");
    dateLabel_ = makeField("previewDate", "Data:");
    subjectLabel_ = makeField("previewSubject", "Oggetto:");
    refusalLabel_ = makeField("previewRefusal", "Rifiutato:");
    previewForm_ = form;
    // The row appears only for a message whose summary has a refusal.
    form->setRowVisible(refusalLabel_, false);
    body_ = new QPlainTextEdit;
    body_->setObjectName("previewBody");
    body_->setReadOnly(true);
    attachmentList_ = new QListWidget;
    attachmentList_->setObjectName("previewAttachments");
    attachmentList_->setMaximumHeight(90);
    openButton_ = new QPushButton("Apri");
    openButton_->setObjectName("openAttachment");
    saveButton_ = new QPushButton("Salva…");
    saveButton_->setObjectName("saveAttachment");
    connect(openButton_, &QPushButton::clicked, this, &PostaWindow::OpenAttachment);
    connect(saveButton_, &QPushButton::clicked, this, &PostaWindow::SaveAttachment);
    connect(attachmentList_, &QListWidget::itemActivated, this, &PostaWindow::OpenAttachment);
    connect(attachmentList_, &QListWidget::currentRowChanged, this, &PostaWindow::UpdateAttachmentButtons);

    auto* attachmentButtons = new QVBoxLayout;
    attachmentButtons->addWidget(openButton_);
    attachmentButtons->addWidget(saveButton_);
    attachmentButtons->addStretch();
    auto* attachmentRow = new QHBoxLayout;
    attachmentRow->addWidget(attachmentList_, 1);
    attachmentRow->addLayout(attachmentButtons);
    // Widgets made above without a parent get one, and with it an owner, when their layouts and
    // splitters are put together here.
    auto* previewLayout = new QVBoxLayout(preview);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    previewLayout->addLayout(form);
    previewLayout->addWidget(body_, 1);
    previewLayout->addWidget(new QLabel("Allegati:"));
    previewLayout->addLayout(attachmentRow);

    auto* right = new QSplitter(Qt::Vertical);
    right->addWidget(messageList_);
    right->addWidget(preview);
    right->setStretchFactor(0, 2);
    right->setStretchFactor(1, 3);
    auto* main = new QSplitter(Qt::Horizontal);
    main->addWidget(folderList_);
    main->addWidget(right);
    main->setStretchFactor(1, 1);
    main->setSizes({200, 800});
    setCentralWidget(main);
}

void PostaWindow::BuildActions()
{
    // The actions are children of the window and live as long as it does.
    auto makeAction = [this](const char* name, const QString& text, void (PostaWindow::*slot)()) {
        auto* action = new QAction(text, this);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    sendReceiveAction_ = makeAction("actionInviaRicevi", "Invia e ricevi", &PostaWindow::SendAndReceive);
    sendReceiveAction_->setShortcut(QKeySequence(Qt::Key_F9));
    sendAction_ = makeAction("actionInvia", "Invia", &PostaWindow::Send);
    deleteAction_ = makeAction("actionElimina", "Elimina", &PostaWindow::Delete);
    deleteAction_->setShortcut(QKeySequence::Delete);
    // The Delete key acts on the message list only, not in the folder list or the preview.
    deleteAction_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // A shortcut of this context works where a widget that holds the action, or a child of it, has
    // the focus. The list must therefore hold the action itself.
    messageList_->addAction(deleteAction_);
    retryAction_ = makeAction("actionRiprova", "Riprova", &PostaWindow::Retry);
    accountAction_ = makeAction("actionAccount", "Account di posta…", &PostaWindow::EditAccount);
    auto* quit = new QAction("Esci", this);
    quit->setObjectName("actionEsci");
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Quitting goes through close, so closeEvent can refuse it during a run.
    connect(quit, &QAction::triggered, this, &QWidget::close);

    QMenu* file = menuBar()->addMenu("&File");
    file->addAction(accountAction_);
    file->addSeparator();
    file->addAction(quit);
    QMenu* messages = menuBar()->addMenu("&Messaggi");
    messages->addAction(sendAction_);
    messages->addAction(retryAction_);
    messages->addAction(deleteAction_);
    messages->addSeparator();
    messages->addAction(sendReceiveAction_);

    QToolBar* bar = addToolBar("Azioni");
    bar->setObjectName("toolBar");
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->addAction(sendReceiveAction_);
    bar->addSeparator();
    bar->addAction(sendAction_);
    bar->addAction(retryAction_);
    bar->addAction(deleteAction_);
    bar->addSeparator();
    bar->addAction(accountAction_);
}

// Shows a folder and puts the folder list in step with it. A name not in Folders() changes nothing
// and returns false.
bool PostaWindow::ShowFolder(const QString& folder)
{
    int row = -1;
    for (size_t i = 0; i < Folders().size(); ++i)
        if (Folders()[i].name == folder)
            row = static_cast<int>(i);
    if (row < 0)
        return false;
    const bool changed = currentFolder_ != folder;
    currentFolder_ = folder;
    if (folderList_->currentRow() != row) {
        // Without the block, the row handler would call back into ShowFolder and clear
        // followArrivals_.
        QSignalBlocker block(folderList_);
        folderList_->setCurrentRow(row);
    }
    // The same folder keeps its rows, and with them the selection; FillMessageList removes those
    // whose files are gone.
    if (changed)
        messageList_->clear();
    FillMessageList(store_.Messages(folder));
    UpdateActions();
    return true;
}

void PostaWindow::ShowRequested(const QString& folder, const QDateTime& askedAt)
{
    if (!ShowFolder(folder))
        return;
    // SpedisciEmail shows the Inbox before it composes; what it composes lands in Bozze or in the Outbox.
    // It does not wait for the window: its messages may be there before the window is.
    followArrivals_ = folder == Inbox;
    // Without a valid time the present moment is used, and messages already there do not count as
    // arrivals.
    const QDateTime asked = askedAt.isValid() ? askedAt : QDateTime::currentDateTime();
    const Listing listed = ListFolders();
    // The baseline is what was there when the request was made. If 3 drafts are listed and one
    // entered after asked, the baseline is 2, and 3 > 2 makes FollowArrivals switch to the drafts.
    draftsAtRequest_ = EnteredBefore(listed.value(Drafts), asked);
    outboxAtRequest_ = EnteredBefore(listed.value(Outbox), asked);
    // Asked at once, because a message that came before the window may cause no further change on
    // disk to wake the watcher.
    FollowArrivals(listed);
}

qsizetype PostaWindow::EnteredBefore(const QStringList& files, const QDateTime& moment)
{
    // A message enters a folder by a rename, which sets its change time.
    qsizetype count = 0;
    // The comparison adds 1 for a file that entered before the moment and 0 for the others.
    for (const QString& path : files)
        count += QFileInfo(path).metadataChangeTime() < moment;
    return count;
}

void PostaWindow::BringToFront()
{
    // Clears the minimized state but leaves others, such as maximized, as they were.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void PostaWindow::ScheduleRefresh()
{
    // Several renames arrive at once when a program writes a message: read once.
    refreshTimer_.start();
}

void PostaWindow::Refresh()
{
    // Watches are set before the listing: a change that falls in between then triggers another
    // Refresh instead of being missed.
    WatchFolders();
    const Listing listed = ListFolders();
    // Forget what left the store, so the cache does not grow without end.
    QSet<QString> present;
    for (const QStringList& files : listed)
        for (const QString& path : files)
            present.insert(path);
    // Erasing ends the references that Summary has returned for these files, so none may be held
    // across a Refresh.
    for (auto it = cache_.begin(); it != cache_.end();)
        it = present.contains(it.key()) ? std::next(it) : cache_.erase(it);
    UpdateCounts(listed);
    // A move to another folder has filled its list already.
    if (!FollowArrivals(listed))
        FillMessageList(listed.value(currentFolder_));
    UpdateActions();
}

PostaWindow::Listing PostaWindow::ListFolders() const
{
    // One listing serves the counts, the arrivals and the message list of a Refresh, so they agree
    // with each other.
    Listing listed;
    for (const FolderInfo& folder : Folders())
        listed.insert(folder.name, store_.Messages(folder.name));
    return listed;
}

// Moves the window once from an empty Inbox to the folder where a new message has landed. The
// return value tells Refresh that ShowFolder has already filled the list.
bool PostaWindow::FollowArrivals(const Listing& listed)
{
    // Mail in the Inbox, or another folder on show, leaves the window where it is.
    if (!followArrivals_ || currentFolder_ != Inbox || !listed.value(Inbox).isEmpty())
        return false;
    // Drafts are looked at first, so they win when both folders have grown.
    if (listed.value(Drafts).size() > draftsAtRequest_) {
        followArrivals_ = false;
        return ShowFolder(Drafts);
    }
    if (listed.value(Outbox).size() > outboxAtRequest_) {
        followArrivals_ = false;
        return ShowFolder(Outbox);
    }
    return false;
}

void PostaWindow::WatchFolders()
{
    // The root is watched as well, so that a folder created later is noticed and gets its own
    // watches at the next Refresh.
    QStringList paths{store_.Root()};
    for (const FolderInfo& folder : Folders())
        for (const char* sub : {"cur", "new"})
            paths.append(store_.FolderPath(folder.name) + "/" + sub);
    QStringList missing;
    const QStringList watched = watcher_.directories();
    // The watcher drops a directory that is deleted; if it exists again later, this puts it back.
    // Paths that do not exist yet are left out, as they cannot be watched.
    for (const QString& path : paths)
        if (!watched.contains(path) && QFileInfo(path).isDir())
            missing.append(path);
    if (!missing.isEmpty())
        watcher_.addPaths(missing);
}

void PostaWindow::UpdateCounts(const Listing& listed)
{
    for (size_t i = 0; i < Folders().size(); ++i) {
        const FolderInfo& folder = Folders()[i];
        const qsizetype count = listed.value(folder.name).size();
        // Row i belongs to Folders()[i], as BuildWidgets added them.
        QListWidgetItem* item = folderList_->item(static_cast<int>(i));
        item->setText(count > 0 ? QString("%1 (%2)").arg(folder.label).arg(count) : folder.label);
        QFont font = item->font();
        // Bold marks messages that still wait for something: 2 in Bozze make "Bozze (2)" bold, 2
        // in the Cestino stay in normal type.
        font.setBold(count > 0 && (folder.name == Drafts || folder.name == Outbox || folder.name == Unsent));
        item->setFont(font);
    }
}

// Returns the parsed message from the cache, reading the file again when its size or modification
// time differs. The reference leads into cache_: use it at once and copy from it what must outlast
// a Refresh, a dialog or another call.
const MessageSummary& PostaWindow::Summary(const QFileInfo& info)
{
    const QString path = info.filePath();
    Cached& cached = cache_[path];
    if (cached.size != info.size() || cached.modified != info.lastModified()) {
        cached.size = info.size();
        cached.modified = info.lastModified();
        cached.summary = ReadMessage(QFile::encodeName(path).toStdString());
        // A message without a usable date takes the time of its file, so it has a place in the
        // date order.
        if (cached.summary.date <= 0)
            cached.summary.date = info.lastModified().toSecsSinceEpoch();
    }
    return cached.summary;
}

void PostaWindow::FillMessageList(const QStringList& files)
{
    const QSet<QString> wanted(files.begin(), files.end());
    // Goes backwards, because taking an item out shifts those after it. takeTopLevelItem hands
    // over ownership, hence the delete.
    for (int i = messageList_->topLevelItemCount() - 1; i >= 0; --i)
        if (!wanted.contains(messageList_->topLevelItem(i)->data(ToColumn, PathRole).toString()))
            delete messageList_->takeTopLevelItem(i);
    // Read in slices: a folder of thousands of messages must not freeze the window.
    pending_ = files;
    // Replacing pending_ also drops what an unfinished earlier filling still had to read.
    pendingTotal_ = static_cast<int>(files.size());
    // In a sorted tree an item would move each time its text is set. FillSome turns sorting on
    // again when the last file is done.
    messageList_->setSortingEnabled(false);
    FillSome();
}

// Reads pending files for one slice, then leaves the rest to fillTimer_. Rows are found by path,
// so those already there are updated in place and keep their selection.
void PostaWindow::FillSome()
{
    // Built anew for each slice, since items may have been deleted between two of them.
    QHash<QString, QTreeWidgetItem*> shown;
    for (int i = 0; i < messageList_->topLevelItemCount(); ++i)
        shown.insert(messageList_->topLevelItem(i)->data(ToColumn, PathRole).toString(), messageList_->topLevelItem(i));
    QElapsedTimer slice;
    slice.start();
    // The time is checked before each message, so a large one may overrun the 40 ms, and each
    // slice gets at least one file done if there is one.
    while (!pending_.isEmpty() && slice.elapsed() < 40) {
        const QString path = pending_.takeFirst();
        const QFileInfo info(path);
        // The file was moved or deleted after the listing; its new name comes with the next
        // Refresh.
        if (!info.exists())
            continue;
        // A 2048-byte file gives "2048/" and its time in milliseconds. An equal stamp on the row
        // means that nothing has to be read.
        const QString stamp = QString("%1/%2").arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
        QTreeWidgetItem* item = shown.value(path);
        // A message rewritten under the same name (a draft saved again) shows its new text.
        if (item && item->data(SubjectColumn, StampRole).toString() == stamp)
            continue;
        if (!item) {
            // Its own item class, so that the date column sorts by seconds.
            item = new MessageItem;
            item->setData(ToColumn, PathRole, path);
            messageList_->addTopLevelItem(item);
        }
        const MessageSummary& summary = Summary(info);
        item->setData(SubjectColumn, StampRole, stamp);
        item->setText(ToColumn, summary.parsed ? QString::fromStdString(summary.to) : QString());
        item->setText(SubjectColumn, summary.parsed ? QString::fromStdString(summary.subject) : QString("(messaggio illeggibile)"));
        item->setText(DateColumn, DateText(summary.date));
        item->setData(DateColumn, SortRole, static_cast<qlonglong>(summary.date));
        item->setText(AttachmentsColumn, AttachmentNames(summary));
        item->setToolTip(AttachmentsColumn, AttachmentNames(summary));
    }
    if (!pending_.isEmpty()) {
        statusBar()->showMessage(QString("Lettura dei messaggi: %1 di %2…")
                                     .arg(pendingTotal_ - pending_.size())
                                     .arg(pendingTotal_));
        // Returns with sorting still off; new rows stand at the end until the last slice.
        fillTimer_.start();
        return;
    }
    // Clears the progress text alone; a result such as the number of moved messages stays
    // readable.
    if (pendingTotal_ > 0 && statusBar()->currentMessage().startsWith("Lettura dei messaggi"))
        statusBar()->clearMessage();
    // Turning sorting on sorts the new rows by the column in use.
    messageList_->setSortingEnabled(true);
    UpdatePreview();
    UpdateActions();
}

QStringList PostaWindow::SelectedFiles() const
{
    QStringList files;
    for (QTreeWidgetItem* item : messageList_->selectedItems())
        files.append(item->data(ToColumn, PathRole).toString());
    return files;
}

QString PostaWindow::CurrentFile() const
{
    QTreeWidgetItem* item = messageList_->currentItem();
    // The current item can be unselected, for instance after a Ctrl-click on it. The first
    // selected message is then used, or an empty path when there is none.
    if (!item || !item->isSelected())
        return SelectedFiles().value(0);
    return item->data(ToColumn, PathRole).toString();
}

void PostaWindow::UpdatePreview()
{
    const QString path = CurrentFile();
    if (path.isEmpty()) {
        // Forgotten, so that choosing the same message again fills the fields anew.
        previewPath_.clear();
        for (QLabel* label : {fromLabel_, toLabel_, dateLabel_, subjectLabel_, refusalLabel_})
            label->clear();
        previewForm_->setRowVisible(refusalLabel_, false);
        body_->clear();
        attachmentList_->clear();
    } else {
        const QFileInfo info(path);
        const MessageSummary& summary = Summary(info);
        const QDateTime stamp = info.lastModified();
        // This runs at many selection changes and after each filling. Setting the same text again
        // would lose the scroll position and the chosen attachment.
        if (previewPath_ != path || previewStamp_ != stamp) {
            previewPath_ = path;
            previewStamp_ = stamp;
            fromLabel_->setText(QString::fromStdString(summary.from));
            toLabel_->setText(QString::fromStdString(summary.to));
            dateLabel_->setText(DateText(summary.date));
            subjectLabel_->setText(QString::fromStdString(summary.subject));
            refusalLabel_->setText(QString::fromStdString(summary.refusal));
            previewForm_->setRowVisible(refusalLabel_, !summary.refusal.empty());
            // An HTML body is reduced to its text; the preview shows no formatting of the message.
            body_->setPlainText(summary.bodyIsHtml ? QTextDocumentFragment::fromHtml(QString::fromStdString(summary.body)).toPlainText()
                                                   : QString::fromStdString(summary.body));
            // Blocked so that the buttons are not updated for half-filled lists; the call at the
            // end does it once.
            QSignalBlocker block(attachmentList_);
            attachmentList_->clear();
            for (const AttachmentInfo& attachment : summary.attachments) {
                const QString name = attachment.fileName.empty() ? QString("(senza nome)") : QString::fromStdString(attachment.fileName);
                attachmentList_->addItem(QString("%1 (%2)").arg(name, SizeText(attachment.size)));
            }
            // The first attachment is chosen, so the buttons work without a click; -1 leaves none
            // chosen.
            attachmentList_->setCurrentRow(summary.attachments.empty() ? -1 : 0);
        }
    }
    UpdateAttachmentButtons();
}

void PostaWindow::UpdateAttachmentButtons()
{
    const bool hasAttachment = CurrentAttachment() >= 0;
    openButton_->setEnabled(hasAttachment);
    saveButton_->setEnabled(hasAttachment);
}

void PostaWindow::UpdateActions()
{
    // The slots check running_ and the folder again themselves, so a disabled action is a hint for
    // the user and not the sole guard.
    const bool selected = !messageList_->selectedItems().isEmpty() && !running_;
    sendAction_->setEnabled(selected && currentFolder_ == Drafts);
    retryAction_->setEnabled(selected && currentFolder_ == Unsent);
    deleteAction_->setEnabled(selected);
    sendReceiveAction_->setEnabled(!running_);
    accountAction_->setEnabled(!running_);
}

// Moves the selected files one by one; a failure is noted and the others still go on. done is the
// status text, with %1 for the number moved.
void PostaWindow::MoveSelected(const QString& folder, bool toNew, const QString& done)
{
    QStringList failures;
    int moved = 0;
    for (const QString& file : SelectedFiles()) {
        try {
            store_.Move(file, folder, toNew);
            ++moved;
        } catch (const mailclient::Error& error) {
            failures.append(QString::fromStdString(error.what()));
        }
    }
    // Refreshed before the box opens, so that the list behind it already shows what moved and what
    // stayed.
    Refresh();
    if (moved > 0)
        statusBar()->showMessage(done.arg(moved), 5000);
    if (!failures.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, "Posta",
                        QString("%1 messaggi non sono stati spostati e restano dove erano.").arg(failures.size()),
                        QMessageBox::Ok, this);
        box.setDetailedText(failures.join("\n"));
        box.exec();
    }
}

void PostaWindow::Send()
{
    if (currentFolder_ != Drafts || running_)
        return;
    // A draft without a recipient would only be refused at the next send and receive.
    QStringList empty;
    // selectedItems returns a list of its own, so deselecting inside the loop does not disturb it.
    for (QTreeWidgetItem* item : messageList_->selectedItems()) {
        const MessageSummary& summary = Summary(QFileInfo(item->data(ToColumn, PathRole).toString()));
        if (!summary.parsed || !summary.hasRecipients) {
            // Copied before the deselection below, which updates the preview and with it may touch
            // the cache.
            empty.append(summary.subject.empty() ? QString("(senza oggetto)") : QString::fromStdString(summary.subject));
            item->setSelected(false);
        }
    }
    if (!empty.isEmpty())
        QMessageBox::warning(this, "Invia",
                             "Questi messaggi non hanno destinatari e restano fra le bozze:\n" + empty.join("\n"));
    // Takes the selection as it now is. If no message had a recipient, nothing is selected and
    // nothing moves. true puts the files into new/ without their flags.
    MoveSelected(Outbox, true, "Messaggi spostati nella posta in uscita: %1");
}

void PostaWindow::Retry()
{
    if (currentFolder_ != Unsent || running_)
        return;
    MoveSelected(Outbox, true, "Messaggi rimessi nella posta in uscita: %1");
}

void PostaWindow::Delete()
{
    // Fixed before the question is asked, so the files deleted are those that were counted even if
    // the list changes while the box is open.
    const QStringList files = SelectedFiles();
    if (files.isEmpty() || running_)
        return;
    if (currentFolder_ != Trash) {
        // Outside the Trash, deleting is a move that keeps the flags, and the message can still be
        // recovered.
        MoveSelected(Trash, false, "Messaggi spostati nel Cestino: %1");
        return;
    }
    // No is the default button, so Return pressed by mistake deletes nothing.
    const auto answer = QMessageBox::question(
        this, "Elimina",
        QString("Eliminare definitivamente %1 messaggi dal Cestino? Non si potranno recuperare.").arg(files.size()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    QStringList failures;
    for (const QString& file : files)
        if (!QFile::remove(file))
            failures.append(QFileInfo(file).fileName());
    Refresh();
    if (!failures.isEmpty())
        QMessageBox::warning(this, "Elimina", "Impossibile eliminare:\n" + failures.join("\n"));
}

int PostaWindow::CurrentAttachment() const
{
    // No message means no attachment, whatever row the list still holds.
    if (CurrentFile().isEmpty())
        return -1;
    return attachmentList_->currentRow();
}

void PostaWindow::OpenAttachment()
{
    const int index = CurrentAttachment();
    const QString path = CurrentFile();
    if (index < 0)
        return;
    const MessageSummary& summary = Summary(QFileInfo(path));
    std::string bytes;
    // The message may have been rewritten since the list was filled, and may now have fewer
    // attachments.
    bool read = index < static_cast<int>(summary.attachments.size());
    if (read) {
        try {
            // Attachments are addressed by position, in the same order as in the summary.
            bytes = AttachmentBytes(QFile::encodeName(path).toStdString(), static_cast<size_t>(index));
        } catch (const mailclient::Error&) {
            read = false;
        }
    }
    if (!read) {
        QMessageBox::warning(this, "Apri", "Impossibile leggere l'allegato dal messaggio.");
        return;
    }
    // Made at the first opening and kept until the window is destroyed, as the program started
    // below still needs the file. QTemporaryDir then removes it with its contents.
    if (!openedAttachments_ || !openedAttachments_->isValid())
        openedAttachments_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/posta-allegati-XXXXXX");
    // Each opening gets its own folder: two attachments may share a name.
    const QString folder = openedAttachments_->path() + "/" + QString::number(QDateTime::currentMSecsSinceEpoch())
        + "-" + QString::number(index);
    const QString file = folder + "/" + SafeFileName(QString::fromStdString(summary.attachments[index].fileName));
    QFile out(file);
    // The checks run in this order: folder, file, then the number of bytes written, so a full disk
    // is noticed too.
    if (!QDir().mkdir(folder) || !out.open(QIODevice::WriteOnly)
        || out.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
        QMessageBox::warning(this, "Apri", "Impossibile preparare l'allegato da aprire: " + out.errorString());
        return;
    }
    // Closing writes out what is still buffered, before another program reads the file.
    out.close();
    // A copy of our own: the program that opens it cannot change the message.
    out.setPermissions(QFileDevice::ReadOwner);
    // Tells only whether xdg-open was started; what it does with the file is not known here.
    if (!QProcess::startDetached("xdg-open", {file}))
        QMessageBox::warning(this, "Apri",
                             "Impossibile avviare xdg-open per aprire l'allegato. Lo si può salvare con \"Salva…\".");
}

void PostaWindow::SaveAttachment()
{
    const int index = CurrentAttachment();
    const QString path = CurrentFile();
    if (index < 0)
        return;
    const MessageSummary& summary = Summary(QFileInfo(path));
    if (index >= static_cast<int>(summary.attachments.size()))
        return;
    // Copied now, because the event loop of the file dialog may run a Refresh that drops the
    // summary from the cache.
    const QString name = SafeFileName(QString::fromStdString(summary.attachments[index].fileName));
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Without a usable download folder the dialog starts in the home directory.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const QString target = QFileDialog::getSaveFileName(this, "Salva allegato", folder + "/" + name);
    // An empty name means the user cancelled.
    if (target.isEmpty())
        return;
    std::string bytes;
    try {
        bytes = AttachmentBytes(QFile::encodeName(path).toStdString(), static_cast<size_t>(index));
    } catch (const mailclient::Error& error) {
        QMessageBox::warning(this, "Salva allegato",
                             QString("Impossibile salvare l'allegato in \"%1\": %2").arg(target, QString::fromStdString(error.what())));
        return;
    }
    // QSaveFile writes to a temporary file and replaces the target at commit, so a failed save
    // leaves an existing file as it was.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)
        || out.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())
        || !out.commit()) {
        QMessageBox::warning(this, "Salva allegato",
                             QString("Impossibile salvare l'allegato in \"%1\": %2").arg(target, out.errorString()));
        return;
    }
    statusBar()->showMessage(QString("Allegato salvato in %1").arg(target), 5000);
}

void PostaWindow::SendAndReceive()
{
    if (running_)
        return;
    // Set before UpdateActions, which reads it to disable the actions for the length of the run.
    running_ = true;
    UpdateActions();
    RunSendAndReceive(this);
    // Cleared before Refresh, whose UpdateActions would otherwise leave the actions disabled.
    running_ = false;
    Refresh();
}

void PostaWindow::EditAccount()
{
    if (running_)
        return;
    AccountDialog dialog(this);
    dialog.exec();
}

void PostaWindow::closeEvent(QCloseEvent* event)
{
    // The run's thread must end before the window does.
    if (running_) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

// Returns the exit status: 2 for bad arguments, 1 when the mail folders cannot be made, 0 after
// handing over to an open window, else what the event loop returns.
int RunWindow(int argc, char** argv)
{
    // Sending runs on a thread of its own: a server that drops the connection
    // must not end the whole window through SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Posta");
    QApplication::setApplicationDisplayName("Posta");
    // Lets a Wayland desktop match the window to its menu entry; the entry and the
    // window show the program's icon, which the package puts in the icon theme.
    QGuiApplication::setDesktopFileName("spedisci-email-posta");
    QApplication::setWindowIcon(QIcon::fromTheme("spedisci-email"));
    // Started by another program, Posta has no terminal to speak to: say it in a box too.
    auto fail = [](const QString& message, int status) {
        // The terminal gets the text in its local encoding.
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        QMessageBox::critical(nullptr, "Posta", message);
        return status;
    };
    StartArguments arguments;
    try {
        arguments = ParseStartArguments(QApplication::arguments());
    } catch (const std::invalid_argument& error) {
        return fail(QString::fromStdString(error.what()), 2);
    }
    // From here on this process, and the programs it starts, find the chosen root in MAILDIR.
    qputenv("MAILDIR", QFile::encodeName(arguments.root));
    try {
        // Checked before a window exists, so a root that cannot be used ends the program with a
        // message; the constructor would merely note it in the status bar.
        MailStore(arguments.root).EnsureFolders();
    } catch (const mailclient::Error& error) {
        return fail(QString::fromStdString(error.what()), 1);
    }
    // The request dates from the start of the process, not from now: a message that landed while
    // the program was loading still counts as an arrival.
    const QDateTime started = ProcessStartTime();
    SingleInstance instance(arguments.root);
    // Must come before the window is made: if another instance takes the request, this one ends
    // without showing anything.
    if (instance.HandOver(arguments.folder, started, arguments.background)) {
        if (!arguments.background)
            std::fprintf(stderr, "Posta è già aperta su questa cartella di posta: la finestra è stata portata in primo piano.\n");
        return 0;
    }
    PostaWindow window(arguments.root);
    window.ShowRequested(arguments.folder, started);
    // Later starts on the same root arrive here with their own folder and time, and are treated
    // like the first request.
    instance.Listen([&window](const QString& folder, const QDateTime& askedAt, bool background) {
        window.ShowRequested(folder, askedAt);
        // The program that asked still shows its result box: Return pressed there must not land here.
        if (!background)
            window.BringToFront();
    });
    // Shown without the focus, the window takes it at the user's first click.
    if (arguments.background)
        window.setAttribute(Qt::WA_ShowWithoutActivating);
    // Shown last, with the folder chosen and the focus attribute set, since that attribute counts
    // at the moment of showing.
    window.show();
    return app.exec();
}

} // namespace posta

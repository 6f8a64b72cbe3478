#include "app/SpedisciEmail.h"

#include "app/SendProgress.h"
#include "app/WindowIcon.h"
#include "dispatch/Dispatch.h"
#include "folders/FolderMemory.h"
#include "folders/gui/DriveSelector.h"
#include "folders/gui/FileList.h"
#include "folders/gui/FolderBrowser.h"
#include "folders/gui/FolderList.h"
#include "platform/clientname/ClientName.h"
#include "platform/mailclient/Notices.h"
#include "recipients/RecipientEntry.h"
#include "recipients/gui/ListBox.h"
#include "recipients/gui/ListCommands.h"
#include "recipients/gui/ListFileDialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScopedValueRollback>
#include <QStyle>
#include <QStyleFactory>
#include <QTabWidget>

#include <utility>

namespace {

// A twip is 1/1440 of an inch, so a pixel at 96 dpi is 15 twips. The client area of 13320 by 9495
// twips becomes 888 by 633 pixels.
constexpr int kTwipsPerPixel = 15;
constexpr int kClientWidthTwips = 13320;
constexpr int kClientHeightTwips = 9495;

const QColor kGrey(224, 224, 224);
const QColor kLightYellow(255, 255, 128);

const char* const kDefaultBody =
    "Si trasmette in allegato il file relativo al modello in quanto siamo impossibilitati a trasmetterlo per le "
    "vie ordinarie.\r\n"
    "Si invitano gli operatori a voler stampare l'allegato ed a consegnarlo ai diretti incaricati.\r\n"
    "Ringraziando per la collaborazione, si porgono cordiali saluti\r\n"
    "\r\n"
    "Tarvesio\r\n"
    " \r\n";

// Line 4 names the mail client: "OutLook" on Windows, word for word as always.
QString ReviewNotice()
{
    return QStringLiteral("I messaggi verranno inseriti nella POSTA IN USCITA\r\n"
                          "     ma non verranno trasmesse automaticamente\r\n"
                          "      Per trasmettere le Email formate, dovrai \r\n"
                          "       aprire ")
        + clientname::MailClientName()
        + QStringLiteral(" e premere il pulsante\r\n"
                         "\r\n"
                         "                  INVIA E RICEVI");
}

// Adding half a pixel before the integer division rounds to the nearest pixel for sizes that are
// not negative: 97 twips give 104 / 15 = 6, while 98 give 105 / 15 = 7.
int Px(int twips)
{
    return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel;
}

QFont ControlFont(bool bold)
{
    // Windows' MS Sans Serif is a bitmap font that cannot be drawn bold: its outline
    // successor comes first, which Windows draws bold as the window's table asks.
    QFont font;
    font.setFamilies({QStringLiteral("Microsoft Sans Serif"), QStringLiteral("MS Sans Serif")});
    // 8.25 pt at 96 dpi; pixels keep the layout the same on any screen.
    font.setPixelSize(11);
    font.setBold(bold);
    return font;
}

struct Twips {
    int left, top, width, height;
};

void Place(QWidget* widget, const Twips& at)
{
    widget->setGeometry(Px(at.left), Px(at.top), Px(at.width), Px(at.height));
}

// Widget needs a constructor that takes just the parent, which then owns it. The position is
// relative to that parent.
template <typename Widget>
Widget* Make(QWidget* parent, const char* name, const Twips& at, bool bold = true)
{
    auto* widget = new Widget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setFont(ControlFont(bold));
    Place(widget, at);
    return widget;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const Twips& at, bool sizeToText)
{
    auto* label = Make<QLabel>(parent, name, at);
    label->setText(text);
    label->setAttribute(Qt::WA_TranslucentBackground);
    // adjustSize() replaces the width and height given in at, so for such a label only the
    // position counts.
    if (sizeToText)
        label->adjustSize();
    return label;
}

void GreyBackground(QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, kGrey);
    widget->setPalette(palette);
    // Without this a child widget does not paint its own background, and the palette colour would
    // not show.
    widget->setAutoFillBackground(true);
}

// The box that ends a send. The mail client's window, asked for at the start of the
// send, may map only now: the box stays above it, so the user sees what Return answers.
void ShowSendResult(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                    const QString& details = QString())
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    // The box gets its details button only when there is more to show than the main text.
    if (!details.isEmpty())
        box.setDetailedText(details);
    box.exec();
}

} // namespace

SpedisciEmail::SpedisciEmail(const ProgramFolder& programFolder, QWidget* parent)
    : QMainWindow(parent), programFolder_(programFolder)
{
    setObjectName("SpedisciEmail");
    setWindowTitle("Spedisce e-mail con allegati al seguito");
    setWindowIcon(MakeWindowIcon());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    static const bool fontSubstituted = [] {
        for (const char* family : {"Microsoft Sans Serif", "MS Sans Serif"})
            QFont::insertSubstitutions(family, {"Liberation Sans", "Arial", "DejaVu Sans"});
        return true;
    }();
    Q_UNUSED(fontSubstituted);

    client_ = new QWidget(this);
    client_->setObjectName("clientArea");
    client_->setFixedSize(Px(kClientWidthTwips), Px(kClientHeightTwips));
    GreyBackground(client_);
    setCentralWidget(client_);

    CreateControls();
    CreateTabPages();
    CreateMenus();
    SetKeyboardOrder();
    ConnectEvents();
    setFixedSize(sizeHint());
    Text1->setFocus();

    // Keyboard preview: the window sees Escape before whichever control has the focus.
    qApp->installEventFilter(this);

    // Told after the send that met them; a notice from another thread waits for this one.
    mailclient::SetNoticeHandler([this](const std::string& text) {
        QMetaObject::invokeMethod(this, [this, notice = QString::fromStdString(text)] {
            if (!toldNotices_.contains(notice) && !notices_.contains(notice))
                notices_ << notice;
        });
    });
}

SpedisciEmail::~SpedisciEmail()
{
    // The handler captures this window, so it must be gone before the window is.
    mailclient::SetNoticeHandler({});
    qApp->removeEventFilter(this);
}

void SpedisciEmail::CreateControls()
{
    QWidget* w = client_;
    Label7 = MakeLabel(w, "Label7", "Oggetto", {300, 420, 690, 195}, true);
    Label6 = MakeLabel(w, "Label6", "Testo Body", {300, 1410, 975, 195}, true);
    Label1 = MakeLabel(w, "Label1", "Lista Email", {300, 3000, 930, 195}, true);
    Label5 = MakeLabel(w, "Label5", "Sede", {5220, 8070, 4455, 225}, false);
    Label4 = MakeLabel(w, "Label4", "Destinatario Email", {300, 8370, 4455, 225}, false);

    Text5 = Make<QLineEdit>(w, "Text5", {1410, 390, 11325, 285});
    Text5->setText("Trasmissione in Allegato  file : .................");

    Text1 = Make<QPlainTextEdit>(w, "Text1", {1410, 960, 11385, 1815});
    Text1->setPlainText(QString::fromUtf8(kDefaultBody));
    Text1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Text1->setTabChangesFocus(true);

    Command4 = Make<QPushButton>(w, "Command4", {1590, 3000, 1515, 255}, false);
    Command4->setText("Refresh Lista");

    List1 = Make<QListWidget>(w, "List1", {300, 3300, 3375, 4545});
    List1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    List1->setSortingEnabled(false);
    List1->setUniformItemSizes(true);
    // Who will receive mail stays plain to see when the focus is elsewhere (Windows' own
    // style paints an unfocused selection in a grey close to white).
    List1->setStyleSheet(QStringLiteral("QListWidget::item:selected { background: palette(highlight); "
                                        "color: palette(highlighted-text); }"));

    SSTab1 = Make<QTabWidget>(w, "SSTab1", {3780, 3060, 9015, 4845}, false);

    Command1 = Make<QPushButton>(w, "Command1", {300, 7890, 2775, 285}, false);
    Command1->setText("Seleziona tutti");

    Check1 = Make<QCheckBox>(w, "Check1", {8700, 8040, 4395, 315});
    Check1->setText("Trasmetti solo allegato  S E L E Z I O N A T O");

    Text3 = Make<QLineEdit>(w, "Text3", {1920, 8340, 3105, 285}, false);
    Text3->setReadOnly(true);

    Text4 = Make<QLineEdit>(w, "Text4", {5220, 8340, 1755, 285}, false);
    Text4->setReadOnly(true);

    Check2 = Make<QCheckBox>(w, "Check2", {8700, 8550, 4395, 285});
    Check2->setText("Alta Priorità");

    Command2 = Make<QPushButton>(w, "Command2", {4380, 8970, 3795, 375});
    Command2->setText("Con Invia Email con allegati");
    Command2->setEnabled(false);

    Check3 = Make<QCheckBox>(w, "Check3", {8700, 9030, 4395, 285});
    Check3->setText("Trasmetti email senza controllarla");

    // Transparent labels stay under the controls they overlap.
    for (QLabel* label : {Label1, Label4, Label5, Label6, Label7})
        label->lower();
}

void SpedisciEmail::CreateTabPages()
{
    // Page controls are children of the tab control itself, placed from its
    // top-left corner with the tab strip inside that area; a page change
    // shows one page's set and hides the other.
    QFont tabFont = ControlFont(false);
    SSTab1->tabBar()->setFont(tabFont);
    for (const QString& caption : {QString("Trasmetti Automaticamente singolo Allegato"),
                                   QString("Trasmetti Più Allegati selezionati")}) {
        // Created without a parent because addTab() takes ownership. The page stays empty and
        // gives only the grey background under the controls.
        auto* page = new QWidget;
        GreyBackground(page);
        SSTab1->addTab(page, caption);
    }
    SSTab1->setUsesScrollButtons(false);
    GreyBackground(SSTab1);

    QWidget* t = SSTab1;
    Label2 = MakeLabel(t, "Label2", "Allegati da trasmettere all'intera lista di E-Mail", {300, 390, 3900, 195}, true);
    Drive1 = Make<folders::DriveSelector>(t, "Drive1", {270, 720, 4485, 315});
    Dir1 = Make<folders::FolderList>(t, "Dir1", {300, 1140, 4485, 3465});
    File1 = Make<folders::FileList>(t, "File1", {4950, 720, 3765, 3795});
    // At most one file can be selected here, since a send from this page attaches a single chosen
    // file; File2 below allows several.
    File1->setSelectionMode(QAbstractItemView::SingleSelection);

    Label3 = MakeLabel(t, "Label3", "Allegati da trasmettere all'intera lista di E-Mail", {300, 390, 3900, 195}, true);
    Drive2 = Make<folders::DriveSelector>(t, "Drive2", {300, 720, 4485, 315});
    Dir2 = Make<folders::FolderList>(t, "Dir2", {300, 1140, 4485, 3240});
    File2 = Make<folders::FileList>(t, "File2", {4950, 750, 3765, 3600});
    File2->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Command3 = Make<QPushButton>(t, "Command3", {2310, 4440, 3975, 315});
    Command3->setText("Spedisci gli allegati  Selezionati");
    {
        QPalette palette = Command3->palette();
        palette.setColor(QPalette::Button, kLightYellow);
        Command3->setPalette(palette);
        Command3->setAutoFillBackground(true);
        // Windows' own style draws buttons in the system's colours, whatever the palette says;
        // Fusion paints the face with the palette's Button colour.
        if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
            // setStyle() does not take ownership of the style, so the button is made its parent
            // and deletes it.
            fusion->setParent(Command3);
            Command3->setStyle(fusion);
        }
    }

    // The array index is the tab index: ShowPageControls compares the two directly.
    pageControls_[0] = {Label2, Drive1, Dir1, File1};
    pageControls_[1] = {Label3, Drive2, Dir2, File2, Command3};

    // The folder lists start on the working folder; the browsers follow it without remembering it.
    trio1_ = new folders::FolderBrowser(Drive1, Dir1, File1, programFolder_.MemoryFileToWrite("Dir1.log"), this, this);
    trio2_ = new folders::FolderBrowser(Drive2, Dir2, File2, programFolder_.MemoryFileToWrite("Dir2.log"), this, this);

    // Page 1 is in front at creation; Command2 stays visible until the first page change.
    SSTab1->setCurrentIndex(1);
    // Called by hand because currentChanged is not connected until ConnectEvents, so the page
    // change above reaches no handler.
    ShowPageControls(1);
}

void SpedisciEmail::CreateMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName("menuBar");
    mnuLis = bar->addMenu("Liste Email");
    mnuLis->setObjectName("mnuLis");
    mnuApri = mnuLis->addAction("Apri Nuova lista E-mail");
    mnuApri->setObjectName("mnuApri");
    mnuModifica = mnuLis->addAction("Modifica Lista");
    mnuModifica->setObjectName("mnuModifica");
    mnuEsci = bar->addAction("Esci");
    mnuEsci->setObjectName("mnuEsci");
    mnuAbout = bar->addAction("?");
    mnuAbout->setObjectName("mnuAbout");
}

void SpedisciEmail::SetKeyboardOrder()
{
    // One chain serves both pages, because Qt skips hidden widgets when Tab moves the focus. The
    // widgets must all exist by now.
    const std::vector<QWidget*> order = {Text1,  List1, Text3, Text4, Text5, Command2, Check1,
                                         Check2, Check3, Command1, SSTab1, File1, Dir1, Drive1,
                                         File2,  Dir2,  Drive2, Command3, Command4};
    for (size_t i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
    for (QLabel* label : {Label1, Label2, Label3, Label4, Label5, Label6, Label7})
        label->setFocusPolicy(Qt::NoFocus);
}

void SpedisciEmail::ConnectEvents()
{
    connect(mnuEsci, &QAction::triggered, this, &QWidget::close);
    // Both signals are needed: a selection made with the keyboard gives no click, and a click on
    // an item already selected changes no selection.
    connect(List1, &QListWidget::itemSelectionChanged, this, &SpedisciEmail::OnList1Click);
    connect(List1, &QListWidget::clicked, this, &SpedisciEmail::OnList1Click);
    connect(SSTab1, &QTabWidget::currentChanged, this, &SpedisciEmail::OnPageChanged);
    connect(mnuApri, &QAction::triggered, this, &SpedisciEmail::OnOpenNewList);
    connect(mnuModifica, &QAction::triggered, this, &SpedisciEmail::OnEditList);
    connect(Command4, &QPushButton::clicked, this, &SpedisciEmail::OnReloadList);
    connect(Command1, &QPushButton::clicked, this, &SpedisciEmail::OnSelectAll);
    connect(Check2, &QCheckBox::clicked, this, &SpedisciEmail::OnCheck2Click);
    connect(Check3, &QCheckBox::clicked, this, &SpedisciEmail::OnCheck3Click);
    connect(Command2, &QPushButton::clicked, this, &SpedisciEmail::OnCommand2Click);
    connect(Command3, &QPushButton::clicked, this, &SpedisciEmail::OnCommand3Click);
    // Drive and folder changes are linked inside each FolderBrowser; "?" has no action.
}

void SpedisciEmail::Load()
{
    const QString defaultList = programFolder_.ListFile();
    const QFileInfo defaultInfo(defaultList);
    if (defaultInfo.isFile() && !defaultInfo.isHidden()) {
        ListFilePath = defaultList;
    } else {
        // Asked before the window shows: the dialog centres over the place the window takes
        // and comes to the front, rather than at the screen's corner behind whatever is there.
        if (!isVisible()) {
            move(screen()->availableGeometry().center() - QPoint(width() / 2, height() / 2));
            winId();
        }
        const std::optional<QString> chosen = recipients::ChooseListFile(this);
        if (!chosen)
            return; // the folder lists stay where they are and page 1 stays in front
        ListFilePath = *chosen;
    }
    {
        const QScopedValueRollback guard(changingList1_, true);
        recipients::LoadList(ListFilePath, *List1, LineBuffer, this);
    }

    RestoreFolder(*trio2_, "Dir2.log");
    RestoreFolder(*trio1_, "Dir1.log");
    SSTab1->setCurrentIndex(0);
}

void SpedisciEmail::RestoreFolder(folders::FolderBrowser& browser, const QString& memoryFileName)
{
    const QString memoryFile = programFolder_.MemoryFileToRead(memoryFileName);
    if (!QFileInfo(memoryFile).isFile()) {
        browser.SetFolder(programFolder_.StartFolder());
        return;
    }
    // An empty memory file names no folder; the buffer keeps whatever it held.
    const std::optional<QString> line = folders::ReadFirstLine(memoryFile);
    if (!line)
        return;
    LineBuffer = *line;
    if (QFileInfo::exists(LineBuffer))
        browser.SetFolder(LineBuffer);
}

bool SpedisciEmail::event(QEvent* event)
{
    const bool handled = QMainWindow::event(event);
    // The window manager adds its frame after the first show; by the time it
    // activates the window (or moves it) the frame is known: centre by it, once.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::Move)
        CentreByTheGivenFrame();
    return handled;
}

bool SpedisciEmail::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sits on the application, so it sees key events for dialogs and message boxes too,
    // not just for this window.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // A receiver that is not a widget gives null here, and its event is passed on untouched.
        auto* widget = qobject_cast<QWidget*>(watched);
        // During a send Escape is "Annulla", on the progress box as on the window.
        if (sending_ && widget) {
            sending_->Cancel();
            // Returning true consumes the key, so the progress box does not handle the same Escape
            // as well.
            return true;
        }
        // A dialog or message box is a window of its own, so Escape there keeps its usual meaning
        // and does not close the program's window.
        if (widget && widget->window() == this) {
            close();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void SpedisciEmail::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (centred_)
        return;
    // Set before the move, and never cleared, so showing the window again leaves it where the user
    // put it.
    centred_ = true;
    CentreFrame();
}

void SpedisciEmail::CentreByTheGivenFrame()
{
    // Equal sizes mean the frame is not known yet, so the call does nothing and a later event
    // tries again.
    if (!centred_ || frameCentred_ || frameGeometry().size() == geometry().size())
        return;
    // Must be set before CentreFrame: its move() can raise another Move event, which comes back
    // here through event().
    frameCentred_ = true;
    CentreFrame();
}

void SpedisciEmail::CentreFrame()
{
    if (QScreen* s = screen()) {
        // The whole frame is centred in the area left free by panels and taskbars, and move()
        // expects the frame's corner. For example, a 900 by 700 frame on a free area of 1920 by
        // 1040 starting at 0,0 goes to 510,170.
        QRect frame = frameGeometry();
        frame.moveCenter(s->availableGeometry().center());
        move(frame.topLeft());
    }
}

void SpedisciEmail::ShowPageControls(int page)
{
    for (int p = 0; p < 2; ++p)
        for (QWidget* control : pageControls_[p]) {
            control->setVisible(p == page);
            // The controls are siblings of the tab control's inner pages, so they must be raised
            // to lie above them.
            control->raise();
        }
}

void SpedisciEmail::OnPageChanged(int page)
{
    ShowPageControls(page);
    // Command2 is a child of the client area and not in pageControls_, so it is shown and hidden
    // separately.
    Command2->setVisible(page == 0);
}

void SpedisciEmail::OnList1Click()
{
    if (!changingList1_)
        Command2->setEnabled(true);
}

void SpedisciEmail::OnCheck2Click()
{
    // Kept in a member that both send buttons read when they build the message; Check3 is read
    // directly at that moment instead.
    HighPriority = Check2->checkState() != Qt::Unchecked;
}

void SpedisciEmail::OnCheck3Click()
{
    if (Check3->checkState() != Qt::Unchecked)
        QMessageBox::information(this, "OK!", ReviewNotice());
}

void SpedisciEmail::OnOpenNewList()
{
    const QScopedValueRollback guard(changingList1_, true);
    recipients::OpenNewList(this, ListFilePath, *List1);
}

void SpedisciEmail::OnEditList()
{
    recipients::EditList(this, ListFilePath);
}

void SpedisciEmail::OnReloadList()
{
    const QScopedValueRollback guard(changingList1_, true);
    recipients::ReloadList(this, ListFilePath, *List1);
}

void SpedisciEmail::OnSelectAll()
{
    {
        const QScopedValueRollback guard(changingList1_, true);
        recipients::SelectAll(*List1);
    }
    // The guard muted the selection signals that would have enabled the button, so it is done here
    // once.
    Command2->setEnabled(true);
}

// Walks the rows from top to bottom, so the recipients come in list order and not in the order
// they were clicked. An entry with an address problem is not left out: the problem travels with it
// to the dispatch call. The first field is the row in List1.
std::vector<dispatch::Recipient> SpedisciEmail::SelectedRecipients() const
{
    std::vector<dispatch::Recipient> selected;
    const int count = List1->count();
    for (int i = 0; i < count; ++i) {
        const QListWidgetItem* item = List1->item(i);
        if (!item->isSelected())
            continue;
        const QString entry = item->text();
        selected.push_back({i, recipients::SiteCode(entry), recipients::RecipientAddress(entry),
                            recipients::AddressProblem(entry), entry});
    }
    return selected;
}

void SpedisciEmail::TellNotices()
{
    if (notices_.isEmpty())
        return;
    // Emptied before the box opens, because its event loop can deliver new notices. Those are kept
    // for the next time, and a repeat of one being told is dropped, as it is already in
    // toldNotices_.
    const QStringList told = std::exchange(notices_, {});
    for (const QString& notice : told)
        toldNotices_.insert(notice);
    ShowSendResult(this, QMessageBox::Warning, "Attenzione", told.join(u'\n'));
}

// Takes the send as a function, so the three kinds share the progress display, the Escape handling
// and the notices. It returns after the notices box is closed, and the caller then shows the
// outcome.
dispatch::SendReport SpedisciEmail::RunSend(const std::function<dispatch::SendReport(const dispatch::Progress&)>& send)
{
    // Nothing leaves here: the messages wait for review, or in the Outbox for the mail client's next send.
    dispatch::SendReport report;
    {
        SendProgress progress(this, Text4, Text3,
                              Check3->isChecked() ? "Composizione dei messaggi nella Posta in uscita"
                                                  : "Composizione dei messaggi da controllare");
        // Declared after progress and therefore undone before progress is destroyed, so Escape
        // cannot reach a SendProgress that is gone.
        const QScopedValueRollback sending(sending_, &progress);
        report = send(progress.Callback());
        // Drops the dialog before a box can open, so it cannot come back over the results.
        progress.Finish();
    }
    // The send is over: Escape closes the boxes that follow as any box.
    TellNotices();
    return report;
}

void SpedisciEmail::OnCommand2Click()
{
    // Turned off before the send starts, so sending again takes a new click or selection in the
    // list, or Command1.
    Command2->setEnabled(false);
    // Recipients and message are copied before the send, so what the progress display writes or
    // the event loop runs cannot change them halfway.
    const std::vector<dispatch::Recipient> selected = SelectedRecipients();
    const dispatch::Message message{Text5->text(), Text1->toPlainText(), HighPriority, Check3->isChecked()};
    // Unticked, the send gets all the names in File1 with their folder, and success shows no box.
    // Ticked, it gets just the selected file, and success is told.
    if (!Check1->isChecked()) {
        const dispatch::SendReport report = RunSend([&](const dispatch::Progress& progress) {
            return dispatch::SendPerOffice(selected, File1->Names(), Dir1->Folder(), message, progress);
        });
        ShowSendOutcome(report, false);
        return;
    }
    const QStringList chosen = File1->SelectedNames();
    // first() may not be called on an empty list, so no selection is passed on as an empty path.
    const QString attachment = chosen.isEmpty() ? QString() : File1->FullPath(chosen.first());
    const dispatch::SendReport report = RunSend([&](const dispatch::Progress& progress) {
        return dispatch::SendOneFile(selected, attachment, message, progress);
    });
    // This case has its own message and returns, so the user does not get a second box from
    // ShowSendOutcome.
    if (report.noAttachment) {
        ShowSendResult(this, QMessageBox::Critical, "Nessuna email formata", "Nessun testo selezionato da allegare");
        return;
    }
    ShowSendOutcome(report, true);
}

// Unlike Command2 this button is not turned off, so the send is also called when no recipient or
// file is selected. The names come from File2 and are relative to the folder shown in Dir2.
void SpedisciEmail::OnCommand3Click()
{
    const std::vector<dispatch::Recipient> selected = SelectedRecipients();
    const dispatch::Message message{Text5->text(), Text1->toPlainText(), HighPriority, Check3->isChecked()};
    const dispatch::SendReport report = RunSend([&](const dispatch::Progress& progress) {
        return dispatch::SendSelectedFiles(selected, Dir2->Folder(), File2->SelectedNames(), message, progress);
    });
    ShowSendOutcome(report, true);
}

void SpedisciEmail::ShowSendOutcome(const dispatch::SendReport& report, bool successBoxWanted)
{
    // An Inbox that could not be shown is told too, even when every message was composed.
    if (report.NothingToTell()) {
        if (!successBoxWanted)
            return;
        QString text = "Operazione terminata con successo";
        // Only page 1 composes without a file and without a problem: no file was selected there.
        if (report.withoutAttachment > 0)
            text += report.withoutAttachment == 1
                ? QString("\nNessun file selezionato: il messaggio è senza allegato.")
                : QString("\nNessun file selezionato: i %1 messaggi sono senza allegato.").arg(report.withoutAttachment);
        ShowSendResult(this, QMessageBox::Information, "OK!", text);
        return;
    }
    // A long list goes into the details, which scroll, so the box still fits on a small screen.
    constexpr int kShownLines = 8;
    const QString full = dispatch::ProblemReportText(report);
    const QString shown = dispatch::ProblemReportText(report, kShownLines);
    ShowSendResult(this, QMessageBox::Warning, "Attenzione", shown, shown == full ? QString() : full);
}

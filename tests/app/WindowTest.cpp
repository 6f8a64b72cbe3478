#include "WindowFixture.h"

#include "folders/gui/FileList.h"
#include "folders/gui/FolderList.h"

#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include <cstdlib>

namespace {

// One row of the layout table: a control's object name, the parent its position is measured from,
// and its rectangle before conversion to pixels.
struct Placement {
    const char* name;
    bool onTab; // placed from the tab control's top-left corner
    QRect twips;
};

// Positions and sizes in twips, 15 to a pixel.
const Placement kPlacements[] = {
    {"Text5", false, {1410, 390, 11325, 285}},   {"Text1", false, {1410, 960, 11385, 1815}},
    {"Command4", false, {1590, 3000, 1515, 255}}, {"List1", false, {300, 3300, 3375, 4545}},
    {"SSTab1", false, {3780, 3060, 9015, 4845}},  {"Command1", false, {300, 7890, 2775, 285}},
    {"Check1", false, {8700, 8040, 4395, 315}},   {"Label5", false, {5220, 8070, 4455, 225}},
    {"Label4", false, {300, 8370, 4455, 225}},    {"Text3", false, {1920, 8340, 3105, 285}},
    {"Text4", false, {5220, 8340, 1755, 285}},    {"Check2", false, {8700, 8550, 4395, 285}},
    {"Command2", false, {4380, 8970, 3795, 375}}, {"Check3", false, {8700, 9030, 4395, 285}},
    {"Drive1", true, {270, 720, 4485, 315}},      {"Dir1", true, {300, 1140, 4485, 3465}},
    {"File1", true, {4950, 720, 3765, 3795}},     {"Drive2", true, {300, 720, 4485, 315}},
    {"Dir2", true, {300, 1140, 4485, 3240}},      {"File2", true, {4950, 750, 3765, 3600}},
    {"Command3", true, {2310, 4440, 3975, 315}},
};

// Converts position and size separately, each rounded to the nearest pixel: 7 twips give 14 / 15 =
// 0, 8 give 15 / 15 = 1. The table's values are exact multiples, such as 1410, where 1417 / 15 =
// 94. It suits values from zero up only, since integer division cuts towards zero and -15 would
// give 0.
QRect ToPixels(const QRect& twips)
{
    auto px = [](int t) { return (t + 7) / 15; };
    return {px(twips.x()), px(twips.y()), px(twips.width()), px(twips.height())};
}

} // namespace

using WindowLayout = WindowFixture;

TEST_F(WindowLayout, CaptionClientAreaAndFixedFrame)
{
    WriteList("");
    SpedisciEmail& window = Start();
    EXPECT_EQ(window.windowTitle(), "Spedisce e-mail con allegati al seguito");
    QWidget* client = window.centralWidget();
    // Measured on the central widget, so the menu bar and the window frame do not count towards
    // the size.
    EXPECT_EQ(client->size(), QSize(888, 633));
    EXPECT_EQ(client->palette().color(QPalette::Window), QColor(224, 224, 224));
    // Equal limits are what make the window impossible to resize.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window.windowIcon().isNull());
}

TEST_F(WindowLayout, EveryControlWhereTheTablePutsIt)
{
    WriteList("");
    Start();
    auto* tab = Find<QTabWidget>("SSTab1");
    for (const Placement& p : kPlacements) {
        auto* control = Find<QWidget>(p.name);
        ASSERT_NE(control, nullptr);
        // Controls of both pages are direct children of the tab control, not of page widgets.
        // Their geometry therefore counts from the tab control's own corner, tab strip included,
        // and moving them into page widgets would break this check and the next.
        EXPECT_EQ(control->parentWidget(), p.onTab ? static_cast<QWidget*>(tab) : window_->centralWidget()) << p.name;
        EXPECT_EQ(control->geometry(), ToPixels(p.twips)) << p.name;
    }
    // Sized to their text, from their given corner.
    EXPECT_EQ(Find<QLabel>("Label7")->pos(), QPoint(20, 28));
    EXPECT_EQ(Find<QLabel>("Label2")->pos(), QPoint(20, 26));
}

TEST_F(WindowLayout, CaptionsFontsAndDefaultTexts)
{
    WriteList("");
    Start();
    EXPECT_EQ(Find<QLineEdit>("Text5")->text(), "Trasmissione in Allegato  file : .................");
    EXPECT_EQ(Find<QPlainTextEdit>("Text1")->toPlainText(),
              "Si trasmette in allegato il file relativo al modello in quanto siamo impossibilitati a trasmetterlo "
              "per le vie ordinarie.\n"
              "Si invitano gli operatori a voler stampare l'allegato ed a consegnarlo ai diretti incaricati.\n"
              "Ringraziando per la collaborazione, si porgono cordiali saluti\n\nTarvesio\n \n");
    EXPECT_EQ(Find<QCheckBox>("Check1")->text(), "Trasmetti solo allegato  S E L E Z I O N A T O");
    EXPECT_EQ(Find<QCheckBox>("Check2")->text(), "Alta Priorità");
    EXPECT_EQ(Find<QPushButton>("Command3")->text(), "Spedisci gli allegati  Selezionati");
    EXPECT_EQ(Find<QPushButton>("Command3")->palette().color(QPalette::Button), QColor(255, 255, 128));
    auto* tab = Find<QTabWidget>("SSTab1");
    EXPECT_EQ(tab->tabText(0), "Trasmetti Automaticamente singolo Allegato");
    EXPECT_EQ(tab->tabText(1), "Trasmetti Più Allegati selezionati");
    // Both fonts occur side by side, so a control that merely inherits the wrong font shows up in
    // one of these two loops.
    for (const char* regular : {"Command1", "Command4", "Text3", "Text4"})
        EXPECT_FALSE(Find<QWidget>(regular)->font().bold()) << regular;
    for (const char* bold : {"Command2", "Command3", "Text1", "Text5", "List1", "Check1", "Label1", "Dir1", "File2"})
        EXPECT_TRUE(Find<QWidget>(bold)->font().bold()) << bold;
    EXPECT_TRUE(Find<QLineEdit>("Text3")->isReadOnly());
    EXPECT_TRUE(Find<QLineEdit>("Text4")->isReadOnly());
    EXPECT_EQ(Find<QListWidget>("List1")->selectionMode(), QAbstractItemView::ExtendedSelection);
}

TEST_F(WindowLayout, BoldControlsAreDrawnBold)
{
    WriteList("RM001   roma@sedi.it\r\nMI002   milano@sedi.it\r\n");
    Start();
    const QString sample = QStringLiteral("Trasmissione sede0001@sedi.it");
    for (const char* name : {"Text1", "Text5", "List1", "File1", "Check1", "Check2", "Check3"}) {
        const QFont bold = Find<QWidget>(name)->font();
        ASSERT_TRUE(bold.bold()) << name;
        QFont regular = bold;
        regular.setBold(false);
        // The face the platform draws with, not the one asked for: a font without a bold
        // face (Windows' bitmap MS Sans Serif) is drawn regular, as wide as regular.
        const QFontInfo drawn(bold);
        EXPECT_GE(drawn.weight(), QFont::DemiBold) << name << " in " << drawn.family().toStdString();
        EXPECT_EQ(drawn.family(), QFontInfo(regular).family()) << name;
        EXPECT_GT(QFontMetrics(bold).horizontalAdvance(sample), QFontMetrics(regular).horizontalAdvance(sample)) << name;
    }
}

TEST_F(WindowLayout, SelectedOfficesStayVisibleWithTheFocusElsewhere)
{
    WriteList("RM001   roma@sedi.it\r\nMI002   milano@sedi.it\r\n");
    Start();
    QTest::mouseClick(Find<QPushButton>("Command1"), Qt::LeftButton); // "Seleziona tutti" takes the focus
    auto* list = Find<QListWidget>("List1");
    ASSERT_FALSE(list->hasFocus());
    ASSERT_EQ(list->selectedItems().size(), 2);
    const QImage drawn = list->viewport()->grab().toImage();
    const QRect row = list->visualItemRect(list->item(1));
    // Beside the text, where only the selection's colour is.
    const QColor selected = drawn.pixelColor(row.right() - 4, row.center().y());
    const QColor free = drawn.pixelColor(row.right() - 4, row.bottom() + 10);
    EXPECT_LT(qGray(selected.rgb()), 200) << selected.name().toStdString() << " on " << free.name().toStdString();
    EXPECT_GT(std::abs(qGray(selected.rgb()) - qGray(free.rgb())), 60);
}

TEST_F(WindowLayout, MenusInMenuBarOrder)
{
    WriteList("");
    Start();
    const QList<QAction*> top = window_->menuBar()->actions();
    // The size is asserted before the entries are indexed; the same goes for the submenu below.
    ASSERT_EQ(top.size(), 3);
    EXPECT_EQ(top[0]->text(), "Liste Email");
    EXPECT_EQ(top[1]->text(), "Esci");
    EXPECT_EQ(top[2]->text(), "?");
    const QList<QAction*> lists = top[0]->menu()->actions();
    ASSERT_EQ(lists.size(), 2);
    EXPECT_EQ(lists[0]->text(), "Apri Nuova lista E-mail");
    EXPECT_EQ(lists[1]->text(), "Modifica Lista");

    // Created only now, so it records just what the "?" entry might open.
    ModalHelper modal;
    top[2]->trigger(); // "?" does nothing
    ProcessEventsUntilIdle();
    EXPECT_TRUE(window_->isVisible());
    EXPECT_TRUE(modal.Boxes().empty());
    EXPECT_EQ(modal.DialogsSeen(), 0);
}

TEST_F(WindowLayout, KeyboardOrderAndInitialFocus)
{
    WriteList("a\r\n");
    Start();
    // The application reports a focus widget only while one of its windows is active, and the key
    // presses below are sent to that widget.
    QApplication::setActiveWindow(window_.get());
    EXPECT_EQ(QApplication::focusWidget(), Find<QWidget>("Text1"));
    // Page 0 is in front after start-up, so page 1's controls are skipped.
    const char* order[] = {"List1", "Text3", "Text4", "Text5", "Command2", "Check1", "Check2", "Check3",
                           "Command1", "SSTab1", "File1", "Dir1", "Drive1", "Command4", "Text1"};
    // The button starts disabled, and Tab passes over disabled controls; without this the fifth
    // step would land on Check1 instead of Command2.
    Find<QWidget>("Command2")->setEnabled(true);
    for (const char* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        // Stops before the focus widget is used, here and as the target of the next key press.
        ASSERT_NE(focus, nullptr);
        // The tab control takes the focus on its tab strip.
        if (qobject_cast<QTabBar*>(focus))
            focus = focus->parentWidget();
        EXPECT_EQ(focus->objectName().toStdString(), next);
    }
}

using WindowEnd = WindowFixture;

TEST_F(WindowEnd, EscapeFromAnyFocusedControlEndsTheProgram)
{
    // These controls handle keys in different ways, for text, list rows or folders, and none of
    // them may keep Escape to itself.
    for (const char* name : {"Text5", "Text1", "List1", "Dir1"}) {
        // Escape closes the window, so every round needs a new one.
        WriteList("RM001   a@b.it\r\n");
        Start();
        QApplication::setActiveWindow(window_.get());
        QWidget* control = Find<QWidget>(name);
        control->setFocus();
        QTest::keyClick(control, Qt::Key_Escape);
        EXPECT_FALSE(window_->isVisible()) << name;
        window_.reset();
    }
}

TEST_F(WindowEnd, EsciEndsTheProgram)
{
    WriteList("");
    Start();
    Find<QAction>("mnuEsci")->trigger();
    EXPECT_FALSE(window_->isVisible());
}

using SendButton = WindowFixture;

// Two separate states are followed here: the page in front decides whether the button is visible,
// while clicks on the list or on Command1 decide whether it is enabled. Each step checks that
// changing one leaves the other alone.
TEST_F(SendButton, RulesAcrossPageChangesClicksAndSelectAll)
{
    WriteList("RM001   a@b.it\r\nRM002   c@d.it\r\n");
    Start();
    auto* command2 = Find<QPushButton>("Command2");
    auto* tab = Find<QTabWidget>("SSTab1");
    auto* list = Find<QListWidget>("List1");
    EXPECT_TRUE(command2->isVisible());
    EXPECT_FALSE(command2->isEnabled());

    tab->setCurrentIndex(1);
    // isVisible() is false while the button is hidden, whatever its enabled state, which is why
    // both are checked.
    EXPECT_FALSE(command2->isVisible());
    EXPECT_FALSE(command2->isEnabled());
    tab->setCurrentIndex(0);
    EXPECT_TRUE(command2->isVisible());
    EXPECT_FALSE(command2->isEnabled());

    // A click on the list enables it; the page change keeps that state.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    // The click went to the list's viewport, the widget that receives an item view's mouse events
    // and whose coordinates visualItemRect() uses.
    EXPECT_TRUE(command2->isEnabled());
    tab->setCurrentIndex(1);
    EXPECT_FALSE(command2->isVisible());
    tab->setCurrentIndex(0);
    EXPECT_TRUE(command2->isVisible());
    EXPECT_TRUE(command2->isEnabled());

    // Reloading rebuilds the list without counting as the user's click.
    command2->setEnabled(false);
    QTest::mouseClick(Find<QPushButton>("Command4"), Qt::LeftButton);
    EXPECT_FALSE(command2->isEnabled());
    // Still two rows: the reload replaces the entries instead of adding them a second time.
    EXPECT_EQ(list->count(), 2);

    QTest::mouseClick(Find<QPushButton>("Command1"), Qt::LeftButton);
    EXPECT_TRUE(command2->isEnabled());
    EXPECT_EQ(list->selectedItems().size(), 2);
}

// No mouse is involved, so enabling must follow the change of selection and not just a click.
TEST_F(SendButton, KeyboardSelectionChangeEnablesIt)
{
    WriteList("RM001   a@b.it\r\nRM002   c@d.it\r\n");
    Start();
    auto* list = Find<QListWidget>("List1");
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_TRUE(Find<QPushButton>("Command2")->isEnabled());
}

// With no rows there is no selection to change, so the enabling has to come from the press of
// Command1 itself.
TEST_F(SendButton, SelectAllOnAnEmptyListStillEnablesIt)
{
    WriteList("");
    Start();
    QTest::mouseClick(Find<QPushButton>("Command1"), Qt::LeftButton);
    EXPECT_TRUE(Find<QPushButton>("Command2")->isEnabled());
    EXPECT_TRUE(Find<QListWidget>("List1")->selectedItems().isEmpty());
}

using Options = WindowFixture;

TEST_F(Options, HighPriorityFollowsCheck2)
{
    WriteList("");
    SpedisciEmail& window = Start();
    auto* check2 = Find<QCheckBox>("Check2");
    // The first click checks the box and the second clears it, so the flag is seen to go both
    // ways.
    ClickCheck(check2);
    EXPECT_TRUE(window.HighPriority);
    ClickCheck(check2);
    EXPECT_FALSE(window.HighPriority);
}

TEST_F(Options, Check3ShowsTheNoticeOnlyWhenChecked)
{
    WriteList("");
    Start();
    auto* check3 = Find<QCheckBox>("Check3");
    // Must exist before the first click, because each notice is a modal box that has to be closed
    // for the test to go on.
    ModalHelper modal;
    ClickCheck(check3); // checked: notice
    ClickCheck(check3); // unchecked: nothing
    ClickCheck(check3); // checked again: notice again
    // Three clicks, two boxes: the middle one clears the check box and shows nothing.
    ASSERT_EQ(modal.Boxes().size(), 2u);
    for (const ShownBox& box : modal.Boxes()) {
        EXPECT_EQ(box.icon, QMessageBox::Information);
        EXPECT_EQ(box.title, "OK!");
        // Here the mail client is Posta; the Windows build keeps "OutLook".
        EXPECT_EQ(box.text, "I messaggi verranno inseriti nella POSTA IN USCITA\r\n"
                            "     ma non verranno trasmesse automaticamente\r\n"
                            "      Per trasmettere le Email formate, dovrai \r\n"
#ifdef _WIN32
                            "       aprire OutLook e premere il pulsante\r\n"
#else
                            "       aprire Posta e premere il pulsante\r\n"
#endif
                            "\r\n"
                            "                  INVIA E RICEVI");
    }
}

/*
 * Installs Qt's own translations for a locale and checks that texts supplied by Qt itself come out
 * in that language, or in Italian where the locale is not followed. The translators belong to the
 * one application object and outlast a test, so they are removed after each test and between
 * locales.
 */
#include "platform/translations/QtTranslations.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

class QtTranslations : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Finds the translators as children of the application. The list is a copy, so deleting
        // them inside the loop is harmless.
        for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }

    static QString Translated(const char* context, const char* text) { return QCoreApplication::translate(context, text); }
};

TEST_F(QtTranslations, FileDialogAndButtonsAreInTheLanguageAskedOrInItalian)
{
    const struct {
        const char* locale;
        const char* lookIn; // the file dialog's "Look in:"
    } cases[] = {
        {"it_IT", "Cerca in:"},
        {"C", "Cerca in:"},     // no language: the program's own
        {"en_US", "Cerca in:"}, // Qt's own language would stand beside Italian texts
        {"de_DE", "Suchen in:"},
    };
    for (const auto& c : cases) {
        // Without this the translators of the previous locale would still be installed and could
        // answer for this one.
        TearDown();
        ASSERT_TRUE(translations::InstallQtTranslations(*qApp, QLocale(c.locale))) << c.locale;
        EXPECT_EQ(Translated("QFileDialog", "Look in:"), QString::fromUtf8(c.lookIn)) << c.locale;
    }
}

TEST_F(QtTranslations, TheBoxesOfTheProgramShowItalianButtons)
{
    ASSERT_TRUE(translations::InstallQtTranslations(*qApp, QLocale(QLocale::Italian)));
    QMessageBox box(QMessageBox::Warning, "Attenzione", "L'elenco completo è nei dettagli.", QMessageBox::Ok);
    // The detailed text is what makes the box add its "Show Details..." button.
    box.setDetailedText("dettagli");
    box.show();
    QStringList texts;
    for (QAbstractButton* button : box.buttons())
        texts << button->text();
    EXPECT_TRUE(texts.contains(Translated("QMessageBox", "Show Details..."))) << texts.join(", ").toStdString();
    // An untranslated text comes back as it was given, so the check above would also pass in
    // English; this one rules that out.
    EXPECT_NE(Translated("QMessageBox", "Show Details..."), "Show Details...");

    QLineEdit edit;
    // The caller owns the menu Qt creates here.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList items;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            items << action->text();
    EXPECT_FALSE(items.contains("&Copy") || items.contains("Select All")) << items.join(", ").toStdString();
}

} // namespace

/*
 * Builds the form for one mail account, with an SMTP server and an optional IMAP server, and fills
 * it from the stored settings. Both connection tests and Save first pass through Collect, which
 * turns the fields into a Settings value or shows a warning and stops the action. A test then
 * picks a password, typed or from the keyring, and hands a closure to RunTest, which runs it off
 * the thread and reports the result. Save writes the settings first and the typed passwords after,
 * to the desktop keyring. The keyring_ flag, set once in the constructor, decides in all these
 * paths whether the keyring is consulted.
 */
#include "posta/AccountDialog.h"

#include "posta/OffThread.h"
#include "platform/transport/Keyring.h"
#include "platform/mime/MimeMessage.h"
#include "platform/transport/Imap.h"
#include "platform/transport/Smtp.h"
#include "platform/transport/Settings.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace posta {

namespace {

// Server and user names go through here both for keyring lookups and for the settings that Save
// stores under, so a stray space cannot make the two keys differ. Passwords do not pass through
// here: a space in one may be part of it.
std::string TrimmedUtf8(const QString& text)
{
    return text.trimmed().toStdString();
}

} // namespace

AccountDialog::AccountDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName("accountDialog");
    setWindowTitle("Account di posta");
    // The widgets are created without a parent. They get one when the layouts holding them are
    // installed under the dialog, which then deletes them.
    from_ = new QLineEdit;
    from_->setObjectName("accountFrom");
    from_->setPlaceholderText("Ufficio Centrale <ufficio@example.it>");
    smtp_ = new QLineEdit;
    smtp_->setObjectName("accountSmtp");
    smtp_->setPlaceholderText("smtps://smtp.example.it:465 oppure smtp://smtp.example.it:587");
    user_ = new QLineEdit;
    user_->setObjectName("accountUser");
    password_ = new QLineEdit;
    password_->setObjectName("accountPassword");
    password_->setEchoMode(QLineEdit::Password);
    imap_ = new QLineEdit;
    imap_->setObjectName("accountImap");
    imap_->setPlaceholderText("imaps://imap.example.it:993 oppure imap://imap.example.it:143");
    imapUser_ = new QLineEdit;
    imapUser_->setObjectName("accountImapUser");
    imapUser_->setPlaceholderText("lo stesso dell'SMTP");
    imapPassword_ = new QLineEdit;
    imapPassword_->setObjectName("accountImapPassword");
    imapPassword_->setEchoMode(QLineEdit::Password);
    imapPassword_->setPlaceholderText("la stessa dell'SMTP quando l'utente è lo stesso");
    note_ = new QLabel;
    note_->setObjectName("keyringNote");
    note_->setWordWrap(true);
    note_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* form = new QFormLayout;
    form->addRow("Indirizzo del mittente:", from_);

    // Each server with its own "Prova connessione"
    const auto group = [](const QString& title, QFormLayout* rows, QPushButton* test) {
        auto* box = new QGroupBox(title);
        auto* layout = new QVBoxLayout(box);
        layout->addLayout(rows);
        layout->addWidget(test, 0, Qt::AlignRight);
        return box;
    };
    auto* smtpRows = new QFormLayout;
    smtpRows->addRow("Server SMTP:", smtp_);
    smtpRows->addRow("Utente:", user_);
    smtpRows->addRow("Password:", password_);
    testButton_ = new QPushButton("Prova connessione");
    testButton_->setObjectName("testConnection");
    auto* imapRows = new QFormLayout;
    imapRows->addRow("Server IMAP:", imap_);
    imapRows->addRow("Utente:", imapUser_);
    imapRows->addRow("Password:", imapPassword_);
    testImapButton_ = new QPushButton("Prova connessione");
    testImapButton_->setObjectName("testImapConnection");

    auto* buttons = new QDialogButtonBox;
    saveButton_ = buttons->addButton("Salva", QDialogButtonBox::AcceptRole);
    saveButton_->setObjectName("saveAccount");
    QPushButton* cancel = buttons->addButton("Annulla", QDialogButtonBox::RejectRole);
    // Save hangs on the button's click and not on the box's accepted signal, so pressing "Salva"
    // does not close the dialog by itself. It closes when Save reaches accept(), and stays open
    // after a failed check.
    connect(testButton_, &QPushButton::clicked, this, &AccountDialog::TestConnection);
    connect(testImapButton_, &QPushButton::clicked, this, &AccountDialog::TestImapConnection);
    connect(saveButton_, &QPushButton::clicked, this, &AccountDialog::Save);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(group("Invio (SMTP)", smtpRows, testButton_));
    layout->addWidget(group("Bozze e posta inviata sul server (IMAP, facoltativo)", imapRows, testImapButton_));
    layout->addWidget(note_);
    layout->addWidget(buttons);
    setMinimumWidth(600);

    QString problem;
    // ReadSettings comes before the first setText, so if it throws the fields all stay empty and
    // the dialog still opens, with the error at the top of the note.
    try {
        const transport::Settings settings = transport::ReadSettings();
        from_->setText(QString::fromStdString(settings.from));
        smtp_->setText(QString::fromStdString(settings.smtp));
        user_->setText(QString::fromStdString(settings.smtpUser));
        imap_->setText(QString::fromStdString(settings.imap));
        imapUser_->setText(QString::fromStdString(settings.imapUser));
    } catch (const std::exception& error) {
        problem = QString::fromStdString(error.what()) + "\n";
    }
    keyring_ = transport::KeyringAvailable();
    const QString file = QString::fromStdString(transport::SettingsPath());
    if (!keyring_) {
        note_->setText(problem
                       + QString("Nessun portachiavi del desktop è disponibile: la password non si può salvare. "
                                 "Serve solo per \"Prova connessione\". Per l'invio indicare un comando che la "
                                 "fornisca con la chiave smtp-password-command (e imap-password-command) in %1.")
                             .arg(file));
    } else {
        // A stored password is announced in the placeholder and never put in the field. An empty
        // field can therefore mean "keep the stored one", which is how Password and Save read it.
        if (transport::LookupPassword(TrimmedUtf8(smtp_->text()), TrimmedUtf8(user_->text())))
            password_->setPlaceholderText("salvata nel portachiavi; lasciare vuoto per tenerla");
        transport::Settings shown;
        shown.smtp = TrimmedUtf8(smtp_->text());
        shown.smtpUser = TrimmedUtf8(user_->text());
        shown.imap = TrimmedUtf8(imap_->text());
        shown.imapUser = TrimmedUtf8(imapUser_->text());
        // The IMAP entry may turn out to be the SMTP one. Comparing its URL with the IMAP server
        // leaves the "same as SMTP" placeholder in place in that case, and announces a stored
        // password only for an entry under the IMAP URL.
        const transport::KeyringEntry entry = transport::ImapKeyringEntry(shown);
        if (!shown.imap.empty() && entry.url == shown.imap && transport::LookupPassword(entry.url, entry.user))
            imapPassword_->setPlaceholderText("salvata nel portachiavi; lasciare vuoto per tenerla");
        note_->setText(problem + "La password va nel portachiavi del desktop, mai nelle impostazioni.");
    }
}

// A typed password wins over the stored one. The lookup uses the server and user now in the
// fields, not those last saved, so editing either one looks for a different entry. Empty when
// nothing is found.
QString AccountDialog::Password() const
{
    if (!password_->text().isEmpty())
        return password_->text();
    if (keyring_)
        if (auto stored = transport::LookupPassword(TrimmedUtf8(smtp_->text()), TrimmedUtf8(user_->text())))
            return QString::fromStdString(*stored);
    return QString();
}

// Starts from the stored settings, when they can be read, so that values without a field here
// survive a Save. The fields are copied in only after every check has passed; nullopt means the
// user has already been told what is wrong, so callers just return.
std::optional<transport::Settings> AccountDialog::Collect()
{
    transport::Settings settings;
    try {
        settings = transport::ReadSettings();
    } catch (const std::exception&) {
    }
    const std::string from = TrimmedUtf8(from_->text());
    if (!from.empty()) {
        // Called only for its exception: the result is dropped and the text is kept as typed. An
        // empty sender skips the check and is accepted.
        try {
            mime::ParseMailbox(from);
        } catch (const std::exception& error) {
            QMessageBox::warning(this, "Account di posta", "Indirizzo del mittente non valido: " + QString::fromStdString(error.what()));
            return std::nullopt;
        }
    }
    const QString smtp = smtp_->text().trimmed();
    if (!smtp.isEmpty() && !smtp.startsWith("smtp://") && !smtp.startsWith("smtps://")) {
        QMessageBox::warning(this, "Account di posta",
                             "Il server SMTP va scritto come smtps://server:465 oppure smtp://server:587.");
        return std::nullopt;
    }
    const QString imap = imap_->text().trimmed();
    if (!imap.isEmpty() && !imap.startsWith("imap://") && !imap.startsWith("imaps://")) {
        QMessageBox::warning(this, "Account di posta",
                             "Il server IMAP va scritto come imaps://server:993 oppure imap://server:143.");
        return std::nullopt;
    }
    settings.from = from;
    settings.smtp = TrimmedUtf8(smtp);
    settings.smtpUser = TrimmedUtf8(user_->text());
    settings.imap = TrimmedUtf8(imap);
    settings.imapUser = TrimmedUtf8(imapUser_->text());
    return settings;
}

// Tries the values in the fields as they stand, without saving them.
void AccountDialog::TestConnection()
{
    const std::optional<transport::Settings> collected = Collect();
    if (!collected)
        return;
    const transport::Settings& settings = *collected;
    if (settings.smtp.empty()) {
        QMessageBox::warning(this, "Prova connessione", "Indicare il server SMTP.");
        return;
    }
    const std::string password = Password().toStdString();
    // The closure holds copies of the settings and the password, taken here before the test
    // starts, so the code run off the thread never touches a widget.
    RunTest([settings, password] { return transport::TestConnection(settings, password); });
}

// Tries the typed IMAP password, then the SMTP one if both servers use the same non-empty user,
// then the keyring entry for IMAP. With the same user, an empty IMAP field and a password just
// typed for SMTP, the test uses the latter even before it is saved.
QString AccountDialog::ImapPassword(const transport::Settings& settings) const
{
    if (!imapPassword_->text().isEmpty())
        return imapPassword_->text();
    // the same user: the SMTP password, as typed or as kept
    if (settings.ImapLogin() == settings.smtpUser && !settings.smtpUser.empty()) {
        // An empty result does not end the search: the IMAP keyring entry below is still tried.
        const QString smtp = Password();
        if (!smtp.isEmpty())
            return smtp;
    }
    if (keyring_) {
        const transport::KeyringEntry entry = transport::ImapKeyringEntry(settings);
        if (auto stored = transport::LookupPassword(entry.url, entry.user))
            return QString::fromStdString(*stored);
    }
    return QString();
}

void AccountDialog::TestImapConnection()
{
    const std::optional<transport::Settings> collected = Collect();
    if (!collected)
        return;
    const transport::Settings& settings = *collected;
    if (settings.imap.empty()) {
        QMessageBox::warning(this, "Prova connessione", "Indicare il server IMAP.");
        return;
    }
    const std::string password = ImapPassword(settings).toStdString();
    // The account object is built inside the closure, so it is created, used and destroyed within
    // the test run.
    RunTest([settings, password] { return transport::ImapAccount(settings, password).Test(); });
}

// Runs test through RunOffThread and shows its sentence, or the text of its exception, in a
// message box. The closure writes to locals by reference and they are read right after the call,
// so this relies on RunOffThread returning only once the closure has finished.
void AccountDialog::RunTest(const std::function<std::string()>& test)
{
    // With these three disabled, neither a second test nor a Save can be started from the buttons
    // during a run.
    testButton_->setEnabled(false);
    testImapButton_->setEnabled(false);
    saveButton_->setEnabled(false);
    // Kept to be put back afterwards, since the note carries the keyring advice and any error from
    // reading the settings.
    const QString note = note_->text();
    note_->setText("Connessione in corso…");

    QString said;
    bool ok = false;
    RunOffThread([&] {
        // The exception is caught inside the closure and carried out as text. Both outcomes fill
        // said, so ok, set only after test() has returned, tells them apart.
        try {
            said = QString::fromStdString(test());
            ok = true;
        } catch (const std::exception& error) {
            said = QString::fromStdString(error.what());
        }
    });

    note_->setText(note);
    testButton_->setEnabled(true);
    testImapButton_->setEnabled(true);
    saveButton_->setEnabled(true);
    if (ok)
        QMessageBox::information(this, "Prova connessione", said);
    else
        QMessageBox::warning(this, "Prova connessione", "Connessione non riuscita: " + said);
}

// The settings are written before any password, so a keyring failure leaves them saved, and the
// messages say so. If writing the settings fails, no password is stored and the dialog stays open.
void AccountDialog::Save()
{
    const std::optional<transport::Settings> collected = Collect();
    if (!collected)
        return;
    const transport::Settings& settings = *collected;
    try {
        transport::WriteSettings(settings);
    } catch (const std::exception& error) {
        QMessageBox::critical(this, "Account di posta", "Impostazioni non salvate: " + QString::fromStdString(error.what()));
        return;
    }
    // the IMAP password has an entry of its own only for another user; for the same one the SMTP field wins
    const transport::KeyringEntry imapEntry = transport::ImapKeyringEntry(settings);
    // Suppose imapEntry.url equals settings.smtp. With both passwords typed this is false and only
    // the SMTP one is stored; with just the IMAP one typed it is true, and that password goes into
    // the shared entry. With a different URL, each typed password is stored under its own entry.
    const bool imapOwn = !settings.imap.empty() && !imapPassword_->text().isEmpty()
        && !(imapEntry.url == settings.smtp && !password_->text().isEmpty());
    // With both fields empty the keyring is left untouched, so stored passwords stay as they were
    // and the dialog simply closes.
    if (!password_->text().isEmpty() || imapOwn) {
        if (!keyring_) {
            QMessageBox::warning(this, "Account di posta",
                                 "Impostazioni salvate. La password non è stata salvata: nessun portachiavi del "
                                 "desktop è disponibile. Per l'invio indicare un comando che la fornisca con la "
                                 "chiave smtp-password-command (imap-password-command per il server IMAP) in "
                                     + QString::fromStdString(transport::SettingsPath()) + ".");
            // The dialog closes even though the password was not kept: the settings are saved, and
            // trying again would not help because keyring_ does not change while the dialog lives.
            accept();
            return;
        }
        try {
            if (!password_->text().isEmpty())
                transport::StorePassword(settings.smtp, settings.smtpUser, password_->text().toStdString());
            if (imapOwn)
                transport::StorePassword(imapEntry.url, imapEntry.user, imapPassword_->text().toStdString());
        } catch (const std::exception& error) {
            QMessageBox::warning(this, "Account di posta",
                                 "Impostazioni salvate, ma la password non è stata salvata nel portachiavi: "
                                     + QString::fromStdString(error.what()));
            // Stays open with the typed passwords still in the fields, so "Salva" can be pressed
            // again; that repeats the whole sequence, settings included.
            return;
        }
    }
    accept();
}

} // namespace posta

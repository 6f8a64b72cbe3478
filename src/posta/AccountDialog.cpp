/*
 * Lets the user edit the mail account, try its servers and store it. The constructor fills the
 * fields from the stored settings, and Collect turns the fields back into checked settings, which
 * both connection tests and Save start from. The tests use what is on screen without saving it:
 * they pick a typed password or a stored one and hand the work to RunTest, which runs it off the
 * GUI thread and shows the outcome. Save writes the settings first and the passwords to the
 * keyring after, so a keyring failure leaves the settings saved.
 */
#include "posta/AccountDialog.h"

#include "posta/ImapFolderName.h"
#include "posta/OffThread.h"
#include "platform/transport/Account.h"
#include "platform/transport/Keyring.h"
#include "platform/mime/MimeMessage.h"
#include "platform/transport/Imap.h"
#include "platform/transport/ServerUrl.h"
#include "platform/transport/Smtp.h"
#include "platform/transport/Settings.h"
#include "ui_AccountDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace posta {

namespace {

std::string TrimmedUtf8(const QString& text)
{
    return text.trimmed().toStdString();
}

// smtp://localhost:25 and the like: a relay that never leaves this computer.
bool IsLocalRelay(const QString& smtp)
{
    // Both parts must hold: an smtps URL is not a relay in this sense even on this computer, nor
    // is plain smtp to another host.
    const transport::ServerUrl url = transport::ParseServerUrl(TrimmedUtf8(smtp));
    return url.scheme == "smtp" && transport::IsLoopback(url.host);
}

} // namespace

AccountDialog::AccountDialog(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::AccountDialog>())
{
    // Creates the widgets, so it has to come before every other use of ui_.
    ui_->setupUi(this);
    // Our own words, without the style's icons, whatever Qt translation is loaded.
    saveButton_ = ui_->buttons->button(QDialogButtonBox::Save);
    saveButton_->setObjectName("saveAccount");
    saveButton_->setText("Salva");
    QPushButton* cancel = ui_->buttons->button(QDialogButtonBox::Cancel);
    cancel->setText("Annulla");
    for (QPushButton* button : {saveButton_, cancel})
        button->setIcon(QIcon());
    // Connected before the fields are filled, so loading the SMTP server already updates the
    // checkbox.
    connect(ui_->accountSmtp, &QLineEdit::textChanged, this, &AccountDialog::UpdatePlain);
    connect(ui_->testConnection, &QPushButton::clicked, this, &AccountDialog::TestConnection);
    connect(ui_->testImapConnection, &QPushButton::clicked, this, &AccountDialog::TestImapConnection);
    // Save calls accept() itself once it is done, so a field it rejects leaves the dialog open
    // with what was typed.
    connect(saveButton_, &QPushButton::clicked, this, &AccountDialog::Save);
    connect(ui_->buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    QString problem;
    // Unreadable settings don't stop the dialog from opening: the reason is kept in problem and
    // put in front of the keyring note below.
    try {
        const transport::Settings settings = transport::ReadSettings();
        ui_->accountFrom->setText(QString::fromStdString(settings.from));
        ui_->accountSmtp->setText(QString::fromStdString(settings.smtp));
        ui_->accountUser->setText(QString::fromStdString(settings.smtpUser));
        ui_->accountImap->setText(QString::fromStdString(settings.imap));
        ui_->accountImapUser->setText(QString::fromStdString(settings.imapUser));
        // The checkbox is the reverse of the setting: checked means no STARTTLS.
        ui_->accountPlain->setChecked(!settings.smtpStartTls);
    } catch (const std::exception& error) {
        problem = QString::fromStdString(error.what()) + "\n";
    }
    // textChanged isn't emitted when the text stays the same, as with an empty SMTP server, so the
    // first state is set here.
    UpdatePlain();
    // Asked once and kept for the life of the dialog; Save relies on this answer.
    keyring_ = transport::KeyringAvailable();
    const QString file = QString::fromStdString(transport::SettingsPath());
    if (!keyring_) {
        ui_->keyringNote->setText(problem
                       + QString("Nessun portachiavi del desktop è disponibile: la password non si può salvare. "
                                 "Serve solo per \"Prova connessione\". Per l'invio indicare un comando che la "
                                 "fornisca con la chiave smtp-password-command (e imap-password-command) in %1.")
                             .arg(file));
    } else {
        // Only the placeholder tells that a password is stored. The field itself stays empty, and
        // Save takes an empty field to mean that the stored password is kept.
        if (transport::LookupPassword(TrimmedUtf8(ui_->accountSmtp->text()), TrimmedUtf8(ui_->accountUser->text())))
            ui_->accountPassword->setPlaceholderText("salvata nel portachiavi; lasciare vuoto per tenerla");
        // Built from the fields rather than from the settings read above, which are out of scope
        // here and may have failed to load.
        transport::Settings shown;
        shown.smtp = TrimmedUtf8(ui_->accountSmtp->text());
        shown.smtpUser = TrimmedUtf8(ui_->accountUser->text());
        shown.imap = TrimmedUtf8(ui_->accountImap->text());
        shown.imapUser = TrimmedUtf8(ui_->accountImapUser->text());
        const transport::KeyringEntry entry = transport::ImapKeyringEntry(shown);
        // The entry found for IMAP may belong to another server's URL, such as the SMTP one. The
        // note is shown only when the entry is for the IMAP server itself, and the keyring is
        // asked last, after the cheap checks.
        if (!shown.imap.empty() && entry.url == shown.imap && transport::LookupPassword(entry.url, entry.user))
            ui_->accountImapPassword->setPlaceholderText("salvata nel portachiavi; lasciare vuoto per tenerla");
        ui_->keyringNote->setText(problem + "La password va nel portachiavi del desktop, mai nelle impostazioni.");
    }
}

AccountDialog::~AccountDialog() = default;

void AccountDialog::UpdatePlain()
{
    // Kept checked while another server is typed: it counts only for a local one.
    ui_->accountPlain->setEnabled(IsLocalRelay(ui_->accountSmtp->text()));
}

// The SMTP password as typed, or nullopt for an empty field, which tells the caller to use the
// stored one. It isn't trimmed, unlike the other fields, because spaces may be part of a password.
std::optional<std::string> AccountDialog::TypedPassword() const
{
    if (ui_->accountPassword->text().isEmpty())
        return std::nullopt;
    return ui_->accountPassword->text().toStdString();
}

// Picks the IMAP password in order: the IMAP field, then the SMTP field if both accounts share a
// keyring entry, then nullopt, which makes the test look up the stored one.
std::optional<std::string> AccountDialog::TypedImapPassword(const transport::Settings& settings) const
{
    if (!ui_->accountImapPassword->text().isEmpty())
        return ui_->accountImapPassword->text().toStdString();
    // The SMTP password typed counts where sending would take the SMTP account's keyring entry,
    // which Save puts it in; a password command comes before any keyring.
    const transport::ServerAccount account = transport::ImapServerAccount(settings);
    const transport::KeyringEntry smtp{settings.smtp, settings.smtpUser};
    // URL and user must both match. With the same server but another user, a typed SMTP password
    // isn't tried for IMAP.
    if (account.passwordCommand.empty() && account.keyring.url == smtp.url && account.keyring.user == smtp.user)
        return TypedPassword();
    return std::nullopt;
}

// Returns the settings as the fields now stand, or nullopt after telling the user which field is
// wrong. Callers only have to return on nullopt, with no message of their own.
std::optional<transport::Settings> AccountDialog::Collect()
{
    transport::Settings settings;
    try {
        // Starts from the stored settings so that values without a field in this dialog are
        // carried over; those with a field are overwritten below.
        settings = transport::ReadSettings();
    } catch (const std::exception&) {
    }
    const std::string from = TrimmedUtf8(ui_->accountFrom->text());
    if (!from.empty()) {
        try {
            // Called only for its exception; the parsed mailbox isn't used. An empty sender skips
            // the check and is accepted.
            mime::ParseMailbox(from);
        } catch (const std::exception& error) {
            QMessageBox::warning(this, "Account di posta", "Indirizzo del mittente non valido: " + QString::fromStdString(error.what()));
            return std::nullopt;
        }
    }
    const QString smtp = ui_->accountSmtp->text().trimmed();
    // An empty server is allowed, so an account can be saved half filled; the tests check for it
    // themselves. The scheme is matched in lower case only.
    if (!smtp.isEmpty() && !smtp.startsWith("smtp://") && !smtp.startsWith("smtps://")) {
        QMessageBox::warning(this, "Account di posta",
                             "Il server SMTP va scritto come smtps://server:465 oppure smtp://server:587.");
        return std::nullopt;
    }
    const QString imap = ui_->accountImap->text().trimmed();
    if (!imap.isEmpty() && !imap.startsWith("imap://") && !imap.startsWith("imaps://")) {
        QMessageBox::warning(this, "Account di posta",
                             "Il server IMAP va scritto come imaps://server:993 oppure imap://server:143.");
        return std::nullopt;
    }
    settings.from = from;
    settings.smtp = TrimmedUtf8(smtp);
    settings.smtpUser = TrimmedUtf8(ui_->accountUser->text());
    settings.smtpStartTls = !(ui_->accountPlain->isChecked() && IsLocalRelay(smtp));
    settings.imap = TrimmedUtf8(imap);
    settings.imapUser = TrimmedUtf8(ui_->accountImapUser->text());
    return settings;
}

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
    // Nothing typed: sending's own rule (its password command, else the keyring), run with the test.
    RunTest([settings, typed = TypedPassword()] {
        // Runs on the other thread, so it works on copies of the settings and the typed password
        // and touches no widget. Looking up the stored password may throw; RunTest shows that like
        // a failed connection.
        return transport::TestConnection(settings, typed ? *typed : transport::SmtpPassword(settings));
    });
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
    // TypedImapPassword reads the fields here, in the capture, while still on the GUI thread.
    RunTest([settings, typed = TypedImapPassword(settings)] {
        transport::ImapAccount account(settings, typed ? *typed : transport::ImapPassword(settings));
        // The function passed in turns a server folder name into the form that ImapFolderName
        // gives, for the sentence shown to the user.
        return account.Test([](const std::string& name) { return ImapFolderName(name).toStdString(); });
    });
}

// Runs test off the GUI thread and shows its result: the string it returns on success, the message
// of its exception on failure. test must not touch the widgets.
void AccountDialog::RunTest(const std::function<std::string()>& test)
{
    // Both tests and Save are blocked until the run ends, so none of them can start on top of it.
    ui_->testConnection->setEnabled(false);
    ui_->testImapConnection->setEnabled(false);
    saveButton_->setEnabled(false);
    // Kept to be put back afterwards, since the note depends on the keyring and on a problem met
    // while loading.
    const QString note = ui_->keyringNote->text();
    ui_->keyringNote->setText("Connessione in corso…");

    QString said, details;
    bool ok = false;
    // The lambda writes to local variables by reference, so they may be read only once
    // RunOffThread has returned. Exceptions are caught inside it and carried out as text.
    RunOffThread([&] {
        try {
            said = QString::fromStdString(test());
            ok = true;
        } catch (const std::exception& error) {
            said = QString::fromStdString(error.what());
            // Empty for errors that aren't a ServerError; the box then has no details button.
            details = QString::fromStdString(transport::DetailsOf(error));
        }
    });

    ui_->keyringNote->setText(note);
    ui_->testConnection->setEnabled(true);
    ui_->testImapConnection->setEnabled(true);
    saveButton_->setEnabled(true);
    if (ok) {
        QMessageBox::information(this, "Prova connessione", said);
        return;
    }
    QMessageBox box(QMessageBox::Warning, "Prova connessione", "Connessione non riuscita: " + said, QMessageBox::Ok,
                    this);
    // libcurl's own words, for support: behind "Mostra dettagli…", never in the text
    if (!details.isEmpty())
        box.setDetailedText("Testo originale di libcurl, per l'assistenza:\n" + details);
    box.exec();
}

// Stores the account and closes the dialog. It stays open when a field is invalid, the settings
// can't be written or the keyring refuses a password.
void AccountDialog::Save()
{
    const std::optional<transport::Settings> collected = Collect();
    if (!collected)
        return;
    const transport::Settings& settings = *collected;
    try {
        // Comes before the passwords: if this fails nothing has been stored yet, and the later
        // warnings can truthfully say that the settings are saved.
        transport::WriteSettings(settings);
    } catch (const std::exception& error) {
        QMessageBox::critical(this, "Account di posta", "Impostazioni non salvate: " + QString::fromStdString(error.what()));
        return;
    }
    // the IMAP password has an entry of its own only for another user; for the same one the SMTP field wins
    const transport::KeyringEntry imapEntry = transport::ImapKeyringEntry(settings);
    // True when the IMAP field is to be stored. If its entry has the SMTP server's URL and both
    // passwords are typed, only the SMTP one is stored; if just the IMAP one is typed, it goes to
    // that entry.
    const bool imapOwn = !settings.imap.empty() && !ui_->accountImapPassword->text().isEmpty()
        && !(imapEntry.url == settings.smtp && !ui_->accountPassword->text().isEmpty());
    // With no password to store the keyring isn't touched, so a missing one gives no warning.
    if (!ui_->accountPassword->text().isEmpty() || imapOwn) {
        if (!keyring_) {
            QMessageBox::warning(this, "Account di posta",
                                 "Impostazioni salvate. La password non è stata salvata: nessun portachiavi del "
                                 "desktop è disponibile. Per l'invio indicare un comando che la fornisca con la "
                                 "chiave smtp-password-command (imap-password-command per il server IMAP) in "
                                     + QString::fromStdString(transport::SettingsPath()) + ".");
            // Closes all the same: the settings are written, and trying again here couldn't store
            // the password.
            accept();
            return;
        }
        try {
            // The SMTP password goes first. If storing it throws, the IMAP one isn't attempted,
            // and the single warning below covers both.
            if (!ui_->accountPassword->text().isEmpty())
                transport::StorePassword(settings.smtp, settings.smtpUser, ui_->accountPassword->text().toStdString());
            if (imapOwn)
                transport::StorePassword(imapEntry.url, imapEntry.user, ui_->accountImapPassword->text().toStdString());
        } catch (const std::exception& error) {
            QMessageBox::warning(this, "Account di posta",
                                 "Impostazioni salvate, ma la password non è stata salvata nel portachiavi: "
                                     + QString::fromStdString(error.what()));
            // Leaves the dialog open with the passwords still typed, so Save can be pressed again;
            // the settings are then simply written once more.
            return;
        }
    }
    accept();
}

} // namespace posta

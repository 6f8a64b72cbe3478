#include "posta/AccountDialog.h"

#include "posta/OffThread.h"
#include "platform/transport/Keyring.h"
#include "platform/mime/MimeMessage.h"
#include "platform/transport/Smtp.h"
#include "platform/transport/Settings.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace posta {

namespace {

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string S(const QString& text)
{
    return text.trimmed().toStdString();
}

} // namespace

AccountDialog::AccountDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName("accountDialog");
    setWindowTitle("Account di posta");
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
    note_ = new QLabel;
    note_->setObjectName("keyringNote");
    note_->setWordWrap(true);
    note_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* form = new QFormLayout;
    form->addRow("Indirizzo del mittente:", from_);
    form->addRow("Server SMTP:", smtp_);
    form->addRow("Utente:", user_);
    form->addRow("Password:", password_);

    auto* buttons = new QDialogButtonBox;
    testButton_ = buttons->addButton("Prova connessione", QDialogButtonBox::ActionRole);
    testButton_->setObjectName("testConnection");
    saveButton_ = buttons->addButton("Salva", QDialogButtonBox::AcceptRole);
    saveButton_->setObjectName("saveAccount");
    QPushButton* cancel = buttons->addButton("Annulla", QDialogButtonBox::RejectRole);
    connect(testButton_, &QPushButton::clicked, this, &AccountDialog::TestConnection);
    connect(saveButton_, &QPushButton::clicked, this, &AccountDialog::Save);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note_);
    layout->addWidget(buttons);
    setMinimumWidth(520);

    QString problem;
    try {
        const transport::Settings settings = transport::ReadSettings();
        from_->setText(Q(settings.from));
        smtp_->setText(Q(settings.smtp));
        user_->setText(Q(settings.smtpUser));
    } catch (const std::exception& error) {
        problem = Q(error.what()) + "\n";
    }
    keyring_ = transport::KeyringAvailable();
    const QString file = Q(transport::SettingsPath());
    if (!keyring_) {
        note_->setText(problem
                       + QString("Nessun portachiavi del desktop è disponibile: la password non si può salvare. "
                                 "Serve solo per \"Prova connessione\". Per l'invio indicare un comando che la "
                                 "fornisca con la chiave smtp-password-command in %1.")
                             .arg(file));
    } else {
        if (transport::LookupPassword(S(smtp_->text()), S(user_->text())))
            password_->setPlaceholderText("salvata nel portachiavi; lasciare vuoto per tenerla");
        note_->setText(problem + "La password va nel portachiavi del desktop, mai nelle impostazioni.");
    }
}

QString AccountDialog::Password() const
{
    if (!password_->text().isEmpty())
        return password_->text();
    if (keyring_)
        if (auto stored = transport::LookupPassword(S(smtp_->text()), S(user_->text())))
            return Q(*stored);
    return QString();
}

bool AccountDialog::Collect(transport::Settings* settings)
{
    try {
        *settings = transport::ReadSettings();
    } catch (const std::exception&) {
        *settings = transport::Settings();
    }
    const std::string from = S(from_->text());
    if (!from.empty()) {
        try {
            mime::ParseMailbox(from);
        } catch (const std::exception& error) {
            QMessageBox::warning(this, "Account di posta", "Indirizzo del mittente non valido: " + Q(error.what()));
            return false;
        }
    }
    const QString smtp = smtp_->text().trimmed();
    if (!smtp.isEmpty() && !smtp.startsWith("smtp://") && !smtp.startsWith("smtps://")) {
        QMessageBox::warning(this, "Account di posta",
                             "Il server SMTP va scritto come smtps://server:465 oppure smtp://server:587.");
        return false;
    }
    settings->from = from;
    settings->smtp = S(smtp);
    settings->smtpUser = S(user_->text());
    return true;
}

void AccountDialog::TestConnection()
{
    transport::Settings settings;
    if (!Collect(&settings))
        return;
    if (settings.smtp.empty()) {
        QMessageBox::warning(this, "Prova connessione", "Indicare il server SMTP.");
        return;
    }
    const std::string password = Password().toStdString();
    testButton_->setEnabled(false);
    saveButton_->setEnabled(false);
    const QString note = note_->text();
    note_->setText("Connessione in corso…");

    QString said;
    bool ok = false;
    RunOffThread([&] {
        try {
            said = Q(transport::TestConnection(settings, password));
            ok = true;
        } catch (const std::exception& error) {
            said = Q(error.what());
        }
    });

    note_->setText(note);
    testButton_->setEnabled(true);
    saveButton_->setEnabled(true);
    if (ok)
        QMessageBox::information(this, "Prova connessione", said);
    else
        QMessageBox::warning(this, "Prova connessione", "Connessione non riuscita: " + said);
}

void AccountDialog::Save()
{
    transport::Settings settings;
    if (!Collect(&settings))
        return;
    try {
        transport::WriteSettings(settings);
    } catch (const std::exception& error) {
        QMessageBox::critical(this, "Account di posta", "Impostazioni non salvate: " + Q(error.what()));
        return;
    }
    if (!password_->text().isEmpty()) {
        if (!keyring_) {
            QMessageBox::warning(this, "Account di posta",
                                 "Impostazioni salvate. La password non è stata salvata: nessun portachiavi del "
                                 "desktop è disponibile. Per l'invio indicare un comando che la fornisca con la "
                                 "chiave smtp-password-command in "
                                     + Q(transport::SettingsPath()) + ".");
            accept();
            return;
        }
        try {
            transport::StorePassword(settings.smtp, settings.smtpUser, password_->text().toStdString());
        } catch (const std::exception& error) {
            QMessageBox::warning(this, "Account di posta",
                                 "Impostazioni salvate, ma la password non è stata salvata nel portachiavi: "
                                     + Q(error.what()));
            return;
        }
    }
    accept();
}

} // namespace posta

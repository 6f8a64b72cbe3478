#pragma once

#include "platform/transport/Settings.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QPushButton;

namespace Ui {
class AccountDialog;
}

namespace posta {

// "Account di posta": the sender address; the SMTP server, user and password;
// the IMAP server that keeps the drafts and sent copies, its user and password
// (the SMTP one when the user is the same). The settings go to mailclient.ini;
// the passwords only to the desktop keyring.
class AccountDialog : public QDialog {
    Q_OBJECT

public:
    explicit AccountDialog(QWidget* parent = nullptr);
    ~AccountDialog() override;

    void TestConnection();
    void TestImapConnection();
    void Save();

private:
    // The settings on file with what the dialog shows put in; nothing, after a box, when a field is not valid.
    std::optional<transport::Settings> Collect();
    // What "Prova connessione" logs in with when typed in the dialog; nothing, and the test takes
    // what sending takes (transport::SmtpPassword, transport::ImapPassword).
    std::optional<std::string> TypedPassword() const;
    std::optional<std::string> TypedImapPassword(const transport::Settings& settings) const;
    // Runs test off the GUI thread with the buttons off; shows what it said.
    void RunTest(const std::function<std::string()>& test);
    // The plain choice is offered for a server on this computer only.
    void UpdatePlain();

    std::unique_ptr<Ui::AccountDialog> ui_;
    QPushButton* saveButton_;
    bool keyring_ = false;
};

} // namespace posta

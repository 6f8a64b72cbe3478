#pragma once

#include "platform/transport/Settings.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace posta {

// "Account di posta": the sender address, the SMTP server, user and password.
// The settings go to mailclient.ini; the password only to the desktop keyring.
class AccountDialog : public QDialog {
    Q_OBJECT

public:
    explicit AccountDialog(QWidget* parent = nullptr);

    void TestConnection();
    void Save();

private:
    // The settings on file with what the dialog shows put in; false with a box when a field is not valid.
    bool Collect(transport::Settings* settings);
    QString Password() const;

    QLineEdit* from_;
    QLineEdit* smtp_;
    QLineEdit* user_;
    QLineEdit* password_;
    QLabel* note_;
    QPushButton* testButton_;
    QPushButton* saveButton_;
    bool keyring_ = false;
};

} // namespace posta

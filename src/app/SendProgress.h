#pragma once

#include "dispatch/Dispatch.h"

#include <QElapsedTimer>
#include <QString>

#include <memory>

class QLineEdit;
class QProgressDialog;
class QWidget;

// The sign of life of a send: shows the office being processed in the two
// current-recipient boxes and, once the send has lasted about half a second,
// a modal progress dialog whose "Annulla" stops after the current message.
class SendProgress {
public:
    // title names what the send does: composing for review, or into the Outbox.
    SendProgress(QWidget* window, QLineEdit* siteCodeBox, QLineEdit* addressBox, QString title);
    ~SendProgress();
    SendProgress(const SendProgress&) = delete;
    SendProgress& operator=(const SendProgress&) = delete;

    dispatch::Progress Callback();
    // As "Annulla": the send stops before the next message.
    void Cancel();
    // Ends the dialog for good; call it before showing any result.
    void Finish();

private:
    bool Step(int done, int total, const dispatch::Recipient& recipient);
    void Update(int done, int total, const dispatch::Recipient& recipient);

    QWidget* window_;
    QLineEdit* siteCodeBox_;
    QLineEdit* addressBox_;
    QString title_;
    std::unique_ptr<QProgressDialog> dialog_;
    QElapsedTimer sinceUpdate_;
    bool cancelled_ = false;
};

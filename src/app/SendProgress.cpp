#include "app/SendProgress.h"

#include <QLineEdit>
#include <QProgressDialog>

SendProgress::SendProgress(QWidget* window, QLineEdit* siteCodeBox, QLineEdit* addressBox)
    : window_(window), siteCodeBox_(siteCodeBox), addressBox_(addressBox)
{
}

SendProgress::~SendProgress()
{
    delete dialog_;
}

dispatch::Progress SendProgress::Callback()
{
    return [this](int done, int total, const dispatch::Recipient& recipient) { return Step(done, total, recipient); };
}

bool SendProgress::Step(int done, int total, const dispatch::Recipient& recipient)
{
    siteCodeBox_->setText(recipient.siteCode);
    addressBox_->setText(recipient.address);
    if (!dialog_) {
        dialog_ = new QProgressDialog(window_);
        dialog_->setObjectName("sendProgress");
        dialog_->setWindowTitle("Invio in corso");
        dialog_->setCancelButtonText("Annulla");
        dialog_->setWindowModality(Qt::ApplicationModal);
        dialog_->setMinimumDuration(500);
        dialog_->setAutoClose(false);
        dialog_->setAutoReset(false);
        dialog_->setRange(0, total);
        dialog_->setValue(0);
    }
    // Checked before the next message starts, so a cancel never cuts one in half.
    if (dialog_->wasCanceled())
        return false;
    dialog_->setLabelText(QString("Messaggio %1 di %2\nSede %3  %4")
                              .arg(done + 1)
                              .arg(total)
                              .arg(recipient.siteCode.trimmed(), recipient.address.trimmed()));
    if (done > 0)
        dialog_->setValue(done);
    return !dialog_->wasCanceled();
}

void SendProgress::Finish()
{
    if (dialog_) {
        dialog_->hide();
        dialog_->deleteLater();
        dialog_ = nullptr;
    }
}

#include "app/SendProgress.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QProgressDialog>
#include <QScreen>

#include <algorithm>

namespace {

// A repaint per message would cost a large share of a long send; about 20 a second is enough to follow it.
constexpr qint64 kUpdateIntervalMs = 50;
// The title bar's icon, buttons and margins, in pixels, at any common scale.
constexpr int kTitleBarRoom = 160;

} // namespace

SendProgress::SendProgress(QWidget* window, QLineEdit* siteCodeBox, QLineEdit* addressBox, QString title)
    : window_(window), siteCodeBox_(siteCodeBox), addressBox_(addressBox), title_(std::move(title))
{
}

SendProgress::~SendProgress()
{
    Finish();
}

dispatch::Progress SendProgress::Callback()
{
    return [this](int done, int total, const dispatch::Recipient& recipient) { return Step(done, total, recipient); };
}

void SendProgress::Cancel()
{
    cancelled_ = true;
}

bool SendProgress::Step(int done, int total, const dispatch::Recipient& recipient)
{
    if (!dialog_) {
        dialog_ = std::make_unique<QProgressDialog>(window_);
        dialog_->setObjectName("sendProgress");
        dialog_->setWindowTitle(title_);
        dialog_->setCancelButtonText("Annulla");
        dialog_->setWindowModality(Qt::ApplicationModal);
        dialog_->setMinimumDuration(500);
        dialog_->setAutoClose(false);
        dialog_->setAutoReset(false);
        dialog_->setRange(0, total);
        dialog_->setValue(0);
        // Wide enough for its title beside the icon and the title bar's buttons, and for the
        // longest line of its label, within the screen.
        const QFontMetrics caption(QApplication::font("QMdiSubWindowTitleBar"));
        const int wanted = caption.horizontalAdvance(title_) + kTitleBarRoom;
        const QScreen* screen = window_ ? window_->screen() : QGuiApplication::primaryScreen();
        dialog_->setMinimumWidth(std::min(wanted, screen->availableGeometry().width() - kTitleBarRoom));
    }
    // Checked before the next message starts, so a cancel never cuts one in half.
    if (cancelled_ || dialog_->wasCanceled())
        return false;
    if (!sinceUpdate_.isValid() || sinceUpdate_.elapsed() >= kUpdateIntervalMs) {
        // A shown modal dialog takes the user's clicks here, "Annulla" among them.
        Update(done, total, recipient);
        sinceUpdate_.start();
        if (cancelled_ || dialog_->wasCanceled())
            return false;
    }
    // Written only for an office that will be handled, so after "Annulla" they name the last one that was.
    siteCodeBox_->setText(recipient.siteCode);
    addressBox_->setText(recipient.address);
    return true;
}

void SendProgress::Update(int done, int total, const dispatch::Recipient& recipient)
{
    dialog_->setLabelText(QString("Messaggio %1 di %2\nSede %3  %4")
                              .arg(done + 1)
                              .arg(total)
                              .arg(recipient.siteCode.trimmed(), recipient.address.trimmed()));
    if (done > 0)
        dialog_->setValue(done);
}

void SendProgress::Finish()
{
    // Deleted at once: a hidden dialog keeps its show timer, and a deferred
    // delete waits for the outer event loop, so either would let it come back
    // over the result box.
    dialog_.reset();
}

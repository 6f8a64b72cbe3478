/*
 * Runs one send and receive away from the window's thread while a modal dialog shows its progress,
 * then tells the user how it ended in a single box. The engine calls the observer before and after
 * its steps; those callbacks read the cancel flag and post their news to the dialog as queued
 * calls. In the other direction the dialog only sets the flag. The outcome travels back in a
 * shared RunState, which is read once RunOffThread has returned, so that call must not return
 * before the work is over.
 */
#include "posta/SendReceiveRun.h"

#include "posta/OffThread.h"
#include "platform/localmail/RunWords.h"
#include "platform/localmail/SendAndReceive.h"

#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>

namespace posta {
namespace {

// A plain dialog, not QProgressDialog: its show timer can bring it back after
// hide(), over the box that follows.
class ProgressDialog : public QDialog {
public:
    explicit ProgressDialog(QWidget* parent, std::atomic<bool>* cancel) : QDialog(parent), cancel_(cancel)
    {
        setObjectName("sendReceiveProgress");
        setWindowTitle("Invia e ricevi");
        setWindowModality(Qt::ApplicationModal);
        label_ = new QLabel("Preparazione dell'invio…");
        label_->setObjectName("progressLabel");
        label_->setMinimumWidth(380);
        label_->setWordWrap(true);
        bar_ = new QProgressBar;
        // An empty range makes Qt draw a busy bar; the first Before or Receiving call gives it a
        // real total.
        bar_->setRange(0, 0);
        bar_->setTextVisible(false); // the label says which message of how many
        cancelButton_ = new QPushButton("Annulla");
        cancelButton_->setObjectName("cancelButton");
        connect(cancelButton_, &QPushButton::clicked, this, &ProgressDialog::reject);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(label_);
        layout->addWidget(bar_);
        layout->addWidget(cancelButton_, 0, Qt::AlignRight);
    }

    // index counts from 1, so the bar shows the messages already done: for message 2 of 5 it
    // stands at 1, and After(2) moves it to 2.
    void Before(int index, int total, const QString& recipients)
    {
        bar_->setRange(0, total);
        bar_->setValue(index - 1);
        // An update queued before the cancel can still arrive after it; without this test it would
        // overwrite the cancelling text. The recipients go in last, so a "%1" among them is not
        // taken for a placeholder.
        if (!*cancel_)
            label_->setText(QString("Messaggio %1 di %2\nA: %3").arg(index).arg(total).arg(recipients));
    }

    void After(int index) { bar_->setValue(index); }

    // Receiving has a total of its own, so the range is set again and the bar starts over after
    // the sending.
    void Receiving(int index, int total)
    {
        bar_->setRange(0, total);
        bar_->setValue(index - 1);
        if (!*cancel_)
            label_->setText(QString("Ricezione del messaggio %1 di %2").arg(index).arg(total));
    }

    // Escape and the title bar's close button ask to stop, as "Annulla" does;
    // the dialog stays until the message in progress is done.
    void reject() override
    {
        *cancel_ = true;
        // QDialog::reject is left uncalled because it would hide the dialog. The flag is not put
        // back within a run, so one press is enough.
        cancelButton_->setEnabled(false);
        label_->setText("Annullamento: si attende la fine del messaggio in corso…");
    }

private:
    // Points into the RunState of the run, which has to outlive the dialog.
    std::atomic<bool>* cancel_;
    QLabel* label_;
    QProgressBar* bar_;
    QPushButton* cancelButton_;
};

// What the worker thread and the window share while one send and receive runs.
struct RunState {
    // Atomic because the window's thread writes it while the engine's callbacks read it. The other
    // fields are plain: the worker fills them and the window reads them afterwards.
    std::atomic<bool> cancel{false};
    localmail::SendReceiveResult result;
    // At most one of busy and error is set; with both empty, result holds what the engine
    // returned.
    std::optional<QString> busy;
    std::optional<QString> error;
};

void ShowResult(QWidget* parent, const localmail::SendReceiveResult& result)
{
    const localmail::ResultBox words = localmail::ResultWords(result);
    QMessageBox box(words.warning ? QMessageBox::Warning : QMessageBox::Information, "Invia e ricevi",
                    QString::fromStdString(words.text), QMessageBox::Ok, parent);
    box.setObjectName("sendReceiveResult");
    if (!words.details.empty())
        box.setDetailedText(QString::fromStdString(words.details));
    box.exec();
}

} // namespace

void RunSendAndReceive(QWidget* parent)
{
    auto run = std::make_shared<RunState>();
    auto* dialog = new ProgressDialog(parent, &run->cancel);
    QPointer<ProgressDialog> guard(dialog);

    localmail::SendObserver observer;
    // Returning false is how a cancel reaches the engine, before the next message starts. The
    // recipients are copied into a QString at once, so the queued call does not depend on the
    // engine's string.
    observer.before = [run, guard](int index, int total, const std::string& recipients) {
        if (run->cancel)
            return false;
        QMetaObject::invokeMethod(guard, [guard, index, total, text = QString::fromStdString(recipients)] {
            if (guard)
                guard->Before(index, total, text);
        }, Qt::QueuedConnection);
        return true;
    };
    observer.after = [guard](const localmail::MessageReport& report) {
        QMetaObject::invokeMethod(guard, [guard, index = report.index] {
            if (guard)
                guard->After(index);
        }, Qt::QueuedConnection);
    };

    observer.receiving = [run, guard](int index, int total) {
        if (run->cancel)
            return false;
        QMetaObject::invokeMethod(guard, [guard, index, total] {
            if (guard)
                guard->Receiving(index, total);
        }, Qt::QueuedConnection);
        return true;
    };

    // show() returns at once, where exec() would hold this function until the dialog closed and
    // the work would not start.
    dialog->show();
    RunOffThread([&run, &observer] {
        // Exceptions become text here, so that none leaves the function handed to the other
        // thread. Clauses are tried in order, hence Busy stands before the general one.
        try {
            run->result = localmail::SendAndReceive(observer);
        } catch (const localmail::Busy& busy) {
            run->busy = QString::fromStdString(busy.what());
        } catch (const std::exception& error) {
            run->error = QString::fromStdString(error.what());
        } catch (...) {
            run->error = "errore sconosciuto";
        }
    });

    // Deleting the dialog also discards updates still queued for it, as Qt drops posted events
    // together with their receiver.
    dialog->hide();
    delete dialog;

    // Both failure paths return before ShowResult, since result was not assigned when the engine
    // threw.
    if (run->busy) {
        QMessageBox::warning(parent, "Invia e ricevi", *run->busy);
        return;
    }
    if (run->error) {
        QMessageBox::critical(parent, "Invia e ricevi",
                              "Invia e ricevi non è partito; i messaggi restano nella posta in uscita.\n\n" + *run->error);
        return;
    }
    ShowResult(parent, run->result);
}

} // namespace posta

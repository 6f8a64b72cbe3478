/*
 * Closes modal dialogs while the test is blocked in their nested event loop, which keeps firing
 * the timer. Each tick looks at the active modal widget: a message box is recorded and clicked,
 * another dialog goes to the next queued handler.
 */
#include "common/ModalHelper.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

ModalHelper::ModalHelper() : timer_(new QTimer)
{
    timer_->setInterval(10);
    QObject::connect(timer_, &QTimer::timeout, [this] { Poll(); });
    timer_->start();
}

ModalHelper::~ModalHelper()
{
    timer_->stop();
    // The timer's lambda holds this, so it must not outlive the helper.
    delete timer_;
}

void ModalHelper::OnDialog(DialogHandler handler)
{
    handlers_.push_back(std::move(handler));
}

void ModalHelper::AnswerNextBoxWith(const QString& buttonText)
{
    answers_.push_back(buttonText);
}

void ModalHelper::Poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        QStringList buttons;
        QAbstractButton* ok = box->defaultButton();
        const QString answer = answers_.empty() ? QString() : answers_.front();
        for (QAbstractButton* button : box->buttons()) {
            buttons << button->text();
            if (!answer.isEmpty() && button->text() == answer)
                ok = button;
        }
        // The answer is used up by this box even if no button matched and the default is pressed.
        if (!answers_.empty())
            answers_.erase(answers_.begin());
        // Recorded before the click, which may close the box.
        boxes_.push_back({box->icon(), box->windowTitle(), box->text(), buttons, box->detailedText()});
        if (!ok)
            ok = box->buttons().value(0);
        if (ok)
            ok->click();
        else
            box->reject();
        return;
    }
    auto* dialog = qobject_cast<QDialog*>(modal);
    if (!dialog || dialog->property("modalHelperSeen").toBool())
        return;
    // Marked before the handler runs, so a dialog still open at later ticks is not handled twice.
    // With two handlers, the third dialog gets index 2 and is rejected.
    dialog->setProperty("modalHelperSeen", true);
    const int index = dialogsSeen_++;
    if (index < static_cast<int>(handlers_.size()))
        handlers_[index](dialog);
    else
        dialog->reject();
}

ModalHelper::DialogHandler AcceptFileDialogWith(const QString& fileName)
{
    return [fileName](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        ASSERT_NE(dialog, nullptr);
        dialog->selectFile(fileName);
        // Typed into the name box, as a user would, so a name that does not exist is accepted too.
        if (auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit"))
            edit->setText(fileName);
        // QFileDialog::accept is protected, so it is called by name through the meta-object, at
        // once.
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    };
}

ModalHelper::DialogHandler CancelDialog()
{
    return [](QWidget* widget) {
        if (auto* dialog = qobject_cast<QDialog*>(widget))
            dialog->reject();
    };
}

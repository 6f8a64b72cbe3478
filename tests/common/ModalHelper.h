#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// What a real modal box showed before the helper closed it.
struct ShownBox {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QStringList buttons; // their texts, in the box's order
    QString details;     // behind "Mostra dettagli...", when the box has them
};

// Answers every QMessageBox that becomes the active modal widget while alive:
// records icon, title and text, then presses its default (OK) button.
// Other modal widgets (a file dialog) are handed to the optional handler.
class ModalHelper {
public:
    using DialogHandler = std::function<void(QWidget* dialog)>;

    ModalHelper();
    ~ModalHelper();
    ModalHelper(const ModalHelper&) = delete;
    ModalHelper& operator=(const ModalHelper&) = delete;

    // Called, in order, for each non-message-box modal widget; once the list
    // is used up further dialogs are rejected.
    void OnDialog(DialogHandler handler);
    // The next message box is answered with the button of this text instead of its default.
    void AnswerNextBoxWith(const QString& buttonText);

    const std::vector<ShownBox>& Boxes() const { return boxes_; }
    int DialogsSeen() const { return dialogsSeen_; }

private:
    void Poll();

    class QTimer* timer_;
    std::vector<ShownBox> boxes_;
    std::vector<DialogHandler> handlers_;
    std::vector<QString> answers_;
    int dialogsSeen_ = 0;
};

// Accepts the QFileDialog it is given with the file name typed in.
ModalHelper::DialogHandler AcceptFileDialogWith(const QString& fileName);
// Cancels the QFileDialog (or any dialog) it is given.
ModalHelper::DialogHandler CancelDialog();

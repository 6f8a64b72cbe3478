#pragma once

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <memory>

class QFormLayout;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStackedLayout;
class QTemporaryDir;
class QVBoxLayout;

namespace posta {

// The preview of the current message: its header fields, its text and its
// attachments, which it opens and saves. It reads nothing but the message:
// an HTML text is shown as text, with no resource it names loaded.
class PreviewPane : public QWidget {
    Q_OBJECT

public:
    explicit PreviewPane(QWidget* parent = nullptr);
    ~PreviewPane() override;

    // Shows the message file; a file already shown as it is now is not read again.
    void ShowMessage(const QString& path);
    // With several messages selected, says how many instead of showing one.
    void ShowCount(int selected);
    void Clear();
    // The sender shown for a message without From: the one it will be sent as.
    // The message shown follows at once.
    void SetDefaultSender(const QString& sender);
    // Places widget between the header fields and the text (what became of a sent message).
    void AddBelowHeader(QWidget* widget);

    void OpenAttachment();
    void SaveAttachment();

Q_SIGNALS:
    void Saved(const QString& target);

private:
    void UpdateButtons();
    void ShowFrom();
    int CurrentAttachment() const;
    void ShowOpenFailure(const QString& why);

    QString path_;
    QDateTime stamp_;
    qint64 size_ = -1;
    QString defaultSender_;
    QString messageFrom_; // the From of the message shown
    std::unique_ptr<QTemporaryDir> opened_;
    QStringList attachmentNames_;

    QStackedLayout* pages_ = nullptr;
    QLabel* countLabel_ = nullptr;
    QFormLayout* form_ = nullptr;
    QVBoxLayout* messageLayout_ = nullptr;
    QLabel* from_ = nullptr;
    QLabel* to_ = nullptr;
    QLabel* cc_ = nullptr;
    QLabel* bcc_ = nullptr;
    QLabel* date_ = nullptr;
    QLabel* subject_ = nullptr;
    QLabel* refusal_ = nullptr;
    QPlainTextEdit* body_ = nullptr;
    QListWidget* attachments_ = nullptr;
    QPushButton* openButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
};

// "1,5 kB", "830 byte": the size as the preview lists it.
QString SizeText(qint64 bytes);

// A name safe to create in a folder of our own: no path, no control characters.
QString SafeFileName(const QString& name);

// "21/12/2026 10:00", or nothing for 0.
QString DateText(qint64 seconds);

} // namespace posta

#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace posta {

// Corrects a draft (in Bozze or in Non inviati) before it goes: To, Cc,
// Subject and the text, and its attachments (one removed, a file added).
// "Salva" writes it back under the same name, atomically: the old file is
// replaced only once the new one is whole on disk. The Message-ID and every
// field and part not changed stay as they were.
class DraftEditor : public QDialog {
    Q_OBJECT

public:
    enum Outcome { Cancelled, Saved, SavedToSend };

    DraftEditor(const QString& path, QWidget* parent = nullptr);

    // Reads the draft; false (after saying why in a box) when it cannot be edited.
    bool Load();
    // Shows the editor until the user saves, sends or cancels.
    Outcome Run();
    // The draft's file once saved.
    const QString& SavedPath() const { return path_; }

private:
    bool Write();
    void AddAttachment();
    void RemoveAttachment();
    void Finish(Outcome outcome);

    QString path_;
    Outcome outcome_ = Cancelled;
    std::string loadedTo_;
    std::string loadedCc_;
    std::string loadedSubject_;
    std::string loadedText_;
    int kept_ = 0;                 // attachments of the message, listed first
    std::vector<std::size_t> removed_;
    QStringList added_;            // files to attach, listed after the message's own

    QLineEdit* to_ = nullptr;
    QLineEdit* cc_ = nullptr;
    QLineEdit* subject_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QListWidget* attachments_ = nullptr;
    QPushButton* removeButton_ = nullptr;
};

} // namespace posta

/*
 * Edits a stored draft in a modal dialog and writes the changes back to its file. Load has to come
 * before Run: it fills the fields and keeps the values read, and Write later compares the fields
 * with them to pass on only what differs. Attachment edits are just recorded, as positions to drop
 * and paths to add, until Write applies them. Finish joins the buttons to Write and closes the
 * dialog only when the write succeeded, so after a failure the user can correct and try again.
 */
#include "posta/DraftEditor.h"

#include "posta/MailStore.h"
#include "posta/PreviewPane.h"
#include "posta/VisibleText.h"
#include "platform/mailclient/MailClient.h"
#include "platform/maildir/Maildir.h"
#include "platform/mime/Draft.h"
#include "platform/mime/MessageReader.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <fcntl.h>

namespace posta {
namespace {

// Holds the full path on rows for files added in the dialog. Rows for the message's own
// attachments leave it unset, which is how RemoveAttachment tells the two kinds apart.
constexpr int AddedRole = Qt::UserRole;

std::string Native(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

} // namespace

DraftEditor::DraftEditor(const QString& path, QWidget* parent) : QDialog(parent), path_(path)
{
    setObjectName("draftEditor");
    setWindowTitle("Modifica bozza");
    to_ = new QLineEdit;
    to_->setObjectName("draftTo");
    cc_ = new QLineEdit;
    cc_->setObjectName("draftCc");
    subject_ = new QLineEdit;
    subject_->setObjectName("draftSubject");
    text_ = new QPlainTextEdit;
    text_->setObjectName("draftText");
    attachments_ = new QListWidget;
    attachments_->setObjectName("draftAttachments");
    attachments_->setMaximumHeight(100);
    auto* add = new QPushButton("Aggiungi allegato…");
    add->setObjectName("addAttachment");
    removeButton_ = new QPushButton("Togli allegato");
    removeButton_->setObjectName("removeAttachment");
    connect(add, &QPushButton::clicked, this, &DraftEditor::AddAttachment);
    connect(removeButton_, &QPushButton::clicked, this, &DraftEditor::RemoveAttachment);
    // The row is -1 when nothing is current, for example after the last attachment is taken away.
    connect(attachments_, &QListWidget::currentRowChanged, this,
            [this](int row) { removeButton_->setEnabled(row >= 0); });

    auto* form = new QFormLayout;
    form->addRow("A:", to_);
    form->addRow("Cc:", cc_);
    form->addRow("Oggetto:", subject_);
    auto* attachmentButtons = new QVBoxLayout;
    attachmentButtons->addWidget(add);
    attachmentButtons->addWidget(removeButton_);
    attachmentButtons->addStretch();
    auto* attachmentRow = new QHBoxLayout;
    attachmentRow->addWidget(attachments_, 1);
    attachmentRow->addLayout(attachmentButtons);

    auto* buttons = new QDialogButtonBox;
    QPushButton* send = buttons->addButton("Invia", QDialogButtonBox::ActionRole);
    send->setObjectName("draftSend");
    QPushButton* save = buttons->addButton("Salva", QDialogButtonBox::AcceptRole);
    save->setObjectName("draftSave");
    save->setDefault(true);
    QPushButton* cancel = buttons->addButton("Annulla", QDialogButtonBox::RejectRole);
    cancel->setObjectName("draftCancel");
    // The button box's accepted signal is left unconnected on purpose of this order: Finish alone
    // calls accept, and only after Write has returned true.
    connect(send, &QPushButton::clicked, this, [this] { Finish(SavedToSend); });
    connect(save, &QPushButton::clicked, this, [this] { Finish(Saved); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(text_, 1);
    layout->addWidget(new QLabel("Allegati:"));
    layout->addLayout(attachmentRow);
    layout->addWidget(buttons);
    resize(720, 560);
}

bool DraftEditor::Load()
{
    try {
        QFile file;
        // A file that does not open gives -1, which is passed on rather than tested here; a
        // mailclient::Error from either reader ends in the box below. The QFile has to live
        // through both reads, since it closes its handle when destroyed.
        const int fd = OpenOwnFile(file, path_) ? file.handle() : -1;
        const mime::DraftText draft = mime::ReadDraft(fd);
        const mime::MessageSummary summary = mime::ReadMessage(fd);
        loadedTo_ = draft.to;
        loadedCc_ = draft.cc;
        loadedSubject_ = draft.subject;
        loadedText_ = draft.text;
        to_->setText(QString::fromStdString(draft.to));
        cc_->setText(QString::fromStdString(draft.cc));
        subject_->setText(QString::fromStdString(draft.subject));
        text_->setPlainText(QString::fromStdString(draft.text));
        // Counts the message's own attachments as loaded. Removals do not lower it, because
        // RemoveAttachment walks the original positions, from 0 to kept_ - 1.
        kept_ = static_cast<int>(summary.attachments.size());
        for (const mime::AttachmentInfo& attachment : summary.attachments) {
            const QString name = attachment.fileName.empty() ? QString("(senza nome)") : QString::fromStdString(attachment.fileName);
            attachments_->addItem(QString("%1 (%2)").arg(VisibleLine(name), SizeText(attachment.size)));
        }
        removeButton_->setEnabled(false);
        return true;
    } catch (const mailclient::Error& failure) {
        QMessageBox::warning(parentWidget(), "Modifica bozza",
                             QString("Impossibile aprire la bozza: %1").arg(QString::fromStdString(failure.what())));
        return false;
    }
}

DraftEditor::Outcome DraftEditor::Run()
{
    // exec also returns after "Annulla" or a closed window, and neither reaches the assignment in
    // Finish; the reset makes both come out as Cancelled, on a repeated Run too.
    outcome_ = Cancelled;
    exec();
    return outcome_;
}

void DraftEditor::Finish(Outcome outcome)
{
    // Only sending asks for a recipient, and one in Cc is enough; a draft can be saved with both
    // fields blank.
    if (outcome == SavedToSend && to_->text().trimmed().isEmpty() && cc_->text().trimmed().isEmpty()) {
        QMessageBox::warning(this, "Invia", "Il messaggio non ha destinatari: scrivere almeno un indirizzo in \"A:\".");
        return;
    }
    if (!Write())
        return;
    outcome_ = outcome;
    accept();
}

void DraftEditor::AddAttachment()
{
    const QStringList files = QFileDialog::getOpenFileNames(this, "Aggiungi allegato", QDir::homePath());
    for (const QString& file : files) {
        // The path is kept both here and on the row. Picking the same file twice gives two entries
        // and two rows.
        added_.append(file);
        auto* item = new QListWidgetItem(
            QString("%1 (%2)").arg(VisibleLine(QFileInfo(file).fileName()), SizeText(QFileInfo(file).size())));
        item->setData(AddedRole, file);
        attachments_->addItem(item);
    }
}

void DraftEditor::RemoveAttachment()
{
    const int row = attachments_->currentRow();
    if (row < 0)
        return;
    QListWidgetItem* item = attachments_->item(row);
    const QString file = item->data(AddedRole).toString();
    if (!file.isEmpty()) {
        // removeOne drops a single entry, so a second row for the same file keeps its own.
        added_.removeOne(file);
    } else {
        // The message's own attachments come first, in its order; earlier removals keep their rows hidden.
        int number = -1;
        // Turns the row on screen back into a position in the original message by counting only
        // attachments not yet removed. With three attachments and position 0 already removed, row
        // 1 is found so: 0 is skipped, 1 counts as row 0, and 2 matches and is recorded.
        for (int i = 0, visible = 0; i < kept_ && number < 0; ++i) {
            if (std::find(removed_.begin(), removed_.end(), static_cast<size_t>(i)) != removed_.end())
                continue;
            if (visible++ == row)
                number = i;
        }
        if (number >= 0)
            removed_.push_back(static_cast<size_t>(number));
    }
    // takeItem gives the item up to the caller, so it has to be deleted here.
    delete attachments_->takeItem(row);
}

bool DraftEditor::Write()
{
    mime::DraftChanges changes;
    const std::string to = to_->text().trimmed().toStdString();
    const std::string cc = cc_->text().trimmed().toStdString();
    const std::string subject = subject_->text().toStdString();
    const std::string text = text_->toPlainText().toStdString();
    try {
        // A field equal to what was loaded is not parsed, so an old address list that the parser
        // would refuse does not block a change made elsewhere in the draft.
        if (to != loadedTo_)
            changes.to = mime::ParseMailboxList(to);
        if (cc != loadedCc_)
            changes.cc = mime::ParseMailboxList(cc);
    } catch (const mailclient::Error& failure) {
        QMessageBox::warning(this, "Modifica bozza", QString("Indirizzo non valido: %1").arg(QString::fromStdString(failure.what())));
        return false;
    }
    if (subject != loadedSubject_)
        changes.subject = subject;
    if (text != loadedText_)
        changes.text = text;
    changes.removed = removed_;
    for (const QString& file : added_) {
        // Added files are opened at saving, not when they were picked; one that has gone since
        // then stops the save before the draft is touched.
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            QMessageBox::warning(this, "Modifica bozza", QString("Impossibile leggere l'allegato \"%1\".").arg(file));
            return false;
        }
        const std::string name = QFileInfo(file).fileName().toStdString();
        changes.added.push_back({name, mime::ContentTypeFor(name), std::make_shared<const mime::AttachmentFile>(fd)});
    }
    try {
        if (!QFileInfo::exists(path_))
            throw mailclient::Error("il messaggio non è più nella sua cartella");
        // Written beside the draft, then put in its place in one rename.
        const QString folder = QFileInfo(QFileInfo(path_).path()).path();
        // Two path steps are taken off: for /m/Bozze/cur/a the folder is /m/Bozze.
        maildir::PendingMessage pending(Native(folder));
        QFile draft;
        // The old draft is still being read while the new one is written, so it has to stay in
        // place until this call is over; Commit comes last for that reason.
        mime::WriteEditedDraft(OpenOwnFile(draft, path_) ? draft.handle() : -1, changes, pending.Fd());
        pending.Commit(Native(path_));
    } catch (const mailclient::Error& failure) {
        QMessageBox::warning(this, "Modifica bozza",
                             QString("La bozza non è stata salvata e resta com'era: %1").arg(QString::fromStdString(failure.what())));
        return false;
    }
    return true;
}

} // namespace posta

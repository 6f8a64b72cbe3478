/*
 * Shows one mail message with its headers, text and attachments, or just a count of selected
 * messages. ShowMessage reads the file and fills the widgets, and path_, stamp_ and size_ remember
 * what is shown so that an unchanged file is not read twice; Clear forgets them. The rows of the
 * attachment list, attachmentNames_ and the index given to mime::WriteAttachment run in step, so
 * opening and saving work from the current row alone. Both clean the name with SafeFileName and
 * write through SaveAttachmentAs; opening then hands a read-only copy to xdg-open, while saving
 * asks the user for the target.
 */
#include "posta/PreviewPane.h"

#include "platform/mailclient/MailClient.h"
#include "platform/mime/MessageReader.h"
#include "posta/MailStore.h"
#include "posta/VisibleText.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSaveFile>
#include <QStackedLayout>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace posta {
namespace {

using mime::AttachmentInfo;
using mime::MessageSummary;

// The preview shows this much of a text at most: a message of any size opens at once.
constexpr std::size_t PreviewTextBytes = 1 << 20;

// Streams the decoded attachment into target, whole or not at all; throws mailclient::Error.
void SaveAttachmentAs(const QString& message, int index, const QString& target)
{
    // QSaveFile writes to a temporary file and puts it in the target's place at commit. An
    // exception before that drops the temporary file and leaves an existing target as it was.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        throw mailclient::Error(out.errorString().toStdString());
    QFile file;
    // file is declared outside the call because it owns the descriptor, which must stay open while
    // the attachment is copied; -1 stands for a message that did not open.
    mime::WriteAttachment(OpenOwnFile(file, message) ? file.handle() : -1, QFile::encodeName(message).toStdString(),
                          static_cast<size_t>(index), out.handle());
    if (!out.commit())
        throw mailclient::Error(out.errorString().toStdString());
}

// The addresses of one of To, Cc and Bcc as the sender will send to them.
QString AddressLine(const std::vector<std::string>& addresses)
{
    QStringList line;
    for (const std::string& address : addresses)
        line.append(QString::fromStdString(address));
    return line.join(", ");
}

} // namespace

// Units are decimal, with one digit after the Italian comma: 999 gives "999 byte", 1500 gives "1,5
// kB", 2500000 gives "2,5 MB".
QString SizeText(qint64 bytes)
{
    const QLocale italian(QLocale::Italian);
    if (bytes < 1000)
        return QString("%1 byte").arg(bytes);
    if (bytes < 1000 * 1000)
        return italian.toString(bytes / 1000.0, 'f', 1) + " kB";
    if (bytes < 1000LL * 1000 * 1000)
        return italian.toString(bytes / 1e6, 'f', 1) + " MB";
    return italian.toString(bytes / 1e9, 'f', 1) + " GB";
}

namespace {

constexpr qsizetype MaxNameBytes = 255; // one name in a Linux folder
constexpr qsizetype MaxExtensionBytes = 16;

// Cut at the end of its stem, whole characters only, so that it fits a folder and still opens with its program.
QString Shortened(const QString& name)
{
    // A dot in first place starts no extension, and an ending of more than 16 bytes, dot included,
    // counts as part of the stem and may be cut.
    const qsizetype dot = name.lastIndexOf('.');
    const QString extension = dot > 0 && name.mid(dot).toUtf8().size() <= MaxExtensionBytes ? name.mid(dot) : QString();
    QString stem = name.left(name.size() - extension.size());
    qsizetype bytes = (stem + extension).toUtf8().size();
    // The limit is in UTF-8 bytes, not characters. 300 letters "a" with ".pdf" make 304 bytes: 49
    // letters go, and 251 + 4 = 255 remain.
    while (bytes > MaxNameBytes && !stem.isEmpty()) {
        // A character outside the basic plane takes two QChars; removing only the second would
        // leave half a character, which is not valid text.
        const qsizetype last = stem.size() >= 2 && stem.back().isLowSurrogate() ? 2 : 1;
        bytes -= stem.right(last).toUtf8().size();
        stem.chop(last);
    }
    return stem + extension;
}

} // namespace

// Makes a name from a message usable as a single file name. Only what follows the last slash or
// backslash counts, so "a/b\c.pdf" gives "c.pdf" and cannot lead to another folder. Control and
// invisible format characters go, among them those that reverse the reading direction and can
// disguise an extension.
QString SafeFileName(const QString& name)
{
    QString base = name.section('/', -1).section('\\', -1);
    QString clean;
    for (const QChar c : base)
        if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
            clean += c;
    clean = clean.trimmed();
    // Without its leading dots a name is neither hidden nor "." or ".."; one made only of dots
    // becomes empty here and gets the fallback name below.
    while (clean.startsWith('.'))
        clean.remove(0, 1);
    if (clean.isEmpty())
        clean = "allegato";
    if (clean.toUtf8().size() > MaxNameBytes)
        clean = Shortened(clean);
    return clean;
}

namespace {

// The name an attachment is opened or saved under. A returned or forwarded
// message usually has none (a bounce's copy of what was sent): ".eml" lets the
// desktop open it as mail, not as a file of unknown kind.
QString AttachmentFileName(const AttachmentInfo& attachment)
{
    if (attachment.fileName.empty() && attachment.contentType == "message/rfc822")
        return "messaggio.eml";
    // Any other attachment without a name stays empty here; SafeFileName later turns it into
    // "allegato".
    return QString::fromStdString(attachment.fileName);
}

} // namespace

QString DateText(qint64 seconds)
{
    // Zero or less counts as no date and leaves the field empty, rather than showing a day in
    // 1970. Other values appear in local time.
    if (seconds <= 0)
        return QString();
    return QLocale(QLocale::Italian).toString(QDateTime::fromSecsSinceEpoch(seconds), "dd/MM/yyyy HH:mm");
}

PreviewPane::PreviewPane(QWidget* parent) : QWidget(parent)
{
    setObjectName("previewPane");
    auto* message = new QWidget;
    auto* form = new QFormLayout;
    auto makeField = [&](const char* name, const QString& label) {
        auto* field = new QLabel;
        field->setObjectName(name);
        field->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Header text comes from the message: as plain text, markup in it is displayed literally
        // instead of being rendered.
        field->setTextFormat(Qt::PlainText);
        field->setWordWrap(true);
        form->addRow(label, field);
        return field;
    };
    from_ = makeField("previewFrom", "Da:");
    to_ = makeField("previewTo", "A:");
    cc_ = makeField("previewCc", "Cc:");
    bcc_ = makeField("previewBcc", "Ccn:");
    date_ = makeField("previewDate", "Data:");
    subject_ = makeField("previewSubject", "Oggetto:");
    refusal_ = makeField("previewRefusal", "Rifiutato:");
    form_ = form;
    body_ = new QPlainTextEdit;
    body_->setObjectName("previewBody");
    body_->setReadOnly(true);
    attachments_ = new QListWidget;
    attachments_->setObjectName("previewAttachments");
    attachments_->setMaximumHeight(90);
    openButton_ = new QPushButton("Apri");
    openButton_->setObjectName("openAttachment");
    saveButton_ = new QPushButton("Salva…");
    saveButton_->setObjectName("saveAttachment");
    connect(openButton_, &QPushButton::clicked, this, &PreviewPane::OpenAttachment);
    connect(saveButton_, &QPushButton::clicked, this, &PreviewPane::SaveAttachment);
    connect(attachments_, &QListWidget::itemActivated, this, &PreviewPane::OpenAttachment);
    connect(attachments_, &QListWidget::currentRowChanged, this, &PreviewPane::UpdateButtons);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(openButton_);
    buttons->addWidget(saveButton_);
    buttons->addStretch();
    auto* attachmentRow = new QHBoxLayout;
    attachmentRow->addWidget(attachments_, 1);
    attachmentRow->addLayout(buttons);
    auto* layout = new QVBoxLayout(message);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(form);
    layout->addWidget(body_, 1);
    messageLayout_ = layout;
    layout->addWidget(new QLabel("Allegati:"));
    layout->addLayout(attachmentRow);

    countLabel_ = new QLabel;
    countLabel_->setObjectName("previewCount");
    countLabel_->setAlignment(Qt::AlignCenter);
    // The order of adding fixes the page numbers used elsewhere: 0 is the message, 1 the count.
    pages_ = new QStackedLayout(this);
    pages_->addWidget(message);
    pages_->addWidget(countLabel_);
    // Must come last: it touches the fields, the list, both buttons and the pages, so all of them
    // have to exist.
    Clear();
}

// Inserts the widget just above the body. The body's place is looked up each time, so a second
// widget lands below the first.
void PreviewPane::AddBelowHeader(QWidget* widget)
{
    messageLayout_->insertWidget(messageLayout_->indexOf(body_), widget);
}

PreviewPane::~PreviewPane()
{
    // A viewer xdg-open still waits for must outlive the window: it is the user's now.
    for (QProcess* process : findChildren<QProcess*>()) {
        // The handlers capture the pane, so they must be cut off before it is gone. Without a
        // parent the process object is not deleted with the pane, and deleting a running QProcess
        // would kill its program.
        process->disconnect(this);
        process->setParent(nullptr);
    }
}

void PreviewPane::Clear()
{
    path_.clear();
    messageFrom_.clear();
    // No file has this size, so the next ShowMessage cannot take its file for the one already
    // shown.
    size_ = -1;
    pages_->setCurrentIndex(0);
    for (QLabel* label : {from_, to_, cc_, bcc_, date_, subject_, refusal_})
        label->clear();
    for (QLabel* label : {cc_, bcc_, refusal_})
        form_->setRowVisible(label, false);
    body_->clear();
    // Emptying the list can call UpdateButtons while attachmentNames_ still holds the old names;
    // path_ is already empty, so CurrentAttachment answers -1 all the same.
    attachments_->clear();
    attachmentNames_.clear();
    UpdateButtons();
}

// The default sender only fills in for a message without its own, so a change redraws the field
// only while a message is shown.
void PreviewPane::SetDefaultSender(const QString& sender)
{
    if (sender == defaultSender_)
        return;
    defaultSender_ = sender;
    if (!path_.isEmpty())
        ShowFrom();
}

void PreviewPane::ShowFrom()
{
    if (!messageFrom_.isEmpty())
        from_->setText(VisibleLine(messageFrom_));
    else if (!defaultSender_.isEmpty())
        from_->setText(VisibleLine(defaultSender_) + " (dalle impostazioni)");
    else
        from_->setText("(nessun mittente: File › Account di posta…)");
}

void PreviewPane::ShowCount(int selected)
{
    // Clear switches to page 0, so it has to run before page 1 is chosen. It also forgets the
    // message, which is then read afresh when selected again.
    Clear();
    countLabel_->setText(QString("%1 messaggi selezionati").arg(selected));
    pages_->setCurrentIndex(1);
}

void PreviewPane::ShowMessage(const QString& path)
{
    const QFileInfo info(path);
    pages_->setCurrentIndex(0);
    // Same path, time and size: the widgets are left alone, so the scroll position and the chosen
    // attachment survive repeated calls. A file rewritten under the same name is read again when
    // its time or size differs.
    if (path == path_ && info.lastModified() == stamp_ && info.size() == size_)
        return;
    path_ = path;
    stamp_ = info.lastModified();
    size_ = info.size();
    // One descriptor serves both the headers and the text, so the two come from the same file even
    // if another takes over its name in between.
    QFile file;
    const int fd = OpenOwnFile(file, path) ? file.handle() : -1;
    const MessageSummary message = mime::ReadMessage(fd);
    // Fields set with always keep their row even when empty; the others show it only when they
    // have text.
    auto set = [this](QLabel* label, const QString& text, bool always) {
        label->setText(VisibleLine(text));
        if (!always)
            form_->setRowVisible(label, !text.isEmpty());
    };
    messageFrom_ = QString::fromStdString(message.from);
    ShowFrom();
    set(to_, AddressLine(message.toAddresses), true);
    set(cc_, AddressLine(message.ccAddresses), false);
    set(bcc_, AddressLine(message.bccAddresses), false);
    date_->setText(DateText(message.date));
    set(subject_, message.parsed ? QString::fromStdString(message.subject) : QString("(messaggio illeggibile)"), true);
    set(refusal_, QString::fromStdString(message.refusal), false);
    const mime::MessageText text = mime::ReadText(fd, PreviewTextBytes);
    // HTML is reduced to text first, and VisibleBody then works on the result, so both kinds of
    // message pass through it.
    QString shown = VisibleBody(text.html ? HtmlAsText(QString::fromStdString(text.text)) : QString::fromStdString(text.text));
    if (text.cut)
        shown += "\n\n[…] Il testo continua: qui se ne mostra solo il primo megabyte.";
    body_->setPlainText(shown);
    // While the list is refilled, its rows and attachmentNames_ are briefly out of step. Its
    // signals are held back meanwhile, which is why UpdateButtons is called by hand at the end.
    QSignalBlocker block(attachments_);
    attachments_->clear();
    attachmentNames_.clear();
    for (const AttachmentInfo& attachment : message.attachments) {
        const QString name = attachment.fileName.empty() ? QString("(senza nome)") : QString::fromStdString(attachment.fileName);
        // The list shows the name as the message gives it, the saved file may differ: a nameless
        // forwarded message is listed as "(senza nome)" but saved as "messaggio.eml".
        attachmentNames_.append(AttachmentFileName(attachment));
        attachments_->addItem(QString("%1 (%2)").arg(VisibleLine(name), SizeText(attachment.size)));
    }
    attachments_->setCurrentRow(message.attachments.empty() ? -1 : 0);
    UpdateButtons();
}

// Returns the index of the current attachment, or -1 when no message is shown or no row is
// current; callers must check before indexing attachmentNames_.
int PreviewPane::CurrentAttachment() const
{
    if (path_.isEmpty())
        return -1;
    const int row = attachments_->currentRow();
    return row < attachmentNames_.size() ? row : -1;
}

void PreviewPane::UpdateButtons()
{
    const bool hasAttachment = CurrentAttachment() >= 0;
    openButton_->setEnabled(hasAttachment);
    saveButton_->setEnabled(hasAttachment);
}

void PreviewPane::ShowOpenFailure(const QString& why)
{
    QMessageBox::warning(this, "Apri", why);
}

void PreviewPane::OpenAttachment()
{
    const int index = CurrentAttachment();
    if (index < 0)
        return;
    // The temporary folder is made at the first opening and shared by the later ones.
    if (!opened_ || !opened_->isValid())
        opened_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/posta-allegati-XXXXXX");
    // Each opening gets its own folder: two attachments may share a name.
    const QString folder = opened_->path() + "/" + QString::number(QDateTime::currentMSecsSinceEpoch()) + "-"
        + QString::number(index);
    const QString name = SafeFileName(attachmentNames_[index]);
    const QString file = folder + "/" + name;
    // mkdir also fails when the folder exists, so a copy opened earlier is not overwritten.
    if (!QDir().mkdir(folder)) {
        ShowOpenFailure("Impossibile preparare l'allegato da aprire: la cartella \"" + folder + "\" non si crea.");
        return;
    }
    try {
        SaveAttachmentAs(path_, index, file);
    } catch (const mailclient::Error& error) {
        ShowOpenFailure("Impossibile preparare l'allegato da aprire: " + QString::fromStdString(error.what()));
        return;
    }
    // A copy of our own: the program that opens it cannot change the message.
    QFile::setPermissions(file, QFileDevice::ReadOwner);
    auto* process = new QProcess(this);
    // Merged, so that what xdg-open writes to its error output is in readAll for the failure
    // message.
    process->setProcessChannelMode(QProcess::MergedChannels);
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError failure) {
        // A process that never started emits no finished signal, so it is reported and released
        // here. After a crash finished does follow, and handling it here too would warn twice.
        if (failure != QProcess::FailedToStart)
            return;
        process->deleteLater();
        ShowOpenFailure("Impossibile avviare xdg-open per aprire l'allegato. Lo si può salvare con \"Salva…\".");
    });
    connect(process, &QProcess::finished, this, [this, process, name](int status, QProcess::ExitStatus how) {
        process->deleteLater();
        if (how == QProcess::NormalExit && status == 0)
            return;
        const QString said = QString::fromLocal8Bit(process->readAll()).trimmed();
        // Both values go into one arg call: a "%2" inside the attachment's name is then not taken
        // for a placeholder.
        ShowOpenFailure(QString("Nessun programma ha aperto \"%1\"%2. Lo si può salvare con \"Salva…\".")
                            .arg(VisibleLine(name), said.isEmpty() ? QString() : ": " + VisibleLine(said.left(300))));
    });
    // The path travels as a single argument without a shell, so spaces and quotes in the name need
    // no escaping.
    process->start("xdg-open", {file});
}

void PreviewPane::SaveAttachment()
{
    const int index = CurrentAttachment();
    if (index < 0)
        return;
    const QString name = SafeFileName(attachmentNames_[index]);
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Falls back to the home folder when the download folder is unknown or does not exist.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const QString target = QFileDialog::getSaveFileName(this, "Salva allegato", folder + "/" + name);
    // An empty target means that the user cancelled the dialog, which is no failure and gets no
    // message.
    if (target.isEmpty())
        return;
    try {
        SaveAttachmentAs(path_, index, target);
    } catch (const mailclient::Error& error) {
        QMessageBox::warning(this, "Salva allegato",
                             QString("Impossibile salvare l'allegato in \"%1\": %2").arg(target, QString::fromStdString(error.what())));
        return;
    }
    // Emitted only once the file is complete under its final name; cancelling and failing both
    // return earlier.
    Q_EMIT Saved(target);
}

} // namespace posta

/*
 * Shows the outcome for each recipient of the sent messages, chosen by day or by subject, and
 * exports the rows shown. Reload reads the folder into sent_, refreshes outcomes_ and rebuilds the
 * subject list; ShowRows filters these into rows_ and fills the table, so a change of filter does
 * not read the folder again. Table row r is filled from rows_[r], and the report button finds its
 * entry by that index.
 */
#include "posta/EsitiDialog.h"

#include "posta/CsvFile.h"
#include "posta/MailStore.h"
#include "posta/OffThread.h"
#include "posta/VisibleText.h"
#include "ui_EsitiDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QStandardPaths>
#include <QTableWidget>

namespace posta {

EsitiDialog::EsitiDialog(const QString& root, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::EsitiDialog>()), root_(root), outcomes_(root)
{
    ui_->setupUi(this);
    byDay_ = ui_->esitiByDay;
    bySubject_ = ui_->esitiBySubject;
    day_ = ui_->esitiDay;
    subject_ = ui_->esitiSubject;
    onlyFailed_ = ui_->esitiOnlyFailed;
    table_ = ui_->esitiTable;
    count_ = ui_->esitiCount;
    // Set before dateChanged is connected; otherwise the slot would run here, before Reload has
    // read anything.
    day_->setDate(QDate::currentDate());
    table_->setColumnCount(EsitiHeader().size());
    table_->setHorizontalHeaderLabels(EsitiHeader());
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (const auto& [column, width] : {std::pair{0, 180}, {1, 170}, {2, 150}, {3, 115}, {4, 130}})
        table_->setColumnWidth(column, width);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // One height serves all rows: a font 15 pixels high gives rows of 21.
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    AddButtons();
    connect(byDay_, &QRadioButton::toggled, this, &EsitiDialog::ShowRows);
    connect(day_, &QDateEdit::dateChanged, this, [this] {
        byDay_->setChecked(true);
        ShowRows();
    });
    // activated comes only from the user's own choice, even of the item already current, so
    // refilling the list in Reload does not switch the filter to the subject.
    connect(subject_, &QComboBox::activated, this, [this] {
        bySubject_->setChecked(true);
        ShowRows();
    });
    connect(subject_, &QComboBox::currentIndexChanged, this, &EsitiDialog::ShowRows);
    connect(onlyFailed_, &QCheckBox::toggled, this, &EsitiDialog::ShowRows);
    Reload();
}

void EsitiDialog::AddButtons()
{
    QDialogButtonBox* buttons = ui_->buttons;
    QPushButton* exportButton = buttons->addButton("Esporta…", QDialogButtonBox::ActionRole);
    exportButton->setObjectName("esitiExport");
    QPushButton* reloadButton = buttons->addButton("Aggiorna", QDialogButtonBox::ActionRole);
    reloadButton->setObjectName("esitiReload");
    reloadButton->setShortcut(QKeySequence::Refresh);
    QPushButton* reportButton = buttons->addButton("Mostra ricevuta", QDialogButtonBox::ActionRole);
    reportButton->setObjectName("esitiShowReport");
    reportButton->setEnabled(false);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(exportButton, &QPushButton::clicked, this, &EsitiDialog::Export);
    connect(reloadButton, &QPushButton::clicked, this, &EsitiDialog::Reload);
    // The upper bound matters while ShowRows is at work: rows_ is already replaced when the table
    // still has its old rows. The pointer is good only until rows_ is assigned again.
    auto current = [this]() -> const EsitoRow* {
        const int row = table_->currentRow();
        return row >= 0 && row < static_cast<int>(rows_.size()) ? &rows_[row] : nullptr;
    };
    connect(table_, &QTableWidget::currentCellChanged, this, [reportButton, current] {
        reportButton->setEnabled(current() && !current()->report.isEmpty());
    });
    connect(reportButton, &QPushButton::clicked, this, [this, current] {
        if (const EsitoRow* row = current(); row && !row->report.isEmpty()) {
            // Copied before the signal, since a slot that led to ShowRows would replace rows_ and
            // leave row dangling.
            const QString report = row->report;
            Q_EMIT ShowReport(report);
        }
    });
}

// Defined here because the unique_ptr needs the complete Ui::EsitiDialog to delete it.
EsitiDialog::~EsitiDialog() = default;

void EsitiDialog::Reload()
{
    const QString folder = MailStore(root_).FolderPath(Sent);
    Entries read;
    // A folder not indexed yet is read message by message: the window goes on meanwhile.
    setCursor(Qt::BusyCursor);
    // Reads into a local, so a filter changed in the meantime still works on the old sent_.
    RunOffThread([&] { read = ReadFolderEntries(folder); });
    unsetCursor();
    sent_ = std::move(read);
    outcomes_.Refresh();
    const QString chosen = subject_->currentText();
    QStringList subjects;
    QSet<QString> seen;
    // A subject shared by several messages is listed once, at its first place going backwards
    // through ByDate; entries that were not parsed are left out.
    const std::vector<const ListEntry*> ordered = ByDate(sent_);
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it)
        if ((*it)->parsed && !seen.contains((*it)->subject)) {
            seen.insert((*it)->subject);
            subjects.append((*it)->subject);
        }
    {
        // Without the block, clearing and refilling would set off ShowRows on a half-built list;
        // the call at the end does it once.
        QSignalBlocker block(subject_);
        subject_->clear();
        // The text shown is made fit for display, while the subject itself goes in the item's
        // data, which ShowRows filters by.
        for (const QString& subject : subjects)
            subject_->addItem(subject.isEmpty() ? QString("(senza oggetto)") : VisibleLine(subject), subject);
        const int again = subject_->findData(chosen);
        // A choice not found again falls back to the first subject. On an empty list the index
        // stays -1, which ShowRows tests for.
        subject_->setCurrentIndex(again >= 0 ? again : 0);
    }
    bySubject_->setEnabled(!subjects.isEmpty());
    ShowRows();
}

void EsitiDialog::ShowRows()
{
    EsitiChoice choice;
    // Exactly one of subject and day is set: with no subject to pick, the day is used even if the
    // other button is checked.
    if (bySubject_->isChecked() && subject_->currentIndex() >= 0)
        choice.subject = subject_->currentData().toString();
    else
        choice.day = day_->date();
    choice.onlyFailed = onlyFailed_->isChecked();
    rows_ = EsitiRowsOf(ByDate(sent_), outcomes_, choice, QDateTime::currentSecsSinceEpoch());
    // Emptying the table first drops the old items and the current cell, which could otherwise
    // stay on a row that now holds another recipient.
    table_->setRowCount(0);
    table_->setRowCount(static_cast<int>(rows_.size()));
    int failed = 0;
    for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
        const QStringList cells = EsitiCells(rows_[r]);
        failed += rows_[r].failed;
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(VisibleLine(cells[c]));
            item->setToolTip(VisibleLine(cells[c]));
            table_->setItem(r, c, item);
        }
    }
    QString said = rows_.empty() ? QString("Nessun destinatario") : QString("Destinatari: %1").arg(rows_.size());
    if (failed > 0)
        said += QString(", non consegnati: %1").arg(failed);
    if (!outcomes_.Problem().isEmpty())
        said += " — gli esiti non si leggono: " + outcomes_.Problem();
    count_->setText(said);
}

bool EsitiDialog::ExportTo(const QString& path)
{
    // Takes the rows as last filtered, and their cells straight from EsitiCells, without the
    // VisibleLine step used for the screen.
    QList<QStringList> table{EsitiHeader()};
    for (const EsitoRow& row : rows_)
        table.append(EsitiCells(row));
    QString why;
    if (WriteCsv(path, table, &why))
        return true;
    QMessageBox::warning(this, "Esporta", why);
    return false;
}

void EsitiDialog::Export()
{
    // Qt may return an empty string or a folder that does not exist, hence the fallback to the
    // home folder.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    const QString name = byDay_->isChecked() ? "esiti-" + day_->date().toString("yyyy-MM-dd") + ".csv" : QString("esiti.csv");
    const QString path = QFileDialog::getSaveFileName(this, "Esporta gli esiti", folder + "/" + name, "File CSV (*.csv)");
    if (path.isEmpty())
        return;
    // The note lasts until the next ShowRows, which writes the label anew.
    if (ExportTo(path))
        count_->setText(count_->text() + QString(" — esportati in \"%1\"").arg(path));
}

} // namespace posta

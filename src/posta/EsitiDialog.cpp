#include "posta/EsitiDialog.h"

#include "posta/CsvFile.h"
#include "posta/MailStore.h"
#include "posta/OffThread.h"
#include "posta/VisibleText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QStandardPaths>
#include <QTableWidget>
#include <QVBoxLayout>

namespace posta {

EsitiDialog::EsitiDialog(const QString& root, QWidget* parent) : QDialog(parent), root_(root), outcomes_(root)
{
    setObjectName("esitiDialog");
    setWindowTitle("Esiti");
    byDay_ = new QRadioButton("Inviati il giorno");
    byDay_->setObjectName("esitiByDay");
    bySubject_ = new QRadioButton("Con l'oggetto");
    bySubject_->setObjectName("esitiBySubject");
    byDay_->setChecked(true);
    day_ = new QDateEdit(QDate::currentDate());
    day_->setObjectName("esitiDay");
    day_->setCalendarPopup(true);
    day_->setDisplayFormat("dd/MM/yyyy");
    subject_ = new QComboBox;
    subject_->setObjectName("esitiSubject");
    subject_->setMinimumContentsLength(30);
    subject_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    onlyFailed_ = new QCheckBox("Solo non consegnati");
    onlyFailed_->setObjectName("esitiOnlyFailed");

    table_ = new QTableWidget(0, EsitiHeader().size());
    table_->setObjectName("esitiTable");
    table_->setHorizontalHeaderLabels(EsitiHeader());
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setWordWrap(false);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (const auto& [column, width] : {std::pair{0, 180}, {1, 170}, {2, 150}, {3, 115}, {4, 130}})
        table_->setColumnWidth(column, width);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    count_ = new QLabel;
    count_->setObjectName("esitiCount");

    auto* choice = new QGridLayout;
    choice->addWidget(byDay_, 0, 0);
    choice->addWidget(day_, 0, 1);
    choice->addWidget(bySubject_, 1, 0);
    choice->addWidget(subject_, 1, 1);
    choice->addWidget(onlyFailed_, 0, 2);
    choice->setColumnStretch(3, 1);
    day_->setMaximumWidth(160);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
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
    auto current = [this]() -> const EsitoRow* {
        const int row = table_->currentRow();
        return row >= 0 && row < static_cast<int>(rows_.size()) ? &rows_[row] : nullptr;
    };
    connect(table_, &QTableWidget::currentCellChanged, this, [reportButton, current] {
        reportButton->setEnabled(current() && !current()->report.isEmpty());
    });
    connect(reportButton, &QPushButton::clicked, this, [this, current] {
        if (const EsitoRow* row = current(); row && !row->report.isEmpty()) {
            const QString report = row->report;
            Q_EMIT ShowReport(report);
        }
    });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(choice);
    layout->addWidget(table_, 1);
    layout->addWidget(count_);
    layout->addWidget(buttons);

    connect(byDay_, &QRadioButton::toggled, this, &EsitiDialog::ShowRows);
    connect(day_, &QDateEdit::dateChanged, this, [this] {
        byDay_->setChecked(true);
        ShowRows();
    });
    connect(subject_, &QComboBox::activated, this, [this] {
        bySubject_->setChecked(true);
        ShowRows();
    });
    connect(subject_, &QComboBox::currentIndexChanged, this, &EsitiDialog::ShowRows);
    connect(onlyFailed_, &QCheckBox::toggled, this, &EsitiDialog::ShowRows);
    resize(1000, 520);
    Reload();
}

EsitiDialog::~EsitiDialog() = default;

void EsitiDialog::Reload()
{
    const QString folder = MailStore(root_).FolderPath(Sent);
    Entries read;
    // A folder not indexed yet is read message by message: the window goes on meanwhile.
    setCursor(Qt::BusyCursor);
    RunOffThread([&] { read = ReadFolderEntries(folder); });
    unsetCursor();
    sent_ = std::move(read);
    outcomes_.Refresh();
    const QString chosen = subject_->currentText();
    QStringList subjects;
    QSet<QString> seen;
    const std::vector<const ListEntry*> ordered = ByDate(sent_);
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it)
        if ((*it)->parsed && !seen.contains((*it)->subject)) {
            seen.insert((*it)->subject);
            subjects.append((*it)->subject);
        }
    {
        QSignalBlocker block(subject_);
        subject_->clear();
        for (const QString& subject : subjects)
            subject_->addItem(subject.isEmpty() ? QString("(senza oggetto)") : VisibleLine(subject), subject);
        const int again = subject_->findData(chosen);
        subject_->setCurrentIndex(again >= 0 ? again : 0);
    }
    bySubject_->setEnabled(!subjects.isEmpty());
    ShowRows();
}

void EsitiDialog::ShowRows()
{
    EsitiChoice choice;
    if (bySubject_->isChecked() && subject_->currentIndex() >= 0)
        choice.subject = subject_->currentData().toString();
    else
        choice.day = day_->date();
    choice.onlyFailed = onlyFailed_->isChecked();
    rows_ = EsitiRowsOf(ByDate(sent_), outcomes_, choice, QDateTime::currentSecsSinceEpoch());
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
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    const QString name = byDay_->isChecked() ? "esiti-" + day_->date().toString("yyyy-MM-dd") + ".csv" : QString("esiti.csv");
    const QString path = QFileDialog::getSaveFileName(this, "Esporta gli esiti", folder + "/" + name, "File CSV (*.csv)");
    if (path.isEmpty())
        return;
    if (ExportTo(path))
        count_->setText(count_->text() + QString(" — esportati in \"%1\"").arg(path));
}

} // namespace posta

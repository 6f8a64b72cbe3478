/*
 * Shows what became of a sent message as one table row per recipient, with two buttons beside it.
 * Show keeps a copy of the lines and builds the rows in the same order, and the table is never
 * sorted, so row i stands for lines_[i]; the report button and its handler rely on that. Each
 * change of the current row leads to UpdateButtons, and an empty set of lines hides the pane.
 */
#include "posta/OutcomePane.h"

#include "posta/VisibleText.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace posta {

OutcomePane::OutcomePane(QWidget* parent) : QWidget(parent)
{
    setObjectName("outcomePane");
    list_ = new QTreeWidget;
    list_->setObjectName("outcomeLines");
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setHeaderLabels({"Destinatario", "Esito", "Ora", "Dettaglio"});
    list_->header()->setStretchLastSection(true);
    list_->setColumnWidth(0, 190);
    list_->setColumnWidth(1, 150);
    list_->setColumnWidth(2, 120);
    list_->setMaximumHeight(110);
    reportButton_ = new QPushButton("Mostra ricevuta");
    reportButton_->setObjectName("showReport");
    againButton_ = new QPushButton("Correggi e invia di nuovo");
    againButton_->setObjectName("sendAgain");
    connect(list_, &QTreeWidget::currentItemChanged, this, &OutcomePane::UpdateButtons);
    // Goes through the button, so activating a row without a report does nothing: click() has no
    // effect on a disabled button.
    connect(list_, &QTreeWidget::itemActivated, this, [this] { reportButton_->click(); });
    connect(reportButton_, &QPushButton::clicked, this, [this] {
        const int row = list_->indexOfTopLevelItem(list_->currentItem());
        if (row < 0 || row >= static_cast<int>(lines_.size()) || lines_[row].report.isEmpty())
            return;
        // a copy: showing the report clears these lines
        const QString report = lines_[row].report;
        Q_EMIT ShowReport(report);
    });
    connect(againButton_, &QPushButton::clicked, this, &OutcomePane::SendAgain);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(reportButton_);
    buttons->addWidget(againButton_);
    buttons->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    Clear();
}

void OutcomePane::Show(const std::vector<RecipientLine>& lines)
{
    lines_ = lines;
    list_->clear();
    for (const RecipientLine& line : lines_) {
        QString words = VisibleLine(line.words);
        // Words "ok" read at "10:30" give "ok; Letto il 10:30"; without words or time just
        // "Letto".
        if (line.read)
            words += (words.isEmpty() ? "" : "; ") + QString("Letto") + (line.readTime.isEmpty() ? "" : " il " + line.readTime);
        auto* item = new QTreeWidgetItem(list_, {VisibleLine(line.recipient), line.stateText, line.time, words});
        item->setToolTip(3, words);
    }
    // The worst line that has a report first: the one the user came for.
    int current = lines_.empty() ? -1 : 0;
    for (int i = 0; i < static_cast<int>(lines_.size()); ++i) {
        const bool better = !lines_[i].report.isEmpty()
            && (lines_[current].report.isEmpty() || Rank(lines_[i]) < Rank(lines_[current]));
        if (better)
            current = i;
    }
    if (current >= 0)
        list_->setCurrentItem(list_->topLevelItem(current));
    setVisible(!lines_.empty());
    UpdateButtons();
}

void OutcomePane::Clear()
{
    Show({});
}

void OutcomePane::UpdateButtons()
{
    const int row = list_->indexOfTopLevelItem(list_->currentItem());
    reportButton_->setEnabled(row >= 0 && row < static_cast<int>(lines_.size()) && !lines_[row].report.isEmpty());
    // Asks about all recipients, not the current row: the new copy is for everyone who failed.
    againButton_->setEnabled(std::any_of(lines_.begin(), lines_.end(), [](const RecipientLine& line) {
        return line.state == maildir::OutcomeState::Failed;
    }));
}

} // namespace posta

#pragma once

#include "posta/EsitiRows.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QRadioButton;
class QTableWidget;

namespace Ui {
class EsitiDialog;
}

namespace posta {

// "Esiti": a row per recipient of the messages sent on a chosen day or with a
// chosen subject, what became of each, and "Esporta…" to a CSV file.
class EsitiDialog : public QDialog {
    Q_OBJECT

public:
    explicit EsitiDialog(const QString& root, QWidget* parent = nullptr);
    ~EsitiDialog() override;

    // Reads "Posta inviata" and the outcomes again, then shows the rows.
    void Reload();
    const std::vector<EsitoRow>& Rows() const { return rows_; }
    // Writes the rows shown to path; false (after a box saying why) when it cannot.
    bool ExportTo(const QString& path);

Q_SIGNALS:
    // The received message a row's outcome comes from, by its unique name.
    void ShowReport(const QString& unique);

private:
    void AddButtons();
    void Export();
    void ShowRows();

    std::unique_ptr<Ui::EsitiDialog> ui_;
    QString root_;
    SentOutcomes outcomes_;
    Entries sent_;
    std::vector<EsitoRow> rows_;
    QRadioButton* byDay_ = nullptr;
    QRadioButton* bySubject_ = nullptr;
    QDateEdit* day_ = nullptr;
    QComboBox* subject_ = nullptr;
    QCheckBox* onlyFailed_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* count_ = nullptr;
};

} // namespace posta

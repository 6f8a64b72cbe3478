#pragma once

#include "posta/SentOutcomes.h"

#include <QWidget>

class QPushButton;
class QTreeWidget;

namespace posta {

// In the preview of a sent message: a line per recipient with its state, the
// time and the server's or the provider's own words; "Mostra ricevuta" opens
// the report a line comes from, "Correggi e invia di nuovo" offers the message
// again to those who did not get it.
class OutcomePane : public QWidget {
    Q_OBJECT

public:
    explicit OutcomePane(QWidget* parent = nullptr);

    void Show(const std::vector<RecipientLine>& lines);
    void Clear();
    // The lines shown, as the recipients' rows hold them.
    const std::vector<RecipientLine>& Lines() const { return lines_; }

Q_SIGNALS:
    // The received message that said it, by its unique name.
    void ShowReport(const QString& unique);
    void SendAgain();

private:
    void UpdateButtons();

    std::vector<RecipientLine> lines_;
    QTreeWidget* list_ = nullptr;
    QPushButton* reportButton_ = nullptr;
    QPushButton* againButton_ = nullptr;
};

} // namespace posta

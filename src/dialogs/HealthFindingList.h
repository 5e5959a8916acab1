#pragma once

#include "tools/KeyHealth.h"

#include <QTableWidget>

// The findings of the key health check, one row each in the order given
// (worst first): the severity, the key (unless the list is about one key), the
// sentence, and a button for the repair where there is one. Texts are plain;
// a sentence wraps within its row. Rows are selected whole, nothing is edited.
class THealthFindingList : public QTableWidget
{
    Q_OBJECT

public:
    THealthFindingList(QWidget *AParent, bool AShowKey, const QString &AObjectName);

    void SetFindings(const TKeyHealthReport &AFindings);
    int Count() const { return int(FFindings.size()); }
    const TKeyHealthFinding &Finding(int ARow) const { return FFindings.at(std::size_t(ARow)); }
    int SelectedRow() const;
    // The button of the row's repair ("RepairButton<row>"), or null.
    class QPushButton *RepairButton(int ARow) const;
    // Enables or disables every repair button (while a repair runs).
    void SetRepairsEnabled(bool AEnabled);

signals:
    // A repair button was clicked: the finding as it was listed. Sent once the
    // click is over, so that the list may be filled anew meanwhile (its buttons
    // go with the old rows).
    void RepairClicked(const TKeyHealthFinding &AFinding);

protected:
    void updateGeometries() override;

private:
    void FitRows();

    bool FShowKey;
    int FFittedWidth = -1;
    TKeyHealthReport FFindings;
};

// The caption of a repair button: "Set Mode 0600", "Add Passphrase...", ...
QString RepairCaption(TKeyRepair ARepair);

// "Problem", "Advice", "Information".
QString SeverityCaption(TFindingSeverity ASeverity);

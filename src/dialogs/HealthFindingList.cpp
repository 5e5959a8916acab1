#include "HealthFindingList.h"

#include "widgets/FormParts.h"
#include "widgets/Theme.h"

#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kSeverityColumn = 0;
constexpr int kKeyColumn = 1;
constexpr int kTextColumn = 2;
constexpr int kRepairColumn = 3;

QColor SeverityColour(TFindingSeverity severity)
{
    switch (severity) {
    case TFindingSeverity::fsProblem:
        return Theme::Problem;
    case TFindingSeverity::fsAdvice:
        return Theme::Advice;
    case TFindingSeverity::fsInformation:
        break;
    }
    return Theme::Information;
}

// A round mark in the severity's colour, as the key list's badge is drawn.
QIcon SeverityIcon(TFindingSeverity severity)
{
    QPixmap mark(12, 12);
    mark.fill(Qt::transparent);
    QPainter painter(&mark);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(SeverityColour(severity));
    painter.drawEllipse(QRectF(1, 1, 10, 10));
    return QIcon(mark);
}

QTableWidgetItem *ReadOnlyItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    // A tool tip reads markup as markup: the text goes in escaped.
    if (!text.isEmpty())
        item->setToolTip(PlainToolTip(text));
    return item;
}

} // namespace

QString RepairCaption(TKeyRepair ARepair)
{
    switch (ARepair) {
    case TKeyRepair::krSetFileMode:
        return QStringLiteral("Set Mode 0600");
    case TKeyRepair::krSetFolderMode:
        return QStringLiteral("Set Mode 0700");
    case TKeyRepair::krMakePublicKey:
        return QStringLiteral("Make Public Key");
    case TKeyRepair::krAddPassphrase:
        return QStringLiteral("Add Passphrase...");
    case TKeyRepair::krConvertFormat:
        return QStringLiteral("Convert Format...");
    case TKeyRepair::krRotateKey:
        return QStringLiteral("Rotate Key...");
    case TKeyRepair::krNone:
        break;
    }
    return QString();
}

QString SeverityCaption(TFindingSeverity ASeverity)
{
    switch (ASeverity) {
    case TFindingSeverity::fsProblem:
        return QStringLiteral("Problem");
    case TFindingSeverity::fsAdvice:
        return QStringLiteral("Advice");
    case TFindingSeverity::fsInformation:
        break;
    }
    return QStringLiteral("Information");
}

THealthFindingList::THealthFindingList(QWidget *AParent, bool AShowKey, const QString &AObjectName)
    : QTableWidget(AParent)
    , FShowKey(AShowKey)
{
    setObjectName(AObjectName);
    LetTabLeave(this);
    const QStringList headers {QStringLiteral("Severity"), QStringLiteral("Key"), QStringLiteral("Finding"),
                               QStringLiteral("Repair")};
    setColumnCount(int(headers.size()));
    setHorizontalHeaderLabels(headers);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionResizeMode(kTextColumn, QHeaderView::Stretch);
    verticalHeader()->hide();
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(true);
    setTextElideMode(Qt::ElideRight);
    setShowGrid(true);
    setColumnHidden(kKeyColumn, !AShowKey);
    const QFontMetrics metrics = fontMetrics();
    setColumnWidth(kSeverityColumn, metrics.horizontalAdvance(QStringLiteral("Information")) + 40);
    setColumnWidth(kKeyColumn, 140);
    setColumnWidth(kRepairColumn, metrics.horizontalAdvance(QStringLiteral("Add Passphrase...")) + 36);
}

void THealthFindingList::updateGeometries()
{
    QTableWidget::updateGeometries();
    // The sentences wrap to the width of their column, which stretches: known
    // only once the list is laid out and shown, and changed with its size.
    if (columnWidth(kTextColumn) != FFittedWidth)
        FitRows();
}

void THealthFindingList::SetFindings(const TKeyHealthReport &AFindings)
{
    FFindings = AFindings;
    clearContents();
    setRowCount(int(FFindings.size()));
    for (int row = 0; row < Count(); ++row) {
        const TKeyHealthFinding &finding = Finding(row);
        auto *severity = ReadOnlyItem(SeverityCaption(finding.Severity));
        severity->setIcon(SeverityIcon(finding.Severity));
        severity->setForeground(SeverityColour(finding.Severity));
        setItem(row, kSeverityColumn, severity);
        setItem(row, kKeyColumn, ReadOnlyItem(finding.KeyName));
        setItem(row, kTextColumn, ReadOnlyItem(finding.Text));
        setItem(row, kRepairColumn, ReadOnlyItem(QString()));
        if (finding.Repair == TKeyRepair::krNone)
            continue;
        // In a cell of its own, so that the button keeps its height in the middle of a tall row.
        auto *cell = new QWidget(this);
        auto *column = new QVBoxLayout(cell);
        column->setContentsMargins(4, 2, 4, 2);
        auto *button = MakeButton(cell, RepairCaption(finding.Repair), QRect(),
                                  QStringLiteral("RepairButton%1").arg(row));
        button->setFixedHeight(26);
        column->addWidget(button, 0, Qt::AlignVCenter);
        connect(
            button, &QPushButton::clicked, this, [this, finding] { emit RepairClicked(finding); },
            Qt::QueuedConnection);
        setCellWidget(row, kRepairColumn, cell);
    }
    FitRows();
}

int THealthFindingList::SelectedRow() const
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

QPushButton *THealthFindingList::RepairButton(int ARow) const
{
    return findChild<QPushButton *>(QStringLiteral("RepairButton%1").arg(ARow));
}

void THealthFindingList::SetRepairsEnabled(bool AEnabled)
{
    for (int row = 0; row < Count(); ++row) {
        if (QPushButton *button = RepairButton(row))
            button->setEnabled(AEnabled);
    }
}

void THealthFindingList::FitRows()
{
    // Each row as tall as its wrapped sentence, and never lower than a button.
    FFittedWidth = columnWidth(kTextColumn);
    resizeRowsToContents();
    for (int row = 0; row < rowCount(); ++row)
        setRowHeight(row, qMax(rowHeight(row) + 6, 32));
}

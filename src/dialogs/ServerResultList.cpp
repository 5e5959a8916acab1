/*
 * Shows servers in a table, one row each with the account, the last check and a result, and runs a
 * caller's step over the rows that are checked. SetLocations fills the table and resets the
 * per-row lists of results, done marks and trust needs, which share the row number as index.
 * RunOverChecked then hands the chosen rows to a run view, whose handlers write results back and
 * count outcomes for the caller. FFilling is raised while cells are changed in bulk, which keeps
 * CheckedChanged and the detail label quiet.
 */
#include "ServerResultList.h"

#include "HostKeyDialog.h"
#include "ServerDialogParts.h"
#include "ServerRunView.h"
#include "servers/KeyLocationTexts.h"
#include "servers/RemoteRun.h"
#include "servers/TrustStore.h"
#include "widgets/FormParts.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScopeGuard>

#include <memory>
#include <optional>

namespace {

constexpr int kServerColumn = 0;
constexpr int kLastCheckColumn = 1;
constexpr int kResultColumn = 2;

QTableWidgetItem *ReadOnlyItem()
{
    auto *item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

} // namespace

TServerResultList::TServerResultList(QWidget *AParent, bool ACheckable, const QString &AObjectName)
    : QTableWidget(AParent)
    , FCheckable(ACheckable)
{
    setObjectName(AObjectName);
    LetTabLeave(this);
    const QStringList headers {QStringLiteral("Server"), QStringLiteral("Last check"), QStringLiteral("Result")};
    setColumnCount(int(headers.size()));
    setHorizontalHeaderLabels(headers);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setShowGrid(true);
    // The server's address ends the account: keep it in sight.
    ElideInTheMiddle(this, kServerColumn);
    // Has to follow setHorizontalHeaderLabels: the fit reads the header items, which do not exist
    // before it.
    FitColumns();
    connect(this, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        // itemChanged fires for changes made by code as well as by the user, so FFilling holds
        // back those of a bulk fill.
        if (!FFilling && item->column() == kServerColumn)
            emit CheckedChanged();
    });
    connect(this, &QTableWidget::itemSelectionChanged, this, &TServerResultList::ShowDetail);
}

void TServerResultList::FitColumns()
{
    // The time as wide as its longest form; the accounts as wide as they are,
    // up to a third of the list; the result takes the rest.
    const QFontMetrics metrics = fontMetrics();
    const int padding = 18;
    const auto fit = [&](int column, const QStringList &samples) {
        int width = metrics.horizontalAdvance(horizontalHeaderItem(column)->text());
        for (const QString &sample : samples)
            width = qMax(width, metrics.horizontalAdvance(sample));
        setColumnWidth(column, width + padding);
    };
    // The sample account keeps the column usable while the list is still empty, as it is in the
    // constructor.
    QStringList accounts {QStringLiteral("user@192.168.100.100:22")};
    for (const TKeyLocation &location : FLocations)
        accounts << LocationAccountText(location);
    fit(kServerColumn, accounts);
    // Room for the check box in front of the account.
    const int checkRoom = FCheckable ? 24 : 0;
    // The cap has a floor of 160: a list 900 wide allows the accounts 300, one 300 wide allows
    // them 160 and not 100.
    setColumnWidth(kServerColumn, qMin(columnWidth(kServerColumn) + checkRoom, qMax(160, width() / 3)));
    fit(kLastCheckColumn, {QStringLiteral("2000-00-00 00:00")});
}

// Passing null turns the detail text off, since ShowDetail returns at once without a label.
void TServerResultList::SetDetailLabel(QLabel *ALabel)
{
    FDetailLabel = ALabel;
    ShowDetail();
}

// Writes the selected row's account and result to the label, or a hint when no row is selected.
// The text comes from FResults and not from the cell, which is cut shorter (400 against 600 here).
void TServerResultList::ShowDetail()
{
    if (!FDetailLabel || FFilling)
        return;
    const int row = SelectedRow();
    if (row < 0 || row >= Count()) {
        StyleLabel(FDetailLabel, 0, false, Theme::SubtleText);
        FDetailLabel->setText(Count() > 0 ? QStringLiteral("Select a server to see the whole of its result here.")
                                          : QString());
        return;
    }
    StyleLabel(FDetailLabel, 0, false, palette().color(QPalette::WindowText));
    FDetailLabel->setText(LocationAccountText(Location(row)) + QStringLiteral(":  ") +
                          MessageLine(FResults.value(row), 600));
}

// Creates the cell on first use and reuses it afterwards, so flags, check state and colour set on
// it survive a new text. It also replaces the tooltip, so a special one must be set after this
// call.
void TServerResultList::SetCell(int ARow, int AColumn, const QString &AText)
{
    QTableWidgetItem *cell = item(ARow, AColumn);
    if (!cell) {
        cell = ReadOnlyItem();
        setItem(ARow, AColumn, cell);
    }
    // A message or a name from a file may hold line breaks or run long: one line in the cell, all of it in the tip.
    cell->setText(MessageLine(AText, 400));
    cell->setToolTip(PlainToolTip(MessageLine(AText, 1000)));
}

// Needs the server cell to exist already, as it is used without a null check; SetLocations
// therefore calls SetCell for that column first. The order also lets this tooltip replace the
// plain one SetCell gave.
void TServerResultList::FillFromRecord(int ARow)
{
    const TKeyLocation &location = Location(ARow);
    item(ARow, kServerColumn)
        ->setToolTip(PlainToolTip(QStringLiteral("%1\nInstalled %2 (%3)")
                                      .arg(AccountText(MessageLine(location.UserName, 200),
                                                       MessageLine(location.HostName, 200), location.Port),
                                           RecordTimeText(location.InstalledAt), MessageLine(location.Method, 40))));
    SetCell(ARow, kLastCheckColumn, RecordTimeText(location.VerifiedAt));
}

// Replaces all rows and forgets earlier results, done marks and trust needs. The selection follows
// the account, not the row number: if the selected server moves from row 4 to row 1, row 1 is
// selected afterwards.
void TServerResultList::SetLocations(const TKeyLocationList &ALocations, const QString &AResult)
{
    const int selected = SelectedRow();
    // A copy, because FLocations is overwritten before the new rows are compared with it.
    std::optional<TKeyLocation> kept;
    if (selected >= 0)
        kept = Location(selected);
    int reselect = -1;
    {
        // The guard lowers the flag at the end of this inner block, before the selection is
        // restored; ShowDetail would do nothing while it is still up.
        FFilling = true;
        const auto filled = qScopeGuard([this] { FFilling = false; });
        setUpdatesEnabled(false);
        clearContents();
        FLocations = ALocations;
        FResults = QStringList();
        for (std::size_t i = 0; i < FLocations.size(); ++i)
            FResults << AResult;
        FDone.assign(FLocations.size(), false);
        FNeedsTrust.assign(FLocations.size(), false);
        setRowCount(int(FLocations.size()));
        for (int row = 0; row < Count(); ++row) {
            const TKeyLocation &location = Location(row);
            SetCell(row, kServerColumn, LocationAccountText(location));
            QTableWidgetItem *server = item(row, kServerColumn);
            if (FCheckable) {
                server->setFlags(server->flags() | Qt::ItemIsUserCheckable);
                server->setCheckState(Qt::Checked);
            }
            FillFromRecord(row);
            SetCell(row, kResultColumn, AResult);
            // Should two rows be for the same account, the later one is selected.
            if (kept && location.IsFor(kept->HostName, kept->Port, kept->UserName))
                reselect = row;
        }
        FitColumns();
        setUpdatesEnabled(true);
    }
    if (reselect >= 0)
        selectRow(reselect);
    else
        clearSelection();
    // Called outright because selecting the same row again may raise no selection signal, though
    // its result has changed.
    ShowDetail();
}

// Refreshes the tooltip and the last check but not the account text, result or marks, so it suits
// a newer record of the same server. The row must exist.
void TServerResultList::UpdateLocation(int ARow, const TKeyLocation &ALocation)
{
    FLocations[std::size_t(ARow)] = ALocation;
    FillFromRecord(ARow);
}

int TServerResultList::SelectedRow() const
{
    const QList<QTableWidgetItem *> items = selectedItems();
    return items.isEmpty() ? -1 : items.first()->row();
}

// Stores the uncut text before ShowDetail reads it back for the selected row.
void TServerResultList::SetResult(int ARow, const QString &AText)
{
    FResults[ARow] = AText;
    SetCell(ARow, kResultColumn, AText);
    if (ARow == SelectedRow())
        ShowDetail();
}

QString TServerResultList::Result(int ARow) const
{
    return FResults.value(ARow);
}

// Without check boxes, each row not yet done counts as checked. With them the box decides, and
// SetDone clears it, so finished rows drop out of the next run either way.
bool TServerResultList::IsChecked(int ARow) const
{
    if (!FCheckable)
        return !IsDone(ARow);
    return item(ARow, kServerColumn)->checkState() == Qt::Checked;
}

int TServerResultList::CheckedCount() const
{
    int count = 0;
    for (int row = 0; row < Count(); ++row) {
        if (IsChecked(row))
            ++count;
    }
    return count;
}

// Greys the row and takes it out of further runs until SetLocations fills the list anew.
// CheckedChanged stays silent here because FFilling is up, so a caller that shows the checked
// count must refresh it itself.
void TServerResultList::SetDone(int ARow)
{
    FDone[std::size_t(ARow)] = true;
    FNeedsTrust[std::size_t(ARow)] = false;
    FFilling = true;
    const auto filled = qScopeGuard([this] { FFilling = false; });
    for (int column = 0; column < columnCount(); ++column) {
        if (QTableWidgetItem *cell = item(ARow, column))
            cell->setForeground(Theme::SubtleText);
    }
    if (FCheckable) {
        QTableWidgetItem *server = item(ARow, kServerColumn);
        server->setCheckState(Qt::Unchecked);
        // Without this flag the user cannot check the row again.
        server->setFlags(server->flags() & ~Qt::ItemIsUserCheckable);
    }
}

bool TServerResultList::IsDone(int ARow) const
{
    return FDone.at(std::size_t(ARow));
}

void TServerResultList::SetNeedsTrust(int ARow, bool ANeeds)
{
    FNeedsTrust[std::size_t(ARow)] = ANeeds;
}

// Accepts any row number, so the -1 of SelectedRow gives false.
bool TServerResultList::NeedsTrust(int ARow) const
{
    return ARow >= 0 && ARow < Count() && FNeedsTrust.at(std::size_t(ARow));
}

// Sets the need afresh for each row: one whose host has become known loses it but keeps its result
// text, and a done row never has it.
void TServerResultList::MarkUntrusted(const QString &AText)
{
    for (int row = 0; row < Count(); ++row) {
        const bool needs = !IsDone(row) && !IsHostKnown(Location(row).HostName, Location(row).Port);
        SetNeedsTrust(row, needs);
        if (needs)
            SetResult(row, AText);
    }
}

// True means the selected server was unknown and is known now. False covers no selection, a row
// that needs no trust, and a host still unknown after the dialog.
bool TServerResultList::VerifySelectedServer(TPrompts &prompts, const QString &AReadyText)
{
    const int row = SelectedRow();
    if (!NeedsTrust(row))
        return false;
    const TKeyLocation location = Location(row);
    ShowHostKeyDialog(window(), location.HostName, location.Port, location.UserName, prompts);
    // The trust store decides, not how the dialog was closed.
    if (!IsHostKnown(location.HostName, location.Port))
        return false;
    SetNeedsTrust(row, false);
    SetResult(row, AReadyText);
    return true;
}

QString LocationAccountText(const TKeyLocation &ALocation)
{
    return ServerAccountText(ALocation.UserName, ALocation.HostName, ALocation.Port);
}

// Rows and servers are copied at the start, so checking or unchecking during the run does not
// change what it covers. The run counts its own indexes: with rows 0, 2 and 5 checked, index 1 is
// row 2. The list must outlive the run, whose handlers write to it, and AFinished must not be
// empty, as it is called without a test.
void TServerResultList::RunOverChecked(TServerRunView *ARun, const QString &AWorking,
                                       std::function<TServerResult(const TKeyLocation &)> AStep,
                                       std::function<void(const TServerRunTally &)> AFinished)
{
    QList<int> rows;
    TKeyLocationList servers;
    for (int row = 0; row < Count(); ++row) {
        if (IsChecked(row)) {
            rows << row;
            servers.push_back(Location(row));
        }
    }
    // Shared by the two handlers, which are called after this function's locals may be gone.
    auto tally = std::make_shared<TServerRunTally>();
    TServerRunView::THandlers handlers;
    handlers.RowStarted = [this, rows, AWorking](int index) { SetResult(rows.at(index), AWorking); };
    handlers.RowFinished = [this, rows, tally](int index, const TServerResult &result) {
        const int row = rows.at(index);
        SetResult(row, result.Text);
        // Comes before the switch; a row that had needed trust loses the need on any other
        // outcome.
        SetNeedsTrust(row, result.Outcome == TServerOutcome::soSkippedUntrusted);
        switch (result.Outcome) {
        case TServerOutcome::soDone:
            ++tally->Done;
            SetDone(row);
            break;
        case TServerOutcome::soWouldRun:
            // Counts as done but leaves the row checked, so a later run still includes it.
            ++tally->Done;
            break;
        case TServerOutcome::soNotInstalled:
            ++tally->NotInstalled;
            SetDone(row);
            break;
        case TServerOutcome::soNoLongerSignsIn:
            // Keeps the row numbers instead of a count, so the caller can find these servers in
            // the list.
            tally->NoLongerSignsInRows << row;
            break;
        case TServerOutcome::soPartial:
            ++tally->Partial;
            break;
        case TServerOutcome::soFailed:
            ++tally->Failed;
            break;
        case TServerOutcome::soSkippedUntrusted:
            ++tally->Skipped;
            break;
        case TServerOutcome::soCancelled:
            ++tally->Cancelled;
            break;
        }
    };
    handlers.Finished = [tally, AFinished = std::move(AFinished)](const QList<TServerResult> &,
                                                                  const QString &notRecorded) {
        tally->NotRecorded = notRecorded;
        AFinished(*tally);
    };
    ARun->Start(
        int(servers.size()),
        [servers, AStep = std::move(AStep)](int index) { return AStep(servers.at(std::size_t(index))); },
        std::move(handlers));
}

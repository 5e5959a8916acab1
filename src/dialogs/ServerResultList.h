#pragma once

#include "servers/KeyLocations.h"
#include "servers/KeyRotation.h"

#include <QTableWidget>

#include <functional>

class TPrompts;
class QLabel;
class TServerRunView;

// How the rows of one run over the servers ended.
struct TServerRunTally
{
    int Done = 0;         // done, or would be in a dry run
    int NotInstalled = 0; // removal: the key was not there
    int Partial = 0;      // part done (rotation: the new key is there, the old one stays)
    int Failed = 0;
    int Skipped = 0;                // the server's identity is not trusted
    int Cancelled = 0;              // not worked on, or cut short, because the run was cancelled
    QList<int> NoLongerSignsInRows; // removal: the key itself was refused there
    QString NotRecorded;            // the warning when the run's record could not be saved
};

// The server accounts a key is recorded for, one row each, with a Result
// column that a run over the servers fills in row by row. Rows are selected
// whole and nothing is edited in place; every text is plain and kept to one
// line, the whole of it in the cell's tool tip. The windows that check,
// rotate or remove a key across its servers share it.
class TServerResultList : public QTableWidget
{
    Q_OBJECT

public:
    // The columns are Server (its tool tip says when and how the key got there), Last check and Result.
    TServerResultList(QWidget *AParent, bool ACheckable, const QString &AObjectName);

    // One row per account, each with the result text given; the selected
    // account stays selected when it is listed again.
    void SetLocations(const TKeyLocationList &ALocations, const QString &AResult);
    // The record of the row's account taken again (its check times), the rest of the row kept.
    void UpdateLocation(int ARow, const TKeyLocation &ALocation);

    int Count() const { return int(FLocations.size()); }
    const TKeyLocation &Location(int ARow) const { return FLocations.at(std::size_t(ARow)); }
    int SelectedRow() const;

    void SetResult(int ARow, const QString &AText);
    QString Result(int ARow) const;
    // A label that shows the selected row's account and whole result, which
    // the Result column may have to cut short.
    void SetDetailLabel(QLabel *ALabel);

    // Rows whose check box is set (all rows when the list has no check boxes).
    bool IsChecked(int ARow) const;
    int CheckedCount() const;

    // A row with nothing more to do: no longer checked or counted, shown grey.
    void SetDone(int ARow);
    bool IsDone(int ARow) const;

    // A row whose server's identity is not trusted, so a run skipped it.
    void SetNeedsTrust(int ARow, bool ANeeds);
    bool NeedsTrust(int ARow) const;
    // Looks each row's server up in the trust store and the user's known_hosts;
    // a row not found there needs trust and shows the text. Contacts nothing.
    void MarkUntrusted(const QString &AText);
    // Opens the host key dialog for the selected row's server when it needs
    // trust. True when the server is trusted afterwards; then the row shows the text.
    bool VerifySelectedServer(TPrompts &prompts, const QString &AReadyText);

    // Starts AStep for each checked row on the run view, several at once: a
    // row shows AWorking while it runs, then the step's text. A row done (or
    // where the key was not installed) is set done, a row skipped as not
    // trusted needs trust. The rows (and their accounts) are taken when the run
    // starts, so the counts stay true. AFinished gets the tally at the end.
    void RunOverChecked(TServerRunView *ARun, const QString &AWorking,
                        std::function<TServerResult(const TKeyLocation &)> AStep,
                        std::function<void(const TServerRunTally &)> AFinished);

signals:
    // A check box was set or cleared by the user.
    void CheckedChanged();

private:
    void SetCell(int ARow, int AColumn, const QString &AText);
    void FillFromRecord(int ARow);
    void FitColumns();
    void ShowDetail();

    bool FCheckable;
    bool FFilling = false;
    TKeyLocationList FLocations;
    QStringList FResults;
    QLabel *FDetailLabel = nullptr;
    std::vector<bool> FDone;
    std::vector<bool> FNeedsTrust;
};

// "user@host:port", each part on one line and kept short.
QString LocationAccountText(const TKeyLocation &ALocation);

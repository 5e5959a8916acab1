#pragma once

#include "servers/ServerRun.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <thread>

class TPrompts;
class QLabel;
class QProgressBar;
class QPushButton;

// The part of a window that runs one step over many server accounts: a status
// line, and while a run goes on a progress bar ("12 of 50 servers") and a
// Cancel button. The run works on threads of its own, so the window stays
// responsive; what it reports arrives through the event loop, row by row. A
// step reads only what it was given when the run started (copies), never the
// window's fields, which the user may change meanwhile.
class TServerRunView : public QWidget
{
    Q_OBJECT

public:
    // What the window does with the run's reports, all on the GUI thread.
    struct THandlers
    {
        std::function<void(int AIndex)> RowStarted;
        std::function<void(int AIndex, const TServerResult &AResult)> RowFinished;
        // Every row's result, and the warning when the run's notes in the record
        // of key locations could not be saved (empty when they were).
        std::function<void(const QList<TServerResult> &AResults, const QString &ANotRecorded)> Finished;
    };

    // The status line's object name is AStatusName.
    TServerRunView(QWidget *AParent, const QRect &AGeometry, const QString &AStatusName);
    // A run still going is cancelled and waited for.
    ~TServerRunView() override;

    QLabel *Status() const { return FStatus; }

    // Starts the step over rows 0 … ACount - 1, up to AJobs at once (the
    // setting when 0). Nothing happens while a run goes on.
    void Start(int ACount, TServerRun::Step AStep, THandlers AHandlers, int AJobs = 0);
    bool IsRunning() const { return FRun != nullptr; }
    // No new row starts; the running ones are ended. Finished follows.
    void Cancel();
    // True when the last run was cancelled (until the next starts).
    bool WasCancelled() const { return FCancelled; }

    // For a window that is being closed: true when no run goes on, or when the
    // user chose to cancel it (it has then ended); false to keep the window open.
    bool MayClose(TPrompts &APrompts);

signals:
    void RunningChanged(bool ARunning);

private:
    void RowFinished(int AIndex, const TServerResult &AResult);
    void RunEnded(const QString &ANotRecorded);
    void ShowProgress();

    QLabel *FStatus = nullptr;
    QProgressBar *FProgress = nullptr;
    QPushButton *FCancelButton = nullptr;
    std::unique_ptr<TServerRun> FRun;
    std::thread FThread;
    THandlers FHandlers;
    TServerRunCounts FCounts;
    bool FCancelled = false;
};

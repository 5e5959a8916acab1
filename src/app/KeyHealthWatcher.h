#pragma once

#include "tools/KeyHealth.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

// Runs the health check of the listed keys on a thread of its own, so that a
// folder of many keys (each asked of ssh-keygen) never holds up the window.
// Only the newest check counts: starting another asks the running one to stop
// at its next key, and its findings are dropped. Finished is emitted on the
// owner's thread when the newest check is done.
class TKeyHealthWatcher : public QObject
{
    Q_OBJECT

public:
    explicit TKeyHealthWatcher(QObject *AParent = nullptr);
    // Asks every check to stop, and waits for them.
    ~TKeyHealthWatcher() override;

    // Checks copies of the records, with the folder they were listed from.
    void Start(const QString &AFolder, std::vector<TSSHKeyInfo> AKeys, TKeyHealthContext AContext);
    // Asks every check to stop and waits for them, so that no key file is open
    // in a check (on Windows an open file cannot be moved); the last report stays.
    void Stop();

    bool Checking() const { return FChecking; }
    // True once a check has finished since the first start.
    bool HasReport() const { return FHasReport; }
    const TKeyHealthReport &Report() const { return FReport; }

signals:
    void Finished();

private:
    struct TRun
    {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Cancelled;
        std::shared_ptr<std::atomic<bool>> Done;
    };

    void JoinFinishedRuns();
    void StopRuns();

    std::vector<TRun> FRuns;
    quint64 FGeneration = 0;
    bool FChecking = false;
    bool FHasReport = false;
    TKeyHealthReport FReport;
};

/*
 * Checks a key folder on a thread per run and hands the report back through a queued call, which
 * runs on the watcher's own thread. Each start or stop raises FGeneration, and the queued call
 * stores its report only while the number it was given is still the newest. A run works on copies
 * and shares just two flags with the watcher, both atomic.
 */
#include "KeyHealthWatcher.h"

#include <QMetaObject>

TKeyHealthWatcher::TKeyHealthWatcher(QObject *AParent)
    : QObject(AParent)
{
}

TKeyHealthWatcher::~TKeyHealthWatcher()
{
    StopRuns();
}

void TKeyHealthWatcher::StopRuns()
{
    // Every run is told to stop before the first join, so they all wind down during the same wait.
    for (TRun &run : FRuns)
        run.Cancelled->store(true);
    for (TRun &run : FRuns)
        run.Thread.join();
    FRuns.clear();
}

void TKeyHealthWatcher::Stop()
{
    StopRuns();
    // A result already queued by a run that finished first is dropped too.
    ++FGeneration;
    FChecking = false;
}

void TKeyHealthWatcher::JoinFinishedRuns()
{
    for (auto it = FRuns.begin(); it != FRuns.end();) {
        if (it->Done->load()) {
            it->Thread.join();
            it = FRuns.erase(it);
        } else {
            ++it;
        }
    }
}

void TKeyHealthWatcher::Start(const QString &AFolder, std::vector<TSSHKeyInfo> AKeys, TKeyHealthContext AContext)
{
    JoinFinishedRuns();
    // Older runs are only flagged here; they stay in FRuns until a later start or stop joins them,
    // so starting does not wait for a check.
    for (TRun &run : FRuns)
        run.Cancelled->store(true);
    const quint64 generation = ++FGeneration;
    FChecking = true;
    TRun run;
    run.Cancelled = std::make_shared<std::atomic<bool>>(false);
    run.Done = std::make_shared<std::atomic<bool>>(false);
    AContext.Cancelled = [cancelled = run.Cancelled] { return cancelled->load(); };
    run.Thread = std::thread([this, generation, folder = AFolder, keys = std::move(AKeys),
                              context = std::move(AContext), cancelled = run.Cancelled, done = run.Done] {
        TKeyHealthReport report = CheckKeyFolderHealth(folder, keys, context);
        // The destructor waits for this thread, so the watcher is still there;
        // a call still queued when it goes is dropped with it.
        if (!cancelled->load()) {
            QMetaObject::invokeMethod(
                this,
                [this, generation, report = std::move(report)]() mutable {
                    if (generation != FGeneration)
                        return;
                    FReport = std::move(report);
                    FHasReport = true;
                    FChecking = false;
                    emit Finished();
                },
                Qt::QueuedConnection);
        }
        // Set on every path, cancelled or not, since JoinFinishedRuns joins only runs that show
        // it.
        done->store(true);
    });
    FRuns.push_back(std::move(run));
}

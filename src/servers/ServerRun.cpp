/*
 * Works through numbered rows with a blocking step on several threads and reports each finished
 * row back on the thread that called Run. Workers draw row numbers from one atomic counter, store
 * each result under the mutex and signal; Run waits on that signal, collects the rows that are
 * ready and calls the callback. The cancel flag is atomic, so workers see it without the mutex.
 * The row counter is not reset, so an object works through its rows once.
 */
#include "ServerRun.h"

#include "KeyLocations.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/ProcessRunner.h"

#include <exception>
#include <optional>
#include <thread>

namespace {

constexpr int kDefaultParallelServers = 8;

TServerResult CancelledResult()
{
    return {TServerOutcome::soCancelled, QStringLiteral("Cancelled")};
}

// A step whose tools were ended by the cancel reports a failure that the cancel
// caused; what it did get done stays said.
TServerResult AfterCancel(TServerResult result)
{
    // Any other outcome stands: a row that was done despite the cancel still counts as done.
    if (result.Outcome == TServerOutcome::soFailed)
        return CancelledResult();
    if (result.Outcome == TServerOutcome::soPartial)
        result.Text = QStringLiteral("Cancelled - ") + result.Text;
    return result;
}

} // namespace

void TServerRunCounts::Add(TServerOutcome AOutcome)
{
    switch (AOutcome) {
    case TServerOutcome::soDone:
    case TServerOutcome::soNotInstalled:
    case TServerOutcome::soNoLongerSignsIn:
    case TServerOutcome::soWouldRun:
        ++Done;
        break;
    case TServerOutcome::soPartial:
    case TServerOutcome::soFailed:
        ++Failed;
        break;
    case TServerOutcome::soSkippedUntrusted:
        ++Skipped;
        break;
    case TServerOutcome::soCancelled:
        ++Cancelled;
        break;
    }
}

int ParallelServerSetting()
{
    TIniFile settings;
    QString ignored;
    if (!settings.Load(JoinPath(DataFolder(), QStringLiteral("settings.ini")), ignored))
        return kDefaultParallelServers;
    bool ok = false;
    const int value =
        settings.ReadString(QStringLiteral("Servers"), QStringLiteral("ParallelServers")).trimmed().toInt(&ok);
    // "0" gives 1, "100" gives 32, and text that is no number gives 8.
    return ok ? qBound(1, value, kMaxParallelServers) : kDefaultParallelServers;
}

// FCount is declared first, so the vectors below are sized from the clamped count; a negative
// ACount gives a run without rows.
TServerRun::TServerRun(int ACount, Step AStep, int AJobs)
    : FCount(qMax(0, ACount))
    , FStep(std::move(AStep))
    , FJobs(qBound(1, AJobs, kMaxParallelServers))
    , FResults(std::size_t(FCount), CancelledResult())
    , FFinished(std::size_t(FCount), false)
{
}

TServerRun::~TServerRun() = default;

void TServerRun::Cancel()
{
    FCancel.store(true);
    const std::lock_guard<std::mutex> lock(FMutex);
    FChanged.notify_all();
}

void TServerRun::Finish(int AIndex, TServerResult AResult)
{
    // Result, flag and order change under one lock, so no reader sees a finished row with its old
    // result.
    const std::lock_guard<std::mutex> lock(FMutex);
    FResults[std::size_t(AIndex)] = std::move(AResult);
    FFinished[std::size_t(AIndex)] = true;
    FFinishOrder.push_back(AIndex);
    FChanged.notify_all();
}

void TServerRun::Work()
{
    const TToolCancelScope scope(FCancel);
    for (;;) {
        // Each worker takes one number past the end before it stops: 3 rows on 2 threads leave
        // FNext at 5.
        const int index = FNext.fetch_add(1);
        if (index >= FCount)
            return;
        if (FCancel.load()) {
            // Cancelled rows are finished too; list order could not get past them otherwise, and
            // Run would not end.
            Finish(index, CancelledResult());
            continue;
        }
        TServerResult result;
        // An exception that left the thread's function would end the whole program.
        try {
            result = FStep(index);
        } catch (const std::exception &error) {
            result = {TServerOutcome::soFailed, QStringLiteral("Failed - ") + QString::fromLocal8Bit(error.what())};
        } catch (...) {
            result = {TServerOutcome::soFailed, QStringLiteral("Failed - an unexpected error")};
        }
        Finish(index, FCancel.load() ? AfterCancel(std::move(result)) : std::move(result));
    }
}

void TServerRun::Run(const std::function<void(int)> &AOnRow, bool AInListOrder)
{
    TKeyLocationBatch *const record = TKeyLocationBatch::Current();
    const int threads = qMin(FJobs, FCount);
    std::vector<std::thread> workers;
    workers.reserve(std::size_t(threads));
    {
        // Set before any worker starts, as the wait below takes 0 for the end of the run.
        const std::lock_guard<std::mutex> lock(FMutex);
        FRunning = threads;
    }
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([this, record] {
            // Destroyed after the lock below, so it can outlive the count reaching 0; joining the
            // threads ensures it is gone before Run returns.
            std::optional<TKeyLocationBatch::TJoin> join;
            if (record)
                join.emplace(*record);
            Work();
            const std::lock_guard<std::mutex> lock(FMutex);
            --FRunning;
            FChanged.notify_all();
        });
    }
    int handedOn = 0; // in list order: rows before this one have been handed on
    for (;;) {
        std::vector<int> ready;
        bool allDone = false;
        {
            std::unique_lock<std::mutex> lock(FMutex);
            FChanged.wait(lock, [this] { return !FFinishOrder.empty() || FRunning == 0; });
            // Here FFinishOrder only wakes the loop, and clearing it lets the next wait block. If
            // rows finish as 2, 0, 1, the first hands on nothing, the second row 0, the third rows
            // 1 and 2.
            if (AInListOrder) {
                while (handedOn < FCount && FFinished[std::size_t(handedOn)])
                    ready.push_back(handedOn++);
                FFinishOrder.clear();
            } else {
                ready.swap(FFinishOrder);
            }
            allDone = FRunning == 0 && FFinishOrder.empty();
        }
        // The mutex is free here, so AOnRow may call Cancel, Result or Counts, which lock it.
        for (const int index : ready) {
            if (AOnRow)
                AOnRow(index);
        }
        if (allDone && (!AInListOrder || handedOn == FCount))
            break;
    }
    for (std::thread &worker : workers)
        worker.join();
}

TServerResult TServerRun::Result(int AIndex) const
{
    const std::lock_guard<std::mutex> lock(FMutex);
    // An index out of range, negative ones included, throws std::out_of_range.
    return FResults.at(std::size_t(AIndex));
}

QList<TServerResult> TServerRun::Results() const
{
    const std::lock_guard<std::mutex> lock(FMutex);
    return QList<TServerResult>(FResults.cbegin(), FResults.cend());
}

TServerRunCounts TServerRun::Counts() const
{
    TServerRunCounts counts;
    const std::lock_guard<std::mutex> lock(FMutex);
    for (int i = 0; i < FCount; ++i) {
        if (!FFinished[std::size_t(i)]) {
            ++counts.Left;
            continue;
        }
        counts.Add(FResults[std::size_t(i)].Outcome);
    }
    return counts;
}

QString ServerRunProgressText(const TServerRunCounts &ACounts)
{
    const int total = ACounts.Total();
    // With 7 done, 2 failed, 1 skipped and 40 left: "10 of 50 servers, 2 failed, 1 skipped".
    QString text = QStringLiteral("%1 of %2 servers").arg(total - ACounts.Left).arg(total);
    if (ACounts.Failed > 0)
        text += QStringLiteral(", %1 failed").arg(ACounts.Failed);
    if (ACounts.Skipped > 0)
        text += QStringLiteral(", %1 skipped").arg(ACounts.Skipped);
    if (ACounts.Cancelled > 0)
        text += QStringLiteral(", %1 cancelled").arg(ACounts.Cancelled);
    return text;
}

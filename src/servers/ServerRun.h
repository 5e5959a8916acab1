#pragma once

#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

// Working through many server accounts at once. Nearly all of such a run is
// waiting for ssh handshakes, so several accounts are worked on in parallel;
// each step is a blocking function of one account, run on a thread of the run.
// The steps' notes in the record of key locations go into the batch of the
// thread that started the run (see TKeyLocationBatch), written once under the
// store's lock. Questions for the user (trusting a host key, confirming) are
// asked by the caller before the run starts: a step never asks.

enum class TServerOutcome
{
    soDone,             // done: installed, rotated, removed, found, signs in
    soNotInstalled,     // removal: the key was not there
    soNoLongerSignsIn,  // removal: signing in with the key itself was refused, so it no longer gets in there
    soPartial,          // part done (rotation: the new key is there, the old one stays)
    soFailed,           // nothing changed (or the first step failed)
    soSkippedUntrusted, // the server's identity is not trusted
    soWouldRun,         // a dry run: nothing was contacted
    soCancelled         // the run was cancelled before or while this account was worked on
};

struct TServerResult
{
    TServerOutcome Outcome = TServerOutcome::soFailed;
    QString Text; // "Rotated", "New key installed; old key kept - verification failed: …", …
};

// How the rows of a run stand.
struct TServerRunCounts
{
    int Done = 0;      // done, not there, no longer signing in, or a dry run's plan
    int Failed = 0;    // failed, or only part done
    int Skipped = 0;   // not trusted
    int Cancelled = 0; // not done because the run was cancelled
    int Left = 0;      // waiting or running

    // One more row finished so.
    void Add(TServerOutcome AOutcome);
    int Total() const { return Done + Failed + Skipped + Cancelled + Left; }
};

// How many accounts a run works on at once unless told otherwise: the
// "ParallelServers" value of the [Servers] section of settings.ini in the data
// folder, else 8; always between 1 and kMaxParallelServers. With 1 the
// accounts are worked on one after another, in list order.
constexpr int kMaxParallelServers = 32;
int ParallelServerSetting();

class TServerRun
{
public:
    using Step = std::function<TServerResult(int AIndex)>;

    // A run of AStep over rows 0 … ACount - 1, up to AJobs at once.
    TServerRun(int ACount, Step AStep, int AJobs);
    ~TServerRun();
    TServerRun(const TServerRun &) = delete;
    TServerRun &operator=(const TServerRun &) = delete;

    // Works through the rows and returns when every row is finished. Each
    // finished row is handed to AOnRow on the calling thread: in list order
    // (a row once every row before it is finished) when AInListOrder, else as
    // soon as it finishes. A step that throws fails its row. Once the run is
    // cancelled no new step starts, the tools of the running ones are ended
    // (their whole process groups), and every row not finished reads "Cancelled".
    void Run(const std::function<void(int AIndex)> &AOnRow = {}, bool AInListOrder = false);

    // From any thread, also from an AOnRow call.
    void Cancel();
    bool IsCancelled() const { return FCancel.load(); }

    int Count() const { return FCount; }
    // A finished row's result; a row not yet finished reads as cancelled.
    TServerResult Result(int AIndex) const;
    QList<TServerResult> Results() const;
    TServerRunCounts Counts() const;

private:
    void Work();
    void Finish(int AIndex, TServerResult AResult);

    const int FCount;
    const Step FStep;
    const int FJobs;
    std::atomic_bool FCancel {false};
    std::atomic_int FNext {0};

    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    std::vector<TServerResult> FResults;
    std::vector<bool> FFinished;
    std::vector<int> FFinishOrder; // rows finished and not yet handed on
    int FRunning = 0;
};

// "12 of 50 servers" and what is not plain done: ", 2 failed, 1 skipped".
QString ServerRunProgressText(const TServerRunCounts &ACounts);

#pragma once

#include "LanDiscovery.h"

#include <QThread>

#include <functional>

// Sweeps port 22 of a /24 on a worker thread. The owner creates it (not
// started), starts it, and must not touch the host list until the completion
// step has run on the owner's thread; the worker waits for that step, then ends.
// A started sweep always runs to its end.
class TScanThread : public QThread
{
    Q_OBJECT

public:
    TScanThread(const QString &ASeedAddress, TDiscoveredHostList &AHosts, std::function<void()> ADone,
                QObject *AParent = nullptr);
    // Waits for a sweep still running (see WaitFor).
    ~TScanThread() override;

    // Waits until the worker has ended. Called on the owner's thread, it runs the
    // completion step the worker is waiting for meanwhile (and nothing else),
    // so the completion has run when this returns; a plain wait() there would
    // stall until the worker gave up. Does nothing for a thread never started.
    void WaitFor();

protected:
    void run() override;

private:
    QString FSeedAddress;
    TDiscoveredHostList &FHosts;
    std::function<void()> FDone;
};

#include "ScanThread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QMetaObject>

TScanThread::TScanThread(const QString &ASeedAddress, TDiscoveredHostList &AHosts, std::function<void()> ADone,
                         QObject *AParent)
    : QThread(AParent)
    , FSeedAddress(ASeedAddress)
    , FHosts(AHosts)
    , FDone(std::move(ADone))
{
}

TScanThread::~TScanThread()
{
    WaitFor();
}

void TScanThread::WaitFor()
{
    if (QThread::currentThread() != thread()) {
        wait();
        return;
    }
    // The worker's completion call is an event posted to this object, which
    // lives on the owner's thread: deliver exactly those events while waiting.
    // No other event runs here, so no window can be closed or freed under the caller.
    while (!wait(QDeadlineTimer(20)))
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void TScanThread::run()
{
    ScanSubnet(FSeedAddress, 22, 1200, 800, FHosts);
    if (!FDone)
        return;
    // The completion step runs on the owner's thread; this worker waits for it.
    QMetaObject::invokeMethod(
        this, [this] { FDone(); }, Qt::BlockingQueuedConnection);
}

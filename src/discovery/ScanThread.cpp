#include "ScanThread.h"

#include <QCoreApplication>
#include <QMetaObject>

TScanThread::TScanThread(const QString &ASeedAddress, TDiscoveredHostList &AHosts, std::function<void()> ADone,
                         QObject *AParent)
    : QThread(AParent)
    , FSeedAddress(ASeedAddress)
    , FHosts(AHosts)
    , FDone(std::move(ADone))
{
}

void TScanThread::run()
{
    ScanSubnet(FSeedAddress, 22, 1200, 800, FHosts);
    if (!FDone)
        return;
    // The completion step runs on the GUI thread; this worker waits for it.
    QMetaObject::invokeMethod(QCoreApplication::instance(), FDone, Qt::BlockingQueuedConnection);
}

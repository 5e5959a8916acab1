#include "StoreChanges.h"

#include <QMutex>

namespace {

QMutex listenerMutex;
StoreChangeListener &listener()
{
    static StoreChangeListener instance;
    return instance;
}

} // namespace

void SetStoreChangeListener(StoreChangeListener newListener)
{
    const QMutexLocker locker(&listenerMutex);
    listener() = std::move(newListener);
}

void NotifyStoreChanged(const QString &storePath)
{
    StoreChangeListener current;
    {
        const QMutexLocker locker(&listenerMutex);
        current = listener();
    }
    if (current)
        current(storePath);
}

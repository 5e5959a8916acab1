/*
 * Keeps one process-wide listener behind a mutex and passes it the path of each store reported as
 * changed.
 */
#include "StoreChanges.h"

#include <QMutex>

namespace {

QMutex listenerMutex;
StoreChangeListener &Listener()
{
    static StoreChangeListener instance;
    return instance;
}

} // namespace

void SetStoreChangeListener(StoreChangeListener newListener)
{
    const QMutexLocker locker(&listenerMutex);
    Listener() = std::move(newListener);
}

void NotifyStoreChanged(const QString &storePath)
{
    StoreChangeListener current;
    {
        // Copied under the lock but called after it, so a listener may itself call
        // SetStoreChangeListener without deadlock.
        const QMutexLocker locker(&listenerMutex);
        current = Listener();
    }
    if (current)
        current(storePath);
}

/*
 * Turns D-Bus signals about locking and sleeping into a single action, unloading the marked keys
 * from the agent. The constructor subscribes on each bus that is connected, and the slots filter
 * out the signals that mean unlocking or waking. What remains ends in UnloadNow, which reports the
 * number of keys to the owner through KeysUnloaded. Nothing here loads the keys again afterwards.
 */
#include "SessionLockWatcher.h"

#include "tools/AgentLoadOptions.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>

namespace {

const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kLogin = QStringLiteral("org.freedesktop.login1");

// The path of this program's own logind session, so that another user's
// session locking does not count; empty when logind does not say.
QString OwnSessionPath(const QDBusConnection &system)
{
    QDBusInterface manager(kLogin, QStringLiteral("/org/freedesktop/login1"), kLogin + QStringLiteral(".Manager"),
                           system);
    // The call blocks while the watcher is being constructed, so a logind that does not answer may
    // hold it up for two seconds at most.
    manager.setTimeout(2000);
    const QDBusReply<QDBusObjectPath> reply =
        manager.call(QStringLiteral("GetSessionByPID"), quint32(QCoreApplication::applicationPid()));
    return reply.isValid() ? reply.value().path() : QString();
}

} // namespace

TSessionLockWatcher::TSessionLockWatcher(QObject *AOwner)
    : TSessionLockWatcher(QDBusConnection::sessionBus(), QDBusConnection::systemBus(), AOwner)
{
}

TSessionLockWatcher::TSessionLockWatcher(QDBusConnection session, QDBusConnection system, QObject *AOwner)
    : QObject(AOwner)
{
    if (session.isConnected()) {
        // Desktops publish the interface at /org/freedesktop/ScreenSaver or /ScreenSaver: any path counts.
        FListening |= session.connect(QString(), QString(), kScreenSaver, QStringLiteral("ActiveChanged"), this,
                                      SLOT(ScreenSaverActiveChanged(bool)));
    }
    if (system.isConnected()) {
        // The empty service name accepts the signal from any sender. Each result is or-ed in, so
        // one successful subscription is enough for IsListening.
        FListening |= system.connect(QString(), QStringLiteral("/org/freedesktop/login1"),
                                     kLogin + QStringLiteral(".Manager"), QStringLiteral("PrepareForSleep"), this,
                                     SLOT(PrepareForSleep(bool)));
        const QString sessionPath = OwnSessionPath(system);
        if (!sessionPath.isEmpty())
            FListening |= system.connect(QString(), sessionPath, kLogin + QStringLiteral(".Session"),
                                         QStringLiteral("Lock"), this, SLOT(SessionLocked()));
    }
}

void TSessionLockWatcher::ScreenSaverActiveChanged(bool active)
{
    if (active)
        UnloadNow();
}

void TSessionLockWatcher::SessionLocked()
{
    UnloadNow();
}

// Logind sends this twice, with true before the sleep and with false after waking; only the first
// counts.
void TSessionLockWatcher::PrepareForSleep(bool start)
{
    if (start)
        UnloadNow();
}

void TSessionLockWatcher::UnloadNow()
{
    // One lock can arrive both from the desktop and from logind. A call that unloads nothing stays
    // silent.
    const int count = UnloadKeysForLock();
    if (count > 0)
        emit KeysUnloaded(count);
}

#pragma once

#include <QDBusConnection>
#include <QObject>

// Unloads the keys loaded with "unload when the screen locks" when the session
// locks (the desktop's org.freedesktop.ScreenSaver ActiveChanged, logind's
// session Lock) or the machine is about to sleep (logind PrepareForSleep). The
// desktop's signal comes on the session bus, logind's on the system bus.
class TSessionLockWatcher : public QObject
{
    Q_OBJECT

public:
    // On the session's and the system's bus.
    explicit TSessionLockWatcher(QObject *AOwner = nullptr);
    // On the buses given: the desktop's signal comes on the first, logind's on the second.
    TSessionLockWatcher(QDBusConnection ASessionBus, QDBusConnection ASystemBus, QObject *AOwner = nullptr);

    // True when it listens on at least one bus.
    bool IsListening() const { return FListening; }

signals:
    // After an unload: how many keys went.
    void KeysUnloaded(int count);

private slots:
    void ScreenSaverActiveChanged(bool active);
    void SessionLocked();
    void PrepareForSleep(bool start);

private:
    void UnloadNow();
    bool FListening = false;
};

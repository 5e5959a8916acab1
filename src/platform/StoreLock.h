#pragma once

#include <QString>

// The lock of one store of the data folder (key-locations.ini, hosts.ini,
// key-names.ini, the trust store). Every read-change-write of a store holds it
// from the read to the rename, so two writers never lose each other's change,
// whether they are two Vantrel windows, vantrel-cli runs or threads of one
// process. Readers need none: a store is replaced whole by a rename, so a reader
// sees the old file or the new one.
//
// The lock is an advisory lock on a lock file beside the store ("<store>.lock",
// made when missing and never removed): flock on Linux, LockFileEx on Windows.
// Each holder opens the file itself, so threads of one process exclude each other
// as processes do. The system drops the lock when its holder ends, however it
// ends: a writer that was killed never blocks the next one.
class TStoreLock
{
public:
    // How long a writer waits for the one before it.
    static constexpr int kWaitMs = 30000;

    TStoreLock() = default;
    ~TStoreLock();
    TStoreLock(const TStoreLock &) = delete;
    TStoreLock &operator=(const TStoreLock &) = delete;

    // Takes the lock of the store at storePath, making its folder and lock file
    // when they are missing, and waits at most waitMs for another holder. False
    // with the reason when the lock file cannot be opened or the wait ran out.
    bool Acquire(const QString &storePath, QString &message, int waitMs = kWaitMs);
    void Release();
    bool IsHeld() const;

    static QString LockFileOf(const QString &storePath);

private:
#ifdef _WIN32
    void *FHandle = nullptr;
#else
    int FDescriptor = -1;
#endif
};

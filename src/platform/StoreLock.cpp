/*
 * Makes writers of a store take turns through an exclusive lock on a file beside it. Acquire makes
 * the folder, opens the lock file and polls TryLock with growing pauses until it gets the lock,
 * meets an error or runs out of time. The object keeps the handle only on success; a failed or
 * timed-out try closes it. Release unlocks and closes, and the destructor calls it. OpenLockFile,
 * TryLock and CloseLockFile exist once per platform under the same names, so both platforms share
 * one wait loop.
 */
#include "StoreLock.h"

#include "Paths.h"
#include "PlatformTexts.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

QString GaveUpText(const QString &storePath, int waitMs)
{
    // The wait is rounded up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2, and 30000 ms
    // gives 30.
    return QStringLiteral("Another Vantrel program has been changing %1 for %2 seconds; nothing was changed. Try "
                          "again when it has finished.")
        .arg(QDir::toNativeSeparators(storePath), QString::number((waitMs + 999) / 1000));
}

enum class TAttempt
{
    Locked,
    Busy,  // another holder has it
    Failed // the reason is in error
};

#ifdef _WIN32
using LockHandle = HANDLE;
const LockHandle kNoFile = INVALID_HANDLE_VALUE;

LockHandle OpenLockFile(const QString &lockPath, QString &message)
{
    // Not inherited by children: a tool started while the lock is held must not keep it.
    const HANDLE handle = ::CreateFileW(
        reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(lockPath).utf16()), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        message = QStringLiteral("The lock file %1 could not be opened: %2")
                    .arg(QDir::toNativeSeparators(lockPath), qt_error_string(int(::GetLastError())));
    return handle;
}

TAttempt TryLock(LockHandle file, const QString &lockPath, QString &message)
{
    // The lock covers one byte at offset 0, and Release has to name the same range. Windows can
    // lock bytes past the end of a file, so the lock file may stay empty.
    OVERLAPPED whole = {};
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole))
        return TAttempt::Locked;
    const DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
        return TAttempt::Busy;
    message = QStringLiteral("The lock file %1 could not be locked: %2")
                .arg(QDir::toNativeSeparators(lockPath), qt_error_string(int(code)));
    return TAttempt::Failed;
}

void CloseLockFile(LockHandle file)
{
    ::CloseHandle(file);
}
#else
using LockHandle = int;
const LockHandle kNoFile = -1;

LockHandle OpenLockFile(const QString &lockPath, QString &message)
{
    const QByteArray name = QFile::encodeName(lockPath);
    // Close-on-exec: a tool started while the lock is held must not keep it.
    int descriptor = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // flock needs no write access, so a lock file that can only be read still serves. This second
    // open has no O_CREAT and fails when the file does not exist.
    if (descriptor < 0 && (errno == EACCES || errno == EROFS))
        descriptor = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        message = QStringLiteral("The lock file %1 could not be opened: %2")
                    .arg(QDir::toNativeSeparators(lockPath), SystemReason(errno));
    return descriptor;
}

TAttempt TryLock(LockHandle file, const QString &lockPath, QString &message)
{
    for (;;) {
        if (::flock(file, LOCK_EX | LOCK_NB) == 0)
            return TAttempt::Locked;
        if (errno == EWOULDBLOCK)
            return TAttempt::Busy;
        // A signal that interrupts the call says nothing about the lock, so the loop asks again.
        if (errno != EINTR) {
            message = QStringLiteral("The lock file %1 could not be locked: %2")
                        .arg(QDir::toNativeSeparators(lockPath), SystemReason(errno));
            return TAttempt::Failed;
        }
    }
}

void CloseLockFile(LockHandle file)
{
    ::close(file);
}
#endif

} // namespace

TStoreLock::~TStoreLock()
{
    Release();
}

QString TStoreLock::LockFileOf(const QString &storePath)
{
    return storePath + QStringLiteral(".lock");
}

bool TStoreLock::IsHeld() const
{
#ifdef _WIN32
    return FHandle != nullptr;
#else
    return FDescriptor >= 0;
#endif
}

bool TStoreLock::Acquire(const QString &storePath, QString &message, int waitMs)
{
    message.clear();
    // One object holds at most one lock: an earlier one is given up first, and stays given up when
    // this call fails.
    Release();
    if (!ForceFolders(QFileInfo(storePath).absolutePath(), message))
        return false;
    const QString lockPath = LockFileOf(storePath);
    const LockHandle file = OpenLockFile(lockPath, message);
    if (file == kNoFile)
        return false;
    // A negative wait counts as 0, because QDeadlineTimer reads -1 as no limit at all.
    QDeadlineTimer deadline(std::max(0, waitMs));
    // A short first pause, then longer ones: writers of a small store are done in
    // a few milliseconds, a store of many thousand entries takes longer.
    int pauseMs = 1;
    for (;;) {
        switch (TryLock(file, lockPath, message)) {
        case TAttempt::Locked:
#ifdef _WIN32
            FHandle = file;
#else
            FDescriptor = file;
#endif
            return true;
        case TAttempt::Failed:
            CloseLockFile(file);
            return false;
        case TAttempt::Busy:
            break;
        }
        // Tested after the try, so a wait of 0 still makes one attempt.
        if (deadline.hasExpired()) {
            message = GaveUpText(storePath, waitMs);
            CloseLockFile(file);
            return false;
        }
        // The pauses run 1, 2, 4, 8, 16, 32 and then 50 ms, cut to the time left: with 20 ms left,
        // a 32 ms pause becomes 20. The floor of 1 ms keeps the loop from spinning.
        QThread::msleep(ulong(std::min<qint64>(pauseMs, std::max<qint64>(1, deadline.remainingTime()))));
        pauseMs = std::min(pauseMs * 2, 50);
    }
}

void TStoreLock::Release()
{
#ifdef _WIN32
    if (FHandle) {
        OVERLAPPED whole = {};
        ::UnlockFileEx(static_cast<HANDLE>(FHandle), 0, 1, 0, &whole);
        CloseLockFile(static_cast<HANDLE>(FHandle));
        FHandle = nullptr;
    }
#else
    if (FDescriptor >= 0) {
        // Unlocked before the close: a child forked a moment ago holds a copy of
        // the descriptor until it starts its program, and would keep the lock.
        ::flock(FDescriptor, LOCK_UN);
        CloseLockFile(FDescriptor);
        FDescriptor = -1;
    }
#endif
}

#include "StoreLock.h"

#include "Paths.h"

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
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

QString gaveUpText(const QString &storePath, int waitMs)
{
    return QStringLiteral("Another Vantrel program has been changing %1 for %2 seconds; nothing was changed. Try "
                          "again when it has finished.")
        .arg(QDir::toNativeSeparators(storePath), QString::number((waitMs + 999) / 1000));
}

enum class Attempt
{
    Locked,
    Busy,  // another holder has it
    Failed // the reason is in error
};

#ifdef _WIN32
using LockHandle = HANDLE;
const LockHandle kNoFile = INVALID_HANDLE_VALUE;

LockHandle openLockFile(const QString &lockPath, QString &error)
{
    // Not inherited by children: a tool started while the lock is held must not keep it.
    const HANDLE handle = ::CreateFileW(
        reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(lockPath).utf16()), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        error = QStringLiteral("The lock file %1 could not be opened: %2")
                    .arg(QDir::toNativeSeparators(lockPath), qt_error_string(int(::GetLastError())));
    return handle;
}

Attempt tryLock(LockHandle file, const QString &lockPath, QString &error)
{
    OVERLAPPED whole = {};
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole))
        return Attempt::Locked;
    const DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
        return Attempt::Busy;
    error = QStringLiteral("The lock file %1 could not be locked: %2")
                .arg(QDir::toNativeSeparators(lockPath), qt_error_string(int(code)));
    return Attempt::Failed;
}

void closeLockFile(LockHandle file)
{
    ::CloseHandle(file);
}
#else
using LockHandle = int;
const LockHandle kNoFile = -1;

QString systemReason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

LockHandle openLockFile(const QString &lockPath, QString &error)
{
    const QByteArray name = QFile::encodeName(lockPath);
    // Close-on-exec: a tool started while the lock is held must not keep it.
    int descriptor = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0 && (errno == EACCES || errno == EROFS))
        descriptor = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        error = QStringLiteral("The lock file %1 could not be opened: %2")
                    .arg(QDir::toNativeSeparators(lockPath), systemReason(errno));
    return descriptor;
}

Attempt tryLock(LockHandle file, const QString &lockPath, QString &error)
{
    for (;;) {
        if (::flock(file, LOCK_EX | LOCK_NB) == 0)
            return Attempt::Locked;
        if (errno == EWOULDBLOCK)
            return Attempt::Busy;
        if (errno != EINTR) {
            error = QStringLiteral("The lock file %1 could not be locked: %2")
                        .arg(QDir::toNativeSeparators(lockPath), systemReason(errno));
            return Attempt::Failed;
        }
    }
}

void closeLockFile(LockHandle file)
{
    ::close(file);
}
#endif

} // namespace

StoreLock::~StoreLock()
{
    Release();
}

QString StoreLock::LockFileOf(const QString &storePath)
{
    return storePath + QStringLiteral(".lock");
}

bool StoreLock::IsHeld() const
{
#ifdef _WIN32
    return m_handle != nullptr;
#else
    return m_descriptor >= 0;
#endif
}

bool StoreLock::Acquire(const QString &storePath, QString &error, int waitMs)
{
    error.clear();
    Release();
    if (!ForceFolders(QFileInfo(storePath).absolutePath(), error))
        return false;
    const QString lockPath = LockFileOf(storePath);
    const LockHandle file = openLockFile(lockPath, error);
    if (file == kNoFile)
        return false;
    QDeadlineTimer deadline(std::max(0, waitMs));
    // A short first pause, then longer ones: writers of a small store are done in
    // a few milliseconds, a store of many thousand entries takes longer.
    int pauseMs = 1;
    for (;;) {
        switch (tryLock(file, lockPath, error)) {
        case Attempt::Locked:
#ifdef _WIN32
            m_handle = file;
#else
            m_descriptor = file;
#endif
            return true;
        case Attempt::Failed:
            closeLockFile(file);
            return false;
        case Attempt::Busy:
            break;
        }
        if (deadline.hasExpired()) {
            error = gaveUpText(storePath, waitMs);
            closeLockFile(file);
            return false;
        }
        QThread::msleep(ulong(std::min<qint64>(pauseMs, std::max<qint64>(1, deadline.remainingTime()))));
        pauseMs = std::min(pauseMs * 2, 50);
    }
}

void StoreLock::Release()
{
#ifdef _WIN32
    if (m_handle) {
        OVERLAPPED whole = {};
        ::UnlockFileEx(static_cast<HANDLE>(m_handle), 0, 1, 0, &whole);
        closeLockFile(static_cast<HANDLE>(m_handle));
        m_handle = nullptr;
    }
#else
    if (m_descriptor >= 0) {
        // Unlocked before the close: a child forked a moment ago holds a copy of
        // the descriptor until it starts its program, and would keep the lock.
        ::flock(m_descriptor, LOCK_UN);
        closeLockFile(m_descriptor);
        m_descriptor = -1;
    }
#endif
}

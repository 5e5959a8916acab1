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

#ifndef _WIN32
QString systemReason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}
#endif

QString gaveUpText(const QString &storePath, int waitMs)
{
    return QStringLiteral("Another Vantrel program has been changing %1 for %2 seconds; nothing was changed. Try "
                          "again when it has finished.")
        .arg(QDir::toNativeSeparators(storePath), QString::number((waitMs + 999) / 1000));
}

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
    QDeadlineTimer deadline(std::max(0, waitMs));
    // A short first pause, then longer ones: writers of a small store are done in
    // a few milliseconds, a store of many thousand entries takes longer.
    int pauseMs = 1;
#ifdef _WIN32
    // Not inherited by children: a tool started while the lock is held must not keep it.
    HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(lockPath).utf16()),
                                  GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = qt_error_string(int(::GetLastError()));
        return false;
    }
    for (;;) {
        OVERLAPPED whole = {};
        if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
            m_handle = handle;
            return true;
        }
        const DWORD code = ::GetLastError();
        if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
            error = qt_error_string(int(code));
            ::CloseHandle(handle);
            return false;
        }
        if (deadline.hasExpired()) {
            error = gaveUpText(storePath, waitMs);
            ::CloseHandle(handle);
            return false;
        }
        QThread::msleep(ulong(std::min<qint64>(pauseMs, std::max<qint64>(1, deadline.remainingTime()))));
        pauseMs = std::min(pauseMs * 2, 50);
    }
#else
    const QByteArray name = QFile::encodeName(lockPath);
    // Close-on-exec: a tool started while the lock is held must not keep it.
    int descriptor = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0 && (errno == EACCES || errno == EROFS))
        descriptor = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) {
        error = QStringLiteral("The lock file %1 could not be opened: %2")
                    .arg(QDir::toNativeSeparators(lockPath), systemReason(errno));
        return false;
    }
    for (;;) {
        if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
            m_descriptor = descriptor;
            return true;
        }
        const int code = errno;
        if (code == EINTR)
            continue;
        if (code != EWOULDBLOCK) {
            error = QStringLiteral("The lock file %1 could not be locked: %2")
                        .arg(QDir::toNativeSeparators(lockPath), systemReason(code));
            ::close(descriptor);
            return false;
        }
        if (deadline.hasExpired()) {
            error = gaveUpText(storePath, waitMs);
            ::close(descriptor);
            return false;
        }
        QThread::msleep(ulong(std::min<qint64>(pauseMs, std::max<qint64>(1, deadline.remainingTime()))));
        pauseMs = std::min(pauseMs * 2, 50);
    }
#endif
}

void StoreLock::Release()
{
#ifdef _WIN32
    if (m_handle) {
        OVERLAPPED whole = {};
        ::UnlockFileEx(static_cast<HANDLE>(m_handle), 0, 1, 0, &whole);
        ::CloseHandle(static_cast<HANDLE>(m_handle));
        m_handle = nullptr;
    }
#else
    if (m_descriptor >= 0) {
        // Unlocked before the close: a child forked a moment ago holds a copy of
        // the descriptor until it starts its program, and would keep the lock.
        ::flock(m_descriptor, LOCK_UN);
        ::close(m_descriptor);
        m_descriptor = -1;
    }
#endif
}

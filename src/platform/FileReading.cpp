#include "FileReading.h"

#include "PlatformTexts.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <QFileInfo>
#else
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QString kNotRegular = QStringLiteral("Not a regular file.");

#ifndef Q_OS_WIN

// Public keys are well under a kilobyte; a larger file grows the buffer.
constexpr qint64 kFirstRead = 8192;

// Reads an open regular file to its end or to the limit. A regular file gives
// fewer bytes than asked for only at its end, so a short read ends the file
// without another read to see the end.
bool ReadOpenFile(int descriptor, qint64 limit, QByteArray &bytes, QString &message)
{
    qint64 size = 0;
    bytes.resize(std::min(limit, kFirstRead));
    while (size < limit) {
        if (size == bytes.size())
            bytes.resize(std::min(limit, bytes.size() * 2));
        const qint64 wanted = bytes.size() - size;
        const ssize_t got = ::read(descriptor, bytes.data() + size, std::size_t(wanted));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            message = SystemReason(errno);
            bytes.resize(0);
            return false;
        }
        size += got;
        if (got < wanted)
            break;
    }
    bytes.truncate(size);
    return true;
}

#endif

} // namespace

bool ReadRegularFile(const QString &path, qint64 limit, QByteArray &bytes, QString &message)
{
#ifdef Q_OS_WIN
    bytes.clear();
    message.clear();
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        message = kNotRegular;
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        message = file.errorString();
        return false;
    }
    bytes = file.read(limit);
    if (file.error() != QFileDevice::NoError) {
        message = file.errorString();
        bytes.clear();
        return false;
    }
    return true;
#else
    return ReadRegularFileAt(AT_FDCWD, QFile::encodeName(path).constData(), false, limit, bytes, message);
#endif
}

#ifndef Q_OS_WIN
bool ReadRegularFileAt(int folder, const char *name, bool listedAsFile, qint64 limit, QByteArray &bytes, QString &message)
{
    // Emptied, not freed: a caller that reads many files into one array allocates once.
    bytes.resize(0);
    message.clear();
    if (!listedAsFile) {
        struct stat status = {};
        if (::fstatat(folder, name, &status, 0) == 0 && !S_ISREG(status.st_mode)) {
            message = kNotRegular;
            return false;
        }
    }
    // Non-blocking: should a pipe take the file's place after the look above,
    // reading it still cannot block.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (listedAsFile ? O_NOFOLLOW : 0);
    const int descriptor = ::openat(folder, name, flags);
    if (descriptor < 0) {
        // A link has taken the place of the listed file: look at it like any other link.
        if (listedAsFile && errno == ELOOP)
            return ReadRegularFileAt(folder, name, false, limit, bytes, message);
        message = SystemReason(errno);
        return false;
    }
    const bool read = ReadOpenFile(descriptor, limit, bytes, message);
    ::close(descriptor);
    return read;
}
#endif

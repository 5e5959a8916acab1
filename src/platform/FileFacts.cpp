/*
 * Looks at what lies at a path and builds two operations on that look: reading a file's first line
 * and changing its permission bits. ReadFirstLine and SetOwnFileMode both start with LookAtFile
 * and turn down types they do not handle before they go further. Both report failure as false with
 * the reason in message, which they clear on entry. Nothing is kept between calls, so each one
 * looks at the path afresh.
 */
#include "FileFacts.h"

#include "PlatformTexts.h"

#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QString kNotRegular = QStringLiteral("Not a regular file.");

#ifndef Q_OS_WIN

// Expects the mode of a link's target: the mode of a link itself would come out as ftOther.
TFileType TypeOf(mode_t mode)
{
    if (S_ISREG(mode))
        return TFileType::ftRegular;
    if (S_ISDIR(mode))
        return TFileType::ftFolder;
    return TFileType::ftOther;
}

#endif

} // namespace

TFileFacts LookAtFile(const QString &path)
{
    TFileFacts facts;
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    facts.IsLink = info.isSymLink();
    if (!info.exists())
        return facts;
    facts.Type = info.isDir() ? TFileType::ftFolder : info.isFile() ? TFileType::ftRegular : TFileType::ftOther;
    facts.Modified = info.lastModified().toUTC();
    facts.Size = info.size();
    return facts;
#else
    const QByteArray native = QFile::encodeName(path);
    struct stat status = {};
    // Any failure of lstat, not just an absent name, leaves Type at its default, ftMissing.
    if (::lstat(native.constData(), &status) != 0)
        return facts;
    facts.IsLink = S_ISLNK(status.st_mode);
    // stat overwrites status, so everything filled in below describes the target; IsLink has to be
    // taken first. When stat fails, the result is IsLink true with Type still ftMissing.
    if (facts.IsLink && ::stat(native.constData(), &status) != 0)
        return facts; // a dangling link leads nowhere
    facts.Type = TypeOf(status.st_mode);
    facts.PermissionsKnown = true;
    // The mask drops the file type bits that st_mode also carries: 0100644 becomes 0644.
    facts.Mode = status.st_mode & 07777;
    facts.OwnedByUser = status.st_uid == ::geteuid();
    facts.Modified = QDateTime::fromSecsSinceEpoch(status.st_mtim.tv_sec, Qt::UTC);
    facts.Size = status.st_size;
    return facts;
#endif
}

bool ReadFirstLine(const QString &path, int maxBytes, QByteArray &line, QString &message)
{
    line.clear();
    message.clear();
    const TFileFacts facts = LookAtFile(path);
    if (facts.Type == TFileType::ftMissing) {
#ifdef Q_OS_WIN
        message = QStringLiteral("No such file or directory");
#else
        message = SystemReason(ENOENT);
#endif
        return false;
    }
    if (facts.Type != TFileType::ftRegular) {
        message = kNotRegular;
        return false;
    }
#ifdef Q_OS_WIN
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        message = file.errorString();
        return false;
    }
    char c = 0;
    while (line.size() < maxBytes && file.getChar(&c) && c != '\n')
        line.append(c);
#else
    // Non-blocking, and looked at once more when open: should a pipe or a
    // device take the file's place after the look above, it is not read.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        message = SystemReason(errno);
        return false;
    }
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        message = kNotRegular;
        return false;
    }
    char c = 0;
    // A line longer than maxBytes is cut there and still counts as success, so a caller can't tell
    // it from a line of exactly that length.
    while (line.size() < maxBytes) {
        const ssize_t got = ::read(descriptor, &c, 1);
        // A signal arrived before any byte was read; the same read is tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            message = SystemReason(errno);
            ::close(descriptor);
            line.clear();
            return false;
        }
        // An empty file ends here at once and gives an empty line with true.
        if (got == 0 || c == '\n')
            break;
        line.append(c);
    }
    ::close(descriptor);
#endif
    // Takes off one carriage return, so "abc\r\n" gives "abc".
    if (line.endsWith('\r'))
        line.chop(1);
    return true;
}

bool SetOwnFileMode(const QString &path, unsigned mode, QString &message)
{
    message.clear();
    const TFileFacts facts = LookAtFile(path);
    if (facts.Type != TFileType::ftRegular && facts.Type != TFileType::ftFolder) {
        message = facts.Type == TFileType::ftMissing ? QStringLiteral("No such file or directory") : kNotRegular;
        return false;
    }
#ifdef Q_OS_WIN
    Q_UNUSED(mode);
    message = QStringLiteral("File modes are not used on this system.");
    return false;
#else
    if (!facts.OwnedByUser) {
        message = QStringLiteral("The file belongs to another account.");
        return false;
    }
    // By path, links followed, as ssh looks at the file. The modes set here
    // only ever take rights away, so a file swapped in meanwhile can only
    // become more private.
    if (::chmod(QFile::encodeName(path).constData(), mode) != 0) {
        message = SystemReason(errno);
        return false;
    }
    return true;
#endif
}

QString ModeText(unsigned mode)
{
    // Octal, padded with zeros to four digits: 0100644 gives "0644", 04755 gives "4755" and 0
    // gives "0000".
    return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

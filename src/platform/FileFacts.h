#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Looking at key files without trusting what lies at a path. A private key is
// never read here beyond its first line, and nothing but a regular file is
// ever opened for reading: a pipe would block the reader, a device or a link to
// one could feed it without end.

enum class TFileType
{
    ftMissing,
    ftRegular,
    ftFolder,
    ftOther, // a pipe, a socket or a device
};

struct TFileFacts
{
    TFileType Type = TFileType::ftMissing; // of what the path leads to, links followed
    bool IsLink = false;                   // the path itself is a symbolic link
    // The permission bits and the owner are known where the system has them
    // (not on Windows, whose files carry access lists instead).
    bool PermissionsKnown = false;
    unsigned Mode = 0;       // permission bits, 07777
    bool OwnedByUser = true; // owned by the account this program runs as
    QDateTime Modified;      // UTC
    qint64 Size = 0;
};

// The path looked at with lstat, and what a link leads to with stat.
TFileFacts LookAtFile(const QString &path);

// The first line of a regular file (links followed), without its line end,
// read a byte at a time up to maxBytes so that nothing after the line is read.
// Anything but a regular file is refused without being opened for reading
// ("Not a regular file."). False with the reason when it cannot be read.
bool ReadFirstLine(const QString &path, int maxBytes, QByteArray &line, QString &message);

// Sets the permission bits of a regular file or a folder (links followed) that
// the user owns. Refused for anything else, and for a file owned by another
// account, also when this program could change it (run as root).
bool SetOwnFileMode(const QString &path, unsigned mode, QString &message);

// "0644": permission bits as chmod writes them.
QString ModeText(unsigned mode);

#pragma once

#include <QByteArray>
#include <QString>

// Reading small files whole, such as public keys, without trusting what lies at
// the path: a folder, a pipe or a device could block the reader or never end,
// so anything but a regular file (links followed) is refused without being
// opened, with "Not a regular file.".
//
// At most limit bytes are read: a caller that accepts up to N bytes passes N + 1
// and knows a longer file by the size of what it got. Other failures give the
// operating system's reason ("No such file or directory").
bool ReadRegularFile(const QString &path, qint64 limit, QByteArray &bytes, QString &message);

#ifndef Q_OS_WIN
// The same for the entry called name in the open folder. When the folder's
// listing says the entry is a regular file and not a link (listedAsFile), that
// stands for the look at the file: it is opened without following a link and
// read at once, three system calls in all.
bool ReadRegularFileAt(int folder, const char *name, bool listedAsFile, qint64 limit, QByteArray &bytes,
                       QString &message);
#endif

#pragma once

#include <QByteArray>
#include <QString>

// Replaces the whole file at once: the bytes go to a temporary file beside it,
// which then takes the file's place. A crash or a full disk leaves the old
// file as it was. On failure returns false with the reason in the system's words.
bool WriteFileAtomically(const QString &path, const QByteArray &contents, QString &message);

// Reads a whole file. False with the reason when it cannot be read.
bool ReadWholeFile(const QString &path, QByteArray &contents, QString &message);

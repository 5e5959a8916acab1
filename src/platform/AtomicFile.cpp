#include "AtomicFile.h"

#include <QFile>
#include <QSaveFile>

bool WriteFileAtomically(const QString &path, const QByteArray &contents, QString &message)
{
    message.clear();
    QSaveFile file(path);
    // Unbuffered: a buffered QSaveFile reports a short write on a full disk as
    // success and commits the truncated file. Here the short count shows.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        message = file.errorString();
        return false;
    }
    if (file.write(contents) != contents.size()) {
        message = file.error() != QFileDevice::NoError ? file.errorString()
                                                     : QStringLiteral("Not all of the file could be written.");
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        message = file.errorString();
        return false;
    }
    return true;
}

bool ReadWholeFile(const QString &path, QByteArray &contents, QString &message)
{
    contents.clear();
    message.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        message = file.errorString();
        return false;
    }
    contents = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        message = file.errorString();
        contents.clear();
        return false;
    }
    return true;
}

#include "KeyPairing.h"

#include "platform/Paths.h"

namespace {

const QString kPublicKeyEnding = QStringLiteral(".pub");

qsizetype LastDelimiter(const QString &path)
{
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        if (IsPathDelimiter(path.at(i)))
            return i;
    }
    return -1;
}

} // namespace

bool IsPublicKeyFileName(QStringView path)
{
    // No character beyond ASCII folds to '.', 'p', 'u' or 'b', so comparing
    // the ASCII letters alone gives what a comparison without regard to case
    // gives; a folder listing of many keys asks this of every name.
    if (path.size() < 4)
        return false;
    const QStringView ending = path.last(4);
    return ending[0] == QLatin1Char('.') && (ending[1].unicode() | 0x20) == u'p' &&
           (ending[2].unicode() | 0x20) == u'u' && (ending[3].unicode() | 0x20) == u'b';
}

QString PathWithoutExtension(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot <= LastDelimiter(path))
        return path;
    return path.left(dot);
}

QString PrivateKeyPathOf(const QString &publicKeyPath)
{
    return IsPublicKeyFileName(publicKeyPath) ? publicKeyPath.chopped(kPublicKeyEnding.size()) : QString();
}

QString PairedFilePath(const QString &keyPath)
{
    if (IsPublicKeyFileName(keyPath))
        return keyPath.chopped(kPublicKeyEnding.size());
    const QString bare = PathWithoutExtension(keyPath);
    return bare == keyPath ? QString() : bare;
}

QString PrivateKeyFileOf(const QString &keyFile)
{
    return IsPublicKeyFileName(keyFile) ? keyFile.chopped(kPublicKeyEnding.size()) : keyFile;
}

QString PublicKeyFileOf(const QString &keyFile)
{
    return IsPublicKeyFileName(keyFile) ? keyFile : keyFile + kPublicKeyEnding;
}

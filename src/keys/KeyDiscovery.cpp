#include "KeyDiscovery.h"

#include "DisplayNames.h"
#include "KeyParsing.h"
#include "platform/Paths.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

qsizetype lastDelimiter(const QString &path)
{
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        if (IsPathDelimiter(path.at(i)))
            return i;
    }
    return -1;
}

QString fileNameOf(const QString &path)
{
    return path.mid(lastDelimiter(path) + 1);
}

bool readKeyText(const QString &path, QString &text, QString &error)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        // A folder, a pipe or a device: reading it could block or never end.
        error = QStringLiteral("Not a regular file.");
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    if (file.size() > kMaxPublicKeyFileSize) {
        error = QStringLiteral("The file is too large to be a public key.");
        return false;
    }
    QByteArray bytes = file.read(kMaxPublicKeyFileSize + 1);
    if (file.error() != QFileDevice::NoError) {
        error = file.errorString();
        return false;
    }
    if (bytes.size() > kMaxPublicKeyFileSize) {
        error = QStringLiteral("The file is too large to be a public key.");
        return false;
    }
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    text = QString::fromUtf8(bytes);
    return true;
}

} // namespace

QString GetSshDirectory()
{
    return JoinPath(UserProfileFolder(), QStringLiteral(".ssh"));
}

QString PathWithoutExtension(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot <= lastDelimiter(path))
        return path;
    return path.left(dot);
}

int DiscoverKeys(const QString &folder, TSSHKeyList &keys)
{
    if (!FolderExists(folder))
        return 0;
    int appended = 0;
    const DisplayNameSnapshot names = DisplayNameSnapshot::Load();
    // Files only (links to files included), hidden ones too; no recursion, no sorting.
    QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        const QString path = entries.next();
        if (!entries.fileName().endsWith(QLatin1String(".pub"), Qt::CaseInsensitive))
            continue;
        std::unique_ptr<TSSHKeyInfo> record;
        QString ignored;
        if (LoadPublicKeyFile(path, record, ignored, names)) {
            keys.push_back(std::move(record));
            ++appended;
        }
    }
    return appended;
}

bool LoadPublicKeyFile(const QString &path, std::unique_ptr<TSSHKeyInfo> &record, QString &errorMessage)
{
    return LoadPublicKeyFile(path, record, errorMessage, DisplayNameSnapshot::Load());
}

bool LoadPublicKeyFile(const QString &path, std::unique_ptr<TSSHKeyInfo> &record, QString &errorMessage,
                       const DisplayNameSnapshot &names)
{
    record.reset();
    errorMessage.clear();
    QString text;
    QString error;
    if (!readKeyText(path, text, error)) {
        errorMessage = QStringLiteral("The public key could not be read: ") + error;
        return false;
    }
    const QString publicKey = TrimKeyText(text);
    const QStringList fields = SplitKeyFields(publicKey);
    if (fields.size() < 2) {
        errorMessage = QStringLiteral("The file is not a valid one-line OpenSSH public key.");
        return false;
    }
    const QString &algorithm = fields.at(0);
    const QString &blob = fields.at(1);
    const QString comment = fields.mid(2).join(QLatin1Char(' '));
    const QString fingerprint = KeyFingerprint(blob);
    const QString defaultName = PathWithoutExtension(fileNameOf(path));
    const QString name = names.Lookup(fingerprint, defaultName);

    QString status;
    if (algorithm.contains(QLatin1String("-cert")))
        status = KeyStatus::Certificate;
    else if (FileExists(PathWithoutExtension(path)))
        status = KeyStatus::KeyPair;
    else
        status = KeyStatus::PublicKey;

    record = std::make_unique<TSSHKeyInfo>(name, KeyKindFromAlgorithm(algorithm), KeyStrengthText(algorithm, blob),
                                           fingerprint, comment, path, status, publicKey);
    return true;
}

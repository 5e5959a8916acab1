#include "KeyDiscovery.h"

#include "DisplayNames.h"
#include "KeyParsing.h"
#include "platform/FolderListing.h"
#include "platform/Paths.h"
#include "platform/TextLines.h"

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
    const QByteArray bytes = file.read(kMaxPublicKeyFileSize + 1);
    if (file.error() != QFileDevice::NoError) {
        error = file.errorString();
        return false;
    }
    if (bytes.size() > kMaxPublicKeyFileSize) {
        error = QStringLiteral("The file is too large to be a public key.");
        return false;
    }
    // Lossless: a comment in another encoding is shown as best it can be, and
    // the key line still goes to a server as the file's own bytes.
    text = DecodeUtf8Lossless(StripUtf8Bom(bytes));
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
    return DiscoverKeys(folder, keys, nullptr);
}

int DiscoverKeys(const QString &folder, TSSHKeyList &keys, QStringList *unreadableNames)
{
    if (!FolderExists(folder))
        return 0;
    FolderListing listing;
    if (!ListFolderFiles(folder, listing))
        return 0;
    // The window and vantrel-cli list show this order: a stable one, by name.
    SortFileNames(listing.names);
    SortFileNames(listing.undecodableNames);
    int appended = 0;
    const DisplayNameSnapshot names = DisplayNameSnapshot::Load();
    // Files (links to files included), hidden ones too; no recursion.
    // Whatever is not a readable regular file is refused by LoadPublicKeyFile.
    const auto isPublicKeyName = [](const QString &name) {
        return name.endsWith(QLatin1String(".pub"), Qt::CaseInsensitive);
    };
    for (const QString &name : listing.names) {
        if (!isPublicKeyName(name))
            continue;
        std::unique_ptr<TSSHKeyInfo> record;
        QString ignored;
        if (LoadPublicKeyFile(JoinPath(folder, name), record, ignored, names)) {
            keys.push_back(std::move(record));
            ++appended;
        }
    }
    if (unreadableNames) {
        for (const QString &name : listing.undecodableNames) {
            if (isPublicKeyName(name))
                *unreadableNames << name;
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

QString UnreadableNamesText(const QStringList &unreadableNames)
{
    if (unreadableNames.isEmpty())
        return QString();
    const QString names = unreadableNames.join(QStringLiteral(", "));
    if (unreadableNames.size() == 1)
        return QStringLiteral("1 file skipped: its name is not valid UTF-8 (%1)").arg(names);
    return QStringLiteral("%1 files skipped: their names are not valid UTF-8 (%2)")
        .arg(QString::number(unreadableNames.size()), names);
}

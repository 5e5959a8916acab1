#include "KeyDiscovery.h"

#include "DisplayNames.h"
#include "KeyParsing.h"
#include "platform/FileReading.h"
#include "platform/FolderListing.h"
#include "platform/Paths.h"
#include "platform/TextLines.h"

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

const QString kReadFailed = QStringLiteral("The public key could not be read: ");

// The file's bytes as read whole (one byte over the limit tells a larger file).
bool checkedKeyBytes(bool read, const QByteArray &bytes, const QString &error, QString &errorMessage)
{
    if (!read) {
        errorMessage = kReadFailed + error;
        return false;
    }
    if (bytes.size() > kMaxPublicKeyFileSize) {
        errorMessage = kReadFailed + QStringLiteral("The file is too large to be a public key.");
        return false;
    }
    return true;
}

// The record of a public-key file's bytes; defaultName is the file's name
// without its extension. hasPrivateKey answers whether a file lies at the path
// without its extension; it is asked only when the status depends on it.
template <typename PrivateKeyTest>
bool makeRecord(const QString &path, const QString &defaultName, const QByteArray &bytes,
                const DisplayNameSnapshot &names, PrivateKeyTest hasPrivateKey, std::unique_ptr<TSSHKeyInfo> &record,
                QString &errorMessage)
{
    // Lossless: a comment in another encoding is shown as best it can be, and
    // the key line still goes to a server as the file's own bytes.
    TKeyLine line;
    if (!ParseKeyLine(DecodeUtf8Lossless(StripUtf8Bom(bytes)), line)) {
        errorMessage = QStringLiteral("The file is not a valid one-line OpenSSH public key.");
        return false;
    }
    const QString fingerprint = KeyFingerprintOfBlob(line.blob);
    const QString name = names.Lookup(fingerprint, defaultName);

    QString status;
    if (line.algorithm.contains(QLatin1String("-cert")))
        status = KeyStatus::Certificate;
    else if (hasPrivateKey())
        status = KeyStatus::KeyPair;
    else
        status = KeyStatus::PublicKey;

    record = std::make_unique<TSSHKeyInfo>(name, KeyKindFromAlgorithm(line.algorithm),
                                           KeyStrengthOfBlob(line.algorithm, line.blob), fingerprint, line.comment,
                                           path, status, line.publicKey);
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
    return DiscoverKeys(
        folder, [&keys](std::unique_ptr<TSSHKeyInfo> record) { keys.push_back(std::move(record)); }, unreadableNames);
}

int DiscoverKeys(const QString &folder, const TKeyReceiver &take, QStringList *unreadableNames)
{
    if (!FolderExists(folder))
        return 0;
    FolderListing listing;
    if (!listing.list(folder))
        return 0;
    // The window and vantrel-cli list show this order: a stable one, by name.
    listing.sortByName();
    int appended = 0;
    const DisplayNameSnapshot names = DisplayNameSnapshot::Load();
    // Files (links to files included), hidden ones too; no recursion.
    // Whatever is not a readable regular file is refused by the reading.
    const auto isPublicKeyName = [](const QString &name) {
        return name.endsWith(QLatin1String(".pub"), Qt::CaseInsensitive);
    };
    QByteArray bytes;
    for (const FolderEntry &entry : listing.entries()) {
        if (!isPublicKeyName(entry.name))
            continue;
        // As LoadPublicKeyFile does for the joined path, with the folder's own listing at hand.
        QString error;
        QString ignored;
        const bool read = listing.readFile(entry, kMaxPublicKeyFileSize + 1, bytes, error);
        if (!checkedKeyBytes(read, bytes, error, ignored))
            continue;
        // The private key lies in the same folder, under the name without ".pub".
        const QString stem = PathWithoutExtension(entry.name);
        const auto hasPrivateKey = [&] { return listing.fileExists(stem); };
        std::unique_ptr<TSSHKeyInfo> record;
        if (makeRecord(JoinPath(folder, entry.name), stem, bytes, names, hasPrivateKey, record, ignored)) {
            take(std::move(record));
            ++appended;
        }
    }
    if (unreadableNames) {
        for (const QString &name : listing.undecodableNames()) {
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
    QByteArray bytes;
    QString error;
    const bool read = ReadRegularFile(path, kMaxPublicKeyFileSize + 1, bytes, error);
    if (!checkedKeyBytes(read, bytes, error, errorMessage))
        return false;
    const auto hasPrivateKey = [&] { return FileExists(PathWithoutExtension(path)); };
    return makeRecord(path, PathWithoutExtension(fileNameOf(path)), bytes, names, hasPrivateKey, record, errorMessage);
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

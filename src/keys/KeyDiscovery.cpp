#include "KeyDiscovery.h"

#include "DisplayNames.h"
#include "KeyParsing.h"
#include "platform/AtomicFile.h"
#include "platform/FileReading.h"
#include "platform/FolderListing.h"
#include "platform/Paths.h"
#include "platform/TextLines.h"

#include <algorithm>
#include <memory>

namespace {

qsizetype LastDelimiter(const QString &path)
{
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        if (IsPathDelimiter(path.at(i)))
            return i;
    }
    return -1;
}

QString FileNameOf(const QString &path)
{
    return path.mid(LastDelimiter(path) + 1);
}

const QString kReadFailed = QStringLiteral("The public key could not be read: ");

// The file's bytes as read whole (one byte over the limit tells a larger file).
bool CheckedKeyBytes(bool read, const QByteArray &bytes, const QString &readFailure, QString &message)
{
    if (!read) {
        message = kReadFailed + readFailure;
        return false;
    }
    if (bytes.size() > kMaxPublicKeyFileSize) {
        message = kReadFailed + QStringLiteral("The file is too large to be a public key.");
        return false;
    }
    return true;
}

// The record of a public-key file's bytes; defaultName is the file's name
// without its extension. hasPrivateKey answers whether a file lies at the path
// without its extension; it is asked only when the status depends on it.
template <typename PrivateKeyTest>
bool MakeRecord(const QString &path, const QString &defaultName, const QByteArray &bytes,
                const TDisplayNameSnapshot &names, PrivateKeyTest hasPrivateKey, std::unique_ptr<TSSHKeyInfo> &record,
                QString &message)
{
    // Lossless: a comment in another encoding is shown as best it can be, and
    // the key line still goes to a server as the file's own bytes.
    QString text = DecodeUtf8Lossless(StripUtf8Bom(bytes));
    const auto status = [&](const QString &algorithm) {
        if (algorithm.contains(QLatin1String("-cert")))
            return KeyStatus::Certificate;
        return hasPrivateKey() ? KeyStatus::KeyPair : KeyStatus::PublicKey;
    };
    // A file no key can be read from is listed with the reason and without a
    // fingerprint: one made up from its words would be the same for every
    // such file, and a display name given to one would name them all.
    // keyText is the file's text trimmed.
    const auto unreadable = [&](const QString &problem, const QString &comment, const QString &keyText) {
        record = std::make_unique<TSSHKeyInfo>(defaultName, TSSHKeyKind::skUnknown, QString(), QString(), comment,
                                               path, status(QString()), keyText, TKeyFileFormat::kffUnreadable, problem);
        return true;
    };

    if (IsRfc4716Text(text)) {
        QByteArray blob;
        QString comment;
        if (!ParseRfc4716PublicKey(text, blob, comment))
            return unreadable(QStringLiteral("The file is in the RFC 4716 format, but its body is not a public key."),
                              comment, TrimKeyText(text));
        const QString line = OpenSshLineOfBlob(blob);
        const QString algorithm = line.section(QLatin1Char(' '), 0, 0);
        const QString fingerprint = KeyFingerprintOfBlob(blob);
        record = std::make_unique<TSSHKeyInfo>(names.Lookup(fingerprint, defaultName), KeyKindFromAlgorithm(algorithm),
                                               KeyStrengthOfBlob(algorithm, blob), fingerprint, comment, path,
                                               status(algorithm), line, TKeyFileFormat::kffRfc4716);
        return true;
    }

    // Handed over: the line is trimmed in the text's own storage, not in a copy.
    TKeyLine line;
    if (!ParseKeyLine(std::move(text), line)) {
        message = QStringLiteral("The file is not a valid one-line OpenSSH public key.");
        return false;
    }
    if (IsSsh1KeyLine(line))
        return unreadable(QStringLiteral("An SSH-1 key: OpenSSH no longer reads keys of that protocol version."),
                          SplitKeyFields(line.PublicKey).mid(3).join(QLatin1Char(' ')), line.PublicKey);
    if (!BlobNamesItsType(line))
        return unreadable(QStringLiteral("The key data is not a key of the type the file names."), line.Comment,
                          line.PublicKey);
    const QString fingerprint = KeyFingerprintOfBlob(line.Blob);
    const QString name = names.Lookup(fingerprint, defaultName);
    record = std::make_unique<TSSHKeyInfo>(name, KeyKindFromAlgorithm(line.Algorithm),
                                           KeyStrengthOfBlob(line.Algorithm, line.Blob), fingerprint, line.Comment,
                                           path, status(line.Algorithm), line.PublicKey);
    return true;
}

} // namespace

QString GetSshDirectory()
{
    return JoinPath(UserProfileFolder(), QStringLiteral(".ssh"));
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
    return ListKeyFolder(
        folder, [&take](TListedKey &key) { take(key.TakeRecord()); }, unreadableNames);
}

std::unique_ptr<TSSHKeyInfo> TListedKey::TakeRecord()
{
    if (!Line)
        return std::move(Record);
    const QString name = DisplayName.isEmpty() ? DefaultName.toString() : DisplayName;
    return std::make_unique<TSSHKeyInfo>(name, Line->Kind, Line->StrengthText(),
                                         QString::fromLatin1(Line->Fingerprint, kFingerprintLength),
                                         QString::fromLatin1(Line->Comment), JoinPath(*Folder, FileName.toString()),
                                         *Status, QString::fromLatin1(Line->PublicKey));
}

int ListKeyFolder(const QString &folder, const TListedKeyReceiver &take, QStringList *unreadableNames)
{
    if (!FolderExists(folder))
        return 0;
    TFolderListing listing;
    if (!listing.List(folder))
        return 0;
    // The window and vantrel-cli list show this order: a stable one, by name.
    listing.SortByName();
    const TDisplayNameSnapshot names = TDisplayNameSnapshot::Load();
    int appended = 0;
    // One thread: splitting the files between two costs more processor time
    // than it saves (a second heap growing page by page, records freed across
    // threads, the hand-over), and on a machine busy with other work it saves
    // no time either.
    QByteArray bytes;
    TPlainKeyLine line;
    const std::vector<TFolderEntry> &entries = listing.Entries();
    // Files (links to files included), hidden ones too; no recursion.
    // Whatever is not a readable regular file is refused by the reading.
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const TFolderEntry &entry = entries[index];
        if (!IsPublicKeyFileName(entry.Name))
            continue;
        QString error;
        QString ignored;
        const bool read = listing.ReadFile(entry, kMaxPublicKeyFileSize + 1, bytes, error);
        if (!CheckedKeyBytes(read, bytes, error, ignored))
            continue;
        // The private key lies in the same folder, under the name without
        // ".pub", which is also the key's default name; a file's name without
        // its extension sorts just before it.
        const QStringView stem = QStringView(entry.Name).chopped(4);
        const auto hasPrivateKey = [&] { return listing.FileExists(stem, index > 0 ? index - 1 : std::size_t(-1)); };
        TListedKey key;
        if (ReadPlainKeyLine(bytes, line)) {
            key.Line = &line;
            key.Folder = &folder;
            key.FileName = entry.Name;
            key.DefaultName = stem;
            if (!names.IsEmpty())
                key.DisplayName = names.Lookup(QString::fromLatin1(line.Fingerprint, kFingerprintLength), QString());
            key.Status = hasPrivateKey() ? &KeyStatus::KeyPair : &KeyStatus::PublicKey;
        } else {
            // As LoadPublicKeyFile does for the joined path, with the folder's own listing at hand.
            if (!MakeRecord(JoinPath(folder, entry.Name), stem.toString(), bytes, names, hasPrivateKey, key.Record,
                            ignored))
                continue;
        }
        take(key);
        ++appended;
    }
    if (unreadableNames) {
        for (const QString &name : listing.UndecodableNames()) {
            if (IsPublicKeyFileName(name))
                *unreadableNames << name;
        }
    }
    return appended;
}

bool LoadPublicKeyFile(const QString &path, std::unique_ptr<TSSHKeyInfo> &record, QString &message)
{
    return LoadPublicKeyFile(path, record, message, TDisplayNameSnapshot::Load());
}

bool LoadPublicKeyFile(const QString &path, std::unique_ptr<TSSHKeyInfo> &record, QString &message,
                       const TDisplayNameSnapshot &names)
{
    record.reset();
    message.clear();
    QByteArray bytes;
    QString error;
    const bool read = ReadRegularFile(path, kMaxPublicKeyFileSize + 1, bytes, error);
    if (!CheckedKeyBytes(read, bytes, error, message))
        return false;
    const auto hasPrivateKey = [&] {
        const QString paired = PairedFilePath(path);
        return !paired.isEmpty() && FileExists(paired);
    };
    return MakeRecord(path, PathWithoutExtension(FileNameOf(path)), bytes, names, hasPrivateKey, record, message);
}

QString ExistingPrivateKeyFile(const TSSHKeyInfo &key)
{
    return FileExists(key.PrivateKeyPath()) ? key.PrivateKeyPath() : QString();
}

TSSHKeyList ListedKeysOrKeyFolder(const TSSHKeyList *listed)
{
    TSSHKeyList keys;
    if (!listed) {
        DiscoverKeys(GetSshDirectory(), keys);
        return keys;
    }
    keys.reserve(listed->size());
    for (const auto &key : *listed)
        keys.push_back(std::make_unique<TSSHKeyInfo>(*key));
    return keys;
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

bool ConvertPublicKeyFileToOpenSsh(const QString &path, QString &message)
{
    message.clear();
    QByteArray bytes;
    QString error;
    const bool read = ReadRegularFile(path, kMaxPublicKeyFileSize + 1, bytes, error);
    if (!CheckedKeyBytes(read, bytes, error, message))
        return false;
    QByteArray blob;
    QString comment;
    if (!ParseRfc4716PublicKey(DecodeUtf8Lossless(StripUtf8Bom(bytes)), blob, comment)) {
        message = QStringLiteral("The file does not hold a public key in the RFC 4716 format.");
        return false;
    }
    QString line = OpenSshLineOfBlob(blob);
    // The comment stays when it fits on the key's line.
    const bool oneLine = std::none_of(comment.begin(), comment.end(), [](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Separator_Line ||
               c.category() == QChar::Separator_Paragraph;
    });
    if (!comment.trimmed().isEmpty() && oneLine)
        line += QLatin1Char(' ') + comment.trimmed();
    if (!WriteFileAtomically(path, (line + QStringLiteral("\r\n")).toUtf8(), error)) {
        message = QStringLiteral("The public-key file could not be written: ") + error;
        return false;
    }
    return true;
}

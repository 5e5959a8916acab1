/*
 * Keeps the host keys Vantrel accepts in a known_hosts file of its own and judges scanned keys
 * against it. Lines are read, parsed into a TKnownHostsFile and searched by the host's lookup
 * name; an entry's index and its line number are different things. The user's own known_hosts is
 * read too, never written, and a key revoked there is refused whatever the store says.
 * ReplaceHostTrust and RemoveHostTrust edit the lines inside ChangeTrustStore, which holds the
 * lock. LoadTrustStore and SaveTrustStore take no lock themselves.
 */
#include "TrustStore.h"

#include "keys/KeyParsing.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/StoreLock.h"
#include "platform/TextLines.h"

#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <functional>

namespace {

// Ends the lines written to the store and also separates the lines of messages.
const QString kLineEnd = QStringLiteral("\r\n");
// A host field longer than this is cut when a message names its line.
constexpr qsizetype kShownHostsLength = 60;

// A known_hosts file that may be missing; one that cannot be read answers as empty.
QStringList KnownHostsLines(const QString &path)
{
    QByteArray bytes;
    QString error;
    // Missing and unreadable look the same here, which serves lookups only. Code that writes the
    // store back has to use LoadTrustStore, which reports a failed read.
    if (!QFile::exists(path) || !ReadWholeFile(path, bytes, error))
        return QStringList();
    return SplitLines(DecodeUtf8Lossless(StripUtf8Bom(bytes)));
}

QStringList StoredLines()
{
    return KnownHostsLines(TrustStorePath());
}

// Two parallel lists: Keys[i] was parsed from Lines[i]. JudgeHostTrust turns a key's index back
// into its scanned line, so both must grow together.
struct TScannedKeys
{
    QStringList Lines;
    QList<TSshPublicKey> Keys;
};

// The scanned records (keys and certificates) ssh would read.
TScannedKeys ScannedKeys(const QStringList &records)
{
    TScannedKeys scanned;
    for (const QString &line : records) {
        TKnownHostsEntry entry;
        // A line with a marker is a statement about a key, not a key the server showed, so it is
        // left out.
        if (ParseKnownHostsEntry(line, entry) && entry.Marker == TKnownHostsMarker::khmNone) {
            scanned.Lines << line;
            scanned.Keys << entry.Key;
        }
    }
    return scanned;
}

quint64 Now()
{
    // Seconds since 1970, the unit in which SSH certificates state their validity.
    return quint64(QDateTime::currentSecsSinceEpoch());
}

QString FingerprintText(const QString &keyType, const QString &keyData)
{
    return keyType + QLatin1Char(' ') + KeyFingerprint(keyData);
}

// "line 4 (host-field type SHA256:…)": how messages name a line of the store.
QString DescribeLine(const TKnownHostsEntry &entry)
{
    QString hosts = DecodeUtf8Lossless(entry.Hosts);
    if (hosts.size() > kShownHostsLength)
        hosts = hosts.left(kShownHostsLength) + QStringLiteral("...");
    QString marker;
    if (entry.Marker == TKnownHostsMarker::khmCertAuthority)
        marker = QStringLiteral("@cert-authority ");
    else if (entry.Marker == TKnownHostsMarker::khmRevoked)
        marker = QStringLiteral("@revoked ");
    return QStringLiteral("line %1 (%2%3 %4)")
        .arg(QString::number(entry.Line + 1), marker, hosts, FingerprintText(entry.KeyType, entry.KeyData));
}

// The one read-change-write of the store: every change goes through here. The
// change works on the lines; when it leaves them as they were, nothing is
// written. A store that cannot be read is never rewritten: that would throw its
// records away. The store's lock is held from the read to the rename, so a
// change made by another window or vantrel-cli run at the same time is never
// overwritten.
bool ChangeTrustStore(const std::function<bool(QStringList &lines, QString &message)> &change, QString &message)
{
    message.clear();
    TStoreLock lock;
    QString lockError;
    if (!lock.Acquire(TrustStorePath(), lockError)) {
        message = QStringLiteral("The trust file could not be changed: ") + lockError;
        return false;
    }
    // Read only after the lock is held; lines loaded earlier could lack a record that another
    // process has just saved.
    QStringList lines;
    QString error;
    if (!LoadTrustStore(lines, error)) {
        message = QStringLiteral("The trust file could not be read: ") + error;
        return false;
    }
    const QStringList before = lines;
    // A change that returns false has set the message itself, and whatever it did to the lines is
    // dropped.
    if (!change(lines, message))
        return false;
    // Unchanged lines count as success, so removing a host that was not there succeeds without
    // touching the file.
    if (lines == before)
        return true;
    return SaveTrustStore(lines, message);
}

// Why the lines that still trust the host keep Vantrel from taking it out.
QString BlockingText(const TKnownHostsFile &file, int index)
{
    // The index is a place in Entries(), not a line number, and fits only the TKnownHostsFile the
    // removal was worked out from.
    const TKnownHostsEntry &entry = file.Entries()[std::size_t(index)];
    if (entry.Marker == TKnownHostsMarker::khmCertAuthority)
        return DescribeLine(entry) +
               QStringLiteral(": ssh accepts every host certificate this authority signs for the hosts it names.");
    return DescribeLine(entry) + QStringLiteral(": a pattern of this line covers the host, and may cover others.");
}

// One sentence for each line that was dropped or lost the host from its list.
void ReportRemoval(const TKnownHostsFile &file, const TKnownHostsRemoval &removal, const QString &pattern,
                   QStringList &report)
{
    for (const int index : removal.Removed)
        report << QStringLiteral("Removed ") + DescribeLine(file.Entries()[std::size_t(index)]) + QLatin1Char('.');
    for (const int index : removal.Shortened)
        report << QStringLiteral("Took %1 out of the host list on %2.")
                      .arg(pattern, DescribeLine(file.Entries()[std::size_t(index)]));
}

} // namespace

QString TrustStorePath()
{
    return JoinPath(DataFolder(), QStringLiteral("known_hosts"));
}

QString UserKnownHostsPath()
{
    QString profile = UserProfileFolder();
#ifdef Q_OS_WIN
    if (profile.isEmpty())
        profile = qEnvironmentVariable("APPDATA");
#endif
    return JoinPath(JoinPath(profile, QStringLiteral(".ssh")), QStringLiteral("known_hosts"));
}

bool LoadTrustStore(QStringList &ALines, QString &message)
{
    ALines.clear();
    message.clear();
    const QString path = TrustStorePath();
    // No store yet is an empty store, not an error; this lets the first trusted host create it.
    if (!QFile::exists(path))
        return true;
    QByteArray bytes;
    if (!ReadWholeFile(path, bytes, message))
        return false;
    ALines = SplitLines(DecodeUtf8Lossless(StripUtf8Bom(bytes)));
    return true;
}

bool SaveTrustStore(const QStringList &ALines, QString &message)
{
    message.clear();
    const QString prefix = QStringLiteral("The trust file could not be updated: ");
    QString error;
    // On a first run the data folder may not exist, and the file cannot be written without it.
    if (!ForceFolders(DataFolder(), error)) {
        message = prefix + error;
        return false;
    }
    // The text is built anew from the lines, so each one, the last included, ends in CRLF, and a
    // byte order mark dropped on reading does not come back.
    QString text;
    for (const QString &line : ALines)
        text += line + kLineEnd;
    if (!WriteFileAtomically(TrustStorePath(), EncodeUtf8Lossless(text), error)) {
        message = prefix + error;
        return false;
    }
    return true;
}

bool IsSupportedHostKeyType(const QString &AKeyType)
{
    // The ASCII test comes first because toLatin1 cannot represent characters beyond Latin-1; what
    // it puts in their place must not decide whether a name matches.
    const bool ascii = std::all_of(AKeyType.cbegin(), AKeyType.cend(), [](QChar c) { return c.unicode() < 0x80; });
    return ascii && IsSshKeyTypeName(AKeyType.toLatin1());
}

bool KeyBlobMatchesType(const QString &AKeyType, const QString &AKeyData)
{
    if (!IsSupportedHostKeyType(AKeyType))
        return false;
    TSshPublicKey key;
    QByteArray blob;
    // The parsed key and blob are thrown away; only whether the data reads as a key of this type
    // counts.
    return ReadSshKeyFields(AKeyType.toLatin1(), EncodeUtf8Lossless(AKeyData), key, blob);
}

std::optional<TKnownHostsRecord> ParseKnownHostsRecord(const QString &ALine)
{
    TKnownHostsEntry entry;
    // Marked lines give no record. Otherwise the key of a "@revoked" line would look to the caller
    // like one to accept.
    if (!ParseKnownHostsEntry(ALine, entry) || entry.Marker != TKnownHostsMarker::khmNone)
        return std::nullopt;
    return TKnownHostsRecord {DecodeUtf8Lossless(entry.Hosts), entry.KeyType, entry.KeyData};
}

bool ParseKnownHostsLine(const QString &ALine, QString &AHost, QString &AKeyType, QString &AKeyData)
{
    const auto record = ParseKnownHostsRecord(ALine);
    // A line that does not parse empties all three outputs, so a caller reusing its variables in a
    // loop does not see the values of the line before.
    AHost = record ? record->Host : QString();
    AKeyType = record ? record->KeyType : QString();
    AKeyData = record ? record->KeyData : QString();
    return record.has_value();
}

void TrustedKeysForHost(const QStringList &ARecords, const QString &APattern, QStringList &AKeys)
{
    AKeys.clear();
    const TKnownHostsFile file(ARecords);
    const QByteArray name = KnownHostsName(APattern);
    // Covering also returns marked entries; the marker test below keeps revoked keys and
    // authorities out of the list of trusted keys.
    for (const int index : file.Covering(name)) {
        const TKnownHostsEntry &entry = file.Entries()[std::size_t(index)];
        if (entry.Marker == TKnownHostsMarker::khmNone)
            AKeys << entry.KeyType + QLatin1Char(' ') + entry.KeyData;
    }
    // One total order for both sides, so equal sets always compare equal line for line.
    std::sort(AKeys.begin(), AKeys.end());
}

bool IsHostTrusted(const QString &AHostName, int APort)
{
    return TKnownHostsFile(StoredLines()).Vouches(KnownHostsLookupName(AHostName, APort));
}

bool IsHostInUserKnownHosts(const QString &AHostName, int APort)
{
    return TKnownHostsFile(KnownHostsLines(UserKnownHostsPath())).Vouches(KnownHostsLookupName(AHostName, APort));
}

bool IsHostKnown(const QString &AHostName, int APort)
{
    // Both files are weighed together as one set, instead of asking each alone and joining the
    // answers.
    TKnownHostsFile files(StoredLines());
    files.Add(KnownHostsLines(UserKnownHostsPath()), 1);
    return files.Vouches(KnownHostsLookupName(AHostName, APort));
}

namespace {

// The first scanned key that the user's own known_hosts file revokes for the
// name: ssh reads that file beside the store and refuses such a key, so no
// verdict of the store alone may call it trusted or offer to trust it. The
// file's entry, or none (-1); the key's index in keyIndex.
int UserFileRevocation(const TKnownHostsFile &userFile, QByteArrayView name, const QList<TSshPublicKey> &keys,
                       qsizetype &keyIndex)
{
    // Worked out once, as it depends on the name and not on the key being tested.
    const QList<int> covering = userFile.Covering(name);
    // The index belongs to the caller and runs to keys.size() when nothing is revoked, so it means
    // something only if the result is 0 or more.
    for (keyIndex = 0; keyIndex < keys.size(); ++keyIndex) {
        const int revocation = userFile.RevocationOf(covering, keys.at(keyIndex));
        if (revocation >= 0)
            return revocation;
    }
    return -1;
}

} // namespace

THostTrustVerdict JudgeHostTrust(const QString &AHostName, int APort, const QStringList &AScanned)
{
    THostTrustVerdict verdict;
    const TKnownHostsFile file(StoredLines());
    const TScannedKeys scanned = ScannedKeys(AScanned);
    const QByteArray name = KnownHostsLookupName(AHostName, APort);
    qsizetype revokedKey = -1;
    const TKnownHostsFile userFile(KnownHostsLines(UserKnownHostsPath()));
    // Sets revokedKey, which is used further down only when a revocation was found.
    const int userRevocation = UserFileRevocation(userFile, name, scanned.Keys, revokedKey);
    const THostKeyJudgement judgement = JudgeHostKeys(file, name, KnownHostsName(AHostName), scanned.Keys, Now());
    verdict.State = judgement.State;
    // A negative index means that the judgement rests on no particular key or line; the matching
    // verdict fields then keep their defaults.
    if (judgement.Presented >= 0)
        verdict.Presented = scanned.Lines.at(judgement.Presented);
    if (judgement.Entry >= 0) {
        const TKnownHostsEntry &entry = file.Entries()[std::size_t(judgement.Entry)];
        verdict.Line = entry.Line + 1;
        verdict.LineKey = entry.KeyType + QLatin1Char(' ') + entry.KeyData;
    }
    // A revocation in the user's file replaces any milder verdict. If the store itself already
    // says revoked, its own line stays in the verdict.
    if (judgement.State != THostTrustState::htsRevoked && userRevocation >= 0) {
        const TKnownHostsEntry &entry = userFile.Entries()[std::size_t(userRevocation)];
        verdict.State = THostTrustState::htsRevoked;
        verdict.Presented = scanned.Lines.at(revokedKey);
        verdict.Line = entry.Line + 1;
        verdict.LineKey = entry.KeyType + QLatin1Char(' ') + entry.KeyData;
        // Tells the caller that Line counts in the user's known_hosts, not in the trust store.
        verdict.RevokedByUserFile = true;
    }
    return verdict;
}

THostTrustState CompareHostTrust(const QString &AHostName, int APort, const QStringList &AScanned)
{
    return JudgeHostTrust(AHostName, APort, AScanned).State;
}

bool ReplaceHostTrust(const QString &AHostName, int APort, const QStringList &AScanned, QString &message)
{
    // This form saves the host name in plain text and drops the report.
    QStringList report;
    return ReplaceHostTrust(AHostName, APort, AScanned, false, report, message);
}

bool ReplaceHostTrust(const QString &AHostName, int APort, const QStringList &AScanned, bool AHashNames,
                      QStringList &AReport, QString &message)
{
    message.clear();
    AReport.clear();
    if (!CheckHost(AHostName, message))
        return false;
    // The same host in two forms: pattern is the text for messages and for comparing scanned
    // lines, name is the key for searching parsed files.
    const QString pattern = KnownHostsPattern(AHostName, APort);
    const QByteArray name = KnownHostsLookupName(AHostName, APort);
    QStringList records;
    bool anyRecord = false;
    for (const QString &line : AScanned) {
        TKnownHostsEntry entry;
        // Certificates are not stored: ssh accepts them through the line of the authority that
        // signed them, not through a line of their own.
        if (!ParseKnownHostsEntry(line, entry) || entry.Marker != TKnownHostsMarker::khmNone || entry.Key.Certificate)
            continue;
        // Set before the host is compared, to tell a scan of some other host from a scan without
        // plain keys. Two keys that both belong to another host leave records empty and this true,
        // which ends in the error below.
        anyRecord = true;
        // The whole host field has to equal the pattern, apart from case; a scanned line that
        // lists several names is skipped.
        if (DecodeUtf8Lossless(entry.Hosts).compare(pattern, Qt::CaseInsensitive) != 0)
            continue;
        if (AHashNames) {
            // Each record gets a fresh salt, so two keys of one host do not show the same hashed
            // name. kSize counts bytes while fillRange counts 32-bit numbers, hence the division
            // by 4.
            QByteArray salt(THmacSha1::kSize, Qt::Uninitialized);
            QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()), THmacSha1::kSize / 4);
            records << QString::fromLatin1(HashKnownHostsName(name, salt)) + QLatin1Char(' ') + entry.KeyType +
                           QLatin1Char(' ') + entry.KeyData;
        } else {
            records << line;
        }
    }
    if (records.isEmpty() && anyRecord) {
        message = QStringLiteral("The scanned host keys are not those of %1. Nothing was changed.").arg(pattern);
        return false;
    }
    // Taken from the full scan, not from records, so that certificates are tested for revocation
    // as well.
    const TScannedKeys scanned = ScannedKeys(AScanned);
    qsizetype revokedKey = -1;
    const TKnownHostsFile userFile(KnownHostsLines(UserKnownHostsPath()));
    const int userRevocation = UserFileRevocation(userFile, name, scanned.Keys, revokedKey);
    // Checked before the lock is taken, as this needs only the user's file and leaves the store
    // alone.
    if (userRevocation >= 0) {
        message = QStringLiteral("The server %1 presents a key that is revoked in your known_hosts file, on %2. A "
                                 "revoked key is never trusted. Nothing was changed.")
                      .arg(pattern, DescribeLine(userFile.Entries()[std::size_t(userRevocation)]));
        return false;
    }
    return ChangeTrustStore(
        [&](QStringList &lines, QString &error) {
            const TKnownHostsFile file(lines);
            // A server that shows a revoked key (or a certificate of a revoked
            // authority) is never trusted, whatever else it shows.
            const QList<int> covering = file.Covering(name);
            // All scanned keys are tested before the first line is changed; one revoked key is
            // enough to stop, and returning false keeps ChangeTrustStore from saving.
            for (qsizetype i = 0; i < scanned.Keys.size(); ++i) {
                const int revocation = file.RevocationOf(covering, scanned.Keys.at(i));
                if (revocation < 0)
                    continue;
                const TKnownHostsEntry &entry = file.Entries()[std::size_t(revocation)];
                error = QStringLiteral("The server %1 presents a key that is revoked in Vantrel's trust store, on "
                                       "%2. A revoked key is never trusted. Nothing was changed.")
                            .arg(pattern, DescribeLine(entry));
                return false;
            }
            // Drops the host from its old lines first, so that keys it no longer uses are not kept
            // beside the new ones. Unlike RemoveHostTrust, this does not look at removal.Blocking.
            const TKnownHostsRemoval removal = RemoveNameFromKnownHosts(file, lines, name);
            // The report is filled before the store is saved, so it describes what happened only
            // if the function returns true.
            ReportRemoval(file, removal, pattern, AReport);
            // The remaining lines keep their order and the new records go to the end.
            lines = removal.Lines + records;
            AReport << QStringLiteral("Added %1 host key %2 for %3%4.")
                           .arg(QString::number(records.size()),
                                records.size() == 1 ? QStringLiteral("record") : QStringLiteral("records"), pattern,
                                AHashNames ? QStringLiteral(" under its hashed name") : QString());
            return true;
        },
        message);
}

bool RemoveHostTrust(const QString &AHostName, int APort, QString &message)
{
    QStringList report;
    return RemoveHostTrust(AHostName, APort, report, message);
}

bool RemoveHostTrust(const QString &AHostName, int APort, QStringList &AReport, QString &message)
{
    message.clear();
    AReport.clear();
    if (!CheckHost(AHostName, message))
        return false;
    const QString pattern = KnownHostsPattern(AHostName, APort);
    const QByteArray name = KnownHostsLookupName(AHostName, APort);
    const bool removed = ChangeTrustStore(
        [&](QStringList &lines, QString &error) {
            const TKnownHostsFile file(lines);
            const TKnownHostsRemoval removal = RemoveNameFromKnownHosts(file, lines, name);
            // Blocking holds the entries that would go on trusting the host, such as a pattern or
            // an authority; a single one refuses the whole removal.
            if (!removal.Blocking.isEmpty()) {
                // Taking out what can go would still leave ssh trusting the host: change nothing.
                error = QStringLiteral("Vantrel cannot take %1 out of its trust store: these lines trust it and "
                                       "Vantrel does not change them, as they may cover other hosts too.")
                            .arg(pattern);
                for (const int index : removal.Blocking)
                    error += kLineEnd + QStringLiteral("- ") + BlockingText(file, index);
                error += kLineEnd + QStringLiteral("Edit the trust file (%1) to change them. Nothing was changed.")
                                        .arg(TrustStorePath());
                return false;
            }
            ReportRemoval(file, removal, pattern, AReport);
            // Nothing removed and nothing shortened: the lines stay equal, ChangeTrustStore writes
            // nothing, and the user still gets an answer.
            if (AReport.isEmpty())
                AReport << QStringLiteral("%1 is not in Vantrel's trust store; nothing was changed.").arg(pattern);
            lines = removal.Lines;
            return true;
        },
        message);
    // Asked only after a successful removal, because ssh reads the user's file beside the store
    // and may accept the host even now.
    if (removed && IsHostInUserKnownHosts(AHostName, APort)) {
        AReport << QStringLiteral("Your own known_hosts (%1) still trusts %2; Vantrel does not change that file.")
                       .arg(UserKnownHostsPath(), pattern);
    }
    return removed;
}

QString FormatTrustFingerprints(const QStringList &ARecords)
{
    QString text;
    for (const QString &line : ARecords) {
        const auto record = ParseKnownHostsRecord(line);
        if (!record)
            continue;
        // The line end goes between records only, so the text has none at its end, and a list
        // without usable records gives an empty text.
        if (!text.isEmpty())
            text += kLineEnd;
        text += record->KeyType + kLineEnd + QStringLiteral("  ") + ComputeFingerprint(record->KeyData);
    }
    return text;
}

QString FormatStoredTrustFingerprints(const QString &AHostName, int APort)
{
    // Read once and kept: entry.Line below is an index into exactly these lines. A second read
    // could return a file changed in the meantime and pair an entry with the wrong line.
    const QStringList lines = StoredLines();
    const TKnownHostsFile file(lines);
    QStringList records;
    for (const int index : file.Covering(KnownHostsLookupName(AHostName, APort))) {
        const TKnownHostsEntry &entry = file.Entries()[std::size_t(index)];
        if (entry.Marker == TKnownHostsMarker::khmNone)
            records << lines.at(entry.Line);
    }
    return FormatTrustFingerprints(records);
}

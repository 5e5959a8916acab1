#include "TrustStore.h"

#include "keys/KeyParsing.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/ProcessRunner.h"
#include "platform/StoreLock.h"
#include "platform/TextLines.h"
#include "platform/ToolFinder.h"

#include <QFile>

#include <algorithm>

namespace {

const QString kCertificateSuffix = QStringLiteral("-cert-v01@openssh.com");
const QString kLineEnd = QStringLiteral("\r\n");

// Drops the host's valid records; other lines keep their places.
void removeHostRecords(QStringList &lines, const QString &pattern)
{
    lines.removeIf([&pattern](const QString &line) {
        const auto record = ParseKnownHostsRecord(line);
        return record && record->isFor(pattern);
    });
}

// Drops the pattern's records and appends the new ones. A store that cannot be
// read is never rewritten: that would throw its records away.
bool rewriteHostRecords(const QString &pattern, const QStringList &newRecords, QString &message)
{
    message.clear();
    QStringList lines;
    QString error;
    if (!LoadTrustStore(lines, error)) {
        message = QStringLiteral("The trust file could not be read: ") + error;
        return false;
    }
    removeHostRecords(lines, pattern);
    lines += newRecords;
    return SaveTrustStore(lines, message);
}

// The store's lines; a store that cannot be read answers as an empty one.
QStringList storedLines()
{
    QStringList lines;
    QString error;
    LoadTrustStore(lines, error);
    return lines;
}

QStringList storedRecordsOf(const QString &pattern)
{
    QStringList records;
    for (const QString &line : storedLines()) {
        const auto record = ParseKnownHostsRecord(line);
        if (record && record->isFor(pattern))
            records << line;
    }
    return records;
}

} // namespace

QString KnownHostsPattern(const QString &AHostName, int APort)
{
    const QString host = AHostName.trimmed();
    if (APort == 22)
        return host;
    // One multi-argument arg(): a host holding "%1" (an IPv6 zone) stays as it is.
    return QStringLiteral("[%1]:%2").arg(host, QString::number(APort));
}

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

bool LoadTrustStore(QStringList &ALines, QString &error)
{
    ALines.clear();
    error.clear();
    const QString path = TrustStorePath();
    if (!QFile::exists(path))
        return true;
    QByteArray bytes;
    if (!ReadWholeFile(path, bytes, error))
        return false;
    ALines = SplitLines(DecodeUtf8Lossless(StripUtf8Bom(bytes)));
    return true;
}

bool SaveTrustStore(const QStringList &ALines, QString &message)
{
    message.clear();
    const QString prefix = QStringLiteral("The trust file could not be updated: ");
    QString error;
    if (!ForceFolders(DataFolder(), error)) {
        message = prefix + error;
        return false;
    }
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
    for (const char *exact : {"ssh-ed25519", "ssh-rsa", "ssh-dss"}) {
        if (AKeyType.compare(QLatin1String(exact), Qt::CaseInsensitive) == 0)
            return true;
    }
    for (const char *prefix : {"ecdsa-sha2-", "sk-ecdsa-sha2-", "sk-ssh-ed25519"}) {
        if (AKeyType.startsWith(QLatin1String(prefix), Qt::CaseInsensitive))
            return true;
    }
    return AKeyType.contains(QLatin1String("mldsa44-ed25519")) || AKeyType.endsWith(kCertificateSuffix);
}

bool KeyBlobMatchesType(const QString &AKeyType, const QString &AKeyData)
{
    if (!IsSupportedHostKeyType(AKeyType))
        return false;
    QByteArray blob;
    if (!DecodeBlobStrict(AKeyData, blob) || blob.size() < 8)
        return false;
    qsizetype offset = 0;
    QByteArray name;
    if (!ReadSshString(blob, offset, name) || name.isEmpty())
        return false;
    return QString::fromLatin1(name).compare(AKeyType, Qt::CaseInsensitive) == 0;
}

std::optional<KnownHostsRecord> ParseKnownHostsRecord(const QString &ALine)
{
    const QString trimmed = ALine.trimmed();
    if (trimmed.startsWith(QLatin1Char('#')))
        return std::nullopt;
    const QStringList pieces = SplitKeyFields(trimmed);
    if (pieces.size() < 3 || !KeyBlobMatchesType(pieces.at(1), pieces.at(2)))
        return std::nullopt;
    return KnownHostsRecord {pieces.at(0), pieces.at(1), pieces.at(2)};
}

bool ParseKnownHostsLine(const QString &ALine, QString &AHost, QString &AKeyType, QString &AKeyData)
{
    const auto record = ParseKnownHostsRecord(ALine);
    AHost = record ? record->host : QString();
    AKeyType = record ? record->keyType : QString();
    AKeyData = record ? record->keyData : QString();
    return record.has_value();
}

void TrustedKeysForHost(const QStringList &ARecords, const QString &APattern, QStringList &AKeys)
{
    AKeys.clear();
    for (const QString &line : ARecords) {
        const auto record = ParseKnownHostsRecord(line);
        if (record && record->isFor(APattern))
            AKeys << record->key();
    }
    // One total order for both sides, so equal sets always compare equal line for line.
    std::sort(AKeys.begin(), AKeys.end());
}

bool IsHostTrusted(const QString &AHostName, int APort)
{
    return !storedRecordsOf(KnownHostsPattern(AHostName, APort)).isEmpty();
}

bool IsHostInUserKnownHosts(const QString &AHostName, int APort)
{
    const QString userFile = UserKnownHostsPath();
    if (!QFile::exists(userFile))
        return false;
    const QString keygen = FindOpenSSHTool(QStringLiteral("ssh-keygen"));
    if (keygen.isEmpty())
        return false;
    QString output;
    quint32 exitCode = kNoExitCode;
    bool timedOut = false;
    bool authenticated = false;
    const QStringList arguments {QStringLiteral("-F"), KnownHostsPattern(AHostName, APort), QStringLiteral("-f"),
                                 userFile};
    if (!RunToolWithTimeout(keygen, arguments, 6000, false, output, exitCode, timedOut, authenticated))
        return false;
    return exitCode == 0 && !output.trimmed().isEmpty();
}

THostTrustState CompareHostTrust(const QString &AHostName, int APort, const QStringList &AScanned)
{
    QStringList stored;
    TrustedKeysForHost(storedLines(), KnownHostsPattern(AHostName, APort), stored);
    if (stored.isEmpty())
        return THostTrustState::htsNotTrusted;
    QStringList scanned;
    for (const QString &line : AScanned) {
        if (const auto record = ParseKnownHostsRecord(line))
            scanned << record->key();
    }
    std::sort(scanned.begin(), scanned.end());
    return stored == scanned ? THostTrustState::htsTrusted : THostTrustState::htsChanged;
}

bool ReplaceHostTrust(const QString &AHostName, int APort, const QStringList &AScanned, QString &message)
{
    StoreLock lock;
    if (!lock.Acquire(TrustStorePath(), message))
        return false;
    message.clear();
    if (!CheckHost(AHostName, message))
        return false;
    const QString pattern = KnownHostsPattern(AHostName, APort);
    QStringList records;
    for (const QString &line : AScanned) {
        const auto record = ParseKnownHostsRecord(line);
        if (record && record->isFor(pattern))
            records << line;
    }
    if (records.isEmpty() && !AScanned.isEmpty()) {
        message = QStringLiteral("The scanned host keys are not those of %1. Nothing was changed.").arg(pattern);
        return false;
    }
    return rewriteHostRecords(pattern, records, message);
}

bool RemoveHostTrust(const QString &AHostName, int APort, QString &message)
{
    StoreLock lock;
    if (!lock.Acquire(TrustStorePath(), message))
        return false;
    return rewriteHostRecords(KnownHostsPattern(AHostName, APort), QStringList(), message);
}

QString FormatTrustFingerprints(const QStringList &ARecords)
{
    QString text;
    for (const QString &line : ARecords) {
        const auto record = ParseKnownHostsRecord(line);
        if (!record)
            continue;
        if (!text.isEmpty())
            text += kLineEnd;
        text += record->keyType + kLineEnd + QStringLiteral("  ") + ComputeFingerprint(record->keyData);
    }
    return text;
}

QString FormatStoredTrustFingerprints(const QString &AHostName, int APort)
{
    return FormatTrustFingerprints(storedRecordsOf(KnownHostsPattern(AHostName, APort)));
}

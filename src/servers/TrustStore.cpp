#include "TrustStore.h"

#include "SshOptions.h"
#include "keys/KeyParsing.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/ProcessRunner.h"
#include "platform/ToolFinder.h"

#include <QFile>

#include <algorithm>

namespace {

const QString kCertificateSuffix = QStringLiteral("-cert-v01@openssh.com");
const QString kLineEnd = QStringLiteral("\r\n");

// Drops the host's valid records; other lines keep their places.
void removeHostRecords(QStringList &lines, const QString &pattern)
{
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        QString host;
        QString type;
        QString data;
        if (ParseKnownHostsLine(lines.at(i), host, type, data) && host.compare(pattern, Qt::CaseInsensitive) == 0)
            lines.removeAt(i);
    }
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
    const QStringList lines = storedLines();
    QStringList records;
    for (const QString &line : lines) {
        QString host;
        QString type;
        QString data;
        if (ParseKnownHostsLine(line, host, type, data) && host.compare(pattern, Qt::CaseInsensitive) == 0)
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
    return QStringLiteral("[%1]:%2").arg(host).arg(APort);
}

QString TrustStorePath()
{
    return JoinPath(DataFolder(), QStringLiteral("known_hosts"));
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
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    const QString text = QString::fromUtf8(bytes);
    ALines = text.split(QLatin1Char('\n'));
    if (!ALines.isEmpty() && ALines.last().isEmpty())
        ALines.removeLast(); // the final line end does not start another line
    for (QString &line : ALines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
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
    if (!WriteFileAtomically(TrustStorePath(), text.toUtf8(), error)) {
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
    const auto decoded = QByteArray::fromBase64Encoding(AKeyData.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < 8)
        return false;
    qsizetype offset = 0;
    QByteArray name;
    if (!ReadSshString(decoded.decoded, offset, name) || name.isEmpty())
        return false;
    return QString::fromLatin1(name).compare(AKeyType, Qt::CaseInsensitive) == 0;
}

bool ParseKnownHostsLine(const QString &ALine, QString &AHost, QString &AKeyType, QString &AKeyData)
{
    AHost.clear();
    AKeyType.clear();
    AKeyData.clear();
    const QString trimmed = ALine.trimmed();
    if (trimmed.startsWith(QLatin1Char('#')))
        return false;
    const QStringList pieces = SplitKeyFields(trimmed);
    if (pieces.size() < 3)
        return false;
    if (!IsSupportedHostKeyType(pieces.at(1)) || !KeyBlobMatchesType(pieces.at(1), pieces.at(2)))
        return false;
    AHost = pieces.at(0);
    AKeyType = pieces.at(1);
    AKeyData = pieces.at(2);
    return true;
}

void TrustedKeysForHost(const QStringList &ARecords, const QString &APattern, QStringList &AKeys)
{
    AKeys.clear();
    for (const QString &line : ARecords) {
        QString host;
        QString type;
        QString data;
        if (ParseKnownHostsLine(line, host, type, data) && host.compare(APattern, Qt::CaseInsensitive) == 0)
            AKeys << type + QLatin1Char(' ') + data;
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
        QString host;
        QString type;
        QString data;
        if (ParseKnownHostsLine(line, host, type, data))
            scanned << type + QLatin1Char(' ') + data;
    }
    std::sort(scanned.begin(), scanned.end());
    return stored == scanned ? THostTrustState::htsTrusted : THostTrustState::htsChanged;
}

bool ReplaceHostTrust(const QString &AHostName, int APort, const QStringList &AScanned, QString &message)
{
    return rewriteHostRecords(KnownHostsPattern(AHostName, APort), AScanned, message);
}

bool RemoveHostTrust(const QString &AHostName, int APort, QString &message)
{
    return rewriteHostRecords(KnownHostsPattern(AHostName, APort), QStringList(), message);
}

QString FormatTrustFingerprints(const QStringList &ARecords)
{
    QString text;
    for (const QString &line : ARecords) {
        QString host;
        QString type;
        QString data;
        if (!ParseKnownHostsLine(line, host, type, data))
            continue;
        if (!text.isEmpty())
            text += kLineEnd;
        text += type + kLineEnd + QStringLiteral("  ") + ComputeFingerprint(data);
    }
    return text;
}

QString FormatStoredTrustFingerprints(const QString &AHostName, int APort)
{
    return FormatTrustFingerprints(storedRecordsOf(KnownHostsPattern(AHostName, APort)));
}

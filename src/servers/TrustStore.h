#pragma once

#include "HostChecks.h"

#include <QString>
#include <QStringList>

#include <optional>

// The program's own record of approved server host keys: known_hosts in the
// data folder, in OpenSSH's line format. Every operation reads the file afresh
// and rewrites it whole; lines it does not understand are kept in place.

enum class THostTrustState
{
    htsNotTrusted,
    htsTrusted,
    htsChanged
};

// "host" for port 22, else "[host]:port"; the host trimmed, its case kept.
QString KnownHostsPattern(const QString &AHostName, int APort);
QString TrustStorePath();
// The user's own OpenSSH known_hosts (read only, never written).
QString UserKnownHostsPath();

// The file's lines (empty when there is no file). False with the reason when
// an existing file cannot be read. Bytes that are not UTF-8 survive a load and
// a save unchanged (DecodeUtf8Lossless).
bool LoadTrustStore(QStringList &ALines, QString &error);
// Writes the lines, each ending in CR LF, as UTF-8 without byte-order mark, atomically.
bool SaveTrustStore(const QStringList &ALines, QString &message);

bool IsSupportedHostKeyType(const QString &AKeyType);
bool KeyBlobMatchesType(const QString &AKeyType, const QString &AKeyData);
// A record line: host, a supported key type, and a blob of that type.
bool ParseKnownHostsLine(const QString &ALine, QString &AHost, QString &AKeyType, QString &AKeyData);

struct KnownHostsRecord
{
    QString host;
    QString keyType;
    QString keyData;
    // "type data", the key without its host.
    QString key() const { return keyType + QLatin1Char(' ') + keyData; }
    bool isFor(const QString &pattern) const { return host.compare(pattern, Qt::CaseInsensitive) == 0; }
};
// The same as a value: empty when the line is not a record.
std::optional<KnownHostsRecord> ParseKnownHostsRecord(const QString &ALine);

// "type data" of the records whose host equals the pattern (ignoring case), sorted.
void TrustedKeysForHost(const QStringList &ARecords, const QString &APattern, QStringList &AKeys);

bool IsHostTrusted(const QString &AHostName, int APort);
// Asks ssh-keygen -F whether the user's own known_hosts knows the host.
bool IsHostInUserKnownHosts(const QString &AHostName, int APort);
THostTrustState CompareHostTrust(const QString &AHostName, int APort, const QStringList &AScanned);
// Stores the scanned records of the host in place of its old ones. Only records
// whose host field is the host's pattern are stored; a scan that holds none
// changes nothing.
bool ReplaceHostTrust(const QString &AHostName, int APort, const QStringList &AScanned, QString &message);
bool RemoveHostTrust(const QString &AHostName, int APort, QString &message);

// "type" CR LF "  SHA256:…" for every record line, lines separated by CR LF.
QString FormatTrustFingerprints(const QStringList &ARecords);
QString FormatStoredTrustFingerprints(const QString &AHostName, int APort);

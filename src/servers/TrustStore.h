#pragma once

#include "HostChecks.h"
#include "KnownHosts.h"

#include <QString>
#include <QStringList>

#include <optional>

// The program's own record of approved server host keys: known_hosts in the
// data folder, in OpenSSH's line format, handed to ssh as a UserKnownHostsFile.
// Every operation reads the file afresh and rewrites it whole, holding the
// store's lock (StoreLock) from the read to the rename, so that changes made at
// once by windows and vantrel-cli runs all arrive; lines it does not understand
// are kept in place. Every question about it is answered as ssh
// answers it (KnownHosts): lists, hashed names, patterns and markers included.

QString TrustStorePath();
// The user's own OpenSSH known_hosts (read only, never written).
QString UserKnownHostsPath();

// The file's lines (empty when there is no file). False with the reason when
// an existing file cannot be read. Bytes that are not UTF-8 survive a load and
// a save unchanged (DecodeUtf8Lossless).
bool LoadTrustStore(QStringList &ALines, QString &message);
// Writes the lines, each ending in CR LF, as UTF-8 without byte-order mark, atomically.
// It takes no lock: it is the last step of the locked changes below (ReplaceHostTrust,
// RemoveHostTrust), which every change of the store goes through.
bool SaveTrustStore(const QStringList &ALines, QString &message);

// A type name ssh takes in a known_hosts line: one of OpenSSH's full key type
// names, case and all.
bool IsSupportedHostKeyType(const QString &AKeyType);
// Whether the key data is a key ssh takes for that type name (SshPublicKey).
bool KeyBlobMatchesType(const QString &AKeyType, const QString &AKeyData);
// A record line (ParseKnownHostsRecord): host field, key type, key data.
bool ParseKnownHostsLine(const QString &ALine, QString &AHost, QString &AKeyType, QString &AKeyData);

// A plain record line, as ssh-keyscan prints them: a host field (any form), a
// key type and its key, no marker, read as ssh reads it.
struct TKnownHostsRecord
{
    QString Host;
    QString KeyType;
    QString KeyData;
    // "type data", the key without its host.
    QString Key() const { return KeyType + QLatin1Char(' ') + KeyData; }
};
// The same as a value: empty when the line is not a record.
std::optional<TKnownHostsRecord> ParseKnownHostsRecord(const QString &ALine);

// "type data" of the plain records that cover the host pattern as ssh matches
// names (lists, hashed names, patterns), sorted.
void TrustedKeysForHost(const QStringList &ARecords, const QString &APattern, QStringList &AKeys);

// Whether the trust store would let ssh accept some key for the host: a record
// or a certificate authority for it that is not revoked.
bool IsHostTrusted(const QString &AHostName, int APort);
// The same question to the user's own known_hosts.
bool IsHostInUserKnownHosts(const QString &AHostName, int APort);
// The same for both files together, as ssh reads them when it connects: a
// revocation in either one counts for the keys of both.
bool IsHostKnown(const QString &AHostName, int APort);

// What ssh decides about a server that presents the scanned keys, and why.
struct THostTrustVerdict
{
    THostTrustState State = THostTrustState::htsNotTrusted;
    QString Presented; // the scanned record ssh is shown (a certificate when it is shown one)
    int Line = 0;      // the store's line that decided, from 1; 0 when none did
    QString LineKey;   // "type data" of that line's key: the trusted key, the authority, the revoked key
    // Revoked by the user's own known_hosts file, which ssh reads beside the
    // store: Line is that file's line.
    bool RevokedByUserFile = false;
};
// The scanned records may hold host certificates (ScanHostCertificates) beside
// the plain keys; without them a server with certificates is judged as one
// without.
THostTrustVerdict JudgeHostTrust(const QString &AHostName, int APort, const QStringList &AScanned);
THostTrustState CompareHostTrust(const QString &AHostName, int APort, const QStringList &AScanned);

// Stores the scanned records of the host in place of the lines that trust it
// alone (its own records, hashed or plain, and its name in plain lists). Only
// plain records whose host field is the host's pattern are stored; a scan that
// holds none changes nothing, and so does one holding a key that is revoked for
// the host. Certificates among the scanned records are never stored. With
// AHashNames the new records carry the hashed name instead of the pattern.
// AReport says what was done, a sentence a line.
bool ReplaceHostTrust(const QString &AHostName, int APort, const QStringList &AScanned, QString &message);
bool ReplaceHostTrust(const QString &AHostName, int APort, const QStringList &AScanned, bool AHashNames,
                      QStringList &AReport, QString &message);
// Takes the host out of the trust store: its own records go, and its name
// leaves plain lists it shares with others. A host that a pattern or a
// certificate authority still trusts cannot be taken out that way: nothing is
// changed and the message names those lines. AReport says what was done.
bool RemoveHostTrust(const QString &AHostName, int APort, QString &message);
bool RemoveHostTrust(const QString &AHostName, int APort, QStringList &AReport, QString &message);

// "type" CR LF "  SHA256:…" for every record line, lines separated by CR LF.
QString FormatTrustFingerprints(const QStringList &ARecords);
// The same for the store's plain records that cover the host.
QString FormatStoredTrustFingerprints(const QString &AHostName, int APort);

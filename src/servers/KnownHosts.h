#pragma once

#include "keys/SshPublicKey.h"
#include "platform/Digest.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// known_hosts files read as OpenSSH reads them: which lines count, which host
// names a line covers (comma lists, hashed names, * ? ! patterns, [host]:port),
// the markers @revoked and @cert-authority, and what ssh decides about a server
// from them. Everything here works on lines in memory; TrustStore reads and
// writes the files.

// What a host's keys are to a known_hosts file, as ssh with strict host key
// checking would decide.
enum class THostTrustState
{
    htsNotTrusted, // no key of the file is for the host
    htsTrusted,    // the key ssh is shown is the host's
    htsChanged,    // the file holds other keys for the host
    htsRevoked,    // the key ssh is shown (or its certificate's authority) is revoked
    htsTrustedByCA // ssh is shown a host certificate from an authority the file trusts for the host
};

enum class TKnownHostsMarker
{
    khmNone,
    khmCertAuthority,
    khmRevoked
};

// How a line's host field covers a name.
enum class THostCoverage
{
    hcNone,
    hcHashed, // its hashed name is the name
    hcNames,  // names of its list are the name, no pattern
    hcPattern // a pattern with * or ? covers the name (perhaps beside names)
};

// A line ssh reads as a key for hosts.
struct TKnownHostsEntry
{
    int Source = 0; // which file of the set, from 0
    int Line = 0;   // the line's index in its file, from 0
    TKnownHostsMarker Marker = TKnownHostsMarker::khmNone;
    QByteArray Hosts;         // the host field as written
    qsizetype HostsStart = 0; // where it begins in the line's bytes
    QString KeyType;          // the type and Base64 fields as written
    QString KeyData;
    TSshPublicKey Key;
};

// "host" for port 22, else "[host]:port"; the host trimmed, its case kept.
QString KnownHostsPattern(const QString &AHostName, int APort);

// A name as ssh compares it: trimmed, in lower case (ASCII letters only, as
// ssh lowers them), as UTF-8.
QByteArray KnownHostsName(const QString &text);
// The name ssh looks a host up by: the host for port 22, "[host]:port" for any
// other (KnownHostsName of KnownHostsPattern).
QByteArray KnownHostsLookupName(const QString &AHostName, int APort);

// OpenSSH's pattern rules. One pattern: "*" any run of bytes, "?" any one byte.
bool MatchHostPattern(QByteArrayView name, QByteArrayView pattern);
// A comma list, name and patterns in lower case (ASCII): 1 when a pattern
// matches the name, -1 when a negated one ("!pattern") does, which rules the
// line out, 0 otherwise. A pattern of 1023 bytes or more makes the whole list
// match nothing. (A hashed name is the name's hash as given, case and all.)
int MatchHostPatternList(QByteArrayView name, QByteArrayView patterns);

// A line as ssh reads it. False for comments, blank lines and every line ssh
// skips: a bad marker, a missing field, a type or key it would not take.
bool ParseKnownHostsEntry(const QString &ALine, TKnownHostsEntry &entry);

// The hashed form of a name ("|1|salt|hash", HMAC-SHA1 keyed with the 20-byte salt).
QByteArray HashKnownHostsName(QByteArrayView name, const QByteArray &salt);

// One or more known_hosts files read for lookups. Loading indexes the lines,
// so a lookup costs a hash table probe for plain names and one HMAC for each
// hashed line.
class TKnownHostsFile
{
public:
    TKnownHostsFile() = default;
    explicit TKnownHostsFile(const QStringList &lines);
    // Another file after those already read, as ssh reads its files in turn.
    void Add(const QStringList &lines, int source);

    const std::vector<TKnownHostsEntry> &Entries() const { return FEntries; }
    // The entries whose host field covers the name (KnownHostsLookupName), in file order.
    QList<int> Covering(QByteArrayView name) const;
    THostCoverage CoverageOf(int entry, QByteArrayView name) const;
    // Whether the file would let ssh accept some key for the name: a key of a
    // plain line or a certificate authority, either one not revoked for it.
    bool Vouches(QByteArrayView name) const;
    // Whether a revocation for the name covers the key (index of that entry, else -1).
    int RevocationOf(const QList<int> &covering, const TSshPublicKey &key) const;

private:
    struct TMatcher
    {
        bool Hashed = false;
        bool Usable = false; // false: matches no name at all
        THmacSha1 Salt;
        QByteArray Hash;
        bool Patterned = false; // a negation or a wildcard: matched pattern by pattern
        QList<std::pair<QByteArray, bool>> Patterns; // in lower case, and whether negated
    };

    std::vector<TKnownHostsEntry> FEntries;
    std::vector<TMatcher> FMatchers;
    QHash<QByteArray, QList<int>> FByName; // lists of plain names, by each name
    QList<int> FPatterned;
    QList<int> FHashed;
};

// What ssh (strict host key checking, its default host key algorithms)
// decides about a server that presents the scanned keys and certificates.
struct THostKeyJudgement
{
    THostTrustState State = THostTrustState::htsNotTrusted;
    // The scanned key ssh is shown: the first of its algorithms the server
    // offers, known kinds first. A certificate no authority vouches for is
    // checked as its plain key. -1 when the scan holds no key.
    int Presented = -1;
    // The entry that decided: the matching key, the authority, the revocation,
    // or a key that differs. -1 when none did.
    int Entry = -1;
};

// The host key algorithms the judgement assumes ssh offers, in its order: its
// defaults (ssh -G shows them).
QByteArrayList SshHostKeyAlgorithms();

THostKeyJudgement JudgeHostKeys(const TKnownHostsFile &file, QByteArrayView name, QByteArrayView principal,
                                const QList<TSshPublicKey> &scanned, quint64 now);

// The lines without the plain and hashed lines that trust the name alone, and
// with the name taken out of plain lists that name it among others. Lines that
// trust it through a pattern or as a certificate authority cannot be changed
// that way: they are kept and listed as Blocking.
struct TKnownHostsRemoval
{
    QStringList Lines;
    QList<int> Removed;   // entries whose line was dropped
    QList<int> Shortened; // entries whose list lost the name
    QList<int> Blocking;  // entries that still trust the name
};
TKnownHostsRemoval RemoveNameFromKnownHosts(const TKnownHostsFile &file, const QStringList &lines, QByteArrayView name);

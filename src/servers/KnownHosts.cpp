#include "KnownHosts.h"

#include "platform/TextLines.h"

#include <algorithm>

namespace {

// ssh copies a pattern into a buffer of 1024 bytes and gives up on the list
// when one does not fit with its terminating zero.
constexpr qsizetype kLongestPattern = 1022;
constexpr QByteArrayView kHashMagic = "|1|";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

QByteArray AsciiLower(QByteArrayView text)
{
    QByteArray lower(text.size(), Qt::Uninitialized);
    std::transform(text.begin(), text.end(), lower.begin(), [](char c) { return AsciiLower(c); });
    return lower;
}

bool HasWildcard(QByteArrayView pattern)
{
    return pattern.contains('*') || pattern.contains('?');
}

// One pattern of a comma list, as ssh cuts it.
struct TListPattern
{
    QByteArrayView Text; // as written, without the "!"
    bool Negated = false;
};

// Cuts the list as ssh does; false when a pattern is too long for it.
bool SplitPatternList(QByteArrayView list, QList<TListPattern> &patterns)
{
    patterns.clear();
    qsizetype i = 0;
    while (i < list.size()) {
        TListPattern pattern;
        if (list[i] == '!') {
            pattern.Negated = true;
            ++i;
        }
        qsizetype end = list.indexOf(',', i);
        if (end < 0)
            end = list.size();
        pattern.Text = list.sliced(i, end - i);
        if (pattern.Text.size() > kLongestPattern)
            return false;
        patterns << pattern;
        i = end < list.size() ? end + 1 : end;
    }
    return true;
}

// ssh reads a line with the C string functions, so a zero byte ends a field
// the way the end of the line does; after the host field ssh reads on past it.
qsizetype SkipBlanks(QByteArrayView bytes, qsizetype i)
{
    while (i < bytes.size() && IsBlank(bytes[i]))
        ++i;
    return i;
}

// The end of a field: the next blank, zero byte or the end of the line.
qsizetype FieldEnd(QByteArrayView bytes, qsizetype i)
{
    while (i < bytes.size() && !IsBlank(bytes[i]) && bytes[i] != '\0')
        ++i;
    return i;
}

// Where the C string that starts at i ends.
qsizetype StringEnd(QByteArrayView bytes, qsizetype i)
{
    const qsizetype zero = bytes.indexOf('\0', i);
    return zero < 0 ? bytes.size() : zero;
}

// The markers ssh allows before the host field; false for a bad one (ssh then skips the line).
bool ReadMarker(QByteArrayView bytes, qsizetype &i, TKnownHostsMarker &marker)
{
    marker = TKnownHostsMarker::khmNone;
    while (i < bytes.size() && bytes[i] == '@') {
        if (marker != TKnownHostsMarker::khmNone)
            return false; // one marker only
        // ssh ends the marker at the line's first space, or else at its first tab.
        const QByteArrayView rest = bytes.sliced(i, StringEnd(bytes, i) - i);
        qsizetype end = rest.indexOf(' ');
        if (end < 0)
            end = rest.indexOf('\t');
        if (end < 2 || end > 31)
            return false;
        end += i;
        const QByteArrayView word = bytes.sliced(i, end - i);
        if (word == "@cert-authority")
            marker = TKnownHostsMarker::khmCertAuthority;
        else if (word == "@revoked")
            marker = TKnownHostsMarker::khmRevoked;
        else
            return false;
        i = SkipBlanks(bytes, end);
    }
    return true;
}

// The client's host key algorithms in ssh's default order (HostKeyAlgorithms),
// with the keys each takes.
struct TAlgorithm
{
    const char *Name;
    TSshKeyFamily Family;
    const char *Curve;
    bool Certificate;
};

constexpr TAlgorithm kHostKeyAlgorithms[] = {
    {"ssh-ed25519-cert-v01@openssh.com", TSshKeyFamily::skfEd25519, "", true},
    {"ecdsa-sha2-nistp256-cert-v01@openssh.com", TSshKeyFamily::skfEcdsa, "nistp256", true},
    {"ecdsa-sha2-nistp384-cert-v01@openssh.com", TSshKeyFamily::skfEcdsa, "nistp384", true},
    {"ecdsa-sha2-nistp521-cert-v01@openssh.com", TSshKeyFamily::skfEcdsa, "nistp521", true},
    {"sk-ssh-ed25519-cert-v01@openssh.com", TSshKeyFamily::skfSkEd25519, "", true},
    {"sk-ecdsa-sha2-nistp256-cert-v01@openssh.com", TSshKeyFamily::skfSkEcdsa, "nistp256", true},
    {"rsa-sha2-512-cert-v01@openssh.com", TSshKeyFamily::skfRsa, "", true},
    {"rsa-sha2-256-cert-v01@openssh.com", TSshKeyFamily::skfRsa, "", true},
    {"ssh-ed25519", TSshKeyFamily::skfEd25519, "", false},
    {"ecdsa-sha2-nistp256", TSshKeyFamily::skfEcdsa, "nistp256", false},
    {"ecdsa-sha2-nistp384", TSshKeyFamily::skfEcdsa, "nistp384", false},
    {"ecdsa-sha2-nistp521", TSshKeyFamily::skfEcdsa, "nistp521", false},
    {"sk-ssh-ed25519@openssh.com", TSshKeyFamily::skfSkEd25519, "", false},
    {"sk-ecdsa-sha2-nistp256@openssh.com", TSshKeyFamily::skfSkEcdsa, "nistp256", false},
    {"rsa-sha2-512", TSshKeyFamily::skfRsa, "", false},
    {"rsa-sha2-256", TSshKeyFamily::skfRsa, "", false},
};

bool Takes(const TAlgorithm &algorithm, const TSshPublicKey &key)
{
    return key.Family == algorithm.Family && key.Curve == QByteArrayView(algorithm.Curve) &&
           key.Certificate == algorithm.Certificate;
}

// What ssh checks of a host certificate before it trusts it through its authority.
bool CertificateValidFor(const TSshPublicKey &certificate, QByteArrayView principal, quint64 now)
{
    if (certificate.CertificateType != 2 || now < certificate.ValidAfter || now >= certificate.ValidBefore)
        return false;
    if (!certificate.Principals.isEmpty() &&
        std::none_of(certificate.Principals.cbegin(), certificate.Principals.cend(),
                     [&](const QByteArray &listed) { return listed == principal; }))
        return false;
    return !certificate.HasCriticalOptions && SignedWithAllowedAlgorithm(certificate);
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

QByteArray KnownHostsName(const QString &text)
{
    return AsciiLower(EncodeUtf8Lossless(text.trimmed()));
}

QByteArray KnownHostsLookupName(const QString &AHostName, int APort)
{
    return KnownHostsName(KnownHostsPattern(AHostName, APort));
}

bool MatchHostPattern(QByteArrayView name, QByteArrayView pattern)
{
    // The usual two-pointer glob: on a mismatch, let the last "*" take one byte more.
    qsizetype n = 0;
    qsizetype p = 0;
    qsizetype star = -1;
    qsizetype starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            starName = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (star >= 0) {
            p = star + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

int MatchHostPatternList(QByteArrayView name, QByteArrayView patterns)
{
    QList<TListPattern> list;
    if (!SplitPatternList(patterns, list))
        return 0;
    const QByteArray lowerName = AsciiLower(name);
    bool positive = false;
    for (const TListPattern &pattern : list) {
        if (MatchHostPattern(lowerName, AsciiLower(pattern.Text))) {
            if (pattern.Negated)
                return -1;
            positive = true;
        }
    }
    return positive ? 1 : 0;
}

bool ParseKnownHostsEntry(const QString &ALine, TKnownHostsEntry &entry)
{
    entry = TKnownHostsEntry();
    const QByteArray bytes = EncodeUtf8Lossless(ALine);
    qsizetype i = SkipBlanks(bytes, 0);
    if (i == bytes.size() || bytes[i] == '\0' || bytes[i] == '#')
        return false;
    if (!ReadMarker(bytes, i, entry.Marker))
        return false;
    const qsizetype hostsEnd = FieldEnd(bytes, i);
    entry.HostsStart = i;
    entry.Hosts = bytes.mid(i, hostsEnd - i);
    if (hostsEnd == bytes.size())
        return false;
    const qsizetype typeStart = SkipBlanks(bytes, hostsEnd + 1);
    if (typeStart == bytes.size() || bytes[typeStart] == '\0' || bytes[typeStart] == '#')
        return false;
    // The type must be followed by a blank and then by something.
    const qsizetype typeEnd = FieldEnd(bytes, typeStart);
    if (typeEnd == bytes.size() || bytes[typeEnd] == '\0')
        return false;
    const qsizetype dataStart = SkipBlanks(bytes, typeEnd);
    if (dataStart == bytes.size() || bytes[dataStart] == '\0')
        return false;
    const qsizetype dataEnd = FieldEnd(bytes, dataStart);
    const QByteArrayView type = QByteArrayView(bytes).sliced(typeStart, typeEnd - typeStart);
    const QByteArrayView data = QByteArrayView(bytes).sliced(dataStart, dataEnd - dataStart);
    QByteArray blob;
    if (!ReadSshKeyFields(type, data, entry.Key, blob))
        return false;
    entry.KeyType = QString::fromLatin1(type);
    entry.KeyData = QString::fromLatin1(data);
    return true;
}

QByteArray HashKnownHostsName(QByteArrayView name, const QByteArray &salt)
{
    return kHashMagic.toByteArray() + salt.toBase64() + '|' + THmacSha1(salt).Mac(name).toBase64();
}

TKnownHostsFile::TKnownHostsFile(const QStringList &lines)
{
    Add(lines, 0);
}

void TKnownHostsFile::Add(const QStringList &lines, int source)
{
    for (qsizetype line = 0; line < lines.size(); ++line) {
        TKnownHostsEntry entry;
        if (!ParseKnownHostsEntry(lines.at(line), entry))
            continue;
        entry.Source = source;
        entry.Line = int(line);
        const int index = int(FEntries.size());
        TMatcher matcher;
        if (entry.Hosts.startsWith('|')) {
            // ssh compares the whole field with the hash it makes from the salt,
            // so only the canonical form of "|1|salt|hash" can ever match.
            matcher.Hashed = true;
            const qsizetype saltEnd = entry.Hosts.indexOf('|', kHashMagic.size());
            QByteArray salt;
            if (entry.Hosts.startsWith(kHashMagic) && saltEnd > kHashMagic.size() &&
                DecodeSshBase64(QByteArrayView(entry.Hosts).sliced(3, saltEnd - 3), salt) &&
                salt.size() == THmacSha1::kSize) {
                matcher.Hash = QByteArray::fromBase64(entry.Hosts.mid(saltEnd + 1));
                matcher.Usable =
                    matcher.Hash.size() == THmacSha1::kSize &&
                    entry.Hosts == kHashMagic.toByteArray() + salt.toBase64() + '|' + matcher.Hash.toBase64();
                matcher.Salt = THmacSha1(salt);
            }
            if (matcher.Usable)
                FHashed << index;
        } else {
            QList<TListPattern> patterns;
            matcher.Usable = SplitPatternList(entry.Hosts, patterns);
            matcher.Patterned = std::any_of(patterns.cbegin(), patterns.cend(), [](const TListPattern &pattern) {
                return pattern.Negated || HasWildcard(pattern.Text);
            });
            if (matcher.Usable && matcher.Patterned) {
                for (const TListPattern &pattern : patterns)
                    matcher.Patterns.append({AsciiLower(pattern.Text), pattern.Negated});
                FPatterned << index;
            } else if (matcher.Usable) {
                QList<QByteArray> names;
                for (const TListPattern &pattern : patterns) {
                    const QByteArray name = AsciiLower(pattern.Text);
                    if (!names.contains(name)) {
                        names << name;
                        FByName[name] << index;
                    }
                }
            }
        }
        FEntries.push_back(std::move(entry));
        FMatchers.push_back(std::move(matcher));
    }
}

QList<int> TKnownHostsFile::Covering(QByteArrayView name) const
{
    const QByteArray lowerName = AsciiLower(name);
    QList<int> covering = FByName.value(lowerName);
    for (const int index : FPatterned) {
        bool positive = false;
        for (const auto &[pattern, negated] : FMatchers[std::size_t(index)].Patterns) {
            if (!MatchHostPattern(lowerName, pattern))
                continue;
            positive = !negated;
            if (negated)
                break;
        }
        if (positive)
            covering << index;
    }
    const THmacSha1::TMessage message(name);
    for (const int index : FHashed) {
        const TMatcher &matcher = FMatchers[std::size_t(index)];
        if (matcher.Salt.Matches(message, reinterpret_cast<const unsigned char *>(matcher.Hash.constData())))
            covering << index;
    }
    std::sort(covering.begin(), covering.end());
    return covering;
}

THostCoverage TKnownHostsFile::CoverageOf(int entry, QByteArrayView name) const
{
    const TMatcher &matcher = FMatchers[std::size_t(entry)];
    if (!matcher.Usable)
        return THostCoverage::hcNone;
    if (matcher.Hashed) {
        return matcher.Salt.Matches(THmacSha1::TMessage(name),
                                    reinterpret_cast<const unsigned char *>(matcher.Hash.constData()))
                   ? THostCoverage::hcHashed
                   : THostCoverage::hcNone;
    }
    QList<TListPattern> patterns;
    SplitPatternList(FEntries[std::size_t(entry)].Hosts, patterns);
    const QByteArray lowerName = AsciiLower(name);
    THostCoverage coverage = THostCoverage::hcNone;
    for (const TListPattern &pattern : patterns) {
        if (!MatchHostPattern(lowerName, AsciiLower(pattern.Text)))
            continue;
        if (pattern.Negated)
            return THostCoverage::hcNone;
        if (HasWildcard(pattern.Text))
            coverage = THostCoverage::hcPattern;
        else if (coverage == THostCoverage::hcNone)
            coverage = THostCoverage::hcNames;
    }
    return coverage;
}

int TKnownHostsFile::RevocationOf(const QList<int> &covering, const TSshPublicKey &key) const
{
    for (const int index : covering) {
        const TKnownHostsEntry &entry = FEntries[std::size_t(index)];
        if (entry.Marker != TKnownHostsMarker::khmRevoked)
            continue;
        // A certificate is revoked with its key, and with the authority that signed it.
        if (entry.Key.Identity == key.Identity || (key.Certificate && entry.Key.Identity == key.SignatureKey))
            return index;
    }
    return -1;
}

bool TKnownHostsFile::Vouches(QByteArrayView name) const
{
    const QList<int> covering = Covering(name);
    return std::any_of(covering.cbegin(), covering.cend(), [&](int index) {
        const TKnownHostsEntry &entry = FEntries[std::size_t(index)];
        // A revocation vouches for nothing; nor does a plain line holding a
        // certificate, which ssh never finds equal to a host key.
        if (entry.Marker == TKnownHostsMarker::khmRevoked ||
            (entry.Marker == TKnownHostsMarker::khmNone && entry.Key.Certificate))
            return false;
        TSshPublicKey plain = entry.Key;
        plain.Certificate = false;
        return RevocationOf(covering, plain) < 0;
    });
}

QByteArrayList SshHostKeyAlgorithms()
{
    QByteArrayList names;
    for (const TAlgorithm &algorithm : kHostKeyAlgorithms)
        names << algorithm.Name;
    return names;
}

THostKeyJudgement JudgeHostKeys(const TKnownHostsFile &file, QByteArrayView name, QByteArrayView principal,
                                const QList<TSshPublicKey> &scanned, quint64 now)
{
    THostKeyJudgement judgement;
    const QList<int> covering = file.Covering(name);
    const auto &entries = file.Entries();
    const auto entry = [&](int index) -> const TKnownHostsEntry & { return entries[std::size_t(index)]; };

    // ssh moves the algorithms of the kinds of key it knows for the host to the
    // front (a kind counts when the first plain line of that kind is not
    // revoked), and all certificate algorithms when an authority is named for
    // it; unless it knows a key of its first algorithm's kind, then it keeps
    // its order as it is.
    const auto knownKind = [&](const TAlgorithm &algorithm) {
        for (const int index : covering) {
            const TKnownHostsEntry &candidate = entry(index);
            if (candidate.Marker != TKnownHostsMarker::khmNone || candidate.Key.Certificate ||
                candidate.Key.Family != algorithm.Family ||
                (algorithm.Family == TSshKeyFamily::skfEcdsa && candidate.Key.Curve != algorithm.Curve))
                continue;
            return file.RevocationOf(covering, candidate.Key) < 0;
        }
        return false;
    };
    const bool authorityNamed = std::any_of(covering.cbegin(), covering.cend(), [&](int index) {
        return entry(index).Marker == TKnownHostsMarker::khmCertAuthority;
    });
    QList<const TAlgorithm *> order;
    QList<const TAlgorithm *> rest;
    const bool keepOrder = knownKind(kHostKeyAlgorithms[0]);
    for (const TAlgorithm &algorithm : kHostKeyAlgorithms) {
        const bool first = keepOrder || (algorithm.Certificate && authorityNamed) || knownKind(algorithm);
        (first ? order : rest) << &algorithm;
    }
    order += rest;

    // The server uses the first of them it has a key for.
    for (const TAlgorithm *algorithm : order) {
        const auto offered = std::find_if(scanned.cbegin(), scanned.cend(),
                                          [&](const TSshPublicKey &key) { return Takes(*algorithm, key); });
        if (offered != scanned.cend()) {
            judgement.Presented = int(offered - scanned.cbegin());
            break;
        }
    }
    // No algorithm in common (a server with DSA keys only): ssh would not get
    // that far; judge its first plain key, as ssh would with that algorithm allowed.
    if (judgement.Presented < 0) {
        const auto plain =
            std::find_if(scanned.cbegin(), scanned.cend(), [](const TSshPublicKey &key) { return !key.Certificate; });
        if (plain == scanned.cend())
            return judgement;
        judgement.Presented = int(plain - scanned.cbegin());
    }

    TSshPublicKey key = scanned.at(judgement.Presented);
    if (key.Certificate) {
        const int revocation = file.RevocationOf(covering, key);
        if (revocation >= 0) {
            judgement.State = THostTrustState::htsRevoked;
            judgement.Entry = revocation;
            return judgement;
        }
        const auto authority = std::find_if(covering.cbegin(), covering.cend(), [&](int index) {
            return entry(index).Marker == TKnownHostsMarker::khmCertAuthority &&
                   entry(index).Key.Identity == key.SignatureKey;
        });
        if (authority != covering.cend() && CertificateValidFor(key, principal, now)) {
            judgement.State = THostTrustState::htsTrustedByCA;
            judgement.Entry = *authority;
            return judgement;
        }
        // No authority vouches for it: ssh checks the certified key as a plain key.
        key.Certificate = false;
    }

    for (const int index : covering) {
        const TKnownHostsEntry &candidate = entry(index);
        if (candidate.Marker != TKnownHostsMarker::khmNone)
            continue;
        judgement.Entry = index;
        if (!candidate.Key.Certificate && candidate.Key.Identity == key.Identity) {
            judgement.State = THostTrustState::htsTrusted;
            break;
        }
        judgement.State = THostTrustState::htsChanged;
    }
    const int revocation = file.RevocationOf(covering, key);
    if (revocation >= 0) {
        judgement.State = THostTrustState::htsRevoked;
        judgement.Entry = revocation;
    }
    return judgement;
}

TKnownHostsRemoval RemoveNameFromKnownHosts(const TKnownHostsFile &file, const QStringList &lines, QByteArrayView name)
{
    TKnownHostsRemoval removal;
    removal.Lines = lines;
    QList<int> dropped;
    for (const int index : file.Covering(name)) {
        const TKnownHostsEntry &entry = file.Entries()[std::size_t(index)];
        if (entry.Marker == TKnownHostsMarker::khmRevoked)
            continue; // a revocation trusts nothing
        const THostCoverage coverage = file.CoverageOf(index, name);
        if (entry.Marker == TKnownHostsMarker::khmCertAuthority || coverage == THostCoverage::hcPattern) {
            removal.Blocking << index;
            continue;
        }
        QList<QByteArrayView> kept;
        bool othersNamed = false;
        if (coverage == THostCoverage::hcNames) {
            const QByteArray lowerName = AsciiLower(name);
            QList<TListPattern> patterns;
            SplitPatternList(entry.Hosts, patterns);
            for (const TListPattern &pattern : patterns) {
                // Names are plain here: a name of the list is the host when equal in lower case.
                if (!pattern.Negated && AsciiLower(pattern.Text) == lowerName)
                    continue;
                // An empty item of the list names no host.
                othersNamed = othersNamed || (!pattern.Negated && !pattern.Text.isEmpty());
                kept << QByteArrayView(entry.Hosts)
                            .sliced(pattern.Text.data() - entry.Hosts.constData() - (pattern.Negated ? 1 : 0),
                                    pattern.Text.size() + (pattern.Negated ? 1 : 0));
            }
        }
        if (!othersNamed) {
            removal.Removed << index;
            dropped << entry.Line;
            continue;
        }
        QByteArray hosts;
        for (const QByteArrayView pattern : kept) {
            if (!hosts.isEmpty())
                hosts += ',';
            hosts += pattern;
        }
        QByteArray bytes = EncodeUtf8Lossless(lines.at(entry.Line));
        bytes.replace(entry.HostsStart, entry.Hosts.size(), hosts);
        removal.Lines[entry.Line] = DecodeUtf8Lossless(bytes);
        removal.Shortened << index;
    }
    std::sort(dropped.begin(), dropped.end());
    for (auto line = dropped.crbegin(); line != dropped.crend(); ++line)
        removal.Lines.removeAt(*line);
    return removal;
}

// The known_hosts matcher. The input's first line is a host name as ssh looks
// it up, the rest a known_hosts file. The lines covering the name must be those
// a plain reading of ssh's rules finds (a table-driven glob, Qt's HMAC-SHA1);
// taking the name out of the file must keep every line it cannot read, and
// every line it does not change, byte for byte and in order, and leave no line
// that still trusts the name unless it says so; judging a server made of the
// file's own keys must name an entry that fits its verdict.

#include "FuzzSupport.h"

#include "keys/KeyParsing.h"
#include "platform/TextLines.h"
#include "servers/KnownHosts.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

QByteArray lowered(QByteArray text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return text;
}

// "*" and "?" by dynamic programming: slow and plain, the reference.
bool referenceGlob(const QByteArray &name, const QByteArray &pattern)
{
    std::vector<std::vector<char>> match(std::size_t(name.size() + 1),
                                         std::vector<char>(std::size_t(pattern.size() + 1)));
    match[0][0] = 1;
    for (qsizetype j = 1; j <= pattern.size(); ++j)
        match[0][std::size_t(j)] = pattern[j - 1] == '*' && match[0][std::size_t(j - 1)];
    for (qsizetype i = 1; i <= name.size(); ++i) {
        for (qsizetype j = 1; j <= pattern.size(); ++j) {
            const char p = pattern[j - 1];
            bool value = false;
            if (p == '*')
                value = match[std::size_t(i - 1)][std::size_t(j)] || match[std::size_t(i)][std::size_t(j - 1)];
            else if (p == '?' || p == name[i - 1])
                value = match[std::size_t(i - 1)][std::size_t(j - 1)];
            match[std::size_t(i)][std::size_t(j)] = value;
        }
    }
    return match[std::size_t(name.size())][std::size_t(pattern.size())];
}

// ssh's reading of a host field, written out anew.
bool referenceCovers(const QByteArray &hosts, const QByteArray &name)
{
    if (hosts.startsWith('|')) {
        // Whatever salt the field names, only the exact hash ssh makes from it matches.
        const qsizetype end = hosts.indexOf('|', 3);
        if (!hosts.startsWith("|1|") || end <= 3)
            return false;
        const auto salt = QByteArray::fromBase64Encoding(hosts.mid(3, end - 3));
        if (!salt || salt.decoded.size() != 20)
            return false;
        const QByteArray made =
            "|1|" + salt.decoded.toBase64() + "|" +
            QMessageAuthenticationCode::hash(name, salt.decoded, QCryptographicHash::Sha1).toBase64();
        return made == hosts;
    }
    bool positive = false;
    for (QByteArray pattern : hosts.split(',')) {
        const bool negated = pattern.startsWith('!');
        if (negated)
            pattern.remove(0, 1);
        if (pattern.size() > 1022)
            return false;
        if (referenceGlob(lowered(name), lowered(pattern))) {
            if (negated)
                return false;
            positive = true;
        }
    }
    return positive;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QStringList lines = SplitLines(DecodeUtf8Lossless(bytes));
    if (lines.isEmpty())
        return 0;
    const QByteArray name = EncodeUtf8Lossless(lines.takeFirst());
    if (name.isEmpty() || name.contains(',') || name.contains('\0'))
        return 0; // not one name (and ssh's patterns cannot hold a zero byte)

    const TKnownHostsFile file(lines);
    const auto &entries = file.Entries();
    const QList<int> covering = file.Covering(name);
    QList<int> expected;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const bool covered = referenceCovers(entries[i].Hosts, name);
        FUZZ_CHECK((file.CoverageOf(int(i), name) != THostCoverage::hcNone) == covered,
                   Shown(QString::fromLatin1(entries[i].Hosts)));
        if (covered)
            expected << int(i);
        // A line the matcher reads is one ssh reads: the same again from its own text.
        TKnownHostsEntry again;
        FUZZ_CHECK(ParseKnownHostsEntry(lines.at(entries[i].Line), again), Shown(lines.at(entries[i].Line)));
        FUZZ_CHECK(again.Hosts == entries[i].Hosts && again.Key.Identity == entries[i].Key.Identity,
                   Shown(lines.at(entries[i].Line)));
    }
    FUZZ_CHECK(covering == expected, Shown(QString::fromLatin1(name)));

    // Taking the name out: unread and untouched lines stay as they were, in order.
    const TKnownHostsRemoval removal = RemoveNameFromKnownHosts(file, lines, name);
    QList<int> gone;
    QList<int> changed;
    for (const int index : removal.Removed)
        gone << entries[std::size_t(index)].Line;
    for (const int index : removal.Shortened)
        changed << entries[std::size_t(index)].Line;
    qsizetype next = 0;
    for (qsizetype line = 0; line < lines.size(); ++line) {
        if (gone.contains(int(line)))
            continue;
        FUZZ_CHECK(next < removal.Lines.size(), Shown(lines.at(line)));
        if (!changed.contains(int(line))) {
            FUZZ_CHECK(EncodeUtf8Lossless(removal.Lines.at(next)) == EncodeUtf8Lossless(lines.at(line)),
                       Shown(lines.at(line)));
        } else {
            // Only its list changed: the same key, no longer for the name.
            TKnownHostsEntry shortened;
            FUZZ_CHECK(ParseKnownHostsEntry(removal.Lines.at(next), shortened), Shown(removal.Lines.at(next)));
            FUZZ_CHECK(!referenceCovers(shortened.Hosts, name), Shown(removal.Lines.at(next)));
        }
        ++next;
    }
    FUZZ_CHECK(next == removal.Lines.size(), Shown(QString::fromLatin1(name)));
    if (removal.Blocking.isEmpty()) {
        const TKnownHostsFile after(removal.Lines);
        FUZZ_CHECK(!after.Vouches(name), Shown(QString::fromLatin1(name)));
    }

    // A server made of the file's first keys: the verdict and its entry fit.
    QList<TSshPublicKey> scanned;
    for (std::size_t i = 0; i < entries.size() && scanned.size() < 4; ++i)
        scanned << entries[i].Key;
    const THostKeyJudgement judgement = JudgeHostKeys(file, name, name, scanned, 1700000000);
    FUZZ_CHECK(judgement.Presented < scanned.size(), Shown(QString::fromLatin1(name)));
    if (judgement.State != THostTrustState::htsNotTrusted) {
        FUZZ_CHECK(judgement.Presented >= 0 && covering.contains(judgement.Entry), Shown(QString::fromLatin1(name)));
        const TKnownHostsEntry &entry = entries[std::size_t(judgement.Entry)];
        switch (judgement.State) {
        case THostTrustState::htsTrusted:
            FUZZ_CHECK(entry.Marker == TKnownHostsMarker::khmNone &&
                           entry.Key.Identity == scanned.at(judgement.Presented).Identity,
                       Shown(QString::fromLatin1(name)));
            break;
        case THostTrustState::htsChanged:
            FUZZ_CHECK(entry.Marker == TKnownHostsMarker::khmNone, Shown(QString::fromLatin1(name)));
            break;
        case THostTrustState::htsRevoked:
            FUZZ_CHECK(entry.Marker == TKnownHostsMarker::khmRevoked, Shown(QString::fromLatin1(name)));
            break;
        case THostTrustState::htsTrustedByCA:
            FUZZ_CHECK(entry.Marker == TKnownHostsMarker::khmCertAuthority &&
                           entry.Key.Identity == scanned.at(judgement.Presented).SignatureKey,
                       Shown(QString::fromLatin1(name)));
            break;
        case THostTrustState::htsNotTrusted:
            break;
        }
    }

    // A name hashed here is found again, and only under that name.
    const QByteArray salt = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
    const QByteArray key = SshWireString("ssh-ed25519") + SshWireString(QByteArray(32, 'k'));
    const TKnownHostsFile hashed(
        QStringList {QString::fromLatin1(HashKnownHostsName(name, salt) + " ssh-ed25519 " + key.toBase64())});
    FUZZ_CHECK(hashed.Covering(name) == QList<int> {0}, Shown(QString::fromLatin1(name)));
    FUZZ_CHECK(hashed.Covering(name + 'x').isEmpty(), Shown(QString::fromLatin1(name)));
    return 0;
}

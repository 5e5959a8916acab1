// The trust store's line handling. The input is the text of a known_hosts file,
// cut into lines the way the store reads its file; every line goes through the
// record parser, and the whole list through the host lookup and the
// fingerprint listing. (The matcher's own rules: known_hosts_match.)

#include "FuzzSupport.h"

#include "platform/TextLines.h"

#include "keys/KeyParsing.h"
#include "keys/SshPublicKey.h"
#include "servers/TrustStore.h"

#include <QStringList>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

struct Record
{
    QString host;
    QString type;
    QString data;
};

bool hasSeparator(const QString &text)
{
    return text.contains(QLatin1Char(' ')) || text.contains(QLatin1Char('\t'));
}

// A record names a supported type, and its data decodes to a key of that type.
void checkRecord(const QString &line, const Record &record)
{
    const QString detail = Shown(line);
    FUZZ_CHECK(!record.host.isEmpty() && !record.type.isEmpty() && !record.data.isEmpty(), detail);
    FUZZ_CHECK(!hasSeparator(record.host) && !hasSeparator(record.type) && !hasSeparator(record.data), detail);
    FUZZ_CHECK(!record.host.startsWith(QLatin1Char('#')), detail);
    FUZZ_CHECK(IsSupportedHostKeyType(record.type), detail);
    FUZZ_CHECK(KeyBlobMatchesType(record.type, record.data), detail);

    // The blob is a key of the very type the line names, as ssh reads it.
    QByteArray decoded;
    FUZZ_CHECK(DecodeSshBase64(record.data.toLatin1(), decoded), detail);
    TSshPublicKey key;
    FUZZ_CHECK(ReadSshPublicKey(decoded, key), detail);
    FUZZ_CHECK(IsSshKeyTypeName(record.type.toLatin1()), detail);

    // The fingerprint shown for a record is that of the very blob that was checked.
    const QString fingerprint = ComputeFingerprint(record.data);
    FUZZ_CHECK(fingerprint == FingerprintOfBlob(decoded), detail + QStringLiteral(" lenient ") +
                                                              Shown(DecodeBase64Lenient(record.data)) +
                                                              QStringLiteral(" strict ") + Shown(decoded));

    // The parts written back as a line are the same record.
    Record again;
    const QString rebuilt = record.host + QLatin1Char(' ') + record.type + QLatin1Char(' ') + record.data;
    FUZZ_CHECK(ParseKnownHostsLine(rebuilt, again.host, again.type, again.data), detail);
    FUZZ_CHECK(again.host == record.host && again.type == record.type && again.data == record.data, detail);
}

void checkHostKeys(const QStringList &lines, const QList<Record> &records, const QString &pattern)
{
    QStringList keys(QStringLiteral("left over"));
    TrustedKeysForHost(lines, pattern, keys);
    // A record whose host field is one plain name is found under that name
    // (ASCII letters in either case); every key found is some record's.
    QStringList all;
    QStringList expected;
    for (const Record &record : records) {
        const QString key = record.type + QLatin1Char(' ') + record.data;
        all << key;
        // A host field that begins or ends with a blank other than space and tab
        // (a CR, a form feed) is a pattern holding that character, as ssh reads it,
        // not the name it would be once trimmed.
        const bool plainName =
            !record.host.startsWith(QLatin1Char('|')) && EncodeUtf8Lossless(record.host).size() <= 1022 &&
            record.host == record.host.trimmed() &&
            std::none_of(record.host.cbegin(), record.host.cend(), [](QChar c) {
                return c == QLatin1Char(',') || c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('!');
            });
        if (plainName && KnownHostsName(record.host) == KnownHostsName(pattern))
            expected << key;
    }
    for (qsizetype i = 1; i < keys.size(); ++i)
        FUZZ_CHECK(!(keys.at(i) < keys.at(i - 1)), Shown(pattern));
    for (const QString &key : keys)
        FUZZ_CHECK(all.contains(key), Shown(key));
    for (const QString &key : expected)
        FUZZ_CHECK(keys.contains(key), Shown(key));
}

// Two lines a record: the type, then two spaces and the fingerprint.
void checkFingerprintListing(const QStringList &lines, const QList<Record> &records)
{
    const QString listing = FormatTrustFingerprints(lines);
    if (records.isEmpty()) {
        FUZZ_CHECK(listing.isEmpty(), Shown(listing));
        return;
    }
    // No line of the file holds a line feed, so neither does a type, and the listing splits cleanly.
    const QStringList listed = listing.split(QStringLiteral("\r\n"));
    FUZZ_CHECK(listed.size() == 2 * records.size(), Shown(listing));
    for (qsizetype i = 0; i < records.size(); ++i) {
        FUZZ_CHECK(listed.at(2 * i) == records.at(i).type, Shown(listed.at(2 * i)));
        const QString &line = listed.at(2 * i + 1);
        FUZZ_CHECK(line.size() == 52 && line.startsWith(QLatin1String("  SHA256:")), Shown(line));
        FUZZ_CHECK(!line.contains(QLatin1Char('=')), Shown(line));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    // The lines as the trust store reads its file.
    const QStringList lines = SplitLines(DecodeUtf8Lossless(StripUtf8Bom(bytes)));
    QList<Record> records;
    for (const QString &line : lines) {
        Record record {QStringLiteral("x"), QStringLiteral("x"), QStringLiteral("x")};
        if (ParseKnownHostsLine(line, record.host, record.type, record.data)) {
            checkRecord(line, record);
            records << record;
        } else {
            FUZZ_CHECK(record.host.isEmpty() && record.type.isEmpty() && record.data.isEmpty(), Shown(line));
        }
        // A type that is not supported never has a matching blob.
        const QStringList pieces = SplitKeyFields(line.trimmed());
        if (pieces.size() >= 3 && !IsSupportedHostKeyType(pieces.at(1)))
            FUZZ_CHECK(!KeyBlobMatchesType(pieces.at(1), pieces.at(2)), Shown(line));
    }
    if (!records.isEmpty()) {
        checkHostKeys(lines, records, records.first().host);
        checkHostKeys(lines, records, records.last().host.toUpper());
        // The pattern a port gives, as the dialogs ask for it.
        const QString bracketed = records.first().host;
        if (bracketed.startsWith(QLatin1Char('[')) && bracketed.contains(QLatin1String("]:"))) {
            const qsizetype close = bracketed.lastIndexOf(QLatin1String("]:"));
            bool ok = false;
            const int port = bracketed.mid(close + 2).toInt(&ok);
            if (ok && port != 22)
                checkHostKeys(lines, records, KnownHostsPattern(bracketed.mid(1, close - 1), port));
        }
    }
    checkHostKeys(lines, records, QStringLiteral("127.0.0.1"));
    checkFingerprintListing(lines, records);
    return 0;
}

#include "KeyParsing.h"

#include <QCryptographicHash>

#include <array>

namespace {

constexpr qint8 kNotBase64 = -1;

constexpr std::array<qint8, 256> makeBase64Table()
{
    std::array<qint8, 256> table {};
    for (auto &entry : table)
        entry = kNotBase64;
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<qint8>(i);
    return table;
}

constexpr std::array<qint8, 256> kBase64Table = makeBase64Table();

bool isTrimmable(QChar c)
{
    return c.unicode() <= 0x20 || c.isSpace() || c.category() == QChar::Other_Control;
}

quint32 readBigEndian32(const QByteArray &blob, qsizetype offset)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(blob.constData()) + offset;
    return (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) | quint32(bytes[3]);
}

struct CertificateLayout
{
    const char *certificateType;
    const char *plainType;
    int keyFields; // wire strings of the public key after the nonce
};

// The certificate types OpenSSH defines, with the plain key each certifies.
constexpr CertificateLayout kCertificateLayouts[] = {
    {"ssh-rsa-cert-v01@openssh.com", "ssh-rsa", 2},
    {"ssh-dss-cert-v01@openssh.com", "ssh-dss", 4},
    {"ecdsa-sha2-nistp256-cert-v01@openssh.com", "ecdsa-sha2-nistp256", 2},
    {"ecdsa-sha2-nistp384-cert-v01@openssh.com", "ecdsa-sha2-nistp384", 2},
    {"ecdsa-sha2-nistp521-cert-v01@openssh.com", "ecdsa-sha2-nistp521", 2},
    {"sk-ecdsa-sha2-nistp256-cert-v01@openssh.com", "sk-ecdsa-sha2-nistp256@openssh.com", 3},
    {"ssh-ed25519-cert-v01@openssh.com", "ssh-ed25519", 1},
    {"sk-ssh-ed25519-cert-v01@openssh.com", "sk-ssh-ed25519@openssh.com", 2},
    // The hybrid key is one string: the ML-DSA-44 public key followed by the Ed25519 one.
    {"ssh-mldsa44-ed25519-cert-v01@openssh.com", "ssh-mldsa44-ed25519@openssh.com", 1},
};

} // namespace

QString TrimKeyText(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmable(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmable(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QStringList SplitKeyFields(const QString &text)
{
    QStringList fields;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool separator = i == text.size() || text.at(i) == QLatin1Char(' ') || text.at(i) == QLatin1Char('\t');
        if (separator) {
            if (start >= 0)
                fields << text.mid(start, i - start);
            start = -1;
        } else if (start < 0) {
            start = i;
        }
    }
    return fields;
}

QByteArray DecodeBase64Lenient(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size() * 3 / 4 + 3);
    quint32 accumulator = 0;
    int bitCount = 0;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit > 0xFF)
            continue;
        const qint8 value = kBase64Table[unit];
        if (value == kNotBase64)
            continue;
        accumulator = (accumulator << 6) | quint32(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes.append(char((accumulator >> bitCount) & 0xFF));
        }
    }
    return bytes;
}

QByteArray SshWireString(const QByteArray &value)
{
    const auto length = static_cast<quint32>(value.size());
    const char prefix[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    return QByteArray(prefix, 4) + value;
}

bool ReadSshString(const QByteArray &blob, qsizetype &offset, QByteArray &value)
{
    if (offset < 0 || blob.size() - offset < 4)
        return false;
    const quint32 length = readBigEndian32(blob, offset);
    const quint64 remaining = quint64(blob.size() - offset - 4);
    if (quint64(length) > remaining)
        return false;
    value = blob.mid(offset + 4, qsizetype(length));
    offset += 4 + qsizetype(length);
    return true;
}

TSSHKeyKind KeyKindFromAlgorithm(const QString &algorithm)
{
    if (algorithm.contains(QLatin1String("mldsa44-ed25519")))
        return TSSHKeyKind::skMLDSA44Ed25519;
    if (algorithm.contains(QLatin1String("sk-ssh-ed25519")))
        return TSSHKeyKind::skEd25519SK;
    if (algorithm.contains(QLatin1String("ssh-ed25519")))
        return TSSHKeyKind::skEd25519;
    if (algorithm.contains(QLatin1String("sk-ecdsa-sha2-")))
        return TSSHKeyKind::skECDSASK;
    if (algorithm.contains(QLatin1String("ecdsa-sha2-")))
        return TSSHKeyKind::skECDSA;
    if (algorithm.contains(QLatin1String("ssh-dss")))
        return TSSHKeyKind::skDSA;
    if (algorithm.contains(QLatin1String("rsa-")) || algorithm.contains(QLatin1String("ssh-rsa")))
        return TSSHKeyKind::skRSA;
    return TSSHKeyKind::skUnknown;
}

QString StrengthFromAlgorithm(const QString &algorithm)
{
    struct Rule
    {
        const char *contains;
        const char *text;
    };
    static const Rule rules[] = {
        {"mldsa44-ed25519", "Hybrid PQ"}, {"sk-ssh-ed25519", "FIDO2"},    {"ssh-ed25519", "256-bit"},
        {"sk-ecdsa-", "FIDO2 nistp256"},  {"nistp256", "nistp256"},       {"nistp384", "nistp384"},
        {"nistp521", "nistp521"},         {"ssh-dss", "1024-bit legacy"},
    };
    for (const Rule &rule : rules) {
        if (algorithm.contains(QLatin1String(rule.contains)))
            return QString::fromLatin1(rule.text);
    }
    return QStringLiteral("Public key");
}

QString KeyStrengthText(const QString &algorithm, const QString &blobField)
{
    int bits = 0;
    if (algorithm.contains(QLatin1String("ssh-rsa")) && !algorithm.contains(QLatin1String("-cert")) &&
        RsaModulusBits(blobField, bits))
        return QString::number(bits) + QStringLiteral("-bit");
    return StrengthFromAlgorithm(algorithm);
}

bool RsaModulusBits(const QString &blobField, int &bits)
{
    bits = 0;
    const QByteArray blob = DecodeBase64Lenient(blobField);
    qsizetype offset = 0;
    QByteArray skipped;
    if (!ReadSshString(blob, offset, skipped) || !ReadSshString(blob, offset, skipped))
        return false;
    if (blob.size() - offset < 4)
        return false;
    const quint32 length = readBigEndian32(blob, offset);
    offset += 4;
    if (length == 0 || quint64(length) > quint64(blob.size() - offset))
        return false;
    const auto *modulus = reinterpret_cast<const unsigned char *>(blob.constData()) + offset;
    quint32 first = 0;
    while (first < length && modulus[first] == 0)
        ++first;
    if (first == length)
        return false;
    const unsigned char leading = modulus[first];
    int highBit = 0;
    for (int bit = 7; bit >= 0; --bit) {
        if (leading & (1u << bit)) {
            highBit = bit + 1;
            break;
        }
    }
    // A modulus cannot reach 2^31 bits within a 32-bit length, but keep the arithmetic wide.
    const quint64 count = quint64(length - first - 1) * 8 + quint64(highBit);
    if (count > quint64(INT32_MAX))
        return false;
    bits = int(count);
    return bits > 0;
}

QString FingerprintOfBlob(const QByteArray &blob)
{
    QByteArray digest = QCryptographicHash::hash(blob, QCryptographicHash::Sha256).toBase64();
    while (digest.endsWith('='))
        digest.chop(1);
    return QStringLiteral("SHA256:") + QString::fromLatin1(digest);
}

QString ComputeFingerprint(const QString &blobField)
{
    return FingerprintOfBlob(DecodeBase64Lenient(blobField));
}

bool CertifiedKeyBlob(const QByteArray &certificateBlob, QByteArray &plainBlob)
{
    plainBlob.clear();
    qsizetype offset = 0;
    QByteArray type;
    if (!ReadSshString(certificateBlob, offset, type))
        return false;
    for (const CertificateLayout &layout : kCertificateLayouts) {
        if (type != layout.certificateType)
            continue;
        QByteArray nonce;
        if (!ReadSshString(certificateBlob, offset, nonce))
            return false;
        QByteArray plain;
        plain += SshWireString(QByteArray(layout.plainType));
        for (int field = 0; field < layout.keyFields; ++field) {
            QByteArray value;
            if (!ReadSshString(certificateBlob, offset, value))
                return false;
            plain += SshWireString(value);
        }
        plainBlob = plain;
        return true;
    }
    return false;
}

bool DecodeBlobStrict(const QString &blobField, QByteArray &blob)
{
    blob.clear();
    for (const QChar c : blobField) {
        if (c.unicode() > 0x7F)
            return false;
    }
    const auto decoded = QByteArray::fromBase64Encoding(blobField.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    blob = decoded.decoded;
    return true;
}

bool BlobNamesKeyType(const QString &blobField, const QString &keyType)
{
    QByteArray blob;
    if (keyType.isEmpty() || !DecodeBlobStrict(blobField, blob))
        return false;
    qsizetype offset = 0;
    QByteArray name;
    return ReadSshString(blob, offset, name) && QString::fromLatin1(name) == keyType;
}

QString KeyFingerprint(const QString &blobField)
{
    const QByteArray blob = DecodeBase64Lenient(blobField);
    QByteArray plain;
    if (CertifiedKeyBlob(blob, plain))
        return FingerprintOfBlob(plain);
    return FingerprintOfBlob(blob);
}

#include "SshPublicKey.h"

#include <array>

namespace {

struct TypeName
{
    const char *name;
    TSshKeyFamily family;
    const char *curve;
    bool certificate;
};

// The full names OpenSSH gives its key types, the signature-only RSA names
// among them (a line "rsa-sha2-512 AAAA…" with an RSA blob is an RSA key to it).
// The first name of each family, curve and kind is the one its blobs carry.
constexpr TypeName kTypeNames[] = {
    {"ssh-ed25519", TSshKeyFamily::skfEd25519, "", false},
    {"ssh-ed25519-cert-v01@openssh.com", TSshKeyFamily::skfEd25519, "", true},
    {"sk-ssh-ed25519@openssh.com", TSshKeyFamily::skfSkEd25519, "", false},
    {"sk-ssh-ed25519-cert-v01@openssh.com", TSshKeyFamily::skfSkEd25519, "", true},
    {"ecdsa-sha2-nistp256", TSshKeyFamily::skfEcdsa, "nistp256", false},
    {"ecdsa-sha2-nistp384", TSshKeyFamily::skfEcdsa, "nistp384", false},
    {"ecdsa-sha2-nistp521", TSshKeyFamily::skfEcdsa, "nistp521", false},
    {"ecdsa-sha2-nistp256-cert-v01@openssh.com", TSshKeyFamily::skfEcdsa, "nistp256", true},
    {"ecdsa-sha2-nistp384-cert-v01@openssh.com", TSshKeyFamily::skfEcdsa, "nistp384", true},
    {"ecdsa-sha2-nistp521-cert-v01@openssh.com", TSshKeyFamily::skfEcdsa, "nistp521", true},
    {"sk-ecdsa-sha2-nistp256@openssh.com", TSshKeyFamily::skfSkEcdsa, "nistp256", false},
    {"sk-ecdsa-sha2-nistp256-cert-v01@openssh.com", TSshKeyFamily::skfSkEcdsa, "nistp256", true},
    {"ssh-rsa", TSshKeyFamily::skfRsa, "", false},
    {"rsa-sha2-256", TSshKeyFamily::skfRsa, "", false},
    {"rsa-sha2-512", TSshKeyFamily::skfRsa, "", false},
    {"ssh-rsa-cert-v01@openssh.com", TSshKeyFamily::skfRsa, "", true},
    {"rsa-sha2-256-cert-v01@openssh.com", TSshKeyFamily::skfRsa, "", true},
    {"rsa-sha2-512-cert-v01@openssh.com", TSshKeyFamily::skfRsa, "", true},
    {"ssh-dss", TSshKeyFamily::skfDsa, "", false},
    {"ssh-dss-cert-v01@openssh.com", TSshKeyFamily::skfDsa, "", true},
};

// Inside a blob OpenSSH also takes the short names of the plain types, in any
// case. (Its ECDSA short names name no curve, so no blob passes with them.)
constexpr TypeName kShortNames[] = {
    {"ED25519", TSshKeyFamily::skfEd25519, "", false},
    {"ED25519-SK", TSshKeyFamily::skfSkEd25519, "", false},
    {"RSA", TSshKeyFamily::skfRsa, "", false},
    {"DSA", TSshKeyFamily::skfDsa, "", false},
};

// The largest number OpenSSH reads: 16384 bits, and a zero byte in front for the sign.
constexpr qsizetype kMaxNumberBytes = 2048;
constexpr int kMinRsaBits = 1024;
constexpr int kMaxPrincipals = 256;

// The algorithms ssh takes for a certificate authority's signature by default.
constexpr const char *kAllowedSignatureAlgorithms[] = {"ssh-ed25519",
                                                       "ecdsa-sha2-nistp256",
                                                       "ecdsa-sha2-nistp384",
                                                       "ecdsa-sha2-nistp521",
                                                       "sk-ssh-ed25519@openssh.com",
                                                       "sk-ecdsa-sha2-nistp256@openssh.com",
                                                       "rsa-sha2-512",
                                                       "rsa-sha2-256"};

const TypeName *findName(QByteArrayView name, bool shortNamesToo)
{
    for (const TypeName &type : kTypeNames) {
        if (name == QByteArrayView(type.name))
            return &type;
    }
    if (shortNamesToo) {
        for (const TypeName &type : kShortNames) {
            if (name.compare(QByteArrayView(type.name), Qt::CaseInsensitive) == 0)
                return &type;
        }
    }
    return nullptr;
}

QByteArray wireString(QByteArrayView value)
{
    const auto length = static_cast<quint32>(value.size());
    QByteArray out;
    out.reserve(4 + value.size());
    out.append(char(length >> 24)).append(char(length >> 16)).append(char(length >> 8)).append(char(length));
    out.append(value);
    return out;
}

// Reads the wire form of a blob field by field, as OpenSSH's buffer does.
class WireReader
{
public:
    explicit WireReader(QByteArrayView data)
        : m_data(data)
    {
    }

    bool atEnd() const { return m_offset == m_data.size(); }

    bool bytes(qsizetype count, QByteArrayView &value)
    {
        if (count < 0 || m_data.size() - m_offset < count)
            return false;
        value = m_data.sliced(m_offset, count);
        m_offset += count;
        return true;
    }

    bool u32(quint32 &value)
    {
        QByteArrayView raw;
        if (!bytes(4, raw))
            return false;
        const auto *b = reinterpret_cast<const unsigned char *>(raw.data());
        value = (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
        return true;
    }

    bool u64(quint64 &value)
    {
        quint32 high = 0;
        quint32 low = 0;
        if (!u32(high) || !u32(low))
            return false;
        value = (quint64(high) << 32) | low;
        return true;
    }

    bool string(QByteArrayView &value)
    {
        quint32 length = 0;
        return u32(length) && length <= quint32(m_data.size() - m_offset) && bytes(qsizetype(length), value);
    }

    // A string that holds text: a zero byte is allowed only as its last byte, and dropped.
    bool text(QByteArrayView &value)
    {
        if (!string(value))
            return false;
        const qsizetype zero = value.indexOf('\0');
        if (zero < 0)
            return true;
        if (zero != value.size() - 1)
            return false;
        value.chop(1);
        return true;
    }

    // A non-negative multiple-precision number, written back in its shortest form.
    bool number(QByteArray &canonical, int *bits = nullptr)
    {
        QByteArrayView raw;
        if (!string(raw))
            return false;
        const auto *b = reinterpret_cast<const unsigned char *>(raw.data());
        if (!raw.isEmpty() && (b[0] & 0x80) != 0)
            return false;
        if (raw.size() > kMaxNumberBytes + 1 || (raw.size() == kMaxNumberBytes + 1 && b[0] != 0))
            return false;
        qsizetype skip = 0;
        while (skip < raw.size() && b[skip] == 0)
            ++skip;
        const QByteArrayView magnitude = raw.sliced(skip);
        if (bits) {
            *bits = 0;
            if (!magnitude.isEmpty()) {
                int top = 8;
                while (top > 0 && (static_cast<unsigned char>(magnitude[0]) & (1u << (top - 1))) == 0)
                    --top;
                *bits = int(magnitude.size() - 1) * 8 + top;
            }
        }
        QByteArray value;
        if (!magnitude.isEmpty() && (static_cast<unsigned char>(magnitude[0]) & 0x80) != 0)
            value.append('\0');
        value.append(magnitude);
        canonical += wireString(value);
        return true;
    }

private:
    QByteArrayView m_data;
    qsizetype m_offset = 0;
};

qsizetype ecdsaPointSize(QByteArrayView curve)
{
    if (curve == "nistp256")
        return 65;
    if (curve == "nistp384")
        return 97;
    if (curve == "nistp521")
        return 133;
    return -1;
}

// The public-key fields of a family, appended to canonical in their canonical form.
bool readKeyFields(WireReader &reader, const TypeName &type, QByteArray &canonical)
{
    QByteArrayView value;
    switch (type.family) {
    case TSshKeyFamily::skfEd25519:
    case TSshKeyFamily::skfSkEd25519:
        if (!reader.string(value) || value.size() != 32)
            return false;
        canonical += wireString(value);
        break;
    case TSshKeyFamily::skfEcdsa:
    case TSshKeyFamily::skfSkEcdsa: {
        if (!reader.text(value) || value != QByteArrayView(type.curve))
            return false;
        canonical += wireString(value);
        // Only the uncompressed form, as OpenSSH reads it.
        if (!reader.string(value) || value.size() != ecdsaPointSize(type.curve) || value[0] != '\x04')
            return false;
        canonical += wireString(value);
        break;
    }
    case TSshKeyFamily::skfRsa: {
        int bits = 0;
        if (!reader.number(canonical) || !reader.number(canonical, &bits) || bits < kMinRsaBits)
            return false;
        break;
    }
    case TSshKeyFamily::skfDsa:
        for (int i = 0; i < 4; ++i) {
            if (!reader.number(canonical))
                return false;
        }
        break;
    }
    if (type.family == TSshKeyFamily::skfSkEd25519 || type.family == TSshKeyFamily::skfSkEcdsa) {
        if (!reader.text(value))
            return false;
        canonical += wireString(value);
    }
    return true;
}

// The name/value pairs of a certificate's options or extensions.
bool wellFormedOptions(QByteArrayView options)
{
    WireReader reader(options);
    QByteArrayView part;
    while (!reader.atEnd()) {
        if (!reader.string(part) || !reader.string(part))
            return false;
    }
    return true;
}

bool readKey(QByteArrayView blob, TSshPublicKey &key, bool certificateAllowed);

bool readCertificateFields(WireReader &reader, TSshPublicKey &key)
{
    QByteArrayView value;
    quint64 serial = 0;
    if (!reader.u64(serial) || !reader.u32(key.CertificateType) ||
        (key.CertificateType != 1 && key.CertificateType != 2) || !reader.text(value) || !reader.string(value))
        return false;
    WireReader principals(value);
    while (!principals.atEnd()) {
        QByteArrayView principal;
        if (key.Principals.size() >= kMaxPrincipals || !principals.text(principal))
            return false;
        key.Principals << principal.toByteArray();
    }
    QByteArrayView critical;
    QByteArrayView extensions;
    if (!reader.u64(key.ValidAfter) || !reader.u64(key.ValidBefore) || !reader.string(critical) ||
        !wellFormedOptions(critical) || !reader.string(extensions) || !wellFormedOptions(extensions) ||
        !reader.string(value) || !reader.string(value))
        return false;
    key.HasCriticalOptions = !critical.isEmpty();
    TSshPublicKey authority;
    if (!readKey(value, authority, false))
        return false;
    key.SignatureKey = authority.Identity;
    if (!reader.string(value))
        return false;
    WireReader signature(value);
    QByteArrayView algorithm;
    if (!signature.text(algorithm))
        return false;
    key.SignatureAlgorithm = algorithm.toByteArray();
    return true;
}

bool readKey(QByteArrayView blob, TSshPublicKey &key, bool certificateAllowed)
{
    key = TSshPublicKey();
    WireReader reader(blob);
    QByteArrayView name;
    if (!reader.text(name))
        return false;
    const TypeName *type = findName(name, true);
    if (!type || (type->certificate && !certificateAllowed))
        return false;
    key.Family = type->family;
    key.Curve = type->curve;
    key.Certificate = type->certificate;
    if (key.Certificate && !reader.string(name))
        return false; // the nonce
    // The plain type's canonical name leads the identity: the first name of the
    // table for that family and curve.
    for (const TypeName &plain : kTypeNames) {
        if (!plain.certificate && plain.family == type->family && QByteArrayView(plain.curve) == type->curve) {
            key.Identity = wireString(plain.name);
            break;
        }
    }
    if (!readKeyFields(reader, *type, key.Identity))
        return false;
    if (key.Certificate && !readCertificateFields(reader, key))
        return false;
    return reader.atEnd();
}

constexpr std::array<qint8, 256> makeBase64Table()
{
    std::array<qint8, 256> table {};
    for (auto &entry : table)
        entry = -1;
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<qint8>(i);
    return table;
}

constexpr std::array<qint8, 256> kBase64Table = makeBase64Table();

// The C library's white space in the "C" locale.
bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

bool ReadSshPublicKey(QByteArrayView blob, TSshPublicKey &key)
{
    return readKey(blob, key, true);
}

bool DecodeSshBase64(QByteArrayView text, QByteArray &bytes)
{
    bytes.clear();
    bytes.reserve(text.size() * 3 / 4 + 3);
    quint32 accumulator = 0;
    int bitCount = 0;
    int groupLength = 0; // characters of the current group of four
    qsizetype i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (isCSpace(c))
            continue;
        if (c == '=')
            break;
        const qint8 value = kBase64Table[static_cast<unsigned char>(c)];
        if (value < 0)
            return false;
        accumulator = (accumulator << 6) | quint32(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes.append(char((accumulator >> bitCount) & 0xFF));
        }
        groupLength = (groupLength + 1) % 4;
    }
    if (i == text.size())
        return groupLength == 0;
    // Padding: one "=" after three characters of a group, two after two.
    if (groupLength < 2)
        return false;
    int padding = 1;
    for (++i; i < text.size(); ++i) {
        const char c = text[i];
        if (isCSpace(c))
            continue;
        if (c == '=' && padding < 4 - groupLength) {
            ++padding;
            continue;
        }
        return false;
    }
    if (padding != 4 - groupLength)
        return false;
    // The bits left over after the last whole byte must be zero.
    return (accumulator & ((1u << bitCount) - 1)) == 0;
}

bool ReadSshKeyFields(QByteArrayView typeName, QByteArrayView base64, TSshPublicKey &key, QByteArray &blob)
{
    const TypeName *type = findName(typeName, false);
    if (!type || !DecodeSshBase64(base64, blob) || !ReadSshPublicKey(blob, key))
        return false;
    return key.Family == type->family && key.Curve == QByteArrayView(type->curve) &&
           key.Certificate == type->certificate;
}

bool IsSshKeyTypeName(QByteArrayView name)
{
    return findName(name, false) != nullptr;
}

QByteArray SshKeyTypeName(const TSshPublicKey &key)
{
    for (const TypeName &type : kTypeNames) {
        if (type.family == key.Family && QByteArrayView(type.curve) == key.Curve && type.certificate == key.Certificate)
            return type.name;
    }
    return QByteArray();
}

bool SignedWithAllowedAlgorithm(const TSshPublicKey &certificate)
{
    for (const char *algorithm : kAllowedSignatureAlgorithms) {
        if (certificate.SignatureAlgorithm == QByteArrayView(algorithm))
            return true;
    }
    return false;
}

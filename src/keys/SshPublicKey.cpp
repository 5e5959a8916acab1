/*
 * Turns the wire form of an SSH public key or certificate into a TSshPublicKey, refusing anything
 * malformed. A type name selects a table row, and that row's family, curve and certificate flag
 * decide which fields are read next. ReadSshKeyFields starts from a line's two fields, decodes the
 * Base64 and ends in the same ReadKey as ReadSshPublicKey. While reading, ReadKey rebuilds the
 * plain key in canonical form as Identity, so different encodings of one key, and a certificate
 * for it, give equal bytes. Outputs may be partly filled after a failure, so use them only when
 * the result is true.
 */
#include "SshPublicKey.h"

#include <array>

namespace {

// One row of the name tables. Family, Curve and Certificate together say how a blob is laid out;
// several names may share the three, and lookups by them take the first match, so the order of
// rows matters.
struct TTypeName
{
    const char *Name;
    TSshKeyFamily Family;
    // Empty for families without a curve; it is compared like any other value, so it must not be
    // null.
    const char *Curve;
    bool Certificate;
};

// The full names OpenSSH gives its key types, the signature-only RSA names
// among them (a line "rsa-sha2-512 AAAA…" with an RSA blob is an RSA key to it).
// The first name of each family, curve and kind is the one its blobs carry.
constexpr TTypeName kTypeNames[] = {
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
constexpr TTypeName kShortNames[] = {
    {"ED25519", TSshKeyFamily::skfEd25519, "", false},
    {"ED25519-SK", TSshKeyFamily::skfSkEd25519, "", false},
    {"RSA", TSshKeyFamily::skfRsa, "", false},
    {"DSA", TSshKeyFamily::skfDsa, "", false},
};

// The largest number OpenSSH reads: 16384 bits, and a zero byte in front for the sign.
constexpr qsizetype kMaxNumberBytes = 2048;
// Inclusive: a modulus of 1024 bits passes, one of 1023 does not.
constexpr int kMinRsaBits = 1024;
// A list of 256 names is accepted; the 257th makes the certificate fail.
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

// The result points into a static table, so it stays valid and must not be freed; null means an
// unknown name. Full names match exactly, including case.
const TTypeName *FindName(QByteArrayView name, bool shortNamesToo)
{
    for (const TTypeName &type : kTypeNames) {
        if (name == QByteArrayView(type.Name))
            return &type;
    }
    if (shortNamesToo) {
        for (const TTypeName &type : kShortNames) {
            if (name.compare(QByteArrayView(type.Name), Qt::CaseInsensitive) == 0)
                return &type;
        }
    }
    return nullptr;
}

// Writes the big-endian length, then the bytes: "ssh-rsa" becomes 00 00 00 07 and its seven
// characters.
QByteArray WireString(QByteArrayView value)
{
    const auto length = static_cast<quint32>(value.size());
    QByteArray out;
    out.reserve(4 + value.size());
    out.append(char(length >> 24)).append(char(length >> 16)).append(char(length >> 8)).append(char(length));
    out.append(value);
    return out;
}

// Reads the wire form of a blob field by field, as OpenSSH's buffer does.
class TWireReader
{
public:
    // Keeps only a view: the bytes must outlive the reader and every view it hands out.
    explicit TWireReader(QByteArrayView data)
        : FData(data)
    {
    }

    // Callers use this to refuse trailing bytes, since the reads themselves do not notice them.
    bool AtEnd() const { return FOffset == FData.size(); }

    // The base of all other reads. It compares the count with what is left instead of adding it to
    // the offset, so a huge count cannot overflow the sum. On failure neither the offset nor the
    // value changes.
    bool Bytes(qsizetype count, QByteArrayView &value)
    {
        if (count < 0 || FData.size() - FOffset < count)
            return false;
        value = FData.sliced(FOffset, count);
        FOffset += count;
        return true;
    }

    bool U32(quint32 &value)
    {
        QByteArrayView raw;
        if (!Bytes(4, raw))
            return false;
        // Plain char may be signed; without the unsigned view a byte such as 0x80 would be
        // sign-extended and spoil the bits above it.
        const auto *b = reinterpret_cast<const unsigned char *>(raw.data());
        value = (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
        return true;
    }

    bool U64(quint64 &value)
    {
        quint32 high = 0;
        quint32 low = 0;
        // The high half comes first on the wire, and || keeps the two reads in that order.
        if (!U32(high) || !U32(low))
            return false;
        value = (quint64(high) << 32) | low;
        return true;
    }

    bool String(QByteArrayView &value)
    {
        quint32 length = 0;
        // The length is checked while still unsigned, before the conversion to qsizetype. A length
        // of 5 with 4 bytes left fails, but the length word is then already consumed, so a failed
        // reader cannot be resumed at the same field.
        return U32(length) && length <= quint32(FData.size() - FOffset) && Bytes(qsizetype(length), value);
    }

    // A string that holds text: a zero byte is allowed only as its last byte, and dropped.
    bool Text(QByteArrayView &value)
    {
        if (!String(value))
            return false;
        const qsizetype zero = value.indexOf('\0');
        if (zero < 0)
            return true;
        // The search finds the first zero, so "abc\0" gives "abc", while "a\0c" and a text ending
        // in two zeros are refused.
        if (zero != value.size() - 1)
            return false;
        value.chop(1);
        return true;
    }

    // A non-negative multiple-precision number, written back in its shortest form.
    bool Number(QByteArray &canonical, int *bits = nullptr)
    {
        QByteArrayView raw;
        if (!String(raw))
            return false;
        const auto *b = reinterpret_cast<const unsigned char *>(raw.data());
        // A set top bit marks a negative number in this encoding.
        if (!raw.isEmpty() && (b[0] & 0x80) != 0)
            return false;
        // One byte over the limit is accepted only if it is the leading sign byte.
        if (raw.size() > kMaxNumberBytes + 1 || (raw.size() == kMaxNumberBytes + 1 && b[0] != 0))
            return false;
        // Leading zeros carry no value. A number that is zero loses all its bytes here and is
        // written back as an empty string.
        qsizetype skip = 0;
        while (skip < raw.size() && b[skip] == 0)
            ++skip;
        const QByteArrayView magnitude = raw.sliced(skip);
        if (bits) {
            *bits = 0;
            if (!magnitude.isEmpty()) {
                // Finds the highest set bit of the first byte. For 01 00 01 top ends at 1, giving
                // 2 * 8 + 1 = 17 bits.
                int top = 8;
                while (top > 0 && (static_cast<unsigned char>(magnitude[0]) & (1u << (top - 1))) == 0)
                    --top;
                *bits = int(magnitude.size() - 1) * 8 + top;
            }
        }
        // Puts back the one zero byte that keeps the number positive: 00 00 80 is reduced to 80
        // and written as 00 80.
        QByteArray value;
        if (!magnitude.isEmpty() && (static_cast<unsigned char>(magnitude[0]) & 0x80) != 0)
            value.append('\0');
        value.append(magnitude);
        canonical += WireString(value);
        return true;
    }

private:
    QByteArrayView FData;
    // Stays between 0 and the size of the data, because Bytes alone moves it.
    qsizetype FOffset = 0;
};

// An uncompressed point is a marker byte and two coordinates: 1 + 2 * 32 = 65, 1 + 2 * 48 = 97,
// and 1 + 2 * 66 = 133, as 521 bits need 66 bytes. The -1 for another curve equals no size, so the
// point is refused.
qsizetype EcdsaPointSize(QByteArrayView curve)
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
bool ReadKeyFields(TWireReader &reader, const TTypeName &type, QByteArray &canonical)
{
    QByteArrayView value;
    switch (type.Family) {
    case TSshKeyFamily::skfEd25519:
    case TSshKeyFamily::skfSkEd25519:
        if (!reader.String(value) || value.size() != 32)
            return false;
        canonical += WireString(value);
        break;
    case TSshKeyFamily::skfEcdsa:
    case TSshKeyFamily::skfSkEcdsa: {
        // The blob names its curve a second time, and it must agree with the one in the type name.
        if (!reader.Text(value) || value != QByteArrayView(type.Curve))
            return false;
        canonical += WireString(value);
        // Only the uncompressed form, as OpenSSH reads it.
        if (!reader.String(value) || value.size() != EcdsaPointSize(type.Curve) || value[0] != '\x04')
            return false;
        canonical += WireString(value);
        break;
    }
    case TSshKeyFamily::skfRsa: {
        int bits = 0;
        // The exponent comes first, then the modulus; only the second call reports bits, so the
        // minimum applies to the modulus.
        if (!reader.Number(canonical) || !reader.Number(canonical, &bits) || bits < kMinRsaBits)
            return false;
        break;
    }
    case TSshKeyFamily::skfDsa:
        for (int i = 0; i < 4; ++i) {
            if (!reader.Number(canonical))
                return false;
        }
        break;
    }
    // Security-key types carry one more text, the application, after the same fields as their
    // ordinary counterparts. It belongs to the identity too.
    if (type.Family == TSshKeyFamily::skfSkEd25519 || type.Family == TSshKeyFamily::skfSkEcdsa) {
        if (!reader.Text(value))
            return false;
        canonical += WireString(value);
    }
    return true;
}

// The name/value pairs of a certificate's options or extensions.
bool WellFormedOptions(QByteArrayView options)
{
    TWireReader reader(options);
    QByteArrayView part;
    // Names and values are not interpreted. An odd number of strings fails on the missing value,
    // and an empty list is well formed.
    while (!reader.AtEnd()) {
        if (!reader.String(part) || !reader.String(part))
            return false;
    }
    return true;
}

// Declared ahead because a certificate contains its authority's key: ReadKey and
// ReadCertificateFields call each other.
bool ReadKey(QByteArrayView blob, TSshPublicKey &key, bool certificateAllowed);

// Reads what follows the public-key fields in a certificate, so the reader must stand just behind
// them. The order of the reads is the wire order. True speaks for the form of the fields only.
bool ReadCertificateFields(TWireReader &reader, TSshPublicKey &key)
{
    QByteArrayView value;
    quint64 serial = 0;
    // Type 1 is a user certificate, 2 a host certificate. The value first receives the key ID,
    // which is not kept, and then the packed list of principals.
    if (!reader.U64(serial) || !reader.U32(key.CertificateType) ||
        (key.CertificateType != 1 && key.CertificateType != 2) || !reader.Text(value) || !reader.String(value))
        return false;
    TWireReader principals(value);
    while (!principals.AtEnd()) {
        QByteArrayView principal;
        // The cap is tested before the next name is read, so the list cannot grow past it.
        if (key.Principals.size() >= kMaxPrincipals || !principals.Text(principal))
            return false;
        key.Principals << principal.toByteArray();
    }
    QByteArrayView critical;
    QByteArrayView extensions;
    // Of the last two strings the first is the reserved field, overwritten unread; the second is
    // the authority's key.
    if (!reader.U64(key.ValidAfter) || !reader.U64(key.ValidBefore) || !reader.String(critical) ||
        !WellFormedOptions(critical) || !reader.String(extensions) || !WellFormedOptions(extensions) ||
        !reader.String(value) || !reader.String(value))
        return false;
    key.HasCriticalOptions = !critical.isEmpty();
    TSshPublicKey authority;
    // Passing false refuses a certificate as the authority, which also limits the recursion to one
    // level.
    if (!ReadKey(value, authority, false))
        return false;
    // In canonical form, so it can be compared directly with the Identity of an authority's key
    // read from elsewhere.
    key.SignatureKey = authority.Identity;
    if (!reader.String(value))
        return false;
    TWireReader signature(value);
    QByteArrayView algorithm;
    if (!signature.Text(algorithm))
        return false;
    // Just the algorithm's name is taken from the signature, for SignedWithAllowedAlgorithm; the
    // rest is not read here.
    key.SignatureAlgorithm = algorithm.toByteArray();
    return true;
}

bool ReadKey(QByteArrayView blob, TSshPublicKey &key, bool certificateAllowed)
{
    // Clears results of an earlier call; the principals and the identity are appended to and would
    // otherwise pile up.
    key = TSshPublicKey();
    TWireReader reader(blob);
    QByteArrayView name;
    if (!reader.Text(name))
        return false;
    const TTypeName *type = FindName(name, true);
    if (!type || (type->Certificate && !certificateAllowed))
        return false;
    key.Family = type->Family;
    key.Curve = type->Curve;
    key.Certificate = type->Certificate;
    if (key.Certificate && !reader.String(name))
        return false; // the nonce
    // The plain type's canonical name leads the identity: the first name of the
    // table for that family and curve.
    for (const TTypeName &plain : kTypeNames) {
        if (!plain.Certificate && plain.Family == type->Family && QByteArrayView(plain.Curve) == type->Curve) {
            key.Identity = WireString(plain.Name);
            break;
        }
    }
    // Appends to the name just written, so the identity becomes the complete blob of the plain
    // key.
    if (!ReadKeyFields(reader, *type, key.Identity))
        return false;
    if (key.Certificate && !ReadCertificateFields(reader, key))
        return false;
    // Bytes left over after the last field make the blob invalid.
    return reader.AtEnd();
}

// Maps a character to its six-bit value, or to -1 outside the alphabet. The padding sign and white
// space are also -1, so the decoder must deal with them before the lookup.
constexpr std::array<qint8, 256> MakeBase64Table()
{
    std::array<qint8, 256> table {};
    for (auto &entry : table)
        entry = -1;
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<qint8>(i);
    return table;
}

constexpr std::array<qint8, 256> kBase64Table = MakeBase64Table();

// The C library's white space in the "C" locale.
bool IsCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

bool ReadSshPublicKey(QByteArrayView blob, TSshPublicKey &key)
{
    // Certificates are allowed at this outer level only.
    return ReadKey(blob, key, true);
}

// The strict counterpart of a lenient decoder: white space is skipped, but foreign characters,
// missing or surplus padding and nonzero leftover bits fail. Empty text succeeds with no bytes.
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
        if (IsCSpace(c))
            continue;
        if (c == '=')
            break;
        const qint8 value = kBase64Table[static_cast<unsigned char>(c)];
        if (value < 0)
            return false;
        // Old bits fall off the top of the accumulator, which does no harm: only the lowest
        // bitCount bits are still pending, at most 12 at this point.
        accumulator = (accumulator << 6) | quint32(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes.append(char((accumulator >> bitCount) & 0xFF));
        }
        groupLength = (groupLength + 1) % 4;
    }
    // No "=" was met, so the text must end on a whole group: "QUI" is refused, "QUI=" is not.
    if (i == text.size())
        return groupLength == 0;
    // Padding: one "=" after three characters of a group, two after two.
    if (groupLength < 2)
        return false;
    // Counts the "=" that ended the first loop. "QUI=" has three characters in its group, so 4 - 3
    // = 1 and another "=" would fail.
    int padding = 1;
    for (++i; i < text.size(); ++i) {
        const char c = text[i];
        if (IsCSpace(c))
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

// Checks that a line's type name and its blob agree. An unknown type name returns before key and
// blob are touched.
bool ReadSshKeyFields(QByteArrayView typeName, QByteArrayView base64, TSshPublicKey &key, QByteArray &blob)
{
    const TTypeName *type = FindName(typeName, false);
    if (!type || !DecodeSshBase64(base64, blob) || !ReadSshPublicKey(blob, key))
        return false;
    // Compares the meaning, not the spelling: "rsa-sha2-512" over an "ssh-rsa" blob agrees, while
    // a plain name over a certificate blob does not.
    return key.Family == type->Family && key.Curve == QByteArrayView(type->Curve) &&
           key.Certificate == type->Certificate;
}

// Short names such as "RSA" do not count here; they are accepted only inside a blob.
bool IsSshKeyTypeName(QByteArrayView name)
{
    return FindName(name, false) != nullptr;
}

QByteArray SshKeyTypeName(const TSshPublicKey &key)
{
    // The first matching row wins, so any RSA key gives "ssh-rsa", whatever name its line used.
    for (const TTypeName &type : kTypeNames) {
        if (type.Family == key.Family && QByteArrayView(type.Curve) == key.Curve && type.Certificate == key.Certificate)
            return type.Name;
    }
    return QByteArray();
}

// Looks at the recorded name only. "ssh-rsa" and "ssh-dss" are not in the list, so certificates
// signed that way give false.
bool SignedWithAllowedAlgorithm(const TSshPublicKey &certificate)
{
    for (const char *algorithm : kAllowedSignatureAlgorithms) {
        if (certificate.SignatureAlgorithm == QByteArrayView(algorithm))
            return true;
    }
    return false;
}

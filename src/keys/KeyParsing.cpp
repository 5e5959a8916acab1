#include "KeyParsing.h"

#include "SshPublicKey.h"
#include "platform/Digest.h"

#include <QVarLengthArray>
#include <QtAlgorithms>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VANTREL_BASE64_SSSE3
#include <tmmintrin.h>
#endif

namespace {

constexpr qint8 kNotBase64 = -1;

constexpr std::array<qint8, 256> MakeBase64Table()
{
    std::array<qint8, 256> table {};
    for (auto &entry : table)
        entry = kNotBase64;
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<qint8>(i);
    return table;
}

constexpr std::array<qint8, 256> kBase64Table = MakeBase64Table();

bool IsTrimmable(QChar c)
{
    // Printable ASCII, what a key line begins and ends with, is never white space or a control.
    if (c.unicode() > 0x20 && c.unicode() < 0x7F)
        return false;
    return c.unicode() <= 0x20 || c.isSpace() || c.category() == QChar::Other_Control;
}

// A case-sensitive substring test, as QString::contains, without its set-up
// cost: an algorithm name is tested against a dozen short parts for every key.
bool Holds(const QString &text, std::u16string_view part)
{
    const std::u16string_view whole(reinterpret_cast<const char16_t *>(text.constData()), std::size_t(text.size()));
    return whole.find(part) != std::u16string_view::npos;
}

bool IsFieldSeparator(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// The fields as views into the text: most key lines have three.
using FieldViews = QVarLengthArray<QStringView, 8>;

// The first space or tab at or after from, or end. A key's Base64 field runs
// to hundreds of characters: one pass over them, eight at a time where the
// processor can.
const QChar *FindFieldSeparator(const QChar *from, const QChar *end)
{
#ifdef __SSE2__
    const __m128i space = _mm_set1_epi16(' ');
    const __m128i tab = _mm_set1_epi16('\t');
    while (end - from >= 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        const int mask =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(units, space), _mm_cmpeq_epi16(units, tab)));
        if (mask != 0)
            return from + qCountTrailingZeroBits(quint32(mask)) / 2;
        from += 8;
    }
#endif
    while (from != end && !IsFieldSeparator(*from))
        ++from;
    return from;
}

FieldViews SplitFieldViews(QStringView text)
{
    FieldViews fields;
    const QChar *const begin = text.begin();
    const QChar *const end = text.end();
    const QChar *next = begin;
    for (;;) {
        while (next != end && IsFieldSeparator(*next))
            ++next;
        if (next == end)
            return fields;
        const QChar *fieldEnd = FindFieldSeparator(next, end);
        fields.append(text.mid(next - begin, fieldEnd - next));
        next = fieldEnd;
    }
}

// The bounds of the text without what TrimKeyText removes.
void TrimBounds(QStringView text, qsizetype &begin, qsizetype &end)
{
    begin = 0;
    end = text.size();
    while (begin < end && IsTrimmable(text[begin]))
        ++begin;
    while (end > begin && IsTrimmable(text[end - 1]))
        --end;
}

unsigned CodeOf(QChar unit)
{
    return unit.unicode();
}

unsigned CodeOf(char unit)
{
    return static_cast<unsigned char>(unit);
}

template <typename Unit> qint8 Base64Value(Unit unit)
{
    const unsigned code = CodeOf(unit);
    return code > 0xFF ? kNotBase64 : kBase64Table[code];
}

#ifdef VANTREL_BASE64_SSSE3
// Sixteen characters of the alphabet, one a byte, to twelve bytes at out;
// false, with nothing written, when any of them is outside the alphabet
// (padding, a separator, anything beyond Latin-1). The characters are looked
// up by their two halves in three tables of sixteen: the processor does the
// sixteen lookups of a table at once.
__attribute__((target("ssse3"))) inline bool DecodeSixteen(__m128i characters, char *out)
{
    // For each low half, the high halves (as bits) that make no character of the alphabet with it.
    const __m128i invalidByLow =
        _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m128i highBit =
        _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    // What takes a character to its value, by its high half ('/' apart from '+').
    const __m128i shiftByHigh = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i lowHalf = _mm_set1_epi8(0x0F);
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i zero = _mm_setzero_si128();
    const __m128i bigEndianBytes = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m128i highs = _mm_and_si128(_mm_srli_epi32(characters, 4), lowHalf);
    const __m128i lows = _mm_and_si128(characters, lowHalf);
    const __m128i invalid = _mm_and_si128(_mm_shuffle_epi8(invalidByLow, lows), _mm_shuffle_epi8(highBit, highs));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(invalid, zero)) != 0xFFFF)
        return false;
    const __m128i shift = _mm_shuffle_epi8(shiftByHigh, _mm_add_epi8(_mm_cmpeq_epi8(characters, slash), highs));
    const __m128i values = _mm_add_epi8(characters, shift);
    // Four six-bit values to one 24-bit number in each 32-bit lane.
    const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
    const __m128i lanes = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    alignas(16) char block[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(block), _mm_shuffle_epi8(lanes, bigEndianBytes));
    std::memcpy(out, block, 12);
    return true;
}

// Sixteen characters of the alphabet at a time, twelve bytes out, while they
// last; next and out move past what was decoded. Whatever holds a character
// outside the alphabet is left to the caller's own loop.
__attribute__((target("ssse3"))) void DecodeAlphabetBlocks(const QChar *&next, const QChar *end, char *&out)
{
    while (end - next >= 16) {
        // Units beyond Latin-1 become 0x00 or 0xFF, neither of them in the alphabet.
        const __m128i characters = _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(next)),
                                                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(next + 8)));
        if (!DecodeSixteen(characters, out))
            return;
        out += 12;
        next += 16;
    }
}

__attribute__((target("ssse3"))) void DecodeAlphabetBlocks(const char *&next, const char *end, char *&out)
{
    while (end - next >= 16) {
        if (!DecodeSixteen(_mm_loadu_si128(reinterpret_cast<const __m128i *>(next)), out))
            return;
        out += 12;
        next += 16;
    }
}

bool HaveSsse3()
{
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}
#endif

// Decodes the characters from next to end into out, which has room for three
// bytes for every four characters; gives the end of what was written.
template <typename Unit> char *DecodeBase64LenientInto(const Unit *next, const Unit *const end, char *out)
{
    quint32 accumulator = 0;
    int bitCount = 0;
#ifdef VANTREL_BASE64_SSSE3
    const bool blocks = HaveSsse3();
#endif
    while (next != end) {
#ifdef VANTREL_BASE64_SSSE3
        if (blocks && bitCount == 0)
            DecodeAlphabetBlocks(next, end, out);
        if (next == end)
            break;
#endif
        // Four characters of the alphabet on a byte boundary are three whole bytes.
        if (bitCount == 0 && end - next >= 4 &&
            (CodeOf(next[0]) | CodeOf(next[1]) | CodeOf(next[2]) | CodeOf(next[3])) <= 0xFF) {
            const qint8 a = kBase64Table[CodeOf(next[0])];
            const qint8 b = kBase64Table[CodeOf(next[1])];
            const qint8 c = kBase64Table[CodeOf(next[2])];
            const qint8 d = kBase64Table[CodeOf(next[3])];
            if ((a | b | c | d) >= 0) {
                const quint32 group = (quint32(a) << 18) | (quint32(b) << 12) | (quint32(c) << 6) | quint32(d);
                *out++ = char(group >> 16);
                *out++ = char(group >> 8);
                *out++ = char(group);
                next += 4;
                continue;
            }
        }
        const qint8 value = Base64Value(*next++);
        if (value == kNotBase64)
            continue;
        accumulator = (accumulator << 6) | quint32(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            *out++ = char((accumulator >> bitCount) & 0xFF);
        }
    }
    return out;
}

QByteArray DecodeBase64Lenient(QStringView text)
{
    // Six bits a character: never more bytes than three for every four characters.
    QByteArray bytes(text.size() * 3 / 4 + 1, Qt::Uninitialized);
    const char *end = DecodeBase64LenientInto(text.begin(), text.end(), bytes.data());
    bytes.truncate(end - bytes.constData());
    return bytes;
}

quint32 ReadBigEndian32(QByteArrayView blob, qsizetype offset)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(blob.data()) + offset;
    return (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) | quint32(bytes[3]);
}

// ReadSshString without a copy: the value is a view into the blob.
bool ReadSshStringView(QByteArrayView blob, qsizetype &offset, QByteArrayView &value)
{
    if (offset < 0 || blob.size() - offset < 4)
        return false;
    const quint32 length = ReadBigEndian32(blob, offset);
    const quint64 remaining = quint64(blob.size() - offset - 4);
    if (quint64(length) > remaining)
        return false;
    value = QByteArrayView(blob.data() + offset + 4, qsizetype(length));
    offset += 4 + qsizetype(length);
    return true;
}

struct TCertificateLayout
{
    const char *CertificateType;
    const char *PlainType;
    int KeyFields; // wire strings of the public key after the nonce
};

// The certificate types OpenSSH defines, with the plain key each certifies.
constexpr TCertificateLayout kCertificateLayouts[] = {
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

bool NumberBitsAfter(QByteArrayView blob, int skipped, int &bits);

} // namespace

QString TrimKeyText(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = 0;
    TrimBounds(text, begin, end);
    return text.mid(begin, end - begin);
}

QStringList SplitKeyFields(const QString &text)
{
    QStringList fields;
    for (const QStringView field : SplitFieldViews(text))
        fields << field.toString();
    return fields;
}

QByteArray DecodeBase64Lenient(const QString &text)
{
    return DecodeBase64Lenient(QStringView(text));
}

bool ParseKeyLine(QString text, TKeyLine &line)
{
    line = TKeyLine();
    qsizetype begin = 0;
    qsizetype end = 0;
    TrimBounds(text, begin, end);
    const FieldViews fields = SplitFieldViews(QStringView(text).mid(begin, end - begin));
    if (fields.size() < 2)
        return false;
    line.Algorithm = fields[0].toString();
    line.Blob = DecodeBase64Lenient(fields[1]);
    for (qsizetype i = 2; i < fields.size(); ++i) {
        if (i > 2)
            line.Comment += QLatin1Char(' ');
        line.Comment += fields[i];
    }
    // The views are done with: the text becomes the trimmed key text in its
    // own storage, without a copy when the caller handed it over.
    text.truncate(end);
    text.remove(0, begin);
    line.PublicKey = std::move(text);
    return true;
}

QByteArray SshWireString(const QByteArray &value)
{
    const auto length = static_cast<quint32>(value.size());
    const char prefix[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    return QByteArray(prefix, 4) + value;
}

bool ReadSshString(const QByteArray &blob, qsizetype &offset, QByteArray &value)
{
    QByteArrayView view;
    if (!ReadSshStringView(blob, offset, view))
        return false;
    value = view.toByteArray();
    return true;
}

namespace {

// The plain key types people have, with what the rules below make of each:
// looked up whole first, as nearly every key is one of them.
struct TCommonAlgorithm
{
    QStringView Name;
    TSSHKeyKind Kind;
    QString Strength; // StrengthFromAlgorithm's answer
};

const TCommonAlgorithm *CommonAlgorithm(const QString &algorithm)
{
    static const TCommonAlgorithm common[] = {
        {u"ssh-ed25519", TSSHKeyKind::skEd25519, QStringLiteral("256-bit")},
        {u"ecdsa-sha2-nistp256", TSSHKeyKind::skECDSA, QStringLiteral("nistp256")},
        {u"ssh-rsa", TSSHKeyKind::skRSA, QStringLiteral("Public key")},
        {u"ecdsa-sha2-nistp384", TSSHKeyKind::skECDSA, QStringLiteral("nistp384")},
        {u"ecdsa-sha2-nistp521", TSSHKeyKind::skECDSA, QStringLiteral("nistp521")},
    };
    for (const TCommonAlgorithm &entry : common) {
        if (QStringView(algorithm) == entry.Name)
            return &entry;
    }
    return nullptr;
}

} // namespace

TSSHKeyKind KeyKindFromAlgorithm(const QString &algorithm)
{
    if (const TCommonAlgorithm *common = CommonAlgorithm(algorithm))
        return common->Kind;
    if (Holds(algorithm, u"mldsa44-ed25519"))
        return TSSHKeyKind::skMLDSA44Ed25519;
    if (Holds(algorithm, u"sk-ssh-ed25519"))
        return TSSHKeyKind::skEd25519SK;
    if (Holds(algorithm, u"ssh-ed25519"))
        return TSSHKeyKind::skEd25519;
    if (Holds(algorithm, u"sk-ecdsa-sha2-"))
        return TSSHKeyKind::skECDSASK;
    if (Holds(algorithm, u"ecdsa-sha2-"))
        return TSSHKeyKind::skECDSA;
    if (Holds(algorithm, u"ssh-dss"))
        return TSSHKeyKind::skDSA;
    if (Holds(algorithm, u"rsa-") || Holds(algorithm, u"ssh-rsa"))
        return TSSHKeyKind::skRSA;
    return TSSHKeyKind::skUnknown;
}

QString StrengthFromAlgorithm(const QString &algorithm)
{
    struct TRule
    {
        const char16_t *Contains;
        QString Text;
    };
    if (const TCommonAlgorithm *common = CommonAlgorithm(algorithm))
        return common->Strength;
    static const TRule rules[] = {
        {u"mldsa44-ed25519", QStringLiteral("Hybrid PQ")}, {u"sk-ssh-ed25519", QStringLiteral("FIDO2")},
        {u"ssh-ed25519", QStringLiteral("256-bit")},       {u"sk-ecdsa-", QStringLiteral("FIDO2 nistp256")},
        {u"nistp256", QStringLiteral("nistp256")},         {u"nistp384", QStringLiteral("nistp384")},
        {u"nistp521", QStringLiteral("nistp521")},         {u"ssh-dss", QStringLiteral("1024-bit legacy")},
    };
    for (const TRule &rule : rules) {
        if (Holds(algorithm, rule.Contains))
            return rule.Text;
    }
    return QStringLiteral("Public key");
}

QString KeyStrengthText(const QString &algorithm, const QString &blobField)
{
    return KeyStrengthOfBlob(algorithm, DecodeBase64Lenient(blobField));
}

QString KeyStrengthOfBlob(const QString &algorithm, const QByteArray &blob)
{
    int bits = 0;
    if (Holds(algorithm, u"ssh-rsa") && !Holds(algorithm, u"-cert") && RsaModulusBitsOfBlob(blob, bits))
        return QString::number(bits) + QStringLiteral("-bit");
    // DSA keys of 2048 and 3072 bits exist (made by other tools); the size is that of the prime p.
    if (algorithm == QLatin1String("ssh-dss") && NumberBitsAfter(blob, 1, bits))
        return QString::number(bits) + QStringLiteral("-bit legacy");
    return StrengthFromAlgorithm(algorithm);
}

bool RsaModulusBits(const QString &blobField, int &bits)
{
    return RsaModulusBitsOfBlob(DecodeBase64Lenient(blobField), bits);
}

bool RsaModulusBitsOfBlob(QByteArrayView blob, int &bits)
{
    // The type name and the public exponent come before the modulus.
    return NumberBitsAfter(blob, 2, bits);
}

namespace {

// The bit count of the unsigned number that follows the first skipped strings of the blob.
bool NumberBitsAfter(QByteArrayView blob, int skipped, int &bits)
{
    bits = 0;
    qsizetype offset = 0;
    QByteArrayView skippedString;
    for (int i = 0; i < skipped; ++i) {
        if (!ReadSshStringView(blob, offset, skippedString))
            return false;
    }
    if (blob.size() - offset < 4)
        return false;
    const quint32 length = ReadBigEndian32(blob, offset);
    offset += 4;
    if (length == 0 || quint64(length) > quint64(blob.size() - offset))
        return false;
    const auto *modulus = reinterpret_cast<const unsigned char *>(blob.data()) + offset;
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

} // namespace

void FingerprintTextOfBlob(QByteArrayView blob, char (&text)[kFingerprintLength])
{
    // "SHA256:" and the digest in Base64 without padding.
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    unsigned char bytes[32];
    Sha256DigestInto(blob, bytes);
    constexpr int size = 32;
    char *out = text;
    for (const char c : {'S', 'H', 'A', '2', '5', '6', ':'})
        *out++ = c;
    for (int i = 0; i < size; i += 3) {
        const quint32 group = (quint32(bytes[i]) << 16) | (i + 1 < size ? quint32(bytes[i + 1]) << 8 : 0) |
                              (i + 2 < size ? quint32(bytes[i + 2]) : 0);
        *out++ = kAlphabet[(group >> 18) & 0x3F];
        *out++ = kAlphabet[(group >> 12) & 0x3F];
        if (i + 1 < size)
            *out++ = kAlphabet[(group >> 6) & 0x3F];
        if (i + 2 < size)
            *out++ = kAlphabet[group & 0x3F];
    }
}

namespace {

// The plain key types people have, with what KeyKindFromAlgorithm and
// StrengthFromAlgorithm make of each, for lines read as bytes.
struct TPlainType
{
    const char *Name;
    TSSHKeyKind Kind;
    const char *Strength;
};

constexpr TPlainType kPlainTypes[] = {
    {"ssh-ed25519", TSSHKeyKind::skEd25519, "256-bit"},
    {"ecdsa-sha2-nistp256", TSSHKeyKind::skECDSA, "nistp256"},
    {"ssh-rsa", TSSHKeyKind::skRSA, "Public key"},
    {"ecdsa-sha2-nistp384", TSSHKeyKind::skECDSA, "nistp384"},
    {"ecdsa-sha2-nistp521", TSSHKeyKind::skECDSA, "nistp521"},
};

// What TrimKeyText takes off, for a byte of ASCII: white space and controls.
bool TrimmableByte(char c)
{
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
}

bool IsSeparatorByte(char c)
{
    return c == ' ' || c == '\t';
}

// The first space or tab at or after from, or end: the Base64 field runs to
// hundreds of characters, sixteen looked at a time where the processor can.
const char *FindSeparatorByte(const char *from, const char *end)
{
#ifdef __SSE2__
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i tab = _mm_set1_epi8('\t');
    while (end - from >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, space), _mm_cmpeq_epi8(bytes, tab)));
        if (mask != 0)
            return from + qCountTrailingZeroBits(quint32(mask));
        from += 16;
    }
#endif
    while (from != end && !IsSeparatorByte(*from))
        ++from;
    return from;
}

bool AllAscii(const char *begin, const char *end)
{
    // Eight bytes at a time, without an early way out: key lines are ASCII to their end.
    quint64 highBits = 0;
    for (; end - begin >= 8; begin += 8) {
        quint64 word;
        std::memcpy(&word, begin, sizeof word);
        highBits |= word;
    }
    for (; begin != end; ++begin)
        highBits |= static_cast<unsigned char>(*begin);
    return (highBits & 0x8080808080808080ull) == 0;
}

} // namespace

QString TPlainKeyLine::StrengthText() const
{
    if (RsaBits > 0)
        return QString::number(RsaBits) + QStringLiteral("-bit");
    return QString(Strength);
}

bool ReadPlainKeyLine(QByteArrayView bytes, TPlainKeyLine &line)
{
    const char *begin = bytes.data();
    const char *end = begin + bytes.size();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        begin += 3;
    // Text beyond ASCII is decoded as such, and trimmed by its own rules.
    if (!AllAscii(begin, end))
        return false;
    while (begin != end && TrimmableByte(*begin))
        ++begin;
    while (end != begin && TrimmableByte(end[-1]))
        --end;
    line.PublicKey = QByteArrayView(begin, end - begin);
    const char *next = begin;
    const auto field = [&](QByteArrayView &value) {
        while (next != end && IsSeparatorByte(*next))
            ++next;
        const char *start = next;
        next = FindSeparatorByte(next, end);
        value = QByteArrayView(start, next - start);
        return !value.isEmpty();
    };
    QByteArrayView blobField;
    if (!field(line.Algorithm) || !field(blobField))
        return false;
    const auto type = std::find_if(std::begin(kPlainTypes), std::end(kPlainTypes),
                                   [&](const TPlainType &plain) { return line.Algorithm == plain.Name; });
    if (type == std::end(kPlainTypes))
        return false;

    while (next != end && IsSeparatorByte(*next))
        ++next;
    line.Comment = QByteArrayView(next, end - next);
    // Fields parted by one space each are their own join; other runs of spaces and tabs become one space.
    const bool joinedAlready = std::find(next, end, '\t') == end && std::adjacent_find(next, end, [](char a, char b) {
                                                                        return IsSeparatorByte(a) && IsSeparatorByte(b);
                                                                    }) == end;
    if (!joinedAlready) {
        line.Joined.clear();
        QByteArrayView word;
        while (field(word)) {
            if (!line.Joined.isEmpty())
                line.Joined += ' ';
            line.Joined += word;
        }
        line.Comment = line.Joined;
    }

    // Six bits a character: never more bytes than three for every four characters.
    line.BlobBytes.resize(blobField.size() * 3 / 4 + 1);
    line.BlobSize =
        DecodeBase64LenientInto(blobField.begin(), blobField.end(), line.BlobBytes.data()) - line.BlobBytes.constData();
    // The blob must name the line's type, as BlobNamesItsType asks.
    qsizetype offset = 0;
    QByteArrayView named;
    if (!ReadSshStringView(line.Blob(), offset, named) || named != line.Algorithm)
        return false;
    line.Kind = type->Kind;
    line.Strength = QLatin1StringView(type->Strength);
    line.RsaBits = 0;
    if (line.Kind == TSSHKeyKind::skRSA && !RsaModulusBitsOfBlob(line.Blob(), line.RsaBits))
        line.RsaBits = 0;
    FingerprintTextOfBlob(line.Blob(), line.Fingerprint);
    return true;
}

QString FingerprintOfBlob(const QByteArray &blob)
{
    char text[kFingerprintLength];
    FingerprintTextOfBlob(blob, text);
    return QString::fromLatin1(text, kFingerprintLength);
}

QString ComputeFingerprint(const QString &blobField)
{
    return FingerprintOfBlob(DecodeBase64Lenient(blobField));
}

bool CertifiedKeyBlob(const QByteArray &certificateBlob, QByteArray &plainBlob)
{
    plainBlob.clear();
    qsizetype offset = 0;
    QByteArrayView type;
    if (!ReadSshStringView(certificateBlob, offset, type))
        return false;
    for (const TCertificateLayout &layout : kCertificateLayouts) {
        if (type != QByteArrayView(layout.CertificateType))
            continue;
        QByteArray nonce;
        if (!ReadSshString(certificateBlob, offset, nonce))
            return false;
        QByteArray plain;
        plain += SshWireString(QByteArray(layout.PlainType));
        for (int field = 0; field < layout.KeyFields; ++field) {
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
    return KeyFingerprintOfBlob(DecodeBase64Lenient(blobField));
}

QString KeyFingerprintOfBlob(const QByteArray &blob)
{
    QByteArray plain;
    if (CertifiedKeyBlob(blob, plain))
        return FingerprintOfBlob(plain);
    return FingerprintOfBlob(blob);
}

namespace {

const QString kRfc4716Begin = QStringLiteral("---- BEGIN SSH2 PUBLIC KEY ----");
const QString kRfc4716End = QStringLiteral("---- END SSH2 PUBLIC KEY ----");

QStringList TextLines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}

} // namespace

bool IsRfc4716Text(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = 0;
    TrimBounds(text, begin, end);
    return QStringView(text).mid(begin, end - begin).startsWith(kRfc4716Begin);
}

bool ParseRfc4716PublicKey(const QString &text, QByteArray &blob, QString &comment)
{
    blob.clear();
    comment.clear();
    const QStringList lines = TextLines(TrimKeyText(text));
    if (lines.isEmpty() || lines.first().trimmed() != kRfc4716Begin)
        return false;
    QByteArray body;
    bool inHeaders = true;
    bool continued = false;
    QString header;
    bool ended = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line == kRfc4716End) {
            ended = true;
            break;
        }
        if (inHeaders && (continued || line.contains(QLatin1Char(':')))) {
            // A header, perhaps over several lines; only the comment is kept.
            continued = line.endsWith(QLatin1Char('\\'));
            header += continued ? line.chopped(1) : line;
            if (!continued) {
                const qsizetype colon = header.indexOf(QLatin1Char(':'));
                if (header.left(colon).trimmed().compare(QLatin1String("Comment"), Qt::CaseInsensitive) == 0) {
                    QString value = header.mid(colon + 1).trimmed();
                    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
                        value = value.mid(1, value.size() - 2);
                    comment = value;
                }
                header.clear();
            }
            continue;
        }
        inHeaders = false;
        body += line.toLatin1();
    }
    if (!ended || continued)
        return false;
    QByteArray decoded;
    TSshPublicKey key;
    if (!DecodeSshBase64(body, decoded) || !ReadSshPublicKey(decoded, key))
        return false;
    blob = decoded;
    return true;
}

QString OpenSshLineOfBlob(const QByteArray &blob)
{
    qsizetype offset = 0;
    QByteArray type;
    if (!ReadSshString(blob, offset, type))
        return QString();
    return QString::fromLatin1(type) + QLatin1Char(' ') + QString::fromLatin1(blob.toBase64());
}

bool BlobNamesItsType(const TKeyLine &line)
{
    qsizetype offset = 0;
    QByteArrayView type;
    return ReadSshStringView(line.Blob, offset, type) && !type.isEmpty() && QString::fromLatin1(type) == line.Algorithm;
}

bool IsSsh1KeyLine(const TKeyLine &line)
{
    const auto isNumber = [](QStringView field) {
        return !field.isEmpty() && std::all_of(field.begin(), field.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
    };
    // The first field is the algorithm's place: a key of today names one
    // there, and is told apart without splitting the line again.
    if (!isNumber(line.Algorithm))
        return false;
    const FieldViews fields = SplitFieldViews(line.PublicKey);
    return fields.size() >= 3 && isNumber(fields[0]) && isNumber(fields[1]) && isNumber(fields[2]);
}

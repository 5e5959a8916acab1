// Reading one-line OpenSSH public keys. Each input is used twice: as the bytes
// of a .pub file (text, fields, kind, strength, fingerprint, the real file
// loader, and the byte reader of plain lines against the text reading), and as
// a raw key blob, so that length fields and certificate layouts get mutated
// directly rather than through their Base64 text.

#include "FuzzSupport.h"

#include "platform/TextLines.h"

#include "keys/DisplayNames.h"
#include "keys/KeyDiscovery.h"
#include "keys/KeyInfo.h"
#include "keys/KeyParsing.h"

#include <QFile>
#include <QHashFunctions>

#include <cstddef>
#include <cstdint>

namespace {

const QString kBase64Alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
const QString kCertificateSuffix = QStringLiteral("-cert-v01@openssh.com");

QString g_keyPath;
const TDisplayNameSnapshot *g_noNames = nullptr;

bool isTrimmable(QChar c)
{
    return c.unicode() <= 0x20 || c.isSpace() || c.category() == QChar::Other_Control;
}

// "SHA256:" and 43 characters that decode to a 32-byte digest, never padded.
void checkFingerprint(const QString &fingerprint, const QString &blobField)
{
    const QString detail = Shown(fingerprint) + QStringLiteral(" for blob ") + Shown(blobField);
    FUZZ_CHECK(fingerprint.size() == 50, detail);
    FUZZ_CHECK(fingerprint.startsWith(QLatin1String("SHA256:")), detail);
    FUZZ_CHECK(!fingerprint.contains(QLatin1Char('=')), detail);
    const QString digest = fingerprint.mid(7);
    for (const QChar c : digest)
        FUZZ_CHECK(kBase64Alphabet.contains(c), detail);
    FUZZ_CHECK(QByteArray::fromBase64(digest.toLatin1()).size() == 32, detail);
}

// The blob as a chain of wire strings: each read advances by its length field
// plus four, and what it read re-encodes to exactly the bytes it covered.
void checkWireStrings(const QByteArray &blob)
{
    qsizetype offset = 0;
    QByteArray value;
    while (offset < blob.size()) {
        const qsizetype before = offset;
        if (!ReadSshString(blob, offset, value)) {
            FUZZ_CHECK(offset == before, Shown(blob));
            break;
        }
        FUZZ_CHECK(offset == before + 4 + value.size() && offset <= blob.size(), Shown(blob));
        FUZZ_CHECK(SshWireString(value) == blob.mid(before, offset - before), Shown(blob));
    }
}

// The modulus bit count agrees with the third wire string read on its own.
void checkRsaBits(const QString &blobField, const QByteArray &blob)
{
    int bits = -1;
    const bool found = RsaModulusBits(blobField, bits);
    qsizetype offset = 0;
    QByteArray name;
    QByteArray exponent;
    QByteArray modulus;
    const bool walked = ReadSshString(blob, offset, name) && ReadSshString(blob, offset, exponent) &&
                        ReadSshString(blob, offset, modulus);
    qsizetype first = 0;
    while (walked && first < modulus.size() && modulus.at(first) == 0)
        ++first;
    const bool hasValue = walked && first < modulus.size();
    const QString detail = Shown(blob) + QStringLiteral(" bits %1").arg(bits);
    FUZZ_CHECK(found == hasValue, detail);
    if (!found) {
        FUZZ_CHECK(bits == 0, detail);
        return;
    }
    int leadingBits = 0;
    for (auto b = static_cast<unsigned char>(modulus.at(first)); b != 0; b >>= 1)
        ++leadingBits;
    FUZZ_CHECK(bits == (modulus.size() - first - 1) * 8 + leadingBits, detail);
}

// A certificate's fingerprint is that of the key it certifies; anything else
// is fingerprinted as it stands.
void checkCertificate(const QString &blobField, const QByteArray &blob)
{
    QByteArray plain("left over");
    const bool certificate = CertifiedKeyBlob(blob, plain);
    const QString fingerprint = KeyFingerprint(blobField);
    checkFingerprint(fingerprint, blobField);
    if (!certificate) {
        FUZZ_CHECK(plain.isEmpty(), Shown(blob));
        FUZZ_CHECK(fingerprint == ComputeFingerprint(blobField), Shown(blob));
        return;
    }
    qsizetype offset = 0;
    QByteArray certificateType;
    FUZZ_CHECK(ReadSshString(blob, offset, certificateType), Shown(blob));
    FUZZ_CHECK(certificateType.endsWith(kCertificateSuffix.toLatin1()), Shown(blob));
    FUZZ_CHECK(plain.size() < blob.size(), Shown(blob) + QStringLiteral(" gave ") + Shown(plain));
    offset = 0;
    QByteArray plainType;
    FUZZ_CHECK(ReadSshString(plain, offset, plainType), Shown(plain));
    FUZZ_CHECK(!plainType.contains("-cert"), Shown(plain));
    // The certified key is of the same kind as its certificate.
    FUZZ_CHECK(KeyKindFromAlgorithm(QString::fromLatin1(plainType)) ==
                   KeyKindFromAlgorithm(QString::fromLatin1(certificateType)),
               Shown(plain));
    QByteArray value;
    while (offset < plain.size())
        FUZZ_CHECK(ReadSshString(plain, offset, value), Shown(plain));
    FUZZ_CHECK(fingerprint == FingerprintOfBlob(plain), Shown(blob));
}

void checkBlobField(const QString &algorithm, const QString &blobField)
{
    const QByteArray blob = DecodeBase64Lenient(blobField);

    // Only the alphabet counts: six bits a character, an incomplete byte dropped.
    QString alphabetOnly;
    for (const QChar c : blobField) {
        if (kBase64Alphabet.contains(c))
            alphabetOnly += c;
    }
    FUZZ_CHECK(blob.size() == alphabetOnly.size() * 6 / 8, Shown(blobField));
    FUZZ_CHECK(DecodeBase64Lenient(alphabetOnly) == blob, Shown(blobField));
    FUZZ_CHECK(DecodeBase64Lenient(QString::fromLatin1(blob.toBase64())) == blob, Shown(blobField));

    const QString fingerprint = ComputeFingerprint(blobField);
    checkFingerprint(fingerprint, blobField);
    FUZZ_CHECK(fingerprint == FingerprintOfBlob(blob), Shown(blobField));

    checkWireStrings(blob);
    checkRsaBits(blobField, blob);
    checkCertificate(blobField, blob);

    int bits = 0;
    const QString strength = KeyStrengthText(algorithm, blobField);
    if (algorithm.contains(QLatin1String("ssh-rsa")) && !algorithm.contains(QLatin1String("-cert")) &&
        RsaModulusBits(blobField, bits))
        FUZZ_CHECK(strength == QString::number(bits) + QStringLiteral("-bit"), Shown(strength));
    else if (algorithm == QLatin1String("ssh-dss")) // the size of its prime p, when the blob holds one
        FUZZ_CHECK(strength.endsWith(QLatin1String("-bit legacy")), Shown(strength));
    else
        FUZZ_CHECK(strength == StrengthFromAlgorithm(algorithm), Shown(strength));
    const TSSHKeyKind kind = KeyKindFromAlgorithm(algorithm);
    FUZZ_CHECK(static_cast<int>(kind) <= static_cast<int>(TSSHKeyKind::skUnknown), Shown(algorithm));
    FUZZ_CHECK(!KindText(kind).isEmpty(), Shown(algorithm));
}

// The file loader gives the record that the text functions give.
void checkLoadedFile(const QByteArray &bytes, const QString &publicKey, const QStringList &fields)
{
    {
        QFile file(g_keyPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            FuzzFail(__FILE__, __LINE__, "writing the key file", g_keyPath);
    }
    std::unique_ptr<TSSHKeyInfo> record;
    QString error;
    const bool loaded = LoadPublicKeyFile(g_keyPath, record, error, *g_noNames);
    FUZZ_CHECK(loaded == (fields.size() >= 2), Shown(error));
    FUZZ_CHECK(loaded == bool(record), Shown(error));
    FUZZ_CHECK(loaded == error.isEmpty(), Shown(error));
    if (!loaded)
        return;
    // A file whose data is no key of the type it names is listed with its
    // reason and nothing that could name it; the RFC 4716 form has tests of its
    // own against ssh-keygen -i.
    if (record->Format() == TKeyFileFormat::kffUnreadable) {
        FUZZ_CHECK(record->Fingerprint().isEmpty(), Shown(record->Fingerprint()));
        return;
    }
    if (record->Format() != TKeyFileFormat::kffOpenSsh)
        return;
    const QString &algorithm = fields.at(0);
    const QString &blob = fields.at(1);
    FUZZ_CHECK(record->PublicKey() == publicKey, Shown(record->PublicKey()));
    FUZZ_CHECK(record->Name() == QLatin1String("fuzz_key"), Shown(record->Name()));
    FUZZ_CHECK(record->Kind() == KeyKindFromAlgorithm(algorithm), Shown(algorithm));
    FUZZ_CHECK(record->Strength() == KeyStrengthText(algorithm, blob), Shown(record->Strength()));
    FUZZ_CHECK(record->Fingerprint() == KeyFingerprint(blob), Shown(record->Fingerprint()));
    FUZZ_CHECK(record->Comment() == fields.mid(2).join(QLatin1Char(' ')), Shown(record->Comment()));
    const QString status = algorithm.contains(QLatin1String("-cert")) ? KeyStatus::Certificate : KeyStatus::PublicKey;
    FUZZ_CHECK(record->Status() == status, Shown(record->Status()));
}

void checkKeyText(const QByteArray &bytes)
{
    // Decoded as the loader decodes key files: losslessly, so the key line can
    // go to a server as the file's own bytes.
    const QByteArray content = StripUtf8Bom(bytes);
    const QString text = DecodeUtf8Lossless(content);
    FUZZ_CHECK(EncodeUtf8Lossless(text) == content, Shown(text));

    const QString publicKey = TrimKeyText(text);
    FUZZ_CHECK(TrimKeyText(publicKey) == publicKey, Shown(publicKey));
    FUZZ_CHECK(text.contains(publicKey), Shown(publicKey));
    if (!publicKey.isEmpty()) {
        FUZZ_CHECK(!isTrimmable(publicKey.front()), Shown(publicKey));
        FUZZ_CHECK(!isTrimmable(publicKey.back()), Shown(publicKey));
    }

    // Spaces and tabs separate, nothing else does, and nothing is lost.
    const QStringList fields = SplitKeyFields(publicKey);
    QString withoutSeparators = publicKey;
    withoutSeparators.remove(QLatin1Char(' ')).remove(QLatin1Char('\t'));
    FUZZ_CHECK(fields.join(QString()) == withoutSeparators, Shown(publicKey));
    for (const QString &field : fields) {
        FUZZ_CHECK(!field.isEmpty(), Shown(publicKey));
        FUZZ_CHECK(!field.contains(QLatin1Char(' ')) && !field.contains(QLatin1Char('\t')), Shown(field));
    }

    if (fields.size() >= 2)
        checkBlobField(fields.at(0), fields.at(1));
    // The file loader costs a file write and a 1 MiB read buffer, so it sees one
    // input in sixteen; the choice depends on the input alone, so a reproducer replays.
    if (bytes.size() <= kMaxPublicKeyFileSize && qHash(bytes) % 16 == 0)
        checkLoadedFile(bytes, publicKey, fields);
}

// Where the byte reader of plain lines takes a file, it gives the key that the
// text reading and its checks give.
void checkPlainLine(const QByteArray &bytes)
{
    TPlainKeyLine plain;
    if (!ReadPlainKeyLine(bytes, plain))
        return;
    const QString text = DecodeUtf8Lossless(StripUtf8Bom(bytes));
    TKeyLine line;
    FUZZ_CHECK(!IsRfc4716Text(text), Shown(text));
    FUZZ_CHECK(ParseKeyLine(text, line), Shown(text));
    FUZZ_CHECK(!IsSsh1KeyLine(line) && BlobNamesItsType(line), Shown(text));
    FUZZ_CHECK(QString::fromLatin1(plain.PublicKey) == line.PublicKey, Shown(line.PublicKey));
    FUZZ_CHECK(QString::fromLatin1(plain.Algorithm) == line.Algorithm, Shown(line.Algorithm));
    FUZZ_CHECK(QString::fromLatin1(plain.Comment) == line.Comment, Shown(line.Comment));
    FUZZ_CHECK(plain.Blob() == line.Blob, Shown(line.Blob));
    FUZZ_CHECK(plain.Kind == KeyKindFromAlgorithm(line.Algorithm), Shown(line.Algorithm));
    FUZZ_CHECK(plain.StrengthText() == KeyStrengthOfBlob(line.Algorithm, line.Blob), Shown(plain.StrengthText()));
    const QString fingerprint = QString::fromLatin1(plain.Fingerprint, kFingerprintLength);
    FUZZ_CHECK(fingerprint == KeyFingerprintOfBlob(line.Blob), Shown(fingerprint));
}

// The input as the key blob itself, under the algorithm it names.
void checkRawBlob(const QByteArray &bytes)
{
    qsizetype offset = 0;
    QByteArray name;
    QString algorithm = QStringLiteral("ssh-rsa");
    if (ReadSshString(bytes, offset, name))
        algorithm = QString::fromLatin1(name);
    checkBlobField(algorithm, QString::fromLatin1(bytes.toBase64()));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const QString folder = PrivateDataFolder();
    g_keyPath = folder + QStringLiteral("/fuzz_key.pub");
    static const TDisplayNameSnapshot noNames = TDisplayNameSnapshot::Load();
    g_noNames = &noNames;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    checkKeyText(bytes);
    checkPlainLine(bytes);
    checkRawBlob(bytes);
    return 0;
}

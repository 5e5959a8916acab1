/*
 * Tests the reading of SSH public keys: loading one file, listing a folder, matching public and
 * private halves, and keeping display names. Many tests make real keys in a temporary folder and
 * take ssh-keygen's answer as the reference; others build key blobs by hand from SSH strings.
 * Where several ways lead to one record (the byte reader, the text loader, the folder listing),
 * their results are compared with each other. All tests share one profile made in initTestCase,
 * and with it one display-name file. Because a loaded key takes its name from that file by
 * fingerprint, names saved by one test must not be left to change the results of a later one.
 */
#include "TestSupport.h"

#include "keys/DisplayNames.h"
#include "keys/KeyDiscovery.h"
#include "keys/KeyPairing.h"
#include "keys/KeyParsing.h"
#include "platform/FolderListing.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// Takes the blob of a public key file apart into its SSH strings. The parts are kept as Base64
// because they can hold raw key bytes, which would not survive as text; part() turns one back into
// bytes. An ed25519 key gives two parts (type, key) and an ECDSA key three (type, curve, point).
QStringList blobStrings(const QString &publicKeyPath)
{
    // The second field is the Base64 blob. value(1) gives an empty string for a line with a single
    // field, where at(1) would stop the program.
    const QStringList fields = SplitKeyFields(TrimKeyText(QString::fromUtf8(ReadFile(publicKeyPath))));
    const QByteArray blob = QByteArray::fromBase64(fields.value(1).toLatin1());
    QStringList parts;
    qsizetype offset = 0;
    QByteArray value;
    // The offset is carried from call to call, so each read begins where the last one ended; the
    // first read that fails ends the loop.
    while (ReadSshString(blob, offset, value))
        parts << QString::fromLatin1(value.toBase64());
    return parts;
}

// The bytes of one part from blobStrings(). An index beyond the list gives an empty array, so
// callers check the number of parts first.
QByteArray part(const QStringList &parts, int index)
{
    return QByteArray::fromBase64(parts.value(index).toLatin1());
}

// A named pipe. The tests that make one need ssh-keygen as well, so the Windows build never gets here.
bool makeFifo(const QString &path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    return false;
#else
    // mkfifo returns 0 when the pipe was made. The path goes through encodeName because the system
    // call wants the file name's bytes, not Qt's UTF-16 text.
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
#endif
}

// Loads one key file the way the tests need it: the record, or null when the loader refuses the
// file. The loader's message goes to the test log, since a failed check on the record alone would
// not tell the reason.
std::unique_ptr<TSSHKeyInfo> load(const QString &path)
{
    std::unique_ptr<TSSHKeyInfo> record;
    QString message;
    if (!LoadPublicKeyFile(path, record, message))
        qWarning("load failed: %s", qPrintable(message));
    return record;
}

// Builds the Base64 blob of an ssh-rsa key: type, exponent, modulus. With truncate the length in
// front of the modulus still states the full size but only half the bytes follow: a modulus of 513
// bytes is cut to 4 + 256 = 260 bytes, of which the first four still say 513.
QString rsaBlobField(const QByteArray &modulus, bool truncate = false)
{
    // The length 3 is passed for the exponent because its middle byte is zero, where a plain C
    // string would end.
    QByteArray blob = SshWireString("ssh-rsa") + SshWireString(QByteArray("\x01\x00\x01", 3));
    if (truncate) {
        blob += SshWireString(modulus).left(4 + modulus.size() / 2);
    } else {
        blob += SshWireString(modulus);
    }
    return QString::fromLatin1(blob.toBase64());
}

} // namespace

// Qt Test runs the private slots in the order they are declared, initTestCase before the others. A
// slot ending in _data fills the table for the test of the same name, which then runs once for
// every row. The column names and types there must match the QFETCH lines of the test.
class KeysTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void fingerprintsMatchSshKeygen_data();
    void fingerprintsMatchSshKeygen();
    void certificatesUseTheCertifiedKey_data();
    void certificatesUseTheCertifiedKey();
    void securityKeysMatchSshKeygen();
    void hybridCertificateUsesTheCertifiedKey();

    void kindAndStrengthFromAlgorithm_data();
    void kindAndStrengthFromAlgorithm();
    void kindText();
    void rsaModulusBits_data();
    void rsaModulusBits();
    void lenientBase64GivesSameFingerprint();
    void lenientBase64SkipsNoiseAnywhere_data();
    void lenientBase64SkipsNoiseAnywhere();

    void plainLinesReadAsTheTextIs_data();
    void plainLinesReadAsTheTextIs();
    void pairRuleNamesEachHalf_data();
    void pairRuleNamesEachHalf();
    void recordsCarryTheirPrivateKeyPath();

    void discoveryTakesOnlyPublicKeyFiles();
    void discoverySurvivesBadFiles();
    void discoveryPairsAsTheLoaderDoes_data();
    void discoveryPairsAsTheLoaderDoes();
    void discoveryReadsWholeFilesUpToTheLimit();
    void largeFolderListsAsEachFileLoads();
    void loadNormalisesFieldsAndKeepsText_data();
    void loadNormalisesFieldsAndKeepsText();
    void loadNamesAndPairsByPath();
    void loadReportsProblems();

    void rfc4716KeysReadAsOpenSshReadsThem_data();
    void rfc4716KeysReadAsOpenSshReadsThem();
    void unreadableKeysGetNoFingerprintNorName();
    void convertRewritesInOpenSshFormat();
    void dsaSizeReadFromTheKey();

    void unreadableNamesAndControlCharactersAreShown();

    // These three share the display-name file. Each begins by removing the data folder or writing
    // the file anew, so entries left by the one before do not count.
    void displayNamesSaveLookupRemove();
    void displayNamesKeepOtherEntries();
    void displayNameStoreThatCannotBeWritten();

private:
    // Set in initTestCase. The display-name tests ask it for the data folder that holds the store.
    IsolatedProfile *m_profile = nullptr;
};

// The profile has to stand before any key is loaded, because loading looks for a display name in
// the store under the profile's data folder.
void KeysTest::initTestCase()
{
    m_profile = new IsolatedProfile;
    QVERIFY(m_profile->isValid());
#ifndef Q_OS_WIN // the tests that need it say so themselves
    VANTREL_REQUIRE(!QStandardPaths::findExecutable("ssh-keygen").isEmpty(), "ssh-keygen on PATH");
#endif
}

// Bits of 0 go with the types whose size is not chosen here. The strength is worded by type: ECDSA
// by its curve, RSA by the bits counted in the modulus, DSA with the word legacy.
void KeysTest::fingerprintsMatchSshKeygen_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("strength");
    QTest::addColumn<QString>("kindText"); // as the key list shows it
    QTest::newRow("ed25519") << "ed25519" << 0 << int(TSSHKeyKind::skEd25519) << "256-bit"
                             << "ED25519";
    QTest::newRow("ecdsa 256") << "ecdsa" << 256 << int(TSSHKeyKind::skECDSA) << "nistp256"
                               << "ECDSA";
    QTest::newRow("ecdsa 384") << "ecdsa" << 384 << int(TSSHKeyKind::skECDSA) << "nistp384"
                               << "ECDSA";
    QTest::newRow("ecdsa 521") << "ecdsa" << 521 << int(TSSHKeyKind::skECDSA) << "nistp521"
                               << "ECDSA";
    QTest::newRow("rsa 1024") << "rsa" << 1024 << int(TSSHKeyKind::skRSA) << "1024-bit"
                              << "RSA";
    QTest::newRow("rsa 2048") << "rsa" << 2048 << int(TSSHKeyKind::skRSA) << "2048-bit"
                              << "RSA";
    QTest::newRow("rsa 3072") << "rsa" << 3072 << int(TSSHKeyKind::skRSA) << "3072-bit"
                              << "RSA";
    QTest::newRow("rsa 4096") << "rsa" << 4096 << int(TSSHKeyKind::skRSA) << "4096-bit"
                              << "RSA";
    QTest::newRow("dsa") << "dsa" << 0 << int(TSSHKeyKind::skDSA) << "1024-bit legacy"
                         << "DSA (legacy)";
}

// Each type and size is made by ssh-keygen, loaded from its .pub file and compared with what
// ssh-keygen says about that same file. The private key stays beside it, which is why the status
// has to be a pair.
void KeysTest::fingerprintsMatchSshKeygen()
{
    VANTREL_REQUIRE_OPENSSH();
    QFETCH(QString, type);
    QFETCH(int, bits);
    QFETCH(int, kind);
    QFETCH(QString, strength);
    QFETCH(QString, kindText);
    QTemporaryDir folder;
    const QString key = GenerateKey(folder.path(), "id_" + type, type, bits);
    const auto record = load(key + ".pub");
    QVERIFY(record);
    QCOMPARE(record->Fingerprint(), SshKeygenFingerprint(key + ".pub"));
    QCOMPARE(int(record->Kind()), kind);
    QCOMPARE(record->Strength(), strength);
    QCOMPARE(record->KindText(), kindText);
    QCOMPARE(record->Status(), KeyStatus::KeyPair);
    // The fingerprint has a fixed length: "SHA256:" is 7 characters, and a digest of 32 bytes is
    // 44 characters of Base64, of which the last is padding and left out. 7 + 43 = 50.
    QCOMPARE(record->Fingerprint().size(), 50);
}

// The RSA row expects "Public key" and not "2048-bit": for a certificate's algorithm the modulus
// is not counted, as rsaModulusBits also checks.
void KeysTest::certificatesUseTheCertifiedKey_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("strength");
    QTest::newRow("ed25519") << "ed25519" << 0 << int(TSSHKeyKind::skEd25519) << "256-bit";
    QTest::newRow("ecdsa 384") << "ecdsa" << 384 << int(TSSHKeyKind::skECDSA) << "nistp384";
    QTest::newRow("rsa") << "rsa" << 2048 << int(TSSHKeyKind::skRSA) << "Public key";
    QTest::newRow("dsa") << "dsa" << 0 << int(TSSHKeyKind::skDSA) << "1024-bit legacy";
}

// Signs a fresh key with a CA key and loads the certificate. Its fingerprint, kind and strength
// must be those of the key inside it, while its status stays that of a certificate.
void KeysTest::certificatesUseTheCertifiedKey()
{
    VANTREL_REQUIRE_OPENSSH();
    QFETCH(QString, type);
    QFETCH(int, bits);
    QFETCH(int, kind);
    QFETCH(QString, strength);
    QTemporaryDir folder;
    const QString ca = GenerateKey(folder.path(), "ca", "ed25519");
    const QString key = GenerateKey(folder.path(), "id_" + type, type, bits);
    QString output;
    // Here -s names the CA key, -I the certificate's identity and -n the user it is for.
    // ssh-keygen writes the result beside the key, with -cert.pub in place of .pub.
    QCOMPARE(RunProgram("ssh-keygen", {"-q", "-s", ca, "-I", "cert-id", "-n", "alice", key + ".pub"}, &output), 0);
    const QString certificate = key + "-cert.pub";
    QVERIFY(QFile::exists(certificate));
    // A stray file with the certificate's private-key name must not make it a pair.
    WriteFile(key + "-cert", "x");

    const auto record = load(certificate);
    QVERIFY(record);
    QCOMPARE(record->Status(), KeyStatus::Certificate);
    // Two references: ssh-keygen reading the certificate, and ssh-keygen reading the plain key.
    // Both must agree with the record, which shows that the certified key is what gets hashed.
    QCOMPARE(record->Fingerprint(), SshKeygenFingerprint(certificate));
    QCOMPARE(record->Fingerprint(), SshKeygenFingerprint(key + ".pub"));
    QCOMPARE(int(record->Kind()), kind);
    QCOMPARE(record->Strength(), strength);
    // The plain rule alone would give a text no OpenSSH tool shows.
    const QString blob = SplitKeyFields(record->PublicKey()).at(1);
    // A certificate's blob holds more than the key, among other things a nonce, the CA's key and
    // the signature. A hash over all of it therefore differs from the fingerprint of the key
    // itself.
    QVERIFY(ComputeFingerprint(blob) != record->Fingerprint());
}

// The certificate cannot be compared with ssh-keygen, so the plain key is the reference: both
// files hold the same public key bytes, and the certificate must come out with the plain key's
// fingerprint.
void KeysTest::hybridCertificateUsesTheCertifiedKey()
{
    // OpenSSH here cannot make ML-DSA-44 + Ed25519 keys: build the certificate
    // by the certificate format from a known plain key (one string of 1312 + 32 bytes).
    QByteArray publicKey(1312 + 32, '\0');
    // A fixed pattern rather than random bytes, so every run hashes the same key: 7 for i = 0, 38
    // for i = 1, and for i = 9 the sum 286 cut to 30.
    for (int i = 0; i < publicKey.size(); ++i)
        publicKey[i] = char((i * 31 + 7) & 0xFF);
    const QByteArray plain = SshWireString("ssh-mldsa44-ed25519@openssh.com") + SshWireString(publicKey);
    const QByteArray uint64Zero(8, '\0');
    // The order of the fields matters, since a reader finds the key by stepping over the type and
    // the nonce. The key is followed by serial, certificate type, key id, principals, the two ends
    // of the validity, three empty strings, the CA's key and the signature. The principals are a
    // string that itself holds strings, hence the double wrapping. The signature is plain text, so
    // this test passes only as long as loading does not verify signatures.
    const QByteArray certificate =
        SshWireString("ssh-mldsa44-ed25519-cert-v01@openssh.com") + SshWireString(QByteArray(32, 'n')) +
        SshWireString(publicKey) + uint64Zero + QByteArray("\0\0\0\1", 4) + SshWireString("key id") +
        SshWireString(SshWireString("alice")) + uint64Zero + QByteArray(8, '\xff') + SshWireString("") +
        SshWireString("") + SshWireString("") + SshWireString(SshWireString("ssh-ed25519") + SshWireString("ca")) +
        SshWireString("signature");
    QTemporaryDir folder;
    WriteFile(folder.filePath("hybrid.pub"), "ssh-mldsa44-ed25519@openssh.com " + plain.toBase64() + " pq\n");
    WriteFile(folder.filePath("hybrid-cert.pub"),
              "ssh-mldsa44-ed25519-cert-v01@openssh.com " + certificate.toBase64() + " pq\n");
    const auto key = load(folder.filePath("hybrid.pub"));
    const auto cert = load(folder.filePath("hybrid-cert.pub"));
    QVERIFY(key && cert);
    // Ties the plain key to a hash of the blob as built above. Without it the next check could
    // pass with two fingerprints that are equal but both wrong.
    QCOMPARE(key->Fingerprint(), FingerprintOfBlob(plain));
    QCOMPARE(cert->Fingerprint(), key->Fingerprint());
    QCOMPARE(cert->Kind(), TSSHKeyKind::skMLDSA44Ed25519);
    QCOMPARE(cert->Strength(), QStringLiteral("Hybrid PQ"));
    QCOMPARE(cert->Status(), KeyStatus::Certificate);
}

// Making a security key takes a hardware token, so the two files are put together from ordinary
// keys: the public key bytes of each are wrapped again under the sk- type name, with the
// application string "ssh:" at the end.
void KeysTest::securityKeysMatchSshKeygen()
{
    VANTREL_REQUIRE_OPENSSH();
    QTemporaryDir folder;
    const QString ed = GenerateKey(folder.path(), "ed", "ed25519");
    const QString ec = GenerateKey(folder.path(), "ec", "ecdsa", 256);
    const QStringList edParts = blobStrings(ed + ".pub");
    const QStringList ecParts = blobStrings(ec + ".pub");
    // The counts are checked before parts 1 and 2 are used. A missing part would come back empty
    // and give a blob without a key in it.
    QCOMPARE(edParts.size(), 2);
    QCOMPARE(ecParts.size(), 3);

    // One handmade key file and what its record must show. The type is written twice, as the first
    // field of the line and as the first string of the blob, and the two must be the same.
    struct Case
    {
        QString file;
        QByteArray type;
        QByteArray blob;
        TSSHKeyKind kind;
        QString strength;
    };
    // The Ed25519 blob is type, key, application. The ECDSA blob has the curve name as an extra
    // string before the point, so its key bytes are part 2 and not part 1.
    const Case cases[] = {
        {"sk_ed.pub", "sk-ssh-ed25519@openssh.com",
         SshWireString("sk-ssh-ed25519@openssh.com") + SshWireString(part(edParts, 1)) + SshWireString("ssh:"),
         TSSHKeyKind::skEd25519SK, "FIDO2"},
        {"sk_ec.pub", "sk-ecdsa-sha2-nistp256@openssh.com",
         SshWireString("sk-ecdsa-sha2-nistp256@openssh.com") + SshWireString("nistp256") +
             SshWireString(part(ecParts, 2)) + SshWireString("ssh:"),
         TSSHKeyKind::skECDSASK, "FIDO2 nistp256"},
    };
    for (const Case &c : cases) {
        const QString path = folder.filePath(c.file);
        QVERIFY(WriteFile(path, c.type + ' ' + c.blob.toBase64() + " token@example\n"));
        const QString expected = SshKeygenFingerprint(path);
        // An empty answer means ssh-keygen did not accept the file. It is caught here because an
        // empty text on both sides would pass the comparison below.
        QVERIFY2(!expected.isEmpty(), qPrintable(c.file));
        const auto record = load(path);
        QVERIFY(record);
        QCOMPARE(record->Fingerprint(), expected);
        QCOMPARE(record->Kind(), c.kind);
        QCOMPARE(record->Strength(), c.strength);
    }
}

// Kind and strength as the algorithm name alone gives them. Certificate names lead to the kind of
// the key they certify, and a name in other letter case counts as unknown.
void KeysTest::kindAndStrengthFromAlgorithm_data()
{
    QTest::addColumn<QString>("algorithm");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("strength");
    QTest::newRow("sk ed25519") << "sk-ssh-ed25519@openssh.com" << int(TSSHKeyKind::skEd25519SK) << "FIDO2";
    QTest::newRow("sk ecdsa") << "sk-ecdsa-sha2-nistp256@openssh.com" << int(TSSHKeyKind::skECDSASK)
                              << "FIDO2 nistp256";
    QTest::newRow("ecdsa 384") << "ecdsa-sha2-nistp384" << int(TSSHKeyKind::skECDSA) << "nistp384";
    QTest::newRow("dss") << "ssh-dss" << int(TSSHKeyKind::skDSA) << "1024-bit legacy";
    QTest::newRow("hybrid") << "ssh-mldsa44-ed25519@openssh.com" << int(TSSHKeyKind::skMLDSA44Ed25519) << "Hybrid PQ";
    QTest::newRow("rsa sha2 cert") << "rsa-sha2-512-cert-v01@openssh.com" << int(TSSHKeyKind::skRSA) << "Public key";
    QTest::newRow("ed25519 cert") << "ssh-ed25519-cert-v01@openssh.com" << int(TSSHKeyKind::skEd25519) << "256-bit";
    QTest::newRow("unknown") << "x-unknown" << int(TSSHKeyKind::skUnknown) << "Public key";
    QTest::newRow("case matters") << "SSH-ED25519" << int(TSSHKeyKind::skUnknown) << "Public key";
}

void KeysTest::kindAndStrengthFromAlgorithm()
{
    QFETCH(QString, algorithm);
    QFETCH(int, kind);
    QFETCH(QString, strength);
    QCOMPARE(int(KeyKindFromAlgorithm(algorithm)), kind);
    // The blob is left empty, so nothing can be measured. That is why ssh-dss gives 1024 bits
    // here, while dsaSizeReadFromTheKey shows the real size being used once there is a key to read
    // it from.
    QCOMPARE(KeyStrengthText(algorithm, QString()), strength);
}

void KeysTest::kindText()
{
    // Every kind has a text of its own, which its records show (the texts of
    // real keys are checked with the listing).
    QSet<QString> texts;
    // Walks the enumeration by number, which needs skEd25519 to be 0, skUnknown to be the last
    // value and no gaps between them. A kind added after skUnknown would not be visited.
    for (int kind = int(TSSHKeyKind::skEd25519); kind <= int(TSSHKeyKind::skUnknown); ++kind) {
        const TSSHKeyInfo record("", TSSHKeyKind(kind), "", "", "", "", "", "");
        QVERIFY(!record.KindText().isEmpty());
        QCOMPARE(record.KindText(), KindText(TSSHKeyKind(kind)));
        texts << record.KindText();
    }
    // The set drops duplicates, so two kinds sharing one text would make it smaller than the
    // number of kinds.
    QCOMPARE(texts.size(), int(TSSHKeyKind::skUnknown) + 1);
    // A record made of empty texts has to give them back empty, without putting anything in their
    // place.
    const TSSHKeyInfo empty("", TSSHKeyKind::skECDSASK, "", "", "", "", "", "");
    QVERIFY(empty.Name().isEmpty() && empty.Status().isEmpty() && empty.PublicKey().isEmpty());
}

// The size of an RSA key is the number of bits in its modulus from the highest set bit down, so
// zeros in front do not count. A modulus that is cut short, empty or zero has no size.
void KeysTest::rsaModulusBits_data()
{
    QTest::addColumn<QString>("blob");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("bits");
    // 256 bytes of which the first is 0x01: that byte adds a single bit and the other 255 add 8
    // each, 1 + 2040 = 2041. Counting whole bytes would give 2048.
    QByteArray leadingOne(256, '\xAB');
    leadingOne[0] = '\x01';
    // SSH puts a zero byte before a number whose top bit is set, so that it does not read as
    // negative. 513 bytes less that one are 512, and 512 * 8 = 4096 bits.
    QByteArray padded4096(513, '\xFF');
    padded4096[0] = '\0';
    QTest::newRow("0x01 and 255 bytes") << rsaBlobField(leadingOne) << true << 2041;
    QTest::newRow("leading zero byte") << rsaBlobField(padded4096) << true << 4096;
    QTest::newRow("modulus beyond blob") << rsaBlobField(padded4096, true) << false << 0;
    QTest::newRow("all zero") << rsaBlobField(QByteArray(16, '\0')) << false << 0;
    QTest::newRow("empty modulus") << rsaBlobField(QByteArray()) << false << 0;
    QTest::newRow("not base64 at all") << "!!!" << false << 0;
    // The first length claims 4294967295 bytes and four follow. Adding such a length to an offset
    // in 32 bits would wrap round, so the reader has to hold it against what is left. The literal
    // is in two pieces because "abcd" are hex digits and would be read as part of the last \xFF.
    QTest::newRow("huge first length") << QString::fromLatin1(QByteArray("\xFF\xFF\xFF\xFF"
                                                                         "abcd")
                                                                  .toBase64())
                                       << false << 0;
}

void KeysTest::rsaModulusBits()
{
    QFETCH(QString, blob);
    QFETCH(bool, found);
    QFETCH(int, bits);
    // Starts at a value no count can have, so the rows that fail also prove that the function sets
    // the result to 0.
    int counted = -1;
    QCOMPARE(RsaModulusBits(blob, counted), found);
    QCOMPARE(counted, bits);
    // A modulus that cannot be measured does not make an error here; the strength falls back to
    // the general text.
    QCOMPARE(KeyStrengthText("ssh-rsa", blob), found ? QString::number(bits) + "-bit" : QStringLiteral("Public key"));
    // The blob is the same, but under a certificate's name it is not measured, even in the rows
    // where the count succeeds.
    QCOMPARE(KeyStrengthText("ssh-rsa-cert-v01@openssh.com", blob), QStringLiteral("Public key"));
}

// Characters that are not Base64 and have to be skipped wherever they stand. The equals sign is
// among them: in the middle of the text it must not end the decoding.
void KeysTest::lenientBase64SkipsNoiseAnywhere_data()
{
    QTest::addColumn<QString>("noise");
    QTest::newRow("padding") << "=";
    QTest::newRow("space") << " ";
    QTest::newRow("line break") << "\r\n";
    QTest::newRow("Latin-1 letter") << QString::fromUtf8("\xC3\xA4");
    // The low byte of U+0141 is 0x41, the letter A. A decoder that cut characters down to eight
    // bits would take this noise for data.
    QTest::newRow("beyond Latin-1") << QString(QChar(0x0141));
    QTest::newRow("full-width slash") << QString(QChar(0xFF0F));
    QTest::newRow("NUL") << QString(QChar(0));
}

void KeysTest::lenientBase64SkipsNoiseAnywhere()
{
    QFETCH(QString, noise);
    // Long enough for many groups of characters decoded at once; the noise
    // lands at every place within and between such groups.
    QByteArray bytes;
    // 37 is odd, so the first 256 steps give every byte value once, and the text draws on the
    // whole Base64 alphabet. 300 bytes divide evenly by 3, which makes 400 characters with no
    // padding of their own.
    for (int i = 0; i < 300; ++i)
        bytes += char(i * 37 + 11);
    const QString clean = QString::fromLatin1(bytes.toBase64());
    // The first piece of noise moves through places 0 to 70 and the second stands 40 places
    // further on, counted in the text that already holds the first. Both stay well inside the 400
    // characters.
    for (qsizetype at = 0; at <= 70; ++at) {
        QString noisy = clean;
        noisy.insert(at, noise);
        noisy.insert(at + 40, noise);
        QCOMPARE(DecodeBase64Lenient(noisy), bytes);
    }
    // Noise behind the last group, where a decoder has to handle the rest of the text apart from
    // the full groups.
    QCOMPARE(DecodeBase64Lenient(clean + noise), bytes);
}

// Damages the Base64 of a real key with line breaks and stray characters. The fingerprint must
// stay what it was for the clean text, and that one must be what ssh-keygen shows.
void KeysTest::lenientBase64GivesSameFingerprint()
{
    VANTREL_REQUIRE_OPENSSH();
    QTemporaryDir folder;
    const QString key = GenerateKey(folder.path(), "id", "ed25519");
    const QString blob = SplitKeyFields(QString::fromUtf8(ReadFile(key + ".pub"))).at(1);
    QString noisy = blob;
    noisy.insert(10, "\r\n");
    noisy.insert(20, QString::fromUtf8("*ä="));
    // Qt's own decoder reads the clean text and serves as the second opinion on the bytes.
    QCOMPARE(DecodeBase64Lenient(noisy), QByteArray::fromBase64(blob.toLatin1()));
    QCOMPARE(ComputeFingerprint(noisy), ComputeFingerprint(blob));
    QCOMPARE(ComputeFingerprint(blob), SshKeygenFingerprint(key + ".pub"));
    // An incomplete final group is dropped, not guessed.
    QCOMPARE(DecodeBase64Lenient("QUJD"
                                 "RA"),
             QByteArray("ABCD"));
    // One character left over carries 6 bits, less than a byte, so it adds nothing to ABC. The two
    // left over in the check above carry 12 bits, enough for the D.
    QCOMPARE(DecodeBase64Lenient("QUJDR"), QByteArray("ABC"));
    // With no bytes to hash there is still a complete fingerprint, without Base64 padding at its
    // end.
    QVERIFY(!ComputeFingerprint("").endsWith('='));
    QCOMPARE(ComputeFingerprint("").size(), 50);
}

// Sets up a folder with things that look like keys and things that only nearly do, then lists it.
// What counts is a regular file whose name ends in .pub in any letter case, directly in the
// folder.
void KeysTest::discoveryTakesOnlyPublicKeyFiles()
{
    VANTREL_REQUIRE_OPENSSH();
    QTemporaryDir folder;
    const QString root = folder.path();
    GenerateKey(root, "id_ed25519", "ed25519");
    const QString lone = GenerateKey(root, "lone", "ecdsa", 256);
    // With its private half gone, lone.pub must be listed as a public key and not as a pair.
    QFile::remove(lone);
    const QString upper = GenerateKey(root, "upper", "ed25519");
    QFile::rename(upper + ".pub", upper + ".PUB");
    QFile::copy(root + "/id_ed25519.pub", root + "/.hidden.pub");
    QDir(root).mkpath("folder.pub");
    GenerateKey(root + "/sub", "inner", "ed25519");
    WriteFile(root + "/notes.txt", "ssh-ed25519 AAAA not a pub file\n");

    TSSHKeyList keys;
    // An entry that is in the list beforehand, to show that a listing adds to it. It is also why
    // the loop over the results starts at 1.
    keys.push_back(std::make_unique<TSSHKeyInfo>("kept", TSSHKeyKind::skRSA, "", "", "", "", "", ""));
    // The four are id_ed25519.pub, lone.pub, upper.PUB and .hidden.pub. The directory folder.pub,
    // the key inside sub and notes.txt are left out.
    QCOMPARE(DiscoverKeys(root, keys), 4);
    QCOMPARE(keys.size(), std::size_t(5)); // appended, never cleared
    QCOMPARE(keys.front()->Name(), QStringLiteral("kept"));

    QMap<QString, QString> statusByFile;
    for (std::size_t i = 1; i < keys.size(); ++i)
        statusByFile.insert(QFileInfo(keys[i]->Location()).fileName(), keys[i]->Status());
    QCOMPARE(statusByFile.value("id_ed25519.pub"), KeyStatus::KeyPair);
    QCOMPARE(statusByFile.value("lone.pub"), KeyStatus::PublicKey);
    QCOMPARE(statusByFile.value("upper.PUB"), KeyStatus::KeyPair);
    QCOMPARE(statusByFile.value(".hidden.pub"), KeyStatus::PublicKey);

    // A folder that does not exist gives an empty result and no error.
    TSSHKeyList none;
    QCOMPARE(DiscoverKeys(root + "/missing", none), 0);
    QVERIFY(none.empty());
}

// One good key among files that cannot be read, hold no key or cannot even be opened. The listing
// has to get past all of them and still find the good one.
void KeysTest::discoverySurvivesBadFiles()
{
    VANTREL_REQUIRE_OPENSSH();
    QTemporaryDir folder;
    const QString root = folder.path();
    GenerateKey(root, "good", "ed25519");
    WriteFile(root + "/empty.pub", "");
    WriteFile(root + "/one-field.pub", "ssh-ed25519\n");
    QByteArray binary;
    for (int i = 0; i < 4096; ++i)
        binary.append(char(i * 7));
    WriteFile(root + "/binary.pub", binary);
    WriteFile(root + "/huge.pub", QByteArray(3 * 1024 * 1024, 'A'));
    QFile::link(root + "/nowhere", root + "/dangling.pub");
    // A link to itself: following it ends in an error from the system, never in a file.
    QFile::link(root + "/loop.pub", root + "/loop.pub");
    // Opening a pipe for reading normally waits until someone writes to it. Nobody does here, so a
    // listing that opened it like a file would hang the test.
    QVERIFY(makeFifo(root + "/fifo.pub"));
    WriteFile(root + "/locked.pub", ReadFile(root + "/good.pub"));
    // Takes away every permission, so that opening the file fails though its contents are a valid
    // key.
    QFile::setPermissions(root + "/locked.pub", QFileDevice::Permissions());

    TSSHKeyList keys;
    const int found = DiscoverKeys(root, keys);
    QSet<QString> names;
    for (const auto &key : keys)
        names.insert(QFileInfo(key->Location()).fileName());
    QVERIFY(names.contains("good.pub"));
    // The binary file has two fields by chance or not; either way nothing crashed.
    QVERIFY(!names.contains("empty.pub") && !names.contains("one-field.pub") && !names.contains("huge.pub"));
    QVERIFY(!names.contains("dangling.pub") && !names.contains("loop.pub") && !names.contains("fifo.pub"));
#ifndef Q_OS_WIN
    // Root may read a file whatever its permissions say, so the locked key is expected to be
    // missing only for other users.
    if (::geteuid() != 0)
        QVERIFY(!names.contains("locked.pub"));
#endif
    // The list started out empty, so the number returned and the number of records must be equal.
    QCOMPARE(found, int(keys.size()));

    std::unique_ptr<TSSHKeyInfo> record;
    QString message;
    // Loaded singly, the same files are refused with the message for a file that could not be
    // read, not the one for a file that is no key line.
    QVERIFY(!LoadPublicKeyFile(root + "/huge.pub", record, message));
    QVERIFY(message.startsWith("The public key could not be read: "));
    QVERIFY(!LoadPublicKeyFile(root + "/fifo.pub", record, message));
    QVERIFY(message.startsWith("The public key could not be read: "));
    // The record was null before both calls and must still be: a refused file leaves nothing half
    // made behind.
    QVERIFY(!record);
}

void KeysTest::plainLinesReadAsTheTextIs_data()
{
    // A key file's bytes; whether the byte reader takes them (the rest is read as text).
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("plain");
    const QByteArray ed25519 = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGKkmDbyqmLhDFCZzDXrVUoAjJAEFxAvGcA0Uem8wSG2";
    // A zero byte and 384 bytes of 0xC5. The top bit of 0xC5 is set, so all 384 * 8 = 3072 bits
    // count.
    const QByteArray rsa = "ssh-rsa " + rsaBlobField(QByteArray(1, '\0') + QByteArray(384, '\xC5')).toLatin1();
    // The modulus claims 100 bytes and has 50. The line still counts as plain; its strength must
    // then match the text that the loader falls back to.
    const QByteArray shortRsa = "ssh-rsa " + rsaBlobField(QByteArray(100, '\x33'), true).toLatin1();
    QTest::newRow("ed25519 with a comment") << ed25519 + " me@laptop\n" << true;
    QTest::newRow("no comment, no line end") << ed25519 << true;
    QTest::newRow("runs and tabs in the comment") << "\t  " + ed25519 + "\t me  at\t\thost \r\n" << true;
    QTest::newRow("byte-order mark and controls") << "\xEF\xBB\xBF\x01" + ed25519 + " c\x7f\r\n" << true;
    QTest::newRow("line breaks inside the comment") << ed25519 + " first\nsecond\n" << true;
    QTest::newRow("control characters inside") << ed25519 + " a\x1b[2Jb" << true;
    QTest::newRow("RSA of 3072 bits") << rsa + " build" << true;
    QTest::newRow("RSA cut short") << shortRsa << true;
    QTest::newRow("stray characters in the Base64")
        << QByteArray("ssh-ed25519 AAAAC3NzaC1l\x01ZDI1NTE5AAAAIGKkmDbyqmLhDFCZzDXrVUoAjJAEFxAvGcA0Uem8wSG2") << true;
    // This is a good key, but the byte reader handles only ASCII. False in this table means "left
    // to the text reader", not "refused".
    QTest::newRow("comment beyond ASCII") << ed25519 + " schl\xC3\xBCssel" << false;
    QTest::newRow("not UTF-8") << ed25519 + " \xFF" << false;
    // The blob of the Ed25519 rows under the label ssh-rsa. The byte reader must notice that the
    // label and the type inside the blob differ.
    QTest::newRow("blob of another type")
        << QByteArray("ssh-rsa AAAAC3NzaC1lZDI1NTE5AAAAIGKkmDbyqmLhDFCZzDXrVUoAjJAEFxAvGcA0Uem8wSG2") << false;
    QTest::newRow("certificate") << QByteArray("ssh-ed25519-cert-v01@openssh.com AAAA") << false;
    // The first 11 characters are just the type name, with no blob behind it.
    QTest::newRow("one field") << ed25519.left(11) << false;
    QTest::newRow("SSH-1") << QByteArray("2048 65537 1234 old") << false;
}

// ReadPlainKeyLine is a second way to read a key file, straight from its bytes. Whatever it
// accepts must come out the same as from the loader, which works on text, and from a folder
// listing; otherwise a key would look different depending on how it was reached.
void KeysTest::plainLinesReadAsTheTextIs()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, plain);
    TPlainKeyLine line;
    QCOMPARE(ReadPlainKeyLine(bytes, line), plain);
    // A line the byte reader leaves alone has no second result to compare.
    if (!plain)
        return;
    // What the loader makes of the same file, read as text.
    QTemporaryDir folder;
    const QString path = folder.filePath("k.pub");
    WriteFile(path, bytes);
    const auto record = load(path);
    QVERIFY(record);
    QCOMPARE(QString::fromLatin1(line.PublicKey), record->PublicKey());
    QCOMPARE(QString::fromLatin1(line.Comment), record->Comment());
    QCOMPARE(line.Kind, record->Kind());
    QCOMPARE(line.StrengthText(), record->Strength());
    // The fingerprint in the line is taken with an explicit length, so this does not depend on a
    // zero byte after it.
    QCOMPARE(QString::fromLatin1(line.Fingerprint, kFingerprintLength), record->Fingerprint());
    // And a listing of the folder, which reads it as bytes.
    TSSHKeyList keys;
    // The folder holds just k.pub, so the single record listed is the one to compare field by
    // field.
    QCOMPARE(DiscoverKeys(folder.path(), keys), 1);
    QCOMPARE(keys[0]->PublicKey(), record->PublicKey());
    QCOMPARE(keys[0]->Comment(), record->Comment());
    QCOMPARE(keys[0]->Fingerprint(), record->Fingerprint());
    QCOMPARE(keys[0]->Strength(), record->Strength());
    QCOMPARE(keys[0]->Name(), record->Name());
    QCOMPARE(keys[0]->Status(), record->Status());
    QCOMPARE(QFileInfo(keys[0]->Location()).fileName(), QFileInfo(record->Location()).fileName());
}

void KeysTest::pairRuleNamesEachHalf_data()
{
    // A key file as given; whether it names a public key; the private key of a
    // public-key file; the file whose presence makes a loaded key a pair; and
    // each half of the key named by either file.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("publicKeyName");
    QTest::addColumn<QString>("privateKeyPath");
    QTest::addColumn<QString>("pairedFile");
    QTest::addColumn<QString>("privateHalf");
    QTest::addColumn<QString>("publicHalf");
    QTest::newRow("public key") << "/k/id_ed25519.pub" << true << "/k/id_ed25519"
                                << "/k/id_ed25519"
                                << "/k/id_ed25519"
                                << "/k/id_ed25519.pub";
    QTest::newRow("upper case") << "/k/ID.PUB" << true << "/k/ID"
                                << "/k/ID"
                                << "/k/ID"
                                << "/k/ID.PUB";
    QTest::newRow("mixed case") << "/k/id.Pub" << true << "/k/id"
                                << "/k/id"
                                << "/k/id"
                                << "/k/id.Pub";
    QTest::newRow("private key") << "/k/id" << false << ""
                                 << ""
                                 << "/k/id"
                                 << "/k/id.pub";
    QTest::newRow("dots in the name") << "/k/work.key.pub" << true << "/k/work.key"
                                      << "/k/work.key"
                                      << "/k/work.key"
                                      << "/k/work.key.pub";
    QTest::newRow("certificate") << "/k/id-cert.pub" << true << "/k/id-cert"
                                 << "/k/id-cert"
                                 << "/k/id-cert"
                                 << "/k/id-cert.pub";
    // A key imported from key.txt is paired by the bare name "key", yet it has no private key path
    // of its own. Seen as a private key file, it is itself the private half, and its public half
    // gets .pub added to the whole name.
    QTest::newRow("import of another extension") << "/k/key.txt" << false << ""
                                                 << "/k/key"
                                                 << "/k/key.txt"
                                                 << "/k/key.txt.pub";
    // The extension is looked for in the file name only. Taking the last dot of the whole path
    // would cut "/k.d/key" down to "/k".
    QTest::newRow("dot in a folder only") << "/k.d/key" << false << ""
                                          << ""
                                          << "/k.d/key"
                                          << "/k.d/key.pub";
    QTest::newRow("ending without a dot") << "/k/keypub" << false << ""
                                          << ""
                                          << "/k/keypub"
                                          << "/k/keypub.pub";
    // Without its ending nothing remains of this name, so every answer for the private half is
    // empty.
    QTest::newRow("ending alone") << ".pub" << true << ""
                                  << ""
                                  << ""
                                  << ".pub";
    // An ending with a u umlaut must not pass for .pub when letter case is ignored. The literals
    // are split before the b because it is a hex digit and would be read as part of \xBC.
    QTest::newRow("letters beyond ASCII") << QString::fromUtf8("/k/schl\xC3\xBCssel.p\xC3\xBC"
                                                               "b")
                                          << false << "" << QString::fromUtf8("/k/schl\xC3\xBCssel")
                                          << QString::fromUtf8("/k/schl\xC3\xBCssel.p\xC3\xBC"
                                                               "b")
                                          << QString::fromUtf8("/k/schl\xC3\xBCssel.p\xC3\xBC"
                                                               "b.pub");
}

// None of these files is made, so the five functions have to answer from the text of the path
// alone.
void KeysTest::pairRuleNamesEachHalf()
{
    QFETCH(QString, path);
    QFETCH(bool, publicKeyName);
    QFETCH(QString, privateKeyPath);
    QFETCH(QString, pairedFile);
    QFETCH(QString, privateHalf);
    QFETCH(QString, publicHalf);
    QCOMPARE(IsPublicKeyFileName(path), publicKeyName);
    QCOMPARE(PrivateKeyPathOf(path), privateKeyPath);
    QCOMPARE(PairedFilePath(path), pairedFile);
    QCOMPARE(PrivateKeyFileOf(path), privateHalf);
    QCOMPARE(PublicKeyFileOf(path), publicHalf);
}

// A record keeps the path its private key should have, whether or not the file is there;
// ExistingPrivateKeyFile looks on disk when it is called. The two answers differ for a key without
// its private half.
void KeysTest::recordsCarryTheirPrivateKeyPath()
{
    QTemporaryDir folder;
    const QString root = folder.path();
    const QByteArray line = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGKkmDbyqmLhDFCZzDXrVUoAjJAEFxAvGcA0Uem8wSG2 c\n";
    // Paths as the listing joins them (with the system's delimiter).
    const auto at = [&root](const char *name) { return JoinPath(root, QString::fromLatin1(name)); };
    for (const char *name : {"ID.PUB", "ID", "lone.pub", "colleague", "key.txt", "key"})
        WriteFile(at(name), line);
    TSSHKeyList keys;
    // All six files hold the same key line, so it is the name that decides: only ID.PUB and
    // lone.pub end in .pub.
    QCOMPARE(DiscoverKeys(root, keys), 2);
    QCOMPARE(keys[0]->Location(), at("ID.PUB"));
    QCOMPARE(keys[0]->PrivateKeyPath(), at("ID"));
    QCOMPARE(keys[0]->Status(), KeyStatus::KeyPair);
    QCOMPARE(ExistingPrivateKeyFile(*keys[0]), at("ID"));
    QCOMPARE(keys[1]->PrivateKeyPath(), at("lone"));
    QCOMPARE(keys[1]->Status(), KeyStatus::PublicKey);
    // The record does name a path, but there is no file at it yet, so the answer is empty.
    QCOMPARE(ExistingPrivateKeyFile(*keys[1]), QString());
    // A private key that appears after the listing is found where the record says.
    WriteFile(at("lone"), "private");
    QCOMPARE(ExistingPrivateKeyFile(*keys[1]), at("lone"));

    // Imports: a key of another extension pairs by its bare name, but has no
    // private-key file of its own to sign in with; a key file without an
    // extension is never its own pair.
    const auto imported = load(at("key.txt"));
    QCOMPARE(imported->Status(), KeyStatus::KeyPair);
    QCOMPARE(imported->PrivateKeyPath(), QString());
    QCOMPARE(ExistingPrivateKeyFile(*imported), QString());
    QCOMPARE(load(at("colleague"))->Status(), KeyStatus::PublicKey);
}

// The private half counts as present when something other than a folder stands in its place. Links
// are judged by what they lead to, and a pipe counts although it is no regular file.
void KeysTest::discoveryPairsAsTheLoaderDoes_data()
{
    // What stands at the private key's place, made in the folder; the status it gives.
    QTest::addColumn<QString>("privateKey");
    QTest::addColumn<QString>("status");
    QTest::newRow("regular file") << "file" << KeyStatus::KeyPair;
    QTest::newRow("link to a file") << "link to file" << KeyStatus::KeyPair;
    QTest::newRow("dangling link") << "dangling link" << KeyStatus::PublicKey;
    QTest::newRow("link to a folder") << "link to folder" << KeyStatus::PublicKey;
    QTest::newRow("folder") << "folder" << KeyStatus::PublicKey;
    QTest::newRow("pipe") << "pipe" << KeyStatus::KeyPair;
    QTest::newRow("nothing") << "" << KeyStatus::PublicKey;
    // This folder tells case apart: another spelling is another file.
    QTest::newRow("other case") << "other case" << KeyStatus::PublicKey;
}

// Each row puts something else in the private key's place and asks for the status twice, from the
// folder listing and from loading the file alone. The two must agree.
void KeysTest::discoveryPairsAsTheLoaderDoes()
{
    VANTREL_REQUIRE_OPENSSH();
    QFETCH(QString, privateKey);
    QFETCH(QString, status);
    QTemporaryDir folder;
    const QString root = folder.path();
    const QString key = GenerateKey(root, "key", "ed25519");
    // Clears the place that the row is about to fill. For the row "nothing" no branch below
    // applies and it stays empty.
    QFile::remove(key);
    // The targets for the links, made in every row. Neither name ends in .pub, so they do not add
    // to the listing.
    WriteFile(root + "/elsewhere", "private");
    QDir(root).mkdir("folder");
    if (privateKey == "file")
        WriteFile(key, "private");
    else if (privateKey == "link to file")
        QVERIFY(QFile::link(root + "/elsewhere", key));
    else if (privateKey == "dangling link")
        QVERIFY(QFile::link(root + "/nowhere", key));
    else if (privateKey == "link to folder")
        QVERIFY(QFile::link(root + "/folder", key));
    else if (privateKey == "folder")
        QVERIFY(QDir(root).mkdir("key"));
    else if (privateKey == "pipe")
        QVERIFY(makeFifo(key));
    else if (privateKey == "other case")
        WriteFile(root + "/KEY", "private");
    // A link to a public key is read through the link, and pairs by its own name.
    QVERIFY(QFile::link(key + ".pub", root + "/linked.pub"));

    TSSHKeyList keys;
    QCOMPARE(DiscoverKeys(root, keys), 2);
    QCOMPARE(QFileInfo(keys[0]->Location()).fileName(), QStringLiteral("key.pub"));
    QCOMPARE(keys[0]->Status(), status);
    QCOMPARE(load(key + ".pub")->Status(), status);
    QCOMPARE(QFileInfo(keys[1]->Location()).fileName(), QStringLiteral("linked.pub"));
    QCOMPARE(keys[1]->Fingerprint(), SshKeygenFingerprint(key + ".pub"));
    // There is no file named "linked" beside it, so it stays a public key even in rows where the
    // key it leads to is a pair.
    QCOMPARE(keys[1]->Status(), KeyStatus::PublicKey);
}

// Looks at both sides of the size limit: a long comment must arrive uncut, a file of exactly the
// largest size must load, and one byte more must be refused.
void KeysTest::discoveryReadsWholeFilesUpToTheLimit()
{
    VANTREL_REQUIRE_OPENSSH();
    QTemporaryDir folder;
    const QString root = folder.path();
    // The type and the blob; the comments below are the test's own.
    const QByteArray line = ReadFile(GenerateKey(root, "base", "ed25519") + ".pub").split(' ').mid(0, 2).join(' ');
    // Far longer than a key line: the comment comes whole, however the file is read.
    const QByteArray comment = QByteArray(20000, 'c') + "-end";
    WriteFile(root + "/long.pub", line + " " + comment + "\n");
    // The largest file that can be a public key, and one byte more.
    const QByteArray padding(kMaxPublicKeyFileSize - line.size() - 1, 'p');
    // The key line, one space and the padding add up to the limit, since the padding was made 1
    // shorter for the space. There is no line end, which would count as well.
    WriteFile(root + "/limit.pub", line + " " + padding);
    WriteFile(root + "/over.pub", line + " " + padding + "p");
    QCOMPARE(QFileInfo(root + "/limit.pub").size(), kMaxPublicKeyFileSize);

    TSSHKeyList keys;
    DiscoverKeys(root, keys);
    QMap<QString, const TSSHKeyInfo *> byFile;
    for (const auto &key : keys)
        byFile.insert(QFileInfo(key->Location()).fileName(), key.get());
    // QMap gives its keys in sorted order, so the names can be compared as a list. over.pub is
    // missing from it.
    QCOMPARE(byFile.keys(), QStringList({"base.pub", "limit.pub", "long.pub"}));
    QCOMPARE(byFile.value("long.pub")->Comment(), QString::fromLatin1(comment));
    QCOMPARE(byFile.value("limit.pub")->Comment().size(), padding.size());
    std::unique_ptr<TSSHKeyInfo> record;
    QString message;
    QVERIFY(!LoadPublicKeyFile(root + "/over.pub", record, message));
    QCOMPARE(message, QStringLiteral("The public key could not be read: The file is too large to be a public key."));
}

// Fills a folder with 700 names of mixed spelling and contents, lists it once, then loads the same
// files one at a time and compares the two lists entry by entry.
void KeysTest::largeFolderListsAsEachFileLoads()
{
    VANTREL_REQUIRE_OPENSSH();
    // Enough keys for the listing to share the work between threads; every
    // record, in order, must be what loading its file alone gives.
    QTemporaryDir folder;
    const QString root = folder.path();
    // The two keys are made in a folder below the one listed. Listings do not go into subfolders,
    // so these files stay out of the result.
    const QString made = root + "/made";
    QVERIFY(QDir().mkpath(made));
    // Trimmed because a comment with a number is added to each line, and the line end would
    // otherwise come before it.
    const QByteArray lines[] = {ReadFile(GenerateKey(made, "a", "ed25519") + ".pub").trimmed(),
                                ReadFile(GenerateKey(made, "b", "ecdsa", 384) + ".pub").trimmed()};
    QStringList names;
    for (int i = 0; i < 700; ++i) {
        // The names vary so that sorting has work to do: every fiftieth has a letter beyond ASCII,
        // every thirteenth is spelled with a capital and .PUB, and the others are plain.
        const QString name = i % 50 == 9 ? QString::fromUtf8("schl\xC3\xBCssel%1.pub").arg(i)
                                         : QString::asprintf(i % 13 == 0 ? "Key%03d.PUB" : "key%03d.pub", i);
        const QString path = root + "/" + name;
        // The order of the branches decides where rules meet: 102 is both 97 + 5 and 6 * 17, and
        // becomes a dangling link rather than a file without a key.
        if (i % 97 == 5)
            QVERIFY(QFile::link(root + "/nowhere", path));
        else if (i == 300)
            QVERIFY(makeFifo(path));
        else if (i % 17 == 0)
            QVERIFY(WriteFile(path, "not a key\n"));
        else
            QVERIFY(WriteFile(path, lines[i % 2] + " comment " + QByteArray::number(i) + "\n"));
        // Every third name gets a private half, so that pairs and single keys alternate through
        // the list and a status landing on the wrong record would show.
        if (i % 3 == 0)
            QVERIFY(WriteFile(PathWithoutExtension(path), "private"));
        names << name;
    }
    WriteFile(root + "/notes.txt", lines[0]);

    TSSHKeyList keys;
    const int found = DiscoverKeys(root, keys);
    // The listing's order is by name, not by creation. The names must be sorted by the same rule,
    // or the comparison by index below would set different files against each other.
    SortFileNames(names);
    TSSHKeyList loaded;
    for (const QString &name : names) {
        std::unique_ptr<TSSHKeyInfo> record;
        QString message;
        // Files that do not load are passed over, as the listing has to do with them.
        if (LoadPublicKeyFile(root + "/" + name, record, message))
            loaded.push_back(std::move(record));
    }
    // Guards against a comparison of nearly nothing. Of the 700 files 8 are dangling links, 1 is a
    // pipe and 41 say "not a key", which leaves 650 with a real key line.
    QVERIFY(loaded.size() > 500);
    QCOMPARE(found, int(loaded.size()));
    QCOMPARE(keys.size(), loaded.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const TSSHKeyInfo &key = *keys[i];
        const TSSHKeyInfo &alone = *loaded[i];
        QCOMPARE(key.Location(), alone.Location());
        QCOMPARE(key.Fingerprint(), alone.Fingerprint());
        QCOMPARE(key.Status(), alone.Status());
        QCOMPARE(key.Comment(), alone.Comment());
        QCOMPARE(key.Name(), alone.Name());
        QCOMPARE(key.Strength(), alone.Strength());
        QCOMPARE(key.PublicKey(), alone.PublicKey());
    }
}

// Comment and public key text follow different rules. In the comment a run of spaces and tabs
// becomes one space, while a line break stays; the public key text keeps everything inside as it
// was and loses only blanks and control characters at its ends.
void KeysTest::loadNormalisesFieldsAndKeepsText_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QString>("publicKey");
    QTest::newRow("runs of spaces") << QByteArray("  ssh-ed25519 AAAAC3Nz  me   at\t\thost  \n") << "me at host"
                                    << "ssh-ed25519 AAAAC3Nz  me   at\t\thost";
    QTest::newRow("no comment") << QByteArray("ssh-rsa AAAA") << ""
                                << "ssh-rsa AAAA";
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBFssh-ed25519 AAAA c") << "c"
                                     << "ssh-ed25519 AAAA c";
    QTest::newRow("several lines") << QByteArray("ssh-ed25519 AAAA first\nsecond line\n") << "first\nsecond line"
                                   << "ssh-ed25519 AAAA first\nsecond line";
    QTest::newRow("control characters") << QByteArray("\x01\tssh-ed25519 AAAA x\x7f\r\n") << "x"
                                        << "ssh-ed25519 AAAA x";
}

// The blobs in these rows are stubs and not real keys, so loading must succeed on the fields of
// the line alone.
void KeysTest::loadNormalisesFieldsAndKeepsText()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, comment);
    QFETCH(QString, publicKey);
    QTemporaryDir folder;
    const QString path = folder.filePath("k.pub");
    WriteFile(path, contents);
    const auto record = load(path);
    QVERIFY(record);
    QCOMPARE(record->Comment(), comment);
    QCOMPARE(record->PublicKey(), publicKey);
}

void KeysTest::loadNamesAndPairsByPath()
{
    QTemporaryDir folder;
    const QString root = folder.path();
    WriteFile(root + "/work.key.pub", "ssh-ed25519 AAAA");
    auto record = load(root + "/work.key.pub");
    // Only the last extension is taken off, so the dot inside the name stays.
    QCOMPARE(record->Name(), QStringLiteral("work.key"));
    QCOMPARE(record->Status(), KeyStatus::PublicKey);
    QCOMPARE(record->Location(), root + "/work.key.pub");

    // An import from another extension pairs with the file of the bare name.
    WriteFile(root + "/key.txt", "ssh-ed25519 AAAA");
    WriteFile(root + "/key", "private");
    record = load(root + "/key.txt");
    QCOMPARE(record->Name(), QStringLiteral("key"));
    QCOMPARE(record->Status(), KeyStatus::KeyPair);

    // A folder in the private key's place is not a private key.
    WriteFile(root + "/dir.pub", "ssh-ed25519 AAAA");
    // The folder takes exactly the name that the private half of dir.pub would have.
    QDir(root).mkdir("dir");
    QCOMPARE(load(root + "/dir.pub")->Status(), KeyStatus::PublicKey);
}

void KeysTest::loadReportsProblems()
{
    QTemporaryDir folder;
    std::unique_ptr<TSSHKeyInfo> record;
    QString message;
    WriteFile(folder.filePath("one.pub"), "ssh-ed25519\n");
    QVERIFY(!LoadPublicKeyFile(folder.filePath("one.pub"), record, message));
    QCOMPARE(message, QStringLiteral("The file is not a valid one-line OpenSSH public key."));
    QVERIFY(!LoadPublicKeyFile(folder.filePath("missing.pub"), record, message));
    QVERIFY(message.startsWith("The public key could not be read: "));
    // Something must follow the fixed words, namely the reason why the file could not be read.
    QVERIFY(message.size() > QString("The public key could not be read: ").size());
    QVERIFY(!record);
}

void KeysTest::rfc4716KeysReadAsOpenSshReadsThem_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("bits");
    QTest::newRow("ed25519") << "ed25519" << 0;
    QTest::newRow("rsa 3072") << "rsa" << 3072;
    QTest::newRow("ecdsa 384") << "ecdsa" << 384;
}

// Exports a key in the RFC 4716 format, makes the file harder to read, and checks the record
// against both ssh-keygen's own conversion and the original key. At the end the body is broken to
// see the same file turn unreadable.
void KeysTest::rfc4716KeysReadAsOpenSshReadsThem()
{
    VANTREL_REQUIRE_OPENSSH();
    QFETCH(QString, type);
    QFETCH(int, bits);
    QTemporaryDir folder;
    const QString original = GenerateKey(folder.path(), "original", type, bits) + ".pub";
    // As other SSH programs export a public key; a header continued on a second line, and CR LF.
    const QString exported = ExportRfc4716(original);
    QVERIFY(exported.startsWith("---- BEGIN SSH2 PUBLIC KEY ----"));
    QStringList lines = exported.trimmed().split('\n');
    // A backslash at the end of a header line means that it goes on in the next one. A reader that
    // missed this would take "second part" for key data.
    lines.insert(1, "x-note: first part \\");
    lines.insert(2, "second part");
    const QString rfcPath = folder.filePath("exported.pub");
    QVERIFY(WriteFile(rfcPath, lines.join("\r\n").toUtf8() + "\r\n"));

    // The reference: what ssh-keygen itself reads from the file.
    QString converted;
    QCOMPARE(RunProgram("ssh-keygen", {"-i", "-m", "RFC4716", "-f", rfcPath}, &converted), 0);
    const QString referencePath = folder.filePath("reference.pub");
    QVERIFY(WriteFile(referencePath, converted.toUtf8()));

    const auto record = load(rfcPath);
    QVERIFY(record);
    const auto reference = load(original);
    QCOMPARE(record->Format(), TKeyFileFormat::kffRfc4716);
    QVERIFY(record->IsReadable());
    QCOMPARE(record->Fingerprint(), SshKeygenFingerprint(referencePath));
    QCOMPARE(record->Fingerprint(), reference->Fingerprint());
    QCOMPARE(record->Kind(), reference->Kind());
    QCOMPARE(record->Strength(), reference->Strength());
    // ssh-keygen's conversion prints the type and the blob without a comment, and so must the
    // public key text. The comment from the file's header is kept apart in Comment.
    QCOMPARE(record->PublicKey(), converted.trimmed());
    QVERIFY2(record->Comment().contains("converted by"), qPrintable(record->Comment()));
    QCOMPARE(record->Name(), QStringLiteral("exported"));

    // A real fingerprint: a display name given to it names this key.
    QString message;
    QVERIFY2(SaveDisplayName(record->Fingerprint(), "from putty", message), qPrintable(message));
    QCOMPARE(load(rfcPath)->Name(), QStringLiteral("from putty"));
    // The store outlives this test, and the key has to be out of it again before the next test
    // runs.
    RemoveDisplayName(record->Fingerprint());

    // A body that is no key is listed as unreadable.
    lines[lines.size() - 2] = "AAAAB3Nz";
    // The line replaced above is the next to last, which is the last line of the body, just before
    // the closing marker.
    QVERIFY(WriteFile(rfcPath, lines.join("\n").toUtf8()));
    const auto broken = load(rfcPath);
    // A broken body is not a failed load: there is still a record, which says that it is
    // unreadable and has no fingerprint.
    QVERIFY(broken);
    QVERIFY(!broken->IsReadable());
    QCOMPARE(broken->Fingerprint(), QString());
}

// Lines with enough fields to be listed but without a key that can be read. A hash over such words
// would look like a fingerprint and could pick up a display name, so these records must have
// neither.
void KeysTest::unreadableKeysGetNoFingerprintNorName()
{
    VANTREL_REQUIRE_OPENSSH();
    QTemporaryDir folder;
    // SSH-1 keys: bits, exponent, modulus; and a line whose blob is no key of the named type.
    const QMap<QString, QByteArray> files {
        {"old1.pub", "2048 65537 2519450317098519018233474906862447958316287306487284451869187 old@one\n"},
        {"old2.pub", "1024 65537 9999999999999999999999999999999999999999999999999999 old@two\n"},
        {"mislabelled.pub", "ssh-rsa AAAAC3NzaC1lZDI1NTE5AAAAIE7Ws+SDene7E67OHeNcn1WROh8ZbAVUbzkvi48n9mIM x\n"},
    };
    QString message;
    for (auto it = files.begin(); it != files.end(); ++it) {
        QVERIFY(WriteFile(folder.filePath(it.key()), it.value()));
        // What a fingerprint made up from the words would have been: a name given to it must not stick.
        TKeyLine line;
        QVERIFY(ParseKeyLine(QString::fromUtf8(it.value()), line));
        // Puts the trap in place: a name stored under the fingerprint that hashing the line's blob
        // field would give. Should a record ever be given that fingerprint, its name would be
        // "stuck name" and not the file's.
        QVERIFY(SaveDisplayName(KeyFingerprintOfBlob(line.Blob), "stuck name", message));
    }
    GenerateKey(folder.path(), "good", "ed25519");

    TSSHKeyList keys;
    // The three unreadable files and good.pub: an unreadable key is shown in the list, not left
    // out.
    QCOMPARE(DiscoverKeys(folder.path(), keys), 4);
    int unreadable = 0;
    for (const auto &key : keys) {
        const QString file = QFileInfo(key->Location()).fileName();
        if (file == "good.pub") {
            QVERIFY(key->IsReadable());
            continue;
        }
        ++unreadable;
        QVERIFY(!key->IsReadable());
        QCOMPARE(key->Fingerprint(), QString());
        QCOMPARE(key->Name(), QFileInfo(file).completeBaseName());
        QCOMPARE(key->Kind(), TSSHKeyKind::skUnknown);
        QVERIFY(!key->Problem().isEmpty());
        if (file.startsWith("old"))
            QVERIFY2(key->Problem().contains("SSH-1"), qPrintable(key->Problem()));
    }
    QCOMPARE(unreadable, 3);
    // Removes the whole store with the three planted names, so that the later tests do not meet
    // them.
    QVERIFY(QFile::remove(DisplayNameStorePath()));
}

// Rewrites an exported key file in place. The key must stay the same by ssh-keygen's own reading,
// and a second attempt must be refused and change nothing.
void KeysTest::convertRewritesInOpenSshFormat()
{
    VANTREL_REQUIRE_OPENSSH();
    QTemporaryDir folder;
    const QString original = GenerateKey(folder.path(), "original", "ed25519") + ".pub";
    const QString exported = ExportRfc4716(original);
    QVERIFY(exported.startsWith("---- BEGIN SSH2 PUBLIC KEY ----"));
    const QString path = folder.filePath("putty.pub");
    QVERIFY(WriteFile(path, exported.toUtf8()));
    QString reference;
    QCOMPARE(RunProgram("ssh-keygen", {"-i", "-m", "RFC4716", "-f", path}, &reference), 0);
    // Read before the conversion, since that replaces the contents of the file.
    const QString comment = load(path)->Comment();

    QString message;
    QVERIFY2(ConvertPublicKeyFileToOpenSsh(path, message), qPrintable(message));
    // The new line is the type and blob as ssh-keygen converts them, then the comment from the old
    // header, then CR LF.
    QCOMPARE(QString::fromUtf8(ReadFile(path)), reference.trimmed() + " " + comment + "\r\n");
    const auto converted = load(path);
    QCOMPARE(converted->Format(), TKeyFileFormat::kffOpenSsh);
    QCOMPARE(converted->Fingerprint(), SshKeygenFingerprint(original));
    QCOMPARE(SshKeygenFingerprint(path), SshKeygenFingerprint(original));

    // Once in OpenSSH format, there is nothing left to convert.
    QVERIFY(!ConvertPublicKeyFileToOpenSsh(path, message));
    QCOMPARE(message, QStringLiteral("The file does not hold a public key in the RFC 4716 format."));
    // The refused call must have left every byte of the file alone.
    QCOMPARE(QString::fromUtf8(ReadFile(path)), reference.trimmed() + " " + comment + "\r\n");
}

// The size shown for a DSA key has to come from the key itself. With 1024-bit keys alone a fixed
// text would pass, so a larger one stands beside a key from ssh-keygen.
void KeysTest::dsaSizeReadFromTheKey()
{
    VANTREL_REQUIRE_OPENSSH();
    QTemporaryDir folder;
    // A 2048-bit DSA key (OpenSSH makes only 1024-bit ones; this one came from another tool).
    const QByteArray dsa2048 =
        "ssh-dss "
        "AAAAB3NzaC1kc3MAAAEBANZ5/Rc3YvvJPFkSy/n7SLxBJJubKLBgJmPoz/RITsHMnT+KtlZszS+aF3XucMBZUFAuPUZjxBDloEpv"
        "EIYx4RPlg6evshZG64LZu/Lg5C/DZi7o9lZHBDNKbB+G0aTBKTW2MXiPacxtzT0bHW+Qw5SqxWiUvy2gp/ODEootzE9+o8I4nKua"
        "g+kiDzLjFbYzuelpFtE3Xx+8v4bW9y3wB/ql5ny1Dm4lWJjW5vpomXlb2rt9SNFvrOC9ge73f9oYTfedjXBpZZU340s9lAJ6B/zo"
        "ddIKLsHUhLFV1ByCsLd+AoUkwhwQz75jdiYGwCYTy4/2LFZdalOoeW9eNnu5Ae8AAAAdAKcH7PWTSbfVVb2xWJ+fEaYKHizDL/6Z"
        "Pqyg+MsAAAEABB17IEIb3PJpWB9wC93Pny4oM8sgY6o5vXAPVRXO8HqhkmoU1SSZdDNCWPlB66gwOE4fK9kzEJYl349/bGdjARx0"
        "Wsj+mTKcCh0WPKQx6Ib82zYChxnzDfJE2DV5b0iY9Ic2ZEYQskjs7GwjLSBrzub+aN04QhMHZh7YgIiKLzA7X6XwlFiLEf6wxE/f"
        "+HZt9oFX0jTBy9qP80BwAlC/A1TBnUIwQuHkrtmSVJD64+LznGDfUHlSZYxqVpp92sd5DtPaT5yvj1LrftRkD0XBWRs9eF5pHR8F"
        "++PTBcfhs1pxJX9H+EntSoBN+ZGHqXdL7TwzKNKhB8wihhwKlAE7mgAAAQBb1YdCySFaduQEWJpfRj74xl3JaS3VRbfUMUlihUTs"
        "k9MEyOBHdfM4SGmZhqY8Gd0k60JAT45yxrAM5y4oAQOP1uXhRZeoltYngmXoxHJ9rwjtmCallbNg4KbRcLCkhGiXcrHW2S0jZrBY"
        "ZnpaZwdzv4DFcwdwZofLwDBG5Wohb45MciOMqnL67D7IrSVi5ZQu0QiT4/ox/QwrM46Vp/a4TGoVZt1hogfZF2+nsr3dMY3HCZDT"
        "gIqE2lW34EZq9gF4XCr0bl4XeDSWQHAYTUHwaKB8yOWW+CZxHrqM2PnPxq18mzUbERDl8CinxjUTWUzBwE9KkufwyDkjiahh1ZCD"
        " other@tool\n";
    QVERIFY(WriteFile(folder.filePath("big.pub"), dsa2048));
    const QString small = GenerateKey(folder.path(), "small", "dsa") + ".pub";
    for (const QString &path : {folder.filePath("big.pub"), small}) {
        QString listed;
        // ssh-keygen -l prints the bits, the fingerprint and then the comment on one line, so
        // fields 0 and 1 are the reference for strength and fingerprint.
        QCOMPARE(RunProgram("ssh-keygen", {"-lf", path}, &listed), 0);
        const QString bits = listed.section(' ', 0, 0);
        const auto record = load(path);
        QCOMPARE(record->Kind(), TSSHKeyKind::skDSA);
        QCOMPARE(record->Strength(), bits + "-bit legacy");
        QCOMPARE(record->Fingerprint(), listed.section(' ', 1, 1));
    }
}

// Two things that cannot be shown as they are: a file name that is not valid UTF-8, which must be
// counted and reported instead of silently dropped, and a comment with terminal codes, which must
// be printed in a visible form.
void KeysTest::unreadableNamesAndControlCharactersAreShown()
{
    VANTREL_REQUIRE_OPENSSH();
    QTemporaryDir folder;
    const QString good = GenerateKey(folder.path(), "good", "ed25519", 0, "\x1b]0;retitled\x07 \x1b[2J");
    // A name in Latin-1, which the UTF-8 system cannot give a name to.
    const QByteArray rawName = QFile::encodeName(folder.path()) + "/caf\xe9.pub";
    // Made with the system's own calls because a QString cannot carry this name to the disk
    // unchanged.
    const int fd = ::open(rawName.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(fd >= 0);
    const QByteArray line = ReadFile(good + ".pub");
    QCOMPARE(::write(fd, line.constData(), size_t(line.size())), ssize_t(line.size()));
    ::close(fd);

    TSSHKeyList keys;
    QStringList unreadable;
    // One record, for good.pub. The other file holds the same valid line, but is passed over for
    // its name and reported through the third argument.
    QCOMPARE(DiscoverKeys(folder.path(), keys, &unreadable), 1);
    QCOMPARE(unreadable.size(), 1);
    QVERIFY2(UnreadableNamesText(unreadable).startsWith("1 file skipped: its name is not valid UTF-8"),
             qPrintable(UnreadableNamesText(unreadable)));

    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"list", folder.path()}, &output), 0);
    QVERIFY2(output.contains("1 file skipped: its name is not valid UTF-8"), qPrintable(output));
    // The comment's terminal codes are shown, never sent to the terminal.
    QVERIFY(!output.contains('\x1b') && !output.contains('\x07'));
    // Each control character appears as a backslash and three octal digits: 0x1b is 27, written
    // 033, and 0x07 is 007.
    QVERIFY2(output.contains("\\033]0;retitled\\007 \\033[2J"), qPrintable(output));
    ::unlink(rawName.constData()); // QTemporaryDir cannot name it either
}

void KeysTest::displayNamesSaveLookupRemove()
{
    // Starts without a store, whatever the tests before have saved, because the first checks are
    // about a file that does not exist.
    QDir(m_profile->dataFolder()).removeRecursively();
    const QString fp = "SHA256:abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ";
    QString message;
    QCOMPARE(LookupDisplayName(fp, "fallback"), QStringLiteral("fallback"));
    QVERIFY(!QFile::exists(DisplayNameStorePath())); // looking up creates nothing

    // Blank input is refused before anything is written: neither of the two failing calls may
    // create the store.
    QVERIFY(!SaveDisplayName(fp, "   ", message));
    QCOMPARE(message, QStringLiteral("Enter a key name."));
    QVERIFY(!SaveDisplayName("  ", "Work", message));
    QCOMPARE(message, QStringLiteral("The key fingerprint is missing."));
    QVERIFY(!QFile::exists(DisplayNameStorePath()));

    QVERIFY(SaveDisplayName(fp, "  Work laptop  ", message));
    // The message still held the text of the refusal above, so this shows that a successful save
    // clears it.
    QVERIFY(message.isEmpty());
    QCOMPARE(DisplayNameStorePath(), QDir::toNativeSeparators(m_profile->dataFolder() + "/key-names.ini"));
    QCOMPARE(LookupDisplayName(fp, "fallback"), QStringLiteral("Work laptop"));
    QCOMPARE(LookupDisplayName(fp.toLower(), "fallback"), QStringLiteral("Work laptop")); // INI names ignore case
    QVERIFY(SaveDisplayName(fp, "Renamed", message));
    QCOMPARE(LookupDisplayName(fp, "fallback"), QStringLiteral("Renamed"));
    // The file byte for byte: a byte-order mark, CR LF line ends and a blank line after the
    // section. There is one entry, so the second save replaced the first name instead of adding to
    // it.
    QCOMPARE(ReadFile(DisplayNameStorePath()),
             QByteArray("\xEF\xBB\xBF[DisplayNames]\r\n") + fp.toLatin1() + "=Renamed\r\n\r\n");

    // Two copies of one public key share the name.
    QTemporaryDir folder;
    const QString key = folder.filePath("a");
    QVERIFY(QFile::copy(VANTREL_TEST_SOURCE_DIR "/listing/id_ed25519.pub", key + ".pub"));
    QFile::copy(key + ".pub", folder.filePath("copy.pub"));
    const auto first = load(key + ".pub");
    // Names belong to the fingerprint and not to the file, so saving one through the first copy
    // also renames the second.
    QVERIFY(SaveDisplayName(first->Fingerprint(), "Shared", message));
    QCOMPARE(load(folder.filePath("copy.pub"))->Name(), QStringLiteral("Shared"));

    RemoveDisplayName(first->Fingerprint());
    QCOMPARE(load(folder.filePath("copy.pub"))->Name(), QStringLiteral("copy"));
    RemoveDisplayName(first->Fingerprint()); // nothing to remove: still fine
    // Removing the shared name has left the other key's entry in place.
    QCOMPARE(LookupDisplayName(fp, "x"), QStringLiteral("Renamed"));
}

// The store may hold sections and entries from elsewhere. Saving one name and removing one that is
// not there must leave these as they were.
void KeysTest::displayNamesKeepOtherEntries()
{
    QDir().mkpath(m_profile->dataFolder());
    const QByteArray original = "[Settings]\r\nTheme=dark\r\n\r\n[DisplayNames]\r\nSHA256:empty=   \r\n"
                                "SHA256:other=Other key\r\n";
    WriteFile(DisplayNameStorePath(), original);
    // An entry with nothing but blanks after the equals sign counts as no name, so the fallback is
    // used.
    QCOMPARE(LookupDisplayName("SHA256:empty", "file name"), QStringLiteral("file name"));
    QString message;
    QVERIFY(SaveDisplayName("SHA256:new", "New", message));
    RemoveDisplayName("SHA256:absent");
    // Reads the file again from disk, so that the checks see what was really written.
    const TIniFile reread = TIniFile::FromBytes(ReadFile(DisplayNameStorePath()));
    QCOMPARE(reread.ReadString("Settings", "Theme"), QStringLiteral("dark"));
    QCOMPARE(reread.ReadString("DisplayNames", "SHA256:other"), QStringLiteral("Other key"));
    QCOMPARE(reread.ReadString("DisplayNames", "SHA256:new"), QStringLiteral("New"));
    QCOMPARE(LookupDisplayName(" SHA256:other", "fb"), QStringLiteral("fb")); // the key is taken as passed
}

// Saving can fail while the file is being written or because its folder cannot be made. Both must
// be reported with the same opening words, and the first must not cost the names already stored.
void KeysTest::displayNameStoreThatCannotBeWritten()
{
    QDir().mkpath(m_profile->dataFolder());
    const QByteArray original = "[DisplayNames]\r\nSHA256:old=Old\r\n";
    WriteFile(DisplayNameStorePath(), original);
    QString message;
#ifndef Q_OS_WIN // no file size limit to make the disk full
    {
        // The limit lives in a block of its own, so it is lifted again before the test goes on to
        // write other files.
        FileSizeLimit fullDisk(10);
        QVERIFY(!SaveDisplayName("SHA256:new", "New", message));
    }
    QVERIFY(message.startsWith("The key name could not be saved: "));
    // The old entries are still there in full, so a save that fails midway must not have begun by
    // emptying the file.
    QCOMPARE(ReadFile(DisplayNameStorePath()), original);
#endif

    // A data folder that cannot be created.
    ScopedEnvironment environment;
    QTemporaryDir folder;
    WriteFile(folder.filePath("file"), "x");
    // The data folder is looked for below this path. It is a regular file, so no folder can be
    // created inside it.
    environment.set("LOCALAPPDATA", folder.filePath("file"));
    QVERIFY(!SaveDisplayName("SHA256:new", "New", message));
    QVERIFY(message.startsWith("The key name could not be saved: "));
}

// Runs the tests without a graphical application, so no display is needed. The .moc file is
// included below because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(KeysTest)
#include "tst_keys.moc"

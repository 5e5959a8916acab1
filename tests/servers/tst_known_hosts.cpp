// known_hosts lines as ssh reads them, in memory: which lines and names a
// host name is covered by (as the real ssh-keygen -F finds them), which lines
// ssh-keygen -l takes as keys, and the host patterns the program writes. The
// files built from them are the trust store's (tst_trust_store).

#include "KnownHostsLines.h"
#include "TestSupport.h"

#include "keys/KeyParsing.h"
#include "platform/TextLines.h"
#include "servers/KnownHosts.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QtTest>

using namespace testsupport;

// Compares how the program reads and writes known_hosts text with tables of expected results and,
// where OpenSSH is at hand, with the answers of the real ssh and ssh-keygen. initTestCase makes
// the keys once, and the lines under test are built from them, so it has to succeed before the
// data functions run. The pattern rows vary the host field in front of a good key, while the key
// field rows vary what surrounds and follows the name k.test. Both write the line to a file for
// ssh-keygen and give the same line to the matcher in memory.
class KnownHostsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void hostKeyAlgorithmsAreSshs();
    void knownHostsPattern_data();
    void knownHostsPattern();
    void patterns_data();
    void patterns();
    void keyFields_data();
    void keyFields();

private:
    std::unique_ptr<IsolatedProfile> m_profile;
    // Lives as long as the test object, unlike m_profile, because the keys made in initTestCase
    // are used by later tests.
    QTemporaryDir m_folder;
    // Key type and base64 text with one blank between them and no comment, ready to follow a host
    // field.
    QString m_otherEd25519;
    QString m_authority;
};

void KnownHostsTest::initTestCase()
{
    QVERIFY(m_folder.isValid());
#ifdef Q_OS_WIN
    // No ssh-keygen here: a key it made, kept with the key tests.
    m_otherEd25519 =
        QString::fromLatin1(ReadFile(VANTREL_TEST_SOURCE_DIR "/../keys/listing/id_ed25519.pub")).section(' ', 0, 1);
    // The base64 text of a key begins with the length of its type name as four bytes, most
    // significant first. For a length of 11 the first three are zero, which gives AAAA.
    QVERIFY(m_otherEd25519.startsWith("ssh-ed25519 AAAA"));
#else
    const auto publicKey = [&](const QString &name, const QString &type) {
        const QString path = GenerateKey(m_folder.path(), name, type);
        return QString::fromLatin1(ReadFile(path + ".pub")).section(' ', 0, 1);
    };
    m_otherEd25519 = publicKey("other-ed25519", "ed25519");
    // The private key file made along the way, named authority, is what keyFields_data later signs
    // its certificate with.
    m_authority = publicKey("authority", "ed25519");
#endif
}

void KnownHostsTest::init()
{
    m_profile = std::make_unique<IsolatedProfile>();
}

void KnownHostsTest::cleanup()
{
    m_profile.reset();
}

void KnownHostsTest::hostKeyAlgorithmsAreSshs()
{
    // Which key ssh is shown follows from the order it asks for them in.
    VANTREL_REQUIRE_OPENSSH();
    QString output;
    // With -G ssh prints its effective settings and does not connect, and an empty configuration
    // file keeps the settings of the machine out of the answer.
    QCOMPARE(RunProgram("ssh", {"-G", "-F", "/dev/null", "--", "x.test"}, &output), 0);
    const QRegularExpression line("^hostkeyalgorithms (\\S+)$", QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(output);
    QVERIFY2(match.hasMatch(), qPrintable(output));
    // The lists are compared as joined text, so a different order fails just as a missing name
    // does.
    QCOMPARE(SshHostKeyAlgorithms().join(','), match.captured(1).toLatin1());
}

void KnownHostsTest::knownHostsPattern_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("pattern");
    // Blanks around the host are trimmed, and port 22 is written without brackets, as ssh does for
    // its default port.
    QTest::newRow("port 22") << " Server1 " << 22 << "Server1";
    QTest::newRow("other port") << " Server1 " << 2222 << "[Server1]:2222";
    QTest::newRow("address") << "10.0.0.5" << 2222 << "[10.0.0.5]:2222";
    // The zone looks like a placeholder of QString::arg. Filling "[%1]:%2" with the host and then
    // the port in separate calls would put 2222 into the zone and give "[fe80::12222]:%2".
    QTest::newRow("IPv6 zone %1") << "fe80::1%1" << 2222 << "[fe80::1%1]:2222";
}

void KnownHostsTest::knownHostsPattern()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, pattern);
    QCOMPARE(KnownHostsPattern(host, port), pattern);
}

void KnownHostsTest::patterns_data()
{
    QTest::addColumn<QString>("hosts");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("covered");
    QTest::newRow("name of a list") << "a.test,b.test,c.test" << QByteArray("b.test") << true;
    QTest::newRow("not in the list") << "a.test,b.test" << QByteArray("ab.test") << false;
    QTest::newRow("wildcard") << "*.example.test" << QByteArray("x.example.test") << true;
    QTest::newRow("wildcard needs its dot") << "*.example.test" << QByteArray("example.test") << false;
    // A negated match rules the name out wherever it stands in the list, so this row and the next
    // give the same answer.
    QTest::newRow("negation first") << "!x.example.test,*.example.test" << QByteArray("x.example.test") << false;
    QTest::newRow("negation last") << "*.example.test,!x.example.test" << QByteArray("x.example.test") << false;
    QTest::newRow("negation spares others") << "*.example.test,!x.example.test" << QByteArray("y.example.test") << true;
    QTest::newRow("question mark") << "h?st" << QByteArray("host") << true;
    QTest::newRow("question mark is one byte") << "h?st" << QByteArray("hoost") << false;
    QTest::newRow("question mark is not none") << "h?st" << QByteArray("hst") << false;
    QTest::newRow("star alone") << "*" << QByteArray("anything.test") << true;
    QTest::newRow("negated star") << "!*,a.test" << QByteArray("a.test") << false;
    // The name has no b, so the match must fail, but only after the stars have been tried against
    // many splits of the 24 letters.
    QTest::newRow("stars backtrack") << "*a*a*a*a*b" << QByteArray(24, 'a') << false;
    // The two leading stars take x, a matches itself, the next star takes one x, the question mark
    // takes the other and b ends the name.
    QTest::newRow("stars match") << "**a*?b" << QByteArray("xaxxb") << true;
    QTest::newRow("port form") << "[10.0.0.1]:2222" << QByteArray("[10.0.0.1]:2222") << true;
    QTest::newRow("port form is not port 22") << "[10.0.0.1]:2222" << QByteArray("10.0.0.1") << false;
    QTest::newRow("patterns in upper case") << "HOST.Test" << QByteArray("host.test") << true;
    QTest::newRow("names in upper case") << "host.test" << QByteArray("HOST.test") << true;
    // Plain patterns ignore case, but a hash is made of exact bytes, so the upper case name gives
    // another hash and does not match.
    QTest::newRow("hashed name in upper case")
        << HashedHostName("hashed.test", 'S') << QByteArray("HASHED.test") << false;
    QTest::newRow("empty list items") << "a.test,,b.test," << QByteArray("b.test") << true;
    QTest::newRow("IPv6 in brackets") << "[::1]:2200,[fe80::1%1]:22" << QByteArray("[::1]:2200") << true;
    QTest::newRow("longest pattern") << "host.test," + QString(1022, 'a') << QByteArray("host.test") << true;
    // One letter more than in the row above, and host.test is no longer found, although it stands
    // before the long pattern and matches by itself.
    QTest::newRow("a pattern too long voids the list")
        << "host.test," + QString(1023, 'a') << QByteArray("host.test") << false;
    QTest::newRow("hashed") << HashedHostName("hashed.test", 'S') << QByteArray("hashed.test") << true;
    QTest::newRow("hashed other name") << HashedHostName("hashed.test", 'S') << QByteArray("hashed.tes") << false;
    // A field that starts with a bar is read as one hash as a whole, so the plain name after the
    // comma does not count.
    QTest::newRow("hashed is never a list")
        << HashedHostName("hashed.test", 'S') + ",hashed.test" << QByteArray("hashed.test") << false;
    // The hash is correct for h.test with this salt as the key. Only the salt length is wrong, 19
    // bytes instead of the 20 of a SHA-1 digest.
    QTest::newRow("hash of another salt length")
        << QString::fromLatin1(
               "|1|" + QByteArray(19, 'S').toBase64() + "|" +
               QMessageAuthenticationCode::hash("h.test", QByteArray(19, 'S'), QCryptographicHash::Sha1).toBase64())
        << QByteArray("h.test") << false;
}

void KnownHostsTest::patterns()
{
    QFETCH(QString, hosts);
    QFETCH(QByteArray, name);
    QFETCH(bool, covered);
    const QStringList lines {hosts + " " + m_otherEd25519};
    const QString file = m_profile->root() + "/patterns";
    QVERIFY(WriteFile(file, (lines.first() + "\n").toUtf8()));
    // The finders return line numbers counted from 1, and the file has a single line.
    const QStringList expected = covered ? QStringList {"1"} : QStringList();
#ifndef Q_OS_WIN // the real ssh-keygen agrees
    QCOMPARE(SshKeygenFinds(file, name, false), expected);
#endif
    QCOMPARE(MatcherFinds(lines, name), expected);
    // Hashed fields are left out because this function takes pattern lists only. Comparing with 1
    // puts a negated match and no match together as not covered.
    if (!hosts.startsWith('|'))
        QCOMPARE(MatchHostPatternList(name, hosts.toUtf8()) == 1, covered);
}

void KnownHostsTest::keyFields_data()
{
    VANTREL_REQUIRE_OPENSSH(); // the lines are made of ssh-keygen's keys and certificate, and checked against it
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("taken");
    const QString edPath = GenerateKey(m_folder.path(), "fields-ed25519", "ed25519");
    const QString rsaPath = GenerateKey(m_folder.path(), "fields-rsa", "rsa", 1024);
    const QByteArray ed = ReadFile(edPath + ".pub").split(' ').at(1);
    const QByteArray rsa = ReadFile(rsaPath + ".pub").split(' ').at(1);
    // The padding rows below rely on this. The blob has 11 bytes of type name, 7 of exponent and
    // 133 of modulus, lengths included: 151 bytes, one more than a multiple of 3, hence two
    // padding characters.
    QVERIFY(rsa.endsWith("=="));
    QString output;
    // Signs the ed25519 key as a host certificate, which ssh-keygen puts beside the public key
    // with -cert.pub at the end of its name.
    QCOMPARE(RunProgram("ssh-keygen",
                        {"-q", "-s", m_folder.filePath("authority"), "-h", "-I", "t", "-n", "x", edPath + ".pub"},
                        &output),
             0);
    const QByteArray certificate = ReadFile(edPath + "-cert.pub").split(' ').at(1);
    const QByteArray edBlob = QByteArray::fromBase64(ed);
    const QByteArray rsaBlob = QByteArray::fromBase64(rsa);
    // Skips the four length bytes and the 11 letters of ssh-ed25519. What stays still has the
    // length in front of the key, so edKey can follow another type name unchanged.
    const QByteArray edKey = edBlob.mid(4 + 11);     // after the type name
    const QByteArray rsaFields = rsaBlob.mid(4 + 7); // e and n
    const auto blob = [](const QByteArray &bytes) { return bytes.toBase64(); };

    QTest::newRow("plain") << "k.test ssh-ed25519 " + ed << true;
    QTest::newRow("comment and blanks") << "  k.test \t ssh-ed25519\t\t" + ed + "   a comment" << true;
    QTest::newRow("type in upper case") << "k.test SSH-ED25519 " + ed << false;
    QTest::newRow("short type name") << "k.test ED25519 " + ed << false;
    QTest::newRow("RSA signature name") << "k.test rsa-sha2-512 " + rsa << true;
    QTest::newRow("type of another key") << "k.test ssh-rsa " + ed << false;
    QTest::newRow("padding missing") << "k.test ssh-rsa " + rsa.chopped(2) << false;
    QTest::newRow("padding half") << "k.test ssh-rsa " + rsa.chopped(1) << false;
    // With two padding characters, the last letter holds two bits of data and four that must be
    // zero. B has the value 1, so one of those four is set.
    QTest::newRow("bits after the last byte") << "k.test ssh-rsa " + rsa.chopped(3) + "B==" << false;
    QTest::newRow("text after padding") << "k.test ssh-rsa " + rsa + "x" << false;
    QTest::newRow("padding inside") << "k.test ssh-rsa " + rsa.left(20) + "=" + rsa.mid(20) << false;
    QTest::newRow("white space inside") << "k.test ssh-rsa " + rsa.left(20) + "\v\f" + rsa.mid(20) << true;
    QTest::newRow("bytes after the key") << "k.test ssh-ed25519 " + blob(edBlob + '\0') << false;
    // Skipping the four length bytes and taking 31 of the 32 key bytes gives a well-formed string
    // that is one byte short.
    QTest::newRow("short ed25519 key") << "k.test ssh-ed25519 " +
                                              blob(SshWireString("ssh-ed25519") + SshWireString(edKey.mid(4, 31)))
                                       << false;
    // Inside the blob the short name is accepted, though the row above with ED25519 as the type
    // field is not.
    QTest::newRow("blob names the type in short")
        << "k.test ssh-ed25519 " + blob(SshWireString("ed25519") + edKey) << true;
    QTest::newRow("blob names an RSA signature")
        << "k.test ssh-rsa " + blob(SshWireString("rsa-sha2-256") + rsaFields) << true;
    QTest::newRow("blob type in upper case")
        << "k.test ssh-ed25519 " + blob(SshWireString("SSH-ED25519") + edKey) << false;
    QTest::newRow("certificate") << "k.test ssh-ed25519-cert-v01@openssh.com " + certificate << true;
    QTest::newRow("certificate as a plain key") << "k.test ssh-ed25519 " + certificate << false;
    {
        // The modulus one bit short of 1024, and the same with a byte of zeros in front.
        QByteArray e;
        QByteArray n;
        qsizetype offset = 0;
        ReadSshString(rsaFields, offset, e);
        // ReadSshString moves offset past what it read, so the exponent has to be read before the
        // modulus.
        ReadSshString(rsaFields, offset, n);
        QByteArray shorter = n;
        quint8 carry = 0;
        // Shifts the whole number right by one bit, the lowest bit of each byte becoming the top
        // bit of the next. For example, C1 80 becomes 60 C0: C1 leaves 60 and carries 1, and 80
        // becomes 40 with the top bit set.
        for (char &byte : shorter) {
            const auto value = static_cast<quint8>(byte);
            byte = char((value >> 1) | (carry << 7));
            carry = value & 1;
        }
        // A 1024-bit modulus has a zero byte in front because its top bit is set. After the shift
        // that bit is clear, so mid(1) drops the zero byte and leaves a positive number of 1023
        // bits.
        QTest::newRow("RSA below 1024 bits")
            << "k.test ssh-rsa " + blob(SshWireString("ssh-rsa") + SshWireString(e) + SshWireString(shorter.mid(1)))
            << false;
        QTest::newRow("RSA number with leading zeros")
            << "k.test ssh-rsa " +
                   blob(SshWireString("ssh-rsa") + SshWireString(e) + SshWireString(QByteArray(3, '\0') + n))
            << true;
        // Without its zero byte the modulus starts with a set top bit, which the SSH number format
        // reads as a minus sign.
        QTest::newRow("RSA number negative")
            << "k.test ssh-rsa " + blob(SshWireString("ssh-rsa") + SshWireString(e) + SshWireString(n.mid(1))) << false;
    }
    QTest::newRow("marker") << "@revoked k.test ssh-ed25519 " + ed << true;
    QTest::newRow("marker ended by a tab") << "@revoked\tk.test ssh-ed25519 " + ed << false;
    QTest::newRow("marker in upper case") << "@REVOKED k.test ssh-ed25519 " + ed << false;
    QTest::newRow("two markers") << "@revoked @cert-authority k.test ssh-ed25519 " + ed << false;
    QTest::newRow("key type missing") << QByteArray("k.test ssh-ed25519") << false;
    QTest::newRow("comment") << "#k.test ssh-ed25519 " + ed << false;
    // Only blanks and tabs are skipped at the start of a line, so the name here is a vertical tab
    // followed by k.test.
    QTest::newRow("vertical tab belongs to the name") << "\vk.test ssh-ed25519 " + ed << false;
    // The length is given because a plain string literal would end at its zero byte and the junk
    // would never reach the line.
    QTest::newRow("zero byte ends the line") << "k.test ssh-ed25519 " + ed + QByteArray("\0junk", 5) << true;
    // ssh reads on past a zero byte that ends the host field, not past one in the type.
    QTest::newRow("zero byte ends the name") << QByteArray("k.test\0 ssh-ed25519 ", 20) + ed << true;
    // The blank after the zero byte also matters to the compiler: followed directly by 25519, the
    // escape would take in the next two digits as octal.
    QTest::newRow("zero byte in the type") << QByteArray("k.test ssh-ed\0 25519 ", 21) + ed << false;
}

void KnownHostsTest::keyFields()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, taken);
    const QString file = m_profile->root() + "/fields";
    QVERIFY(WriteFile(file, line + "\n"));
    // The decoding has to keep bytes that are not valid UTF-8 or are zero, or the matcher would
    // judge another line than the one in the file.
    const QStringList lines = SplitLines(DecodeUtf8Lossless(line));
    const QStringList found = MatcherFinds(lines, "k.test");
    QCOMPARE(!found.isEmpty(), taken);
    // The table and ssh-keygen are two separate checks, so a row whose expectation is wrong fails
    // even when the matcher agrees with it.
    QCOMPARE(found, SshKeygenFinds(file, "k.test", true));
}

QTEST_GUILESS_MAIN(KnownHostsTest)
#include "tst_known_hosts.moc"

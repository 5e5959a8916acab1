// known_hosts as ssh reads it. Tables of lines the test writes: which lines
// and names ssh-keygen -F finds, which lines ssh-keygen -l takes as keys, and
// for each host of a store with lists, hashed names, patterns, ports and
// markers the verdict that a real ssh (strict checking) reaches against a real
// sshd on loopback, which presents a host certificate. Then trust and untrust
// through the command line, checked on the file's bytes and again with ssh.

#include "SshdFixture.h"
#include "TestSupport.h"

#include "keys/KeyParsing.h"
#include "platform/TextLines.h"
#include "servers/HostKeyScan.h"
#include "servers/KnownHosts.h"
#include "servers/RemoteRun.h"
#include "servers/TrustStore.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QtTest>

using namespace testsupport;

namespace {

QString verdictText(THostTrustState state)
{
    switch (state) {
    case THostTrustState::htsTrusted:
        return QStringLiteral("trusted");
    case THostTrustState::htsTrustedByCA:
        return QStringLiteral("trusted by CA");
    case THostTrustState::htsChanged:
        return QStringLiteral("changed");
    case THostTrustState::htsRevoked:
        return QStringLiteral("revoked");
    case THostTrustState::htsNotTrusted:
        break;
    }
    return QStringLiteral("not trusted");
}

// "|1|salt|hash" made with Qt's own HMAC, as ssh-keygen -H would write it.
QString hashedName(const QByteArray &name, char saltByte)
{
    const QByteArray salt(20, saltByte);
    return "|1|" + salt.toBase64() + "|" +
           QMessageAuthenticationCode::hash(name, salt, QCryptographicHash::Sha1).toBase64();
}

// The lines ssh-keygen -F finds for the name: "3", "5 CA", "7 REVOKED". With
// parseKeys (-l) only lines whose key ssh-keygen reads.
QStringList sshKeygenFinds(const QString &file, const QByteArray &name, bool parseKeys)
{
    QStringList arguments {"-F", QString::fromUtf8(name), "-f", file};
    if (parseKeys)
        arguments.prepend("-l");
    QString output;
    RunProgram("ssh-keygen", arguments, &output);
    QStringList found;
    const QString prefix = "# Host " + QString::fromUtf8(name) + " found: line ";
    for (const QString &line : output.split('\n')) {
        if (line.startsWith(prefix))
            found << line.mid(prefix.size()).trimmed();
    }
    return found;
}

// The same answer from the matcher.
QStringList matcherFinds(const QStringList &lines, const QByteArray &name)
{
    const TKnownHostsFile file(lines);
    QStringList found;
    for (const int index : file.Covering(name)) {
        const TKnownHostsEntry &entry = file.Entries()[std::size_t(index)];
        QString text = QString::number(entry.Line + 1);
        if (entry.Marker == TKnownHostsMarker::khmCertAuthority)
            text += " CA";
        else if (entry.Marker == TKnownHostsMarker::khmRevoked)
            text += " REVOKED";
        found << text;
    }
    return found;
}

QString joinedLines(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += line + "\r\n";
    return text;
}

} // namespace

class KnownHostsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void hostKeyAlgorithmsAreSshs();
    void patterns_data();
    void patterns();
    void keyFields_data();
    void keyFields();
    void verdicts_data();
    void verdicts();
    void untrust_data();
    void untrust();
    void trustRefusesRevokedKey();
    void authorityThroughTheCommandLine();
    void hashedTrustAndBothFiles();

private:
    // What the real ssh decides when it connects to the server under this name.
    QString sshVerdict(const QString &knownHosts, const QByteArray &alias, QString *log = nullptr);
    QString keyOf(int server) const { return m_serverKeys.at(server); }
    bool sshdReady();

    std::unique_ptr<IsolatedProfile> m_profile;
    std::unique_ptr<ScopedEnvironment> m_environment;
    QTemporaryDir m_folder;
    SshdFixture m_sshd;
    QString m_sshdError;
    QStringList m_serverKeys; // "type data": ed25519, ecdsa (certified), rsa
    QStringList m_scanned;    // the server's keys and certificate as the scans give them
    QString m_otherEd25519;
    QString m_otherEcdsa;
    QString m_authority;
};

void KnownHostsTest::initTestCase()
{
    QVERIFY(m_folder.isValid());
    const auto publicKey = [&](const QString &name, const QString &type) {
        const QString path = GenerateKey(m_folder.path(), name, type);
        return QString::fromLatin1(ReadFile(path + ".pub")).section(' ', 0, 1);
    };
    m_otherEd25519 = publicKey("other-ed25519", "ed25519");
    m_otherEcdsa = publicKey("other-ecdsa", "ecdsa");
    m_authority = publicKey("authority", "ed25519");

    // The server's ECDSA key gets a host certificate from the authority.
    if (!m_sshd.start(m_sshdError))
        return;
    m_serverKeys = m_sshd.hostKeyLines();
    const QString hostKey = m_folder.filePath("host_ecdsa.pub");
    WriteFile(hostKey, m_serverKeys.at(1).toUtf8() + "\n");
    QString output;
    if (RunProgram("ssh-keygen",
                   {"-q", "-s", m_folder.filePath("authority"), "-h", "-I", "vantrel-test", "-n",
                    "ca-host.test,127.0.0.1", "-V", "-1d:+1d", hostKey},
                   &output) != 0) {
        m_sshdError = "ssh-keygen -s: " + output;
        return;
    }
    m_sshd.setExtraConfig("HostCertificate " + QFile::encodeName(m_folder.filePath("host_ecdsa-cert.pub")) + "\n");
    if (!m_sshd.restart(m_sshdError))
        return;
    QString message;
    if (!ScanHostKeys("127.0.0.1", m_sshd.port(), m_scanned, message)) {
        m_sshdError = message;
        return;
    }
    const QStringList certificates = ScanHostCertificates("127.0.0.1", m_sshd.port());
    if (certificates.size() != 1) {
        m_sshdError = "the scan found no host certificate: " + certificates.join(" | ");
        return;
    }
    m_scanned += certificates;
}

void KnownHostsTest::cleanupTestCase()
{
    m_sshd.stop();
}

void KnownHostsTest::init()
{
    m_profile = std::make_unique<IsolatedProfile>();
    m_environment = std::make_unique<ScopedEnvironment>();
    m_environment->unset("SSH_AUTH_SOCK");
}

void KnownHostsTest::cleanup()
{
    m_environment.reset();
    m_profile.reset();
}

bool KnownHostsTest::sshdReady()
{
    return m_sshd.port() != 0 && m_sshdError.isEmpty() && m_serverKeys.size() == 3;
}

#define NEED_SSHD() VANTREL_REQUIRE(sshdReady(), QStringLiteral("a test sshd: ") + m_sshdError)

QString KnownHostsTest::sshVerdict(const QString &knownHosts, const QByteArray &alias, QString *logText)
{
    const QString log = m_profile->root() + "/ssh.log";
    QFile::remove(log);
    QStringList arguments {"-F",
                           "/dev/null",
                           "-E",
                           log,
                           "-v",
                           "-p",
                           QString::number(m_sshd.port()),
                           "-o",
                           "BatchMode=yes",
                           "-o",
                           "StrictHostKeyChecking=yes",
                           "-o",
                           "UserKnownHostsFile=" + knownHosts,
                           "-o",
                           "GlobalKnownHostsFile=/dev/null",
                           "-o",
                           "PubkeyAuthentication=no",
                           "-o",
                           "PasswordAuthentication=no",
                           "-o",
                           "KbdInteractiveAuthentication=no",
                           "-o",
                           "ConnectTimeout=5"};
    if (!alias.isEmpty())
        arguments << "-o"
                  << "HostKeyAlias=" + QString::fromUtf8(alias);
    arguments << "--" << m_sshd.userName() + "@127.0.0.1"
              << "true";
    RunProgram("ssh", arguments);
    const QString text = QString::fromLocal8Bit(ReadFile(log));
    if (logText)
        *logText = text;
    if (text.contains("Host key verification failed.")) {
        if (text.contains("REMOTE HOST IDENTIFICATION HAS CHANGED"))
            return "changed";
        if (text.contains("REVOKED HOST KEY DETECTED"))
            return "revoked";
        if (QRegularExpression("No \\S+ host key is known for").match(text).hasMatch())
            return "not trusted";
        return "failed: " + text;
    }
    // The last match ssh reports is the one that counted (a certificate it
    // turned down is followed by its plain key).
    const QRegularExpression known("is known and matches the \\S+ host (key|certificate)\\.");
    QString kind;
    for (auto match = known.globalMatch(text); match.hasNext();)
        kind = match.next().captured(1);
    if (kind == "certificate")
        return "trusted by CA";
    if (kind == "key")
        return "trusted";
    return "no decision: " + text;
}

void KnownHostsTest::hostKeyAlgorithmsAreSshs()
{
    // Which key ssh is shown follows from the order it asks for them in.
    QString output;
    QCOMPARE(RunProgram("ssh", {"-G", "-F", "/dev/null", "--", "x.test"}, &output), 0);
    const QRegularExpression line("^hostkeyalgorithms (\\S+)$", QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(output);
    QVERIFY2(match.hasMatch(), qPrintable(output));
    QCOMPARE(SshHostKeyAlgorithms().join(','), match.captured(1).toLatin1());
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
    QTest::newRow("negation first") << "!x.example.test,*.example.test" << QByteArray("x.example.test") << false;
    QTest::newRow("negation last") << "*.example.test,!x.example.test" << QByteArray("x.example.test") << false;
    QTest::newRow("negation spares others") << "*.example.test,!x.example.test" << QByteArray("y.example.test") << true;
    QTest::newRow("question mark") << "h?st" << QByteArray("host") << true;
    QTest::newRow("question mark is one byte") << "h?st" << QByteArray("hoost") << false;
    QTest::newRow("question mark is not none") << "h?st" << QByteArray("hst") << false;
    QTest::newRow("star alone") << "*" << QByteArray("anything.test") << true;
    QTest::newRow("negated star") << "!*,a.test" << QByteArray("a.test") << false;
    QTest::newRow("stars backtrack") << "*a*a*a*a*b" << QByteArray(24, 'a') << false;
    QTest::newRow("stars match") << "**a*?b" << QByteArray("xaxxb") << true;
    QTest::newRow("port form") << "[10.0.0.1]:2222" << QByteArray("[10.0.0.1]:2222") << true;
    QTest::newRow("port form is not port 22") << "[10.0.0.1]:2222" << QByteArray("10.0.0.1") << false;
    QTest::newRow("patterns in upper case") << "HOST.Test" << QByteArray("host.test") << true;
    QTest::newRow("names in upper case") << "host.test" << QByteArray("HOST.test") << true;
    QTest::newRow("hashed name in upper case") << hashedName("hashed.test", 'S') << QByteArray("HASHED.test") << false;
    QTest::newRow("empty list items") << "a.test,,b.test," << QByteArray("b.test") << true;
    QTest::newRow("IPv6 in brackets") << "[::1]:2200,[fe80::1%1]:22" << QByteArray("[::1]:2200") << true;
    QTest::newRow("longest pattern") << "host.test," + QString(1022, 'a') << QByteArray("host.test") << true;
    QTest::newRow("a pattern too long voids the list")
        << "host.test," + QString(1023, 'a') << QByteArray("host.test") << false;
    QTest::newRow("hashed") << hashedName("hashed.test", 'S') << QByteArray("hashed.test") << true;
    QTest::newRow("hashed other name") << hashedName("hashed.test", 'S') << QByteArray("hashed.tes") << false;
    QTest::newRow("hashed is never a list")
        << hashedName("hashed.test", 'S') + ",hashed.test" << QByteArray("hashed.test") << false;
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
    const QStringList expected = covered ? QStringList {"1"} : QStringList();
    QCOMPARE(sshKeygenFinds(file, name, false), expected);
    QCOMPARE(matcherFinds(lines, name), expected);
    if (!hosts.startsWith('|'))
        QCOMPARE(MatchHostPatternList(name, hosts.toUtf8()) == 1, covered);
}

void KnownHostsTest::keyFields_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("taken");
    const QString edPath = GenerateKey(m_folder.path(), "fields-ed25519", "ed25519");
    const QString rsaPath = GenerateKey(m_folder.path(), "fields-rsa", "rsa", 1024);
    const QByteArray ed = ReadFile(edPath + ".pub").split(' ').at(1);
    const QByteArray rsa = ReadFile(rsaPath + ".pub").split(' ').at(1);
    QVERIFY(rsa.endsWith("=="));
    QString output;
    QCOMPARE(RunProgram("ssh-keygen",
                        {"-q", "-s", m_folder.filePath("authority"), "-h", "-I", "t", "-n", "x", edPath + ".pub"},
                        &output),
             0);
    const QByteArray certificate = ReadFile(edPath + "-cert.pub").split(' ').at(1);
    const QByteArray edBlob = QByteArray::fromBase64(ed);
    const QByteArray rsaBlob = QByteArray::fromBase64(rsa);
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
    QTest::newRow("bits after the last byte") << "k.test ssh-rsa " + rsa.chopped(3) + "B==" << false;
    QTest::newRow("text after padding") << "k.test ssh-rsa " + rsa + "x" << false;
    QTest::newRow("padding inside") << "k.test ssh-rsa " + rsa.left(20) + "=" + rsa.mid(20) << false;
    QTest::newRow("white space inside") << "k.test ssh-rsa " + rsa.left(20) + "\v\f" + rsa.mid(20) << true;
    QTest::newRow("bytes after the key") << "k.test ssh-ed25519 " + blob(edBlob + '\0') << false;
    QTest::newRow("short ed25519 key") << "k.test ssh-ed25519 " +
                                              blob(SshWireString("ssh-ed25519") + SshWireString(edKey.mid(4, 31)))
                                       << false;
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
        ReadSshString(rsaFields, offset, n);
        QByteArray shorter = n;
        quint8 carry = 0;
        for (char &byte : shorter) {
            const auto value = static_cast<quint8>(byte);
            byte = char((value >> 1) | (carry << 7));
            carry = value & 1;
        }
        QTest::newRow("RSA below 1024 bits")
            << "k.test ssh-rsa " + blob(SshWireString("ssh-rsa") + SshWireString(e) + SshWireString(shorter.mid(1)))
            << false;
        QTest::newRow("RSA number with leading zeros")
            << "k.test ssh-rsa " +
                   blob(SshWireString("ssh-rsa") + SshWireString(e) + SshWireString(QByteArray(3, '\0') + n))
            << true;
        QTest::newRow("RSA number negative")
            << "k.test ssh-rsa " + blob(SshWireString("ssh-rsa") + SshWireString(e) + SshWireString(n.mid(1))) << false;
    }
    QTest::newRow("marker") << "@revoked k.test ssh-ed25519 " + ed << true;
    QTest::newRow("marker ended by a tab") << "@revoked\tk.test ssh-ed25519 " + ed << false;
    QTest::newRow("marker in upper case") << "@REVOKED k.test ssh-ed25519 " + ed << false;
    QTest::newRow("two markers") << "@revoked @cert-authority k.test ssh-ed25519 " + ed << false;
    QTest::newRow("key type missing") << QByteArray("k.test ssh-ed25519") << false;
    QTest::newRow("comment") << "#k.test ssh-ed25519 " + ed << false;
    QTest::newRow("vertical tab belongs to the name") << "\vk.test ssh-ed25519 " + ed << false;
    QTest::newRow("zero byte ends the line") << "k.test ssh-ed25519 " + ed + QByteArray("\0junk", 5) << true;
    // ssh reads on past a zero byte that ends the host field, not past one in the type.
    QTest::newRow("zero byte ends the name") << QByteArray("k.test\0 ssh-ed25519 ", 20) + ed << true;
    QTest::newRow("zero byte in the type") << QByteArray("k.test ssh-ed\0 25519 ", 21) + ed << false;
}

void KnownHostsTest::keyFields()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, taken);
    const QString file = m_profile->root() + "/fields";
    QVERIFY(WriteFile(file, line + "\n"));
    const QStringList lines = SplitLines(DecodeUtf8Lossless(line));
    const QStringList found = matcherFinds(lines, "k.test");
    QCOMPARE(!found.isEmpty(), taken);
    QCOMPARE(found, sshKeygenFinds(file, "k.test", true));
}

void KnownHostsTest::verdicts_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<bool>("known"); // a line vouches for the host, before any connection
    QTest::newRow("plain") << "plain.test" << 22 << "trusted" << true;
    QTest::newRow("plain, other case") << "PLAIN.test" << 22 << "trusted" << true;
    QTest::newRow("list, RSA key") << "list-b.test" << 22 << "trusted" << true;
    QTest::newRow("list, written in upper case") << "list-c.test" << 22 << "trusted" << true;
    QTest::newRow("hashed") << "hashed.test" << 22 << "trusted" << true;
    QTest::newRow("wildcard") << "a.wild.test" << 22 << "trusted" << true;
    QTest::newRow("negated") << "no.wild.test" << 22 << "not trusted" << false;
    QTest::newRow("wildcard needs its dot") << "wild.test" << 22 << "not trusted" << false;
    QTest::newRow("question mark") << "host1.q.test" << 22 << "trusted" << true;
    QTest::newRow("question mark, one byte") << "host12.q.test" << 22 << "not trusted" << false;
    QTest::newRow("port") << "port.test" << 2222 << "trusted" << true;
    QTest::newRow("port 22, other key") << "port.test" << 22 << "changed" << true;
    QTest::newRow("IPv6 with port") << "::1" << 2222 << "trusted" << true;
    QTest::newRow("list and hashed, other keys") << "changed-list.test" << 22 << "changed" << true;
    // ssh is shown the ECDSA certificate before the Ed25519 key it knows, turns
    // the certificate down for want of an authority, and then checks its ECDSA key.
    QTest::newRow("known key, certificate shown") << "quirk.test" << 22 << "changed" << true;
    QTest::newRow("revoked") << "revoked.test" << 22 << "revoked" << false;
    // The revoked Ed25519 key does not count as known, so ssh asks for ECDSA.
    QTest::newRow("revoked key not shown") << "revoked-alt.test" << 22 << "trusted" << true;
    QTest::newRow("certificate authority") << "ca-host.test" << 22 << "trusted by CA" << true;
    QTest::newRow("authority, not a principal") << "x.ca.test" << 22 << "not trusted" << true;
    QTest::newRow("revoked authority") << "revoked-ca.test" << 22 << "revoked" << false;
    QTest::newRow("bad marker") << "bad-marker.test" << 22 << "not trusted" << false;
    QTest::newRow("type in upper case") << "invalid-type.test" << 22 << "not trusted" << false;
    QTest::newRow("no key") << "truncated.test" << 22 << "not trusted" << false;
    QTest::newRow("key of another type") << "badkey.test" << 22 << "not trusted" << false;
    QTest::newRow("blanks and comment") << "spaced.test" << 22 << "trusted" << true;
    QTest::newRow("unknown") << "unknown.test" << 22 << "not trusted" << false;
}

void KnownHostsTest::verdicts()
{
    NEED_SSHD();
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, verdict);
    QFETCH(bool, known);
    const QString ed = keyOf(0);
    const QString ecdsa = keyOf(1);
    const QString rsa = keyOf(2);
    const QStringList store {
        "# trust table",
        "",
        "plain.test " + ecdsa,
        "list-a.test,list-b.test,List-C.test " + rsa,
        hashedName("hashed.test", 'S') + " " + ecdsa,
        "*.wild.test,!no.wild.test " + ecdsa,
        "host?.q.test " + ecdsa,
        "[port.test]:2222 " + ecdsa,
        "port.test " + m_otherEd25519,
        "[::1]:2222 " + ecdsa,
        "changed-list.test,other.test " + m_otherEd25519,
        hashedName("changed-list.test", 'T') + " " + m_otherEcdsa,
        "quirk.test " + ed,
        "@revoked revoked.test " + ecdsa,
        "@revoked revoked-alt.test " + ed,
        "revoked-alt.test " + ed,
        "revoked-alt.test " + ecdsa,
        "@cert-authority ca-host.test,*.ca.test " + m_authority,
        "@cert-authority revoked-ca.test " + m_authority,
        "@revoked revoked-ca.test " + m_authority,
        "@CERT-AUTHORITY bad-marker.test " + ecdsa,
        "invalid-type.test SSH-ED25519 " + ed.section(' ', 1),
        "truncated.test ssh-ed25519",
        "badkey.test ssh-rsa " + ed.section(' ', 1),
        "|1|bogus|hash " + ecdsa,
        " \t spaced.test \t " + ecdsa.section(' ', 0, 0) + "   " + ecdsa.section(' ', 1) + "  a comment",
    };
    QVERIFY(WriteFile(TrustStorePath(), joinedLines(store).toUtf8()));
    const QByteArray name = KnownHostsLookupName(host, port);

    // The lines: as ssh-keygen finds them, with and without reading their keys.
    QCOMPARE(matcherFinds(store, name), sshKeygenFinds(TrustStorePath(), name, true));

    // The verdict: what the real ssh decides, and what Vantrel says.
    QString log;
    QCOMPARE(sshVerdict(TrustStorePath(), name, &log), verdict);
    QCOMPARE(verdictText(CompareHostTrust(host, port, m_scanned)), verdict);

    // Before any connection: the store and the user's own file answer alike.
    QCOMPARE(IsHostTrusted(host, port), known);
    QVERIFY(WriteFile(UserKnownHostsPath(), ReadFile(TrustStorePath())));
    QFile::remove(TrustStorePath());
    QCOMPARE(IsHostInUserKnownHosts(host, port), known);
    QCOMPARE(IsHostKnown(host, port), known);
    QVERIFY(!IsHostTrusted(host, port));
}

void KnownHostsTest::untrust_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QList<int>>("dropped"); // lines that go, from 0
    QTest::addColumn<QString>("listAfter");  // the list line's host field afterwards
    QTest::addColumn<QString>("ssh");        // what ssh says of the host afterwards
    QTest::addColumn<QString>("said");       // part of what the command prints
    QTest::newRow("own line") << "own.test" << 22 << 0 << QList<int> {3} << "list-a.test,list-b.test,list-c.test"
                              << "not trusted"
                              << "Removed line 4 (own.test ecdsa-sha2-nistp256 SHA256:";
    QTest::newRow("name in a list") << "list-b.test" << 22 << 0 << QList<int>() << "list-a.test,list-c.test"
                                    << "not trusted"
                                    << "Took list-b.test out of the host list on line 5";
    QTest::newRow("name in a list, other case") << "List-C.TEST" << 22 << 0 << QList<int>() << "list-a.test,list-b.test"
                                                << "not trusted"
                                                << "out of the host list on line 5";
    QTest::newRow("hashed") << "hashed.test" << 22 << 0 << QList<int> {5} << "list-a.test,list-b.test,list-c.test"
                            << "not trusted"
                            << "Removed line 6 (|1|";
    QTest::newRow("port") << "port.test" << 2222 << 0 << QList<int> {6} << "list-a.test,list-b.test,list-c.test"
                          << "not trusted"
                          << "Removed line 7 ([port.test]:2222";
    QTest::newRow("wildcard") << "a.wild.test" << 22 << 1 << QList<int>() << "list-a.test,list-b.test,list-c.test"
                              << "trusted"
                              << "line 9 (*.wild.test ecdsa-sha2-nistp256 SHA256:";
    QTest::newRow("own line and a wildcard")
        << "mixed.wild.test" << 22 << 1 << QList<int>() << "list-a.test,list-b.test,list-c.test"
        << "trusted"
        << "line 9 (*.wild.test";
    QTest::newRow("certificate authority")
        << "ca-host.test" << 22 << 1 << QList<int>() << "list-a.test,list-b.test,list-c.test"
        << "trusted by CA"
        << "line 11 (@cert-authority ca-host.test ssh-ed25519 SHA256:";
    QTest::newRow("not there") << "absent.test" << 22 << 0 << QList<int>() << "list-a.test,list-b.test,list-c.test"
                               << "not trusted"
                               << "absent.test is not in Vantrel's trust store; nothing was changed.";
}

void KnownHostsTest::untrust()
{
    NEED_SSHD();
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(int, exitCode);
    QFETCH(QList<int>, dropped);
    QFETCH(QString, listAfter);
    QFETCH(QString, ssh);
    QFETCH(QString, said);
    const QString ecdsa = keyOf(1);
    const QByteArray foreign = "# caf\xe9, not UTF-8";
    const QStringList store {
        "# kept as it is",
        DecodeUtf8Lossless(foreign),
        "not a record at all",
        "own.test " + ecdsa,
        "list-a.test,list-b.test,list-c.test " + ecdsa,
        hashedName("hashed.test", 'H') + " " + ecdsa,
        "[port.test]:2222 " + ecdsa,
        "port.test " + ecdsa,
        "*.wild.test " + ecdsa,
        "mixed.wild.test " + ecdsa,
        "@cert-authority ca-host.test " + m_authority,
        "@revoked absent.test " + m_otherEcdsa,
    };
    const QByteArray before = EncodeUtf8Lossless(joinedLines(store));
    QVERIFY(WriteFile(TrustStorePath(), before));

    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"untrust", host, QString::number(port)}, &output), exitCode);
    QVERIFY2(output.contains(said), qPrintable(output));
    QStringList after = store;
    after[4] = listAfter + " " + ecdsa;
    for (auto line = dropped.crbegin(); line != dropped.crend(); ++line)
        after.removeAt(*line);
    QCOMPARE(ReadFile(TrustStorePath()), exitCode == 0 ? EncodeUtf8Lossless(joinedLines(after)) : before);
    if (exitCode != 0)
        QVERIFY2(output.contains("Nothing was changed."), qPrintable(output));
    QCOMPARE(sshVerdict(TrustStorePath(), KnownHostsLookupName(host, port)), ssh);
    // The others of the list keep their trust.
    if (host.startsWith("list-"))
        QCOMPARE(sshVerdict(TrustStorePath(), "list-a.test"), QStringLiteral("trusted"));
}

void KnownHostsTest::trustRefusesRevokedKey()
{
    NEED_SSHD();
    const QString pattern = KnownHostsPattern("127.0.0.1", m_sshd.port());
    QStringList store {"# revocations"};
    for (const QString &key : m_serverKeys)
        store << "@revoked " + pattern + " " + key;
    const QByteArray before = joinedLines(store).toUtf8();
    QVERIFY(WriteFile(TrustStorePath(), before));
    const QString port = QString::number(m_sshd.port());

    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"scan", "127.0.0.1", port}, &output), 0);
    QCOMPARE(output.count("\trevoked\n"), 3);
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"trust", "--yes", "127.0.0.1", port}, &output), 1);
    QVERIFY2(output.contains("revoked in Vantrel's trust store, on line ") &&
                 output.contains(" (@revoked " + pattern + " "),
             qPrintable(output));
    QCOMPARE(ReadFile(TrustStorePath()), before);
    QCOMPARE(sshVerdict(TrustStorePath(), QByteArray()), QStringLiteral("revoked"));
    const THostTrustVerdict verdict = JudgeHostTrust("127.0.0.1", m_sshd.port(), m_scanned);
    QCOMPARE(verdict.State, THostTrustState::htsRevoked);
    // ssh is shown the certificate; its key is the revoked ECDSA key.
    QVERIFY(verdict.Presented.contains("-cert-v01@openssh.com"));
    QCOMPARE(verdict.Line, 3);
    QCOMPARE(verdict.LineKey, keyOf(1));

    // ssh's own account of the refusal leads to the revocation, not to a changed key.
    const SshFailureTexts texts {"changed", "denied", TSignIn::siKeyFile, "timed out", "otherwise"};
    QString log;
    QCOMPARE(sshVerdict(TrustStorePath(), QByteArray(), &log), QStringLiteral("revoked"));
    QCOMPARE(ClassifySshFailure(log, 255, false, texts), RemoteTexts::HostKeyRevoked);
}

void KnownHostsTest::authorityThroughTheCommandLine()
{
    NEED_SSHD();
    const QString pattern = KnownHostsPattern("127.0.0.1", m_sshd.port());
    const QByteArray store = ("@cert-authority " + pattern + " " + m_authority + "\r\n").toUtf8();
    QVERIFY(WriteFile(TrustStorePath(), store));
    const QString port = QString::number(m_sshd.port());
    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"scan", "127.0.0.1", port}, &output), 0);
    QCOMPARE(output.count("\ttrusted by CA\n"), 3);
    QCOMPARE(sshVerdict(TrustStorePath(), QByteArray()), QStringLiteral("trusted by CA"));
    const THostTrustVerdict verdict = JudgeHostTrust("127.0.0.1", m_sshd.port(), m_scanned);
    QCOMPARE(verdict.Line, 1);
    QCOMPARE(verdict.LineKey, m_authority);

    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"untrust", "127.0.0.1", port}, &output), 1);
    QVERIFY2(output.contains("line 1 (@cert-authority " + pattern), qPrintable(output));
    QCOMPARE(ReadFile(TrustStorePath()), store);

    // Without its certificate the server would only be judged by its plain keys.
    QCOMPARE(CompareHostTrust("127.0.0.1", m_sshd.port(), m_scanned.mid(0, 3)), THostTrustState::htsNotTrusted);
}

void KnownHostsTest::hashedTrustAndBothFiles()
{
    NEED_SSHD();
    const QString port = QString::number(m_sshd.port());
    const QByteArray name = KnownHostsLookupName("127.0.0.1", m_sshd.port());
    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"trust", "--yes", "--hash", "127.0.0.1", port}, &output), 0);
    QVERIFY2(output.contains("Added 3 host key records for " + QString::fromUtf8(name) + " under its hashed name."),
             qPrintable(output));
    const QStringList lines = SplitLines(QString::fromUtf8(ReadFile(TrustStorePath())));
    QCOMPARE(lines.size(), 3);
    for (const QString &line : lines)
        QVERIFY2(line.startsWith("|1|") && !line.contains(QString::fromUtf8(name)), qPrintable(line));
    QCOMPARE(sshKeygenFinds(TrustStorePath(), name, true), (QStringList {"1", "2", "3"}));
    QCOMPARE(sshVerdict(TrustStorePath(), QByteArray()), QStringLiteral("trusted"));
    QCOMPARE(CompareHostTrust("127.0.0.1", m_sshd.port(), m_scanned), THostTrustState::htsTrusted);

    // A revocation in the user's own known_hosts counts for the store's keys, as
    // ssh reads both files together: with the Ed25519 key revoked ssh asks for
    // the ECDSA one (and takes it), with all three it refuses.
    const QString bothFiles = TrustStorePath() + " " + UserKnownHostsPath();
    QVERIFY(WriteFile(UserKnownHostsPath(), ("@revoked * " + keyOf(0) + "\n").toUtf8()));
    QVERIFY(IsHostTrusted("127.0.0.1", m_sshd.port()));
    QVERIFY(!IsHostInUserKnownHosts("127.0.0.1", m_sshd.port()));
    QVERIFY(IsHostKnown("127.0.0.1", m_sshd.port()));
    QCOMPARE(sshVerdict(bothFiles, QByteArray()), QStringLiteral("trusted"));
    QVERIFY(WriteFile(
        UserKnownHostsPath(),
        ("@revoked * " + keyOf(0) + "\n@revoked * " + keyOf(1) + "\n@revoked * " + keyOf(2) + "\n").toUtf8()));
    QVERIFY(IsHostTrusted("127.0.0.1", m_sshd.port()));
    QVERIFY(!IsHostKnown("127.0.0.1", m_sshd.port()));
    QCOMPARE(sshVerdict(bothFiles, QByteArray()), QStringLiteral("revoked"));

    // Untrust takes the hashed lines out, says so, and mentions the user's own file when it still trusts the host.
    QVERIFY(WriteFile(UserKnownHostsPath(), (name + " " + keyOf(0).toUtf8() + "\n")));
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"untrust", "127.0.0.1", port}, &output), 0);
    QCOMPARE(output.count("Removed line "), 3);
    QVERIFY2(output.contains("Your own known_hosts (" + UserKnownHostsPath() + ") still trusts "), qPrintable(output));
    QVERIFY(ReadFile(TrustStorePath()).isEmpty());
    QCOMPARE(sshVerdict(TrustStorePath(), QByteArray()), QStringLiteral("not trusted"));
}

QTEST_GUILESS_MAIN(KnownHostsTest)
#include "tst_known_hosts.moc"

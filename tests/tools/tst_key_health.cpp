#include "TestSupport.h"

#include "keys/KeyDiscovery.h"
#include "keys/KeyParsing.h"
#include "platform/FileFacts.h"
#include "platform/ProcessRunner.h"
#include "tools/Certificates.h"
#include "tools/KeyHealth.h"
#include "tools/KeyRepairs.h"
#include "tools/PrivateKeyProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace testsupport;

namespace {

const QString kPassphrase = QStringLiteral("secret pass");
// A file name that a shell would take apart, and that begins like an option.
const QString kOddName = QStringLiteral("-n a;b $(touch pwned) 'c'");

bool makeKey(const QString &folder, const QString &name, const QString &type, int bits, const QString &passphrase,
             bool pem = false)
{
    QStringList arguments {"-q", "-t", type, "-N", passphrase, "-C", name + "@fixture", "-f", folder + "/" + name};
    if (bits > 0)
        arguments << "-b" << QString::number(bits);
    if (pem)
        arguments << "-m"
                  << "PEM";
    return RunSshKeygen(arguments);
}

// Signs a copy of the certified key's public half, named name.pub, and keeps only name-cert.pub.
bool signCertificate(const QString &folder, const QString &name, const QStringList &options)
{
    const QString copy = folder + "/" + name + ".pub";
    if (!QFile::copy(folder + "/certified.pub", copy))
        return false;
    const bool signedIt = RunSshKeygen(QStringList {"-q", "-s", folder + "/ca"} + options + QStringList {copy});
    QFile::remove(copy);
    return signedIt;
}

// "problem weak-key rotate": what a table row expects of one finding.
QString describe(const TKeyHealthFinding &finding)
{
    QString text = SeverityText(finding.Severity) + ' ' + FindingName(finding.Kind);
    if (finding.Repair != TKeyRepair::krNone)
        text += ' ' + RepairName(finding.Repair);
    return text;
}

// The file a finding is about: the key's public-key file, else the file or folder its repair works on.
QString subjectOf(const TKeyHealthFinding &finding)
{
    return QFileInfo(finding.PublicKeyFile.isEmpty() ? finding.Target : finding.PublicKeyFile).fileName();
}

QStringList findingsOf(const TKeyHealthReport &report, const QString &subject)
{
    QStringList found;
    for (const TKeyHealthFinding &finding : report) {
        if (subjectOf(finding) == subject || (finding.Target.isEmpty() && finding.KeyName == subject))
            found << describe(finding);
    }
    found.sort();
    return found;
}

std::vector<TSSHKeyInfo> listKeys(const QString &folder)
{
    TSSHKeyList listed;
    DiscoverKeys(folder, listed);
    std::vector<TSSHKeyInfo> keys;
    for (const auto &key : listed)
        keys.push_back(*key);
    return keys;
}

} // namespace

class KeyHealthTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void findingsOfEachKey_data();
    void findingsOfEachKey();
    void namedFilesAsTheFolderSeesThem();
    void oddNamesStayOneArgument();
    void filesThatAreNoKeysAreNotRead();
    void firstLineOnly();
    void folderOpenToOthers();

    void certificateFields();
    void certificateListings_data();
    void certificateListings();
    void certificateExpiryBoundaries_data();
    void certificateExpiryBoundaries();

    void modeRepairs();
    void publicHalfMadeAgain();
    void passphraseThroughTerminal_data();
    void passphraseThroughTerminal();
    void failedPassphraseChangeKeepsTheKey();

private:
    QString fixture(const QString &name) const { return m_fixtures.filePath(name); }
    // Copies a fixture key into the folder under another name: the private key, the public key, or both.
    void place(const QString &folder, const QString &from, const QString &to, bool privateKey = true,
               bool publicKey = true);
    void useTerminal(const QByteArray &answers) { UseTerminalStandIn(*m_environment, m_scratch->path(), answers); }

    QTemporaryDir m_fixtures;
    QTemporaryDir m_scene; // the key folder the table is about
    TKeyHealthReport m_sceneReport;
    std::unique_ptr<QTemporaryDir> m_scratch;
    std::unique_ptr<ScopedEnvironment> m_environment;
};

void KeyHealthTest::place(const QString &folder, const QString &from, const QString &to, bool privateKey,
                          bool publicKey)
{
    if (privateKey)
        QVERIFY(QFile::copy(fixture(from), folder + "/" + to));
    if (publicKey)
        QVERIFY(QFile::copy(fixture(from + ".pub"), folder + "/" + to + ".pub"));
}

void KeyHealthTest::initTestCase()
{
    QVERIFY(m_fixtures.isValid());
    const QString f = m_fixtures.path();
    // Every key is made once for the whole program: RSA keys take long to make.
    QVERIFY(makeKey(f, "rsa1024", "rsa", 1024, ""));
    QVERIFY(makeKey(f, "rsa2048", "rsa", 2048, ""));
    QVERIFY(makeKey(f, "rsa3072", "rsa", 3072, kPassphrase));
    QVERIFY(makeKey(f, "dsa", "dsa", 0, ""));
    QVERIFY(makeKey(f, "plain", "ed25519", 0, ""));
    QVERIFY(makeKey(f, "protected", "ed25519", 0, kPassphrase));
    QVERIFY(makeKey(f, "other", "ed25519", 0, ""));
    QVERIFY(makeKey(f, "open", "ed25519", 0, kPassphrase));
    QVERIFY(makeKey(f, "foreign", "ed25519", 0, ""));
    QVERIFY(makeKey(f, "foreign2", "ed25519", 0, ""));
    QVERIFY(makeKey(f, "third", "ed25519", 0, kPassphrase));
    QVERIFY(makeKey(f, "fifth", "ed25519", 0, kPassphrase));
    QVERIFY(makeKey(f, "odd", "ed25519", 0, ""));
    QVERIFY(makeKey(f, "twin", "ed25519", 0, kPassphrase));
    QVERIFY(makeKey(f, "certified", "ed25519", 0, kPassphrase));
    QVERIFY(makeKey(f, "pem", "ecdsa", 256, "", true));
    QVERIFY(makeKey(f, "ca", "ed25519", 0, ""));
    QVERIFY(signCertificate(f, "cert_valid",
                            {"-I", "alice@example", "-z", "42", "-n", "alice,bob", "-O", "force-command=/bin/true",
                             "-O", "source-address=127.0.0.1/32", "-V", "20200101000000:20991231000000"}));
    QVERIFY(signCertificate(f, "cert_expired", {"-I", "expired", "-n", "alice", "-V", "20200101:20200201"}));
    QVERIFY(signCertificate(f, "cert_expiring", {"-I", "soon", "-n", "alice", "-V", "-1d:+5d"}));
    QVERIFY(
        signCertificate(f, "cert_forever", {"-h", "-I", "host.example", "-n", "host.example", "-V", "always:forever"}));
    // A key ID that holds a line break makes ssh-keygen -L print a line of its choosing.
    QVERIFY(signCertificate(f, "cert_hostile",
                            {"-I", "x\n        Valid: forever", "-n", "alice", "-V", "20200101:20200201"}));

    // The key folder of the table.
    QVERIFY(m_scene.isValid());
    const QString s = m_scene.path();
    QVERIFY(QFile::setPermissions(s, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    place(s, "rsa1024", "weak_rsa");
    place(s, "rsa2048", "short_rsa");
    place(s, "rsa3072", "strong_rsa");
    place(s, "dsa", "old_dsa");
    place(s, "plain", "plain_ed");
    place(s, "protected", "good_ed");
    place(s, "pem", "pem_ec");
    place(s, "open", "open_file");
    QVERIFY(QFile::setPermissions(s + "/open_file",
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    place(s, "plain", "lonely", true, false);
    place(s, "protected", "lonely_protected", true, false);
    place(s, "other", "public_only", false, true);
    QVERIFY(QFile::copy(fixture("plain"), s + "/mismatched"));
    QVERIFY(QFile::copy(fixture("foreign.pub"), s + "/mismatched.pub"));
    QVERIFY(QFile::copy(fixture("protected"), s + "/mismatched_protected"));
    QVERIFY(QFile::copy(fixture("foreign2.pub"), s + "/mismatched_protected.pub"));
    place(s, "twin", "copy_a");
    place(s, "twin", "copy_b");
    place(s, "certified", "certified");
    for (const char *certificate : {"cert_valid", "cert_expired", "cert_expiring", "cert_forever", "cert_hostile"})
        QVERIFY(QFile::copy(fixture(QString(certificate) + "-cert.pub"), s + "/" + certificate + "-cert.pub"));
    place(s, "third", "many_servers");
    place(s, "fifth", "few_servers");
    place(s, "odd", kOddName);
    WriteFile(s + "/config", "Host *\n    IdentitiesOnly yes\n");
    WriteFile(s + "/known_hosts", "");

    TKeyHealthContext context;
    context.Now = QDateTime::currentDateTimeUtc();
    const QDateTime longAgo = context.Now.addDays(-3 * 365);
    // Installed three years ago: on three server accounts, and on two.
    context.Installations.insert(SshKeygenFingerprint(fixture("third.pub")),
                                 {longAgo, longAgo.addDays(10), context.Now});
    context.Installations.insert(SshKeygenFingerprint(fixture("fifth.pub")), {longAgo, longAgo});
    m_sceneReport = CheckKeyFolderHealth(s, listKeys(s), context);
}

void KeyHealthTest::init()
{
    m_scratch = std::make_unique<QTemporaryDir>();
    m_environment = std::make_unique<ScopedEnvironment>();
    // ssh-keygen must find no desktop password program and no terminal but the test's.
    m_environment->unset("DISPLAY");
    m_environment->unset("WAYLAND_DISPLAY");
    m_environment->unset("SSH_ASKPASS");
}

void KeyHealthTest::findingsOfEachKey_data()
{
    QTest::addColumn<QString>("subject"); // the public-key file, or a lone private key
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("RSA 1024") << "weak_rsa.pub"
                              << QStringList {"problem no-passphrase add-passphrase", "problem weak-key rotate"};
    QTest::newRow("RSA 2048") << "short_rsa.pub"
                              << QStringList {"advice short-rsa-key rotate", "problem no-passphrase add-passphrase"};
    QTest::newRow("RSA 3072 with a passphrase") << "strong_rsa.pub" << QStringList {};
    QTest::newRow("DSA") << "old_dsa.pub"
                         << QStringList {"problem no-passphrase add-passphrase", "problem weak-key rotate"};
    QTest::newRow("ed25519 without passphrase")
        << "plain_ed.pub" << QStringList {"problem no-passphrase add-passphrase"};
    QTest::newRow("ed25519 with a passphrase") << "good_ed.pub" << QStringList {};
    QTest::newRow("PEM") << "pem_ec.pub"
                         << QStringList {"advice old-private-key-format convert-format",
                                         "problem no-passphrase add-passphrase"};
    // ssh-keygen refuses such a file, as ssh does: its passphrase is looked at once the mode is right.
    QTest::newRow("private file 0644") << "open_file.pub" << QStringList {"problem private-file-open set-file-mode"};
    QTest::newRow("lone private key") << "lonely"
                                      << QStringList {"advice public-half-missing make-public-key",
                                                      "problem no-passphrase add-passphrase"};
    QTest::newRow("lone protected private key")
        << "lonely_protected" << QStringList {"advice public-half-missing make-public-key"};
    QTest::newRow("lone public key") << "public_only.pub" << QStringList {"information private-half-missing"};
    QTest::newRow("halves differ") << "mismatched.pub"
                                   << QStringList {"problem halves-differ", "problem no-passphrase add-passphrase"};
    // A protected private key in the OpenSSH format still gives its public half away.
    QTest::newRow("halves differ, protected") << "mismatched_protected.pub" << QStringList {"problem halves-differ"};
    QTest::newRow("copy one") << "copy_a.pub" << QStringList {"information duplicate"};
    QTest::newRow("copy two") << "copy_b.pub" << QStringList {"information duplicate"};
    // A certificate shares its key's fingerprint without being a copy of it.
    QTest::newRow("certified key") << "certified.pub" << QStringList {};
    QTest::newRow("certificate valid") << "cert_valid-cert.pub" << QStringList {"information certificate"};
    QTest::newRow("certificate expired") << "cert_expired-cert.pub"
                                         << QStringList {"information certificate", "problem certificate-expired"};
    QTest::newRow("certificate expiring")
        << "cert_expiring-cert.pub" << QStringList {"advice certificate-expiring", "information certificate"};
    QTest::newRow("certificate forever") << "cert_forever-cert.pub" << QStringList {"information certificate"};
    QTest::newRow("certificate with a forged line") << "cert_hostile-cert.pub" << QStringList {"advice not-examined"};
    // The same key, recorded on three accounts for three years.
    QTest::newRow("old key on many servers")
        << "many_servers.pub" << QStringList {"information old-key-on-many-servers rotate"};
    QTest::newRow("old key on two servers") << "few_servers.pub" << QStringList {};
    QTest::newRow("shell characters in the name")
        << kOddName + ".pub" << QStringList {"problem no-passphrase add-passphrase"};
    QTest::newRow("other files of the folder") << "config" << QStringList {};
}

void KeyHealthTest::findingsOfEachKey()
{
    QFETCH(QString, subject);
    QFETCH(QStringList, expected);
    const QStringList found = findingsOf(m_sceneReport, subject);
    QCOMPARE(found, expected);
    for (const TKeyHealthFinding &finding : m_sceneReport) {
        if (subjectOf(finding) != subject)
            continue;
        // One sentence a user can read, and the repair aimed at this key's files.
        QVERIFY2(finding.Text.endsWith('.') && !finding.Text.contains('\n'), qPrintable(finding.Text));
        if (finding.Repair != TKeyRepair::krNone)
            QVERIFY2(finding.Target.startsWith(m_scene.path()), qPrintable(finding.Target));
    }
}

void KeyHealthTest::namedFilesAsTheFolderSeesThem()
{
    const QString s = m_scene.path();
    TKeyHealthContext context;
    QStringList unreadable;
    const TKeyHealthReport report =
        CheckKeyFilesHealth({s + "/weak_rsa.pub", s + "/lonely", s + "/cert_expired-cert.pub", s + "/copy_a",
                             s + "/config", s + "/missing.pub"},
                            context, unreadable);
    for (const char *subject : {"weak_rsa.pub", "lonely", "cert_expired-cert.pub", "copy_a.pub"})
        QCOMPARE(findingsOf(report, subject), findingsOf(m_sceneReport, subject));
    QCOMPARE(unreadable.size(), 2);
    QVERIFY(unreadable.at(0).startsWith(s + "/config: "));
    QVERIFY(unreadable.at(1).startsWith(s + "/missing.pub: "));
    // Worst first.
    for (std::size_t i = 1; i < report.size(); ++i)
        QVERIFY(report[i - 1].Severity <= report[i].Severity);
}

void KeyHealthTest::oddNamesStayOneArgument()
{
    // The table found the key's missing passphrase through ssh-keygen; no shell ever read the name.
    QVERIFY(!findingsOf(m_sceneReport, kOddName + ".pub").isEmpty());
    QVERIFY(!QFile::exists(m_scene.filePath("pwned")));
    QVERIFY(!QFile::exists(QDir::current().filePath("pwned")));
}

void KeyHealthTest::filesThatAreNoKeysAreNotRead()
{
    const QString folder = m_scratch->path();
    // Four keys of their own, so that none is a copy of another.
    place(folder, "other", "fifo", false, true);
    QVERIFY(::mkfifo(QFile::encodeName(folder + "/fifo").constData(), 0600) == 0);
    place(folder, "foreign", "zero", false, true);
    QVERIFY(QFile::link("/dev/zero", folder + "/zero"));
    place(folder, "foreign2", "device", false, true);
    const bool deviceMade = ::mknod(QFile::encodeName(folder + "/device").constData(), S_IFCHR | 0600, makedev(1, 5)) ==
                            0; // like /dev/zero
    place(folder, "open", "huge", false, true);
    {
        QFile huge(folder + "/huge");
        QVERIFY(huge.open(QIODevice::WriteOnly));
        QVERIFY(huge.resize(qint64(1) << 30)); // sparse: a gigabyte of zero bytes
    }
    QVERIFY(::mkfifo(QFile::encodeName(folder + "/lonely_fifo").constData(), 0600) == 0);

    // A writer that waits until someone opens the pipe for reading.
    std::atomic<bool> opened {false};
    std::thread writer([&] {
        const int descriptor = ::open(QFile::encodeName(folder + "/fifo").constData(), O_WRONLY);
        opened = true;
        if (descriptor >= 0)
            ::close(descriptor);
    });
    TKeyHealthContext context;
    const TKeyHealthReport report = CheckKeyFolderHealth(folder, listKeys(folder), context);
    const bool openedByCheck = opened;
    // Let the writer go.
    const int reader = ::open(QFile::encodeName(folder + "/fifo").constData(), O_RDONLY | O_NONBLOCK);
    writer.join();
    ::close(reader);
    QVERIFY2(!openedByCheck, "the health check opened a pipe");

    QCOMPARE(findingsOf(report, "fifo.pub"), QStringList {"advice not-examined"});
    QCOMPARE(findingsOf(report, "zero.pub"), QStringList {"advice not-examined"});
    if (deviceMade)
        QCOMPARE(findingsOf(report, "device.pub"), QStringList {"advice not-examined"});
    // No key header on its first line: the file is no private key, and is left alone.
    QCOMPARE(findingsOf(report, "huge.pub"), QStringList {});
    QCOMPARE(findingsOf(report, "lonely_fifo"), QStringList {});
}

void KeyHealthTest::firstLineOnly()
{
    const QString folder = m_scratch->path();
    QByteArray line;
    QString error;
    WriteFile(folder + "/key", "-----BEGIN OPENSSH PRIVATE KEY-----\r\nsecret material\n");
    QVERIFY(ReadFirstLine(folder + "/key", kPrivateKeyHeaderLimit, line, error));
    QCOMPARE(line, QByteArray("-----BEGIN OPENSSH PRIVATE KEY-----"));
    // Without a line end, no more than the limit.
    QFile huge(folder + "/huge");
    QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(1) << 30));
    huge.close();
    QVERIFY(ReadFirstLine(folder + "/huge", kPrivateKeyHeaderLimit, line, error));
    QCOMPARE(line.size(), kPrivateKeyHeaderLimit);
    QVERIFY(::mkfifo(QFile::encodeName(folder + "/fifo").constData(), 0600) == 0);
    QVERIFY(!ReadFirstLine(folder + "/fifo", kPrivateKeyHeaderLimit, line, error));
    QCOMPARE(error, QStringLiteral("Not a regular file."));
    QVERIFY(QFile::link("/dev/zero", folder + "/zero"));
    QVERIFY(!ReadFirstLine(folder + "/zero", kPrivateKeyHeaderLimit, line, error));
    QCOMPARE(error, QStringLiteral("Not a regular file."));

    QCOMPARE(PrivateKeyFormatOfFile(fixture("plain")), TPrivateKeyFormat::pkfOpenSSH);
    QCOMPARE(PrivateKeyFormatOfFile(fixture("pem")), TPrivateKeyFormat::pkfOldPem);
    QCOMPARE(PrivateKeyFormatOfFile(fixture("plain.pub")), TPrivateKeyFormat::pkfNotAKey);
}

void KeyHealthTest::folderOpenToOthers()
{
    const QString folder = m_scratch->filePath("ssh");
    QVERIFY(QDir().mkpath(folder));
    place(folder, "protected", "id_ed25519");
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0775) == 0);
    TKeyHealthContext context;
    TKeyHealthReport report = CheckKeyFolderHealth(folder, listKeys(folder), context);
    QCOMPARE(findingsOf(report, "ssh"), QStringList {"problem folder-writable set-folder-mode"});
    QCOMPARE(report.front().Target, folder);
    QString message;
    QVERIFY2(RepairFinding(report.front(), message, RunInConsole), qPrintable(message));
    QCOMPARE(FileMode(folder), 0700);
    report = CheckKeyFolderHealth(folder, listKeys(folder), context);
    QVERIFY(report.empty());

    // With the sticky bit (as /tmp) nobody else can replace the user's files.
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 01777) == 0);
    QVERIFY(CheckKeyFolderHealth(folder, listKeys(folder), context).empty());
}

void KeyHealthTest::certificateFields()
{
    TCertificateInfo info;
    QString message;
    QVERIFY2(ReadCertificate(fixture("cert_valid-cert.pub"), info, message), qPrintable(message));
    QVERIFY(!info.HostCertificate);
    QCOMPARE(CertificateKindText(info), QStringLiteral("user"));
    QCOMPARE(info.CertificateType, QStringLiteral("ssh-ed25519-cert-v01@openssh.com"));
    QCOMPARE(info.KeyId, QStringLiteral("alice@example"));
    QCOMPARE(info.Serial, QStringLiteral("42"));
    QCOMPARE(info.Principals, (QStringList {"alice", "bob"}));
    QCOMPARE(info.CriticalOptions, (QStringList {"force-command /bin/true", "source-address 127.0.0.1/32"}));
    QVERIFY(info.Extensions.contains("permit-pty"));
    QCOMPARE(info.CaKeyType, QStringLiteral("ED25519"));
    QCOMPARE(info.CaFingerprint, SshKeygenFingerprint(fixture("ca.pub")));
    QCOMPARE(info.PublicKeyFingerprint, SshKeygenFingerprint(fixture("certified.pub")));
    // ssh-keygen takes -V and prints validity in local time; so does the program.
    QCOMPARE(info.ValidFrom, QDateTime(QDate(2020, 1, 1), QTime(0, 0)));
    QCOMPARE(info.ValidTo, QDateTime(QDate(2099, 12, 31), QTime(0, 0)));
    QCOMPARE(CertificateValidityText(info), QStringLiteral("from 2020-01-01 00:00:00 to 2099-12-31 00:00:00"));

    QVERIFY2(ReadCertificate(fixture("cert_forever-cert.pub"), info, message), qPrintable(message));
    QVERIFY(info.HostCertificate);
    QCOMPARE(info.Principals, QStringList {"host.example"});
    QVERIFY(!info.ValidFrom.isValid() && !info.ValidTo.isValid());
    QCOMPARE(CertificateValidityText(info), QStringLiteral("forever"));
    QVERIFY(info.CriticalOptions.isEmpty() && info.Extensions.isEmpty());

    // A line break in the key ID would make ssh-keygen print "Valid: forever" for an expired certificate.
    QVERIFY(!ReadCertificate(fixture("cert_hostile-cert.pub"), info, message));
    QVERIFY(!message.isEmpty());
    QVERIFY(!ReadCertificate(fixture("plain.pub"), info, message));
}

void KeyHealthTest::certificateListings_data()
{
    QTest::addColumn<QString>("listing");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QString>("validity");
    const QString head = "c:\n"
                         "        Type: ssh-ed25519-cert-v01@openssh.com user certificate\n"
                         "        Public key: ED25519-CERT SHA256:aaa\n"
                         "        Signing CA: ED25519 SHA256:bbb (using ssh-ed25519)\n"
                         "        Key ID: \"id \"quoted\"\"\n"
                         "        Serial: 7\n";
    const QString tail = "        Principals: (none)\n"
                         "        Critical Options: (none)\n"
                         "        Extensions: (none)\n";
    QTest::newRow("after") << head + "        Valid: after 2020-01-02T03:04:05\n" + tail << true
                           << "from 2020-01-02 03:04:05";
    QTest::newRow("before") << head + "        Valid: before 2030-01-02T03:04:05\n" + tail << true
                            << "until 2030-01-02 03:04:05";
    QTest::newRow("another file's heading") << "d" + head.mid(1) + "        Valid: forever\n" + tail << false << "";
    QTest::newRow("a field twice") << head + "        Valid: forever\n        Valid: forever\n" + tail << false << "";
    QTest::newRow("a line after the end") << head + "        Valid: forever\n" + tail + "        Valid: forever\n"
                                          << false << "";
    QTest::newRow("serial missing") << head.section('\n', 0, 4) + "\n        Valid: forever\n" + tail << false << "";
    QTest::newRow("unknown validity") << head + "        Valid: sometimes\n" + tail << false << "";
    QTest::newRow("empty list") << head + "        Valid: forever\n        Principals: \n" + tail.section('\n', 1)
                                << false << "";
}

void KeyHealthTest::certificateListings()
{
    QFETCH(QString, listing);
    QFETCH(bool, read);
    QFETCH(QString, validity);
    TCertificateInfo info;
    QCOMPARE(ParseCertificateListing(listing, "c", info), read);
    if (!read)
        return;
    QCOMPARE(info.KeyId, QStringLiteral("id \"quoted\""));
    QCOMPARE(info.Serial, QStringLiteral("7"));
    QCOMPARE(CertificateValidityText(info), validity);
}

void KeyHealthTest::certificateExpiryBoundaries_data()
{
    QTest::addColumn<int>("daysLeft");
    QTest::addColumn<int>("state");
    QTest::newRow("gone an hour ago") << 0 << int(TCertificateState::csExpired);
    QTest::newRow("13 days left") << 13 << int(TCertificateState::csExpiring);
    QTest::newRow("15 days left") << 15 << int(TCertificateState::csValid);
}

void KeyHealthTest::certificateExpiryBoundaries()
{
    QFETCH(int, daysLeft);
    QFETCH(int, state);
    const QDateTime now = QDateTime::currentDateTime();
    TCertificateInfo info;
    info.ValidFrom = now.addDays(-30);
    info.ValidTo = daysLeft == 0 ? now.addSecs(-3600) : now.addDays(daysLeft);
    QCOMPARE(int(CertificateStateAt(info, now)), state);
    info.ValidFrom = now.addDays(1);
    info.ValidTo = now.addDays(60);
    QCOMPARE(CertificateStateAt(info, now), TCertificateState::csNotYetValid);
}

void KeyHealthTest::modeRepairs()
{
    const QString folder = m_scratch->path();
    place(folder, "protected", "key");
    QVERIFY(::chmod(QFile::encodeName(folder + "/key").constData(), 0644) == 0);
    TKeyHealthContext context;
    TKeyHealthReport report = CheckKeyFolderHealth(folder, listKeys(folder), context);
    QCOMPARE(findingsOf(report, "key.pub"), QStringList {"problem private-file-open set-file-mode"});
    QString message;
    QVERIFY2(RepairFinding(report.front(), message, RunInConsole), qPrintable(message));
    QCOMPARE(FileMode(folder + "/key"), 0600);
    // ssh-keygen now reads the file: a protected key has nothing left to say.
    QVERIFY(CheckKeyFolderHealth(folder, listKeys(folder), context).empty());

    // Only regular files and folders are changed.
    QVERIFY(::mkfifo(QFile::encodeName(folder + "/fifo").constData(), 0666) == 0);
    QVERIFY(!SetPrivateKeyFileMode(folder + "/fifo", message));
    QVERIFY(!SetPrivateKeyFileMode(folder + "/missing", message));
    QVERIFY(!SetKeyFolderMode(folder + "/key", message));
}

void KeyHealthTest::publicHalfMadeAgain()
{
    const QString folder = m_scratch->path();
    place(folder, "plain", "plain", true, false);
    place(folder, "protected", "protected", true, false);
    place(folder, "pem", "pem", true, false);
    QString message;
    for (const char *name : {"plain", "protected"}) {
        QVERIFY2(MakePublicKeyFile(folder + "/" + name, message), qPrintable(message));
        QCOMPARE(SshKeygenFingerprint(folder + "/" + name + ".pub"),
                 SshKeygenFingerprint(fixture(QString(name) + ".pub")));
        // Written once: an existing public-key file is never replaced.
        QVERIFY(!MakePublicKeyFile(folder + "/" + name, message));
        QVERIFY(message.contains("already exists"));
    }
    // An unprotected key keeps its own comment.
    QCOMPARE(ReadFile(folder + "/plain.pub"), ReadFile(fixture("plain.pub")));
    QVERIFY2(MakePublicKeyFile(folder + "/pem", message), qPrintable(message));
    QCOMPARE(SshKeygenFingerprint(folder + "/pem.pub"), SshKeygenFingerprint(fixture("pem.pub")));
    TKeyHealthContext context;
    QCOMPARE(findingsOf(CheckKeyFolderHealth(folder, listKeys(folder), context), "protected.pub"), QStringList {});
}

void KeyHealthTest::passphraseThroughTerminal_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("answers");
    QTest::addColumn<QString>("passphrase");
    QTest::newRow("add") << "plain"
                         << "key" << QByteArray("new pass phrase\nnew pass phrase\n") << "new pass phrase";
    QTest::newRow("change") << "protected"
                            << "key" << QByteArray("secret pass\nnewer pass\nnewer pass\n") << "newer pass";
    QTest::newRow("convert PEM") << "pem"
                                 << "key" << QByteArray("pem pass phrase\npem pass phrase\n") << "pem pass phrase";
    QTest::newRow("shell characters in the name")
        << "plain" << kOddName << QByteArray("odd pass phrase\nodd pass phrase\n") << "odd pass phrase";
}

void KeyHealthTest::passphraseThroughTerminal()
{
    QFETCH(QString, from);
    QFETCH(QString, name);
    QFETCH(QByteArray, answers);
    QFETCH(QString, passphrase);
    const QString folder = m_scratch->filePath("keys");
    QVERIFY(QDir().mkpath(folder));
    place(folder, from, name);
    const QString key = folder + "/" + name;
    useTerminal(answers);
    QString message;
    QVERIFY2(ChangeKeyPassphrase(key, message, RunInConsole), qPrintable(message));
    QCOMPARE(TerminalStarts(m_scratch->path()), 1);
    QVERIFY(!SshKeygenOpens(key, ""));
    QVERIFY(SshKeygenOpens(key, passphrase));
    // Written in the OpenSSH format, whatever it was, with the rounds asked for.
    QCOMPARE(PrivateKeyFormatOfFile(key), TPrivateKeyFormat::pkfOpenSSH);
    QCOMPARE(KdfRounds(key), kPassphraseRounds);
    TKeyHealthContext context;
    QCOMPARE(findingsOf(CheckKeyFolderHealth(folder, listKeys(folder), context), name + ".pub"), QStringList {});
    QVERIFY(!QFile::exists(folder + "/pwned") && !QFile::exists(QDir::current().filePath("pwned")));
}

void KeyHealthTest::failedPassphraseChangeKeepsTheKey()
{
    const QString folder = m_scratch->path();
    place(folder, "plain", "key");
    const QByteArray before = ReadFile(folder + "/key");
    useTerminal("one pass phrase\nanother pass phrase\n");
    QString message;
    QVERIFY(!ChangeKeyPassphrase(folder + "/key", message, RunInConsole));
    QVERIFY2(message.startsWith("ssh-keygen exited with code ") && message.endsWith("The passphrase was not changed."),
             qPrintable(message));
    QCOMPARE(ReadFile(folder + "/key"), before);
    QVERIFY(!ChangeKeyPassphrase(folder + "/missing", message, RunInConsole));
    QCOMPARE(message, "The private-key file was not found: " + folder + "/missing");
}

QTEST_GUILESS_MAIN(KeyHealthTest)
#include "tst_key_health.moc"

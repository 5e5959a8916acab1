// vantrel-cli against servers: installing, testing, removing, rotating and
// revoking a key on a real sshd on loopback, the record that follows, and the
// sweep for SSH servers against listeners the test opens.

#include "LoopbackListener.h"
#include "SshdFixture.h"
#include "TestSupport.h"

#include "servers/KeyLocations.h"
#include "servers/TrustStore.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QtTest>

using namespace testsupport;

class CliRemoteTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void installTestAuthAndRemove();
    void testAuthChecksItsArguments();
    void whereRotateAndRevoke();
    void saysWhenTheRecordIsNotSaved();
    void sweepListsTheListeners();

private:
    QString port() const { return QString::number(m_sshd.port()); }

    SshdFixture m_sshd;
    std::unique_ptr<IsolatedProfile> m_profile;
    QTemporaryDir m_keys;
    QString m_admin; // accepted by the account through the fixture's own file
};

void CliRemoteTest::initTestCase()
{
    m_profile = std::make_unique<IsolatedProfile>();
    VANTREL_START_SSHD(m_sshd);
    m_admin = GenerateKey(m_keys.path(), "admin", "ed25519", 0, "admin@vantrel");
    QString error;
    QVERIFY2(m_sshd.writeFixtureKeys(KeyLineOf(m_admin).toUtf8() + "\n", error), qPrintable(error));
    QString message;
    QVERIFY2(TrustServerKeys(m_sshd.host(), m_sshd.port(), message), qPrintable(message));
}

void CliRemoteTest::cleanupTestCase()
{
    m_sshd.stop();
}

void CliRemoteTest::init()
{
    QFile::remove(m_sshd.authorizedKeysPath());
    QFile::remove(KeyLocationStorePath());
    QDir folder(m_sshd.homeFolder() + "/.ssh");
    for (const QString &backup : folder.entryList({"authorized_keys.vantrel.bak.*"}))
        folder.remove(backup);
}

void CliRemoteTest::installTestAuthAndRemove()
{
    const QString key = GenerateKey(m_keys.path(), "new key", "ecdsa", 256, "new@vantrel");
    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH,
                        {"install", m_sshd.host(), port(), m_sshd.userName(), key + ".pub", "--password-stdin"},
                        &output, m_sshd.password().toUtf8() + "\n"),
             0);
    QVERIFY2(output.contains("The public key was installed successfully using the account password."),
             qPrintable(output));
    QVERIFY(!output.contains(m_sshd.password()));
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"test-auth", m_sshd.host(), port(), m_sshd.userName(), key}, &output), 0);
    QVERIFY2(output.contains("Authentication successful."), qPrintable(output));
    QCOMPARE(RunProgram(VANTREL_CLI_PATH,
                        {"remove", m_sshd.host(), port(), m_sshd.userName(), key + ".pub", "--identity", m_admin},
                        &output),
             0);
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"test-auth", m_sshd.host(), port(), m_sshd.userName(), key}, &output), 1);
}

void CliRemoteTest::testAuthChecksItsArguments()
{
    QString output;
    // A key file that does not exist is not quietly replaced by the agent.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH,
                        {"test-auth", m_sshd.host(), port(), m_sshd.userName(), m_keys.filePath("missing")}, &output),
             1);
    QCOMPARE(output.trimmed(), "The key file was not found: " + m_keys.filePath("missing"));
    for (const char *badPort : {"0", "70000"}) {
        QCOMPARE(
            RunProgram(VANTREL_CLI_PATH, {"test-auth", m_sshd.host(), badPort, m_sshd.userName(), m_admin}, &output),
            1);
        QCOMPARE(output.trimmed(), QStringLiteral("The port must be between 1 and 65535."));
    }
}

void CliRemoteTest::whereRotateAndRevoke()
{
    const QString oldKey = GenerateKey(m_keys.path(), "old", "ed25519");
    const QString newKey = GenerateKey(m_keys.path(), "new", "ecdsa", 256);
    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH,
                        {"install", m_sshd.host(), port(), m_sshd.userName(), oldKey + ".pub", "--identity", m_admin}),
             0);
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"where", oldKey + ".pub", "--check"}, &output), 0);
    QVERIFY2(output.contains(m_sshd.host() + "\t" + port() + "\t" + m_sshd.userName()), qPrintable(output));
    QVERIFY2(output.contains("signs in"), qPrintable(output));

    // Rotate: the new key in, verified, then the old one out; the record follows.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"rotate", oldKey + ".pub", newKey + ".pub"}, &output), 0);
    QVERIFY2(output.contains("\tRotated"), qPrintable(output));
    const QString file = QString::fromUtf8(ReadFile(m_sshd.authorizedKeysPath()));
    QVERIFY(file.contains(KeyLineOf(newKey)) && !file.contains(KeyLineOf(oldKey)));
    QVERIFY(LocationsOfKey(FingerprintOfKeyFile(oldKey)).empty());
    QCOMPARE(LocationsOfKey(FingerprintOfKeyFile(newKey)).size(), std::size_t(1));

    // A sign-in key that is not there is refused, not replaced by the agent's keys.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"revoke", newKey + ".pub", "--yes", "--identity", "/typo"}, &output), 1);
    QCOMPARE(output, QStringLiteral("The key file was not found: /typo\n"));
    QCOMPARE(ReadFile(m_sshd.authorizedKeysPath()), KeyLineOf(newKey).toUtf8() + "\n");

    // Revoke a key whose private file is lost, signing in with another key.
    QFile::remove(newKey);
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"revoke", newKey + ".pub", "--yes", "--identity", m_admin}, &output), 0);
    QVERIFY2(output.contains("\tRemoved"), qPrintable(output));
    QVERIFY(!ReadFile(m_sshd.authorizedKeysPath()).contains(KeyLineOf(newKey).toUtf8()));
    QVERIFY(LocationsOfKey(FingerprintOfKeyFile(newKey)).empty());
}

void CliRemoteTest::saysWhenTheRecordIsNotSaved()
{
    // The record's place is taken by a folder: no write can replace it, root's neither.
    QVERIFY(QDir().mkpath(KeyLocationStorePath()));
    const auto cleanup = qScopeGuard([] { QDir(KeyLocationStorePath()).removeRecursively(); });
    const QString key = GenerateKey(m_keys.path(), "unrecorded", "ed25519");
    QString output;
    // Done on the server, so said as done; the record's failure on standard error, exit code 3.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH,
                        {"install", m_sshd.host(), port(), m_sshd.userName(), key + ".pub", "--identity", m_admin},
                        &output),
             3);
    QVERIFY2(output.startsWith("The public key was installed successfully.\nWarning: the record of where the key is "
                               "installed could not be updated, so revoking or rotating the key will not know of this "
                               "change. The key locations could not be saved: "),
             qPrintable(output));
    QVERIFY(QString::fromUtf8(ReadFile(m_sshd.authorizedKeysPath())).contains(KeyLineOf(key)));
}

void CliRemoteTest::sweepListsTheListeners()
{
    LoopbackListener first;
    LoopbackListener second;
    QString error;
    QVERIFY(first.start("127.0.0.12", 0, {"SSH-2.0-Twelve\x1b]0;owned\x07\r\n", 3000, 64, 0}, error));
    QVERIFY(second.start("127.0.0.200", first.port(), {"", 3000, 64, 0}, error));
    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"sweep", "127.0.0.1", "--port", QString::number(first.port())}, &output), 0);
    // A banner's terminal codes are shown escaped, never sent to the terminal.
    QCOMPARE(output, QStringLiteral("127.0.0.12\tTwelve\\033]0;owned\\007\n127.0.0.200\tSSH (no banner)\n"));
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"sweep", "--json", "127.0.0.1", "--port", QString::number(first.port())},
                        &output),
             0);
    const QJsonArray hosts = QJsonDocument::fromJson(output.toUtf8()).array();
    QCOMPARE(hosts.size(), 2);
    QCOMPARE(hosts.at(0).toObject().value("software").toString(), QStringLiteral("Twelve\x1b]0;owned\x07"));
    QCOMPARE(hosts.at(1).toObject().value("port").toInt(), int(first.port()));
    // Never another network without being told.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"sweep", "10.0.0.1"}, &output), 2);
    QVERIFY(output.contains("--allow-network"));
}

QTEST_GUILESS_MAIN(CliRemoteTest)
#include "tst_cli_remote.moc"

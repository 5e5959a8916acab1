// vantrel-cli's server commands against servers on loopback: a real sshd
// for scan, trust, untrust and probe, and a listener whose greeting holds
// terminal control codes.

#include "LoopbackListener.h"
#include "SshdFixture.h"
#include "TestSupport.h"

#include "servers/TrustStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace testsupport;

// Runs the vantrel-cli program as a child process and compares its exit codes and printed text
// with independent evidence: what the OpenSSH tools report for the same server, the trust store
// read in the test's own process, or the exact bytes a listener sent. The scan test is one chain,
// in which trust must come before the JSON scan that expects trusted keys, and untrust before the
// store is asked again. A fresh profile surrounds each test function.
class CliServersTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void cliScanMatchesSshKeygen();
    void cliShowsServerTextEscaped();

private:
    std::unique_ptr<IsolatedProfile> m_profile;
};

void CliServersTest::init()
{
    m_profile = std::make_unique<IsolatedProfile>();
}

void CliServersTest::cleanup()
{
    // Ended here because make_unique in init() builds the new profile before the assignment
    // destroys the old one, so two would overlap.
    m_profile.reset();
}

void CliServersTest::cliScanMatchesSshKeygen()
{
    SshdFixture sshd;
    VANTREL_START_SSHD(sshd);
    const QString port = QString::number(sshd.port());
    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"scan", "127.0.0.1", port}, &output), 0);
    QString keyscan;
    RunProgram("/bin/sh", {"-c", "ssh-keyscan -p " + port + " 127.0.0.1 2>/dev/null | ssh-keygen -lf -"}, &keyscan);
    const QStringList lines = keyscan.split('\n', Qt::SkipEmptyParts);
    // Also keeps the loop over these lines from passing on empty output.
    QCOMPARE(lines.size(), 3);
    // One record a line in a pipe: host pattern, key type, fingerprint, trust.
    QCOMPARE(output.count('\n'), 3);
    const QString pattern = "[127.0.0.1]:" + port;
    // The second field is the fingerprint: "256 SHA256:abc host (ED25519)" gives "SHA256:abc".
    // Order is not compared.
    for (const QString &line : lines)
        QVERIFY2(output.contains("\t" + line.section(' ', 1, 1) + "\tnot trusted\n"), qPrintable(output));
    for (const QString &line : output.split('\n', Qt::SkipEmptyParts))
        QVERIFY2(line.startsWith(pattern + "\t"), qPrintable(line));
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"trust", "--yes", "127.0.0.1", port}), 0);
    RunProgram(VANTREL_CLI_PATH, {"scan", "--json", "127.0.0.1", port}, &output);
    const QJsonArray keys = QJsonDocument::fromJson(output.toUtf8()).array();
    QCOMPARE(keys.size(), 3);
    for (const QJsonValue &key : keys) {
        QCOMPARE(key.toObject().value("trust").toString(), QStringLiteral("trusted"));
        QCOMPARE(key.toObject().value("host").toString(), pattern);
        QVERIFY(!key.toObject().value("key").toString().isEmpty());
    }
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"untrust", "127.0.0.1", port}), 0);
    QVERIFY(!IsHostTrusted("127.0.0.1", sshd.port()));
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"probe", "127.0.0.1", port}, &output), 0);
    QVERIFY(output.startsWith("SSH-2.0-OpenSSH"));
}

void CliServersTest::cliShowsServerTextEscaped()
{
    LoopbackListener listener;
    QString error;
    // Port 0 lets the system pick a free port, read back below.
    QVERIFY(listener.start("127.0.0.1", 0, {"SSH-2.0-x\x1b]2;title\x07\x1b[2J\r\n", 3000}, error));
    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"probe", "127.0.0.1", QString::number(listener.port())}, &output), 0);
    // Escape, 0x1b, is octal 033 and bell, 0x07, is 007; the greeting's CR LF ends as one newline.
    QCOMPARE(output, QStringLiteral("SSH-2.0-x\\033]2;title\\007\\033[2J\n"));
}

QTEST_GUILESS_MAIN(CliServersTest)
#include "tst_cli_servers.moc"

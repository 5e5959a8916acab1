// Host key scans against a real sshd on loopback, and against stand-ins for
// ssh-keyscan that replay what it may print or fail as it may fail.

#include "KnownHostsLines.h"
#include "LoopbackListener.h"
#include "SshdFixture.h"
#include "TestSupport.h"

#include "keys/KeyParsing.h"
#include "servers/HostKeyScan.h"
#include "servers/TrustStore.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtTest>

using namespace testsupport;

namespace {

// A folder holding links to the real OpenSSH tools, where a test may replace one.
QString toolFolder(const QString &root, const QStringList &tools)
{
    const QString bin = root + "/bin";
    QDir().mkpath(bin);
    // The real tools are looked up on the current PATH, so this has to run before a test points
    // PATH at the folder. A tool left out of the list stays missing there until the test writes
    // its own script under that name.
    for (const QString &tool : tools)
        QFile::link(QStandardPaths::findExecutable(tool), bin + "/" + tool);
    return bin;
}

} // namespace

// Each test gets a fresh profile and its own environment. The tests on a real server compare scan
// results with the keys that server holds; the others point PATH at a private tool folder, so that
// a script written there answers in place of ssh-keyscan. One last test carries scanned records on
// into the trust store and back.
class HostKeyScanTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void scanReadsAllHostKeys();
    void scanFallsBackToSsh();
    void scanFailures();
    void scanKeepsOnlyTheAskedHostsRecords();
    void scanDetectsChangedHostKeys();

private:
    std::unique_ptr<IsolatedProfile> m_profile;
    std::unique_ptr<ScopedEnvironment> m_environment;
};

void HostKeyScanTest::init()
{
    m_profile = std::make_unique<IsolatedProfile>();
    m_environment = std::make_unique<ScopedEnvironment>();
}

void HostKeyScanTest::cleanup()
{
    // Torn down in the reverse order of init, so the environment goes while the profile still
    // exists.
    m_environment.reset();
    m_profile.reset();
}

void HostKeyScanTest::scanReadsAllHostKeys()
{
    SshdFixture sshd;
    VANTREL_START_SSHD(sshd);
    QStringList records;
    QString message;
    // The blanks around the address must not reach the records, which are compared below with
    // those of a plain 127.0.0.1.
    QVERIFY2(ScanHostKeys(" 127.0.0.1 ", sshd.port(), records, message), qPrintable(message));
    QVERIFY(message.isEmpty());
    QCOMPARE(records.size(), 3);

    // The same records and host form as ssh-keyscan prints them (its order varies from run to run).
    QString keyscan;
    RunProgram("ssh-keyscan", {"-T", "5", "-p", QString::number(sshd.port()), "127.0.0.1"}, &keyscan);
    QStringList expected;
    for (const QString &line : keyscan.split('\n')) {
        QString host, type, data;
        // Lines that do not parse as records are dropped, such as the empty piece after the last
        // line break.
        if (ParseKnownHostsLine(line.trimmed(), host, type, data))
            expected << host + " " + type + " " + data;
    }
    QCOMPARE(expected.size(), 3);
    QStringList sortedRecords = records;
    sortedRecords.sort();
    expected.sort();
    QCOMPARE(sortedRecords, expected);

    // Output order is kept and a key printed twice counts once: replay a fixed output.
    QTemporaryDir folder;
    const QString bin = toolFolder(folder.path(), {"ssh", "ssh-keygen"});
    // The replay holds a comment line, CRLF line ends and the records in the order 2, 0, 2, 1. The
    // scan must return 2, 0, 1: since expected is sorted, a scan that sorted its result would give
    // 0, 1, 2 and fail.
    WriteFile(folder.filePath("output"), ("# 127.0.0.1 SSH-2.0-OpenSSH\r\n" + expected.at(2) + "\r\n" + expected.at(0) +
                                          "\r\n" + expected.at(2) + "\r\n" + expected.at(1) + "\r\n")
                                             .toUtf8());
    // The full path to cat is needed because PATH holds nothing but the tool folder while the
    // script runs.
    WriteScript(bin + "/ssh-keyscan", "/bin/cat '" + QFile::encodeName(folder.filePath("output")) + "'\n");
    {
        ScopedEnvironment path;
        path.set("PATH", bin);
        QVERIFY2(ScanHostKeys("127.0.0.1", sshd.port(), records, message), qPrintable(message));
    }
    QCOMPARE(records, (QStringList {expected.at(2), expected.at(0), expected.at(1)}));

    const QString pattern = QStringLiteral("[127.0.0.1]:%1").arg(sshd.port());
    QStringList keys;
    for (const QString &line : records) {
        QVERIFY(line.startsWith(pattern + " "));
        keys << line.mid(pattern.size() + 1);
    }
    QStringList served = sshd.hostKeyLines();
    keys.sort();
    served.sort();
    QCOMPARE(keys, served);
    // Fingerprints as ssh-keygen gives them for the server's own public keys.
    const QString listing = FormatTrustFingerprints(records);
    // The second field of a "type data" line is the encoded key, from which the fingerprint is
    // computed.
    for (const QString &line : sshd.hostKeyLines())
        QVERIFY(listing.contains("  " + ComputeFingerprint(line.section(' ', 1, 1))));
}

void HostKeyScanTest::scanFallsBackToSsh()
{
    SshdFixture sshd;
    VANTREL_START_SSHD(sshd);
    QTemporaryDir folder;
    const QString bin = toolFolder(folder.path(), {"ssh", "ssh-keygen"});
    // An ssh-keyscan that reaches nothing usable.
    WriteScript(bin + "/ssh-keyscan", "echo '# 127.0.0.1 SSH-2.0-OpenSSH' >&2\nexit 1\n");
    m_environment->set("PATH", bin);
    QStringList records;
    QString message;
    QVERIFY2(ScanHostKeys("127.0.0.1", sshd.port(), records, message), qPrintable(message));
    QVERIFY(message.isEmpty());
    // One ssh connection settles on a single host key, so the fallback yields one record where
    // ssh-keyscan gave three. Which key it is does not matter here, only that the server really
    // has it.
    QCOMPARE(records.size(), 1);
    const QString pattern = QStringLiteral("[127.0.0.1]:%1 ").arg(sshd.port());
    QVERIFY2(records.first().startsWith(pattern), qPrintable(records.first()));
    QVERIFY(sshd.hostKeyLines().contains(records.first().mid(pattern.size())));
    // The throw-away file went with its private folder.
    QVERIFY(QDir(QDir::tempPath()).entryList({"vantrel_hostkey_*"}).isEmpty());
}

void HostKeyScanTest::scanFailures()
{
    // Found before PATH changes; afterwards the search would return the script instead of the real
    // tool.
    const QString realKeyscan = QStandardPaths::findExecutable("ssh-keyscan");
    QTemporaryDir folder;
    const QString bin = toolFolder(folder.path(), {"ssh", "ssh-keygen"});
    // In the script $0 is its own path, so every start leaves a line in ssh-keyscan.log beside it.
    // The missing log later proves that a bad port or a blank host is refused before any tool
    // runs.
    WriteScript(bin + "/ssh-keyscan", "echo started >> \"$0.log\"\nexit 1\n");
    m_environment->set("PATH", bin);
    // Starts out filled to show that a failed scan empties the list rather than leaving old
    // records for the caller.
    QStringList records {"stale"};
    QString message;
    QVERIFY(!ScanHostKeys("127.0.0.1", 0, records, message));
    QCOMPARE(message, QStringLiteral("The port must be between 1 and 65535."));
    QVERIFY(!ScanHostKeys("  ", 22, records, message));
    QCOMPARE(message, QStringLiteral("Enter a host name or IP address."));
    QVERIFY(records.isEmpty());
    QVERIFY(!QFile::exists(bin + "/ssh-keyscan.log")); // nothing started

    // A closed port: ssh-keyscan stays silent, and ssh finds no server either.
    LoopbackListener closed;
    QString error;
    // Listening on port 0 lets the system pick a free port; once the listener stops, connections
    // to that number are refused.
    QVERIFY(closed.start("127.0.0.1", 0, {}, error));
    const int port = closed.port();
    closed.stop();
    // QFile::link does not overwrite an existing file, so the script has to go first.
    QFile::remove(bin + "/ssh-keyscan");
    QFile::link(realKeyscan, bin + "/ssh-keyscan");
    QVERIFY(!ScanHostKeys("127.0.0.1", port, records, message));
    QCOMPARE(message, QStringLiteral("The server did not return a usable SSH host key."));

    // When ssh-keyscan did say something, both stories are told.
    QFile::remove(bin + "/ssh-keyscan");
    WriteScript(bin + "/ssh-keyscan", "echo 'getaddrinfo nowhere: Name or service not known' >&2\nexit 1\n");
    QVERIFY(!ScanHostKeys("127.0.0.1", port, records, message));
    // The text of ssh-keyscan comes first, then the fallback's result. 255 is the status with
    // which ssh reports its own errors, and the rest of its output is only searched for the
    // telling words because its exact text may vary.
    QVERIFY2(message.startsWith("OpenSSH ssh-keyscan reported:\r\n\r\ngetaddrinfo nowhere: Name or service not known"
                                "\r\n\r\nFallback attempt: ssh produced no known_hosts file (exit 255, output: "),
             qPrintable(message));
    QVERIFY2(message.contains("Connection refused") && message.endsWith(")"), qPrintable(message));

    // No ssh at all: the fallback says so.
    QFile::remove(bin + "/ssh");
    QVERIFY(!ScanHostKeys("127.0.0.1", port, records, message));
    QVERIFY2(message.endsWith("Fallback attempt: ssh not found"), qPrintable(message));

    // With both tools gone, only the missing ssh-keyscan is named and no fallback is mentioned,
    // hence the exact comparison.
    QFile::remove(bin + "/ssh-keyscan");
    QVERIFY(!ScanHostKeys("127.0.0.1", port, records, message));
    QCOMPARE(message, QStringLiteral("OpenSSH ssh-keyscan was not found."));
}

void HostKeyScanTest::scanKeepsOnlyTheAskedHostsRecords()
{
    // ssh-keyscan scans the first word of its host argument and prints the rest as the host:
    // the scan keeps only the records of the host it was asked about.
    QTemporaryDir folder;
    const QString bin = toolFolder(folder.path(), {"ssh", "ssh-keygen"});
    // Both records carry port 2222, so the port alone cannot tell them apart; the host has to
    // match as well. The script ignores its arguments, and nothing needs to listen on that port.
    WriteScript(bin + "/ssh-keyscan", ("echo '" + HostKeyRecord("[evil.example]:2222", "ssh-rsa") + "'\necho '" +
                                       HostKeyRecord("[127.0.0.1]:2222", "ssh-ed25519", 'z') + "'\n")
                                          .toUtf8());
    m_environment->set("PATH", bin);
    QStringList records;
    QString message;
    QVERIFY2(ScanHostKeys("127.0.0.1", 2222, records, message), qPrintable(message));
    QCOMPARE(records, QStringList {HostKeyRecord("[127.0.0.1]:2222", "ssh-ed25519", 'z')});
}

void HostKeyScanTest::scanDetectsChangedHostKeys()
{
    SshdFixture sshd;
    VANTREL_START_SSHD(sshd);
    QStringList records;
    QString message;
    QVERIFY2(ScanHostKeys("127.0.0.1", sshd.port(), records, message), qPrintable(message));
    // Nothing has been stored in this fresh profile yet, so the host is unknown rather than
    // changed.
    QCOMPARE(CompareHostTrust("127.0.0.1", sshd.port(), records), THostTrustState::htsNotTrusted);
    QVERIFY(ReplaceHostTrust("127.0.0.1", sshd.port(), records, message));
    QVERIFY(IsHostTrusted("127.0.0.1", sshd.port()));
    QCOMPARE(CompareHostTrust("127.0.0.1", sshd.port(), records), THostTrustState::htsTrusted);

    QString error;
    QVERIFY2(sshd.restartWithNewHostKeys(error), qPrintable(error));
    QStringList rescanned;
    QVERIFY2(ScanHostKeys("127.0.0.1", sshd.port(), rescanned, message), qPrintable(message));
    // Trust is looked up by host and port, so the server must come back on the same port: only
    // then are the old records found and the new keys reported as changed instead of not trusted.
    QCOMPARE(CompareHostTrust("127.0.0.1", sshd.port(), rescanned), THostTrustState::htsChanged);
    // Accepting the new keys replaces the old ones, after which the same scan result counts as
    // trusted.
    QVERIFY(ReplaceHostTrust("127.0.0.1", sshd.port(), rescanned, message));
    QCOMPARE(CompareHostTrust("127.0.0.1", sshd.port(), rescanned), THostTrustState::htsTrusted);
}

QTEST_GUILESS_MAIN(HostKeyScanTest)
#include "tst_host_key_scan.moc"

#include "SeparateHomes.h"
#include "SshdFixture.h"
#include "TestSupport.h"

#include "keys/KeyDiscovery.h"
#include "servers/HostProfiles.h"
#include "servers/KeyLocations.h"
#include "servers/KnownHosts.h"
#include "servers/TrustStore.h"

#include <QSet>
#include <QtTest>

using namespace testsupport;

namespace {

constexpr int kServers = 10;
const QString kJobs = QStringLiteral("8");

// The accounts of the result rows ("user@host:port<TAB>result"), in the order printed.
QStringList rowAccounts(const QString &output)
{
    QStringList accounts;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        if (tab > 0 && line.left(tab).contains(QLatin1Char('@')))
            accounts << line.left(tab);
    }
    return accounts;
}

} // namespace

// The commands that work through many server accounts at once, eight at a
// time, against one real sshd standing in for ten servers (127.0.0.2 to .11,
// each with an authorized_keys of its own): what every server holds and what
// the record says afterwards, and that the rows come in the list's order.
class ServerRunsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void installOnMany_data();
    void installOnMany();
    void hostsFileWithABadLine_data();
    void hostsFileWithABadLine();
    void whereCheckAndProbe();
    void rotateThenRevoke();
    void parallelInstallsLoseNoRecord();

private:
    QString account(const QString &address) const
    {
        return m_sshd.userName() + "@" + address + ":" + QString::number(m_sshd.port());
    }
    QStringList accounts(const QStringList &addresses) const
    {
        QStringList texts;
        for (const QString &address : addresses)
            texts << account(address);
        return texts;
    }
    QString hostsFile(const QString &name, const QStringList &addresses) const;
    void installEverywhere(const QString &key);
    // Saves a host profile for each address, named "server <address>"; the names, none when not saved.
    QStringList saveProfiles(const QStringList &addresses) const;
    QSet<QString> recordedHosts(const QString &key) const;
    // The accounts the record lists for the key, in its order: the order of a run over them.
    QStringList recordedAccounts(const QString &key) const;

    SshdFixture m_sshd;
    SeparateHomes m_homes {m_sshd};
    std::unique_ptr<IsolatedProfile> m_profile;
    QTemporaryDir m_keys;
    QString m_admin; // accepted by every server through the fixture's own file
    QStringList m_servers;
    // Listed after the servers it stands between: no host key of it is trusted.
    const QString m_untrusted = QStringLiteral("127.0.0.99");
};

void ServerRunsTest::initTestCase()
{
    m_profile = std::make_unique<IsolatedProfile>();
    QStringList addresses {"127.0.0.1"};
    for (int i = 2; i < 2 + kServers; ++i)
        addresses << QStringLiteral("127.0.0.%1").arg(i);
    m_sshd.setListenAddresses(addresses);
    VANTREL_START_SSHD(m_sshd);
    QString error;
    QVERIFY2(m_homes.apply(error), qPrintable(error));
    m_servers = m_homes.addresses();
    m_admin = GenerateKey(m_keys.path(), "admin", "ed25519", 0, "admin@vantrel");
    QVERIFY2(m_sshd.writeFixtureKeys(KeyLineOf(m_admin).toUtf8() + "\n", error), qPrintable(error));
    QStringList trust;
    for (const QString &address : m_servers) {
        for (const QString &line : m_sshd.hostKeyLines())
            trust << KnownHostsPattern(address, m_sshd.port()) + " " + line;
    }
    QVERIFY2(SaveTrustStore(trust, error), qPrintable(error));
}

void ServerRunsTest::init()
{
    QFile::remove(KeyLocationStorePath());
    QFile::remove(HostProfileStorePath());
    QString error;
    for (const QString &address : m_servers)
        QVERIFY2(m_homes.writeAuthorizedKeys(address, QByteArray(), error), qPrintable(error));
}

QString ServerRunsTest::hostsFile(const QString &name, const QStringList &addresses) const
{
    QByteArray lines = "# servers of the run\n\n";
    for (const QString &address : addresses)
        lines += account(address).toUtf8() + "\n";
    const QString path = m_keys.filePath(name);
    WriteFile(path, lines);
    return path;
}

void ServerRunsTest::installEverywhere(const QString &key)
{
    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH,
                        {"install", key + ".pub", "--hosts", hostsFile("all", m_servers), "--identity", m_admin,
                         "--jobs", kJobs},
                        &output),
             0);
}

QStringList ServerRunsTest::saveProfiles(const QStringList &addresses) const
{
    THostProfileList profiles;
    QStringList names;
    for (const QString &address : addresses) {
        profiles.push_back(std::make_unique<THostProfile>());
        profiles.back()->Name = "server " + address;
        profiles.back()->HostName = address;
        profiles.back()->Port = m_sshd.port();
        profiles.back()->UserName = m_sshd.userName();
        names << profiles.back()->Name;
    }
    QString message;
    return SaveHostProfiles(profiles, message) ? names : QStringList();
}

QSet<QString> ServerRunsTest::recordedHosts(const QString &key) const
{
    QSet<QString> hosts;
    for (const TKeyLocation &location : LocationsOfKey(FingerprintOfKeyFile(key))) {
        if (location.Port == m_sshd.port() && location.UserName == m_sshd.userName())
            hosts << location.HostName;
    }
    return hosts;
}

QStringList ServerRunsTest::recordedAccounts(const QString &key) const
{
    QStringList texts;
    for (const TKeyLocation &location : LocationsOfKey(FingerprintOfKeyFile(key)))
        texts << location.UserName + "@" + location.HostName + ":" + QString::number(location.Port);
    return texts;
}

void ServerRunsTest::installOnMany_data()
{
    QTest::addColumn<bool>("fromProfiles");
    QTest::newRow("--hosts FILE") << false;
    QTest::newRow("--profiles NAME,NAME") << true;
}

void ServerRunsTest::installOnMany()
{
    QFETCH(bool, fromProfiles);
    const QString key = GenerateKey(m_keys.path(), fromProfiles ? "by-profiles" : "by-file", "ed25519");
    // An untrusted server in the middle of the list is passed over, never contacted.
    QStringList listed = m_servers;
    listed.insert(3, m_untrusted);
    QStringList source {"--hosts", hostsFile("install", listed)};
    if (fromProfiles)
        source = QStringList {"--profiles", saveProfiles(listed).join(",")};

    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH,
                        QStringList {"install", key + ".pub"} + source +
                            QStringList {"--identity", m_admin, "--jobs", kJobs},
                        &output),
             1);
    QCOMPARE(rowAccounts(output), accounts(listed));
    QVERIFY2(output.contains(account(m_untrusted) + "\tSkipped - host key not trusted\n"), qPrintable(output));
    for (const QString &address : m_servers)
        QCOMPARE(m_homes.authorizedKeys(address), KeyLineOf(key).toUtf8() + "\n");
    QCOMPARE(recordedHosts(key), QSet<QString>(m_servers.cbegin(), m_servers.cend()));
}

void ServerRunsTest::hostsFileWithABadLine_data()
{
    QTest::addColumn<QByteArray>("badLine");
    QTest::newRow("no user") << QByteArray("127.0.0.2");
    QTest::newRow("port out of range") << QByteArray("someone@127.0.0.2:70000");
    QTest::newRow("bracket not closed") << QByteArray("someone@[127.0.0.2:22");
}

void ServerRunsTest::hostsFileWithABadLine()
{
    QFETCH(QByteArray, badLine);
    const QString key = GenerateKey(m_keys.path(), "refused-" + QString::fromLatin1(badLine.toHex()), "ed25519");
    const QString file = m_keys.filePath("bad-hosts");
    // The bad line is the fourth: a comment and a blank line count.
    QVERIFY(WriteFile(file, "# servers\n\n" + account(m_servers.at(0)).toUtf8() + "\n" + badLine + "\n" +
                                account(m_servers.at(1)).toUtf8() + "\n"));
    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH,
                        {"install", key + ".pub", "--hosts", file, "--identity", m_admin, "--jobs", kJobs}, &output),
             1);
    QCOMPARE(output, QStringLiteral("Line 4 of %1 is not a server account (user@host or user@host:port).\n").arg(file));
    // Refused before any server was contacted.
    for (const QString &address : m_servers)
        QCOMPARE(m_homes.authorizedKeys(address), QByteArray());
    QVERIFY(recordedHosts(key).isEmpty());
}

void ServerRunsTest::whereCheckAndProbe()
{
    const QString key = GenerateKey(m_keys.path(), "checked", "ed25519");
    installEverywhere(key);
    QString error;
    const QString emptied = m_servers.at(4);
    QVERIFY(m_homes.writeAuthorizedKeys(emptied, "# emptied by hand\n", error));

    // Standard error has a row per server, in the record's order; each result is noted.
    const QStringList order = recordedAccounts(key);
    QCOMPARE(order.size(), kServers);
    const ProgramRun check = RunProgramApart(VANTREL_CLI_PATH, {"where", key + ".pub", "--check", "--jobs", kJobs});
    QCOMPARE(check.code, 0);
    QCOMPARE(rowAccounts(check.err), order);
    for (const QString &address : m_servers) {
        QVERIFY2(check.err.contains(account(address) + (address == emptied ? "\tfailed: " : "\tsigns in\n")),
                 qPrintable(check.err));
    }
    const TKeyLocationList checked = LocationsOfKey(FingerprintOfKeyFile(key));
    QCOMPARE(int(checked.size()), kServers);
    for (const TKeyLocation &location : checked) {
        QVERIFY(location.VerifiedAt.isValid());
        QCOMPARE(location.Verified, location.HostName != emptied);
    }

    // A key put on some servers by hand is found through the saved profiles and recorded there.
    const QString found = GenerateKey(m_keys.path(), "by-hand", "ed25519");
    const QStringList holding {m_servers.at(1), m_servers.at(2), m_servers.at(6), m_servers.at(9)};
    for (const QString &address : holding)
        QVERIFY(m_homes.writeAuthorizedKeys(address, KeyLineOf(found).toUtf8() + "\n", error));
    QCOMPARE(saveProfiles(m_servers).size(), kServers);
    const ProgramRun probe =
        RunProgramApart(VANTREL_CLI_PATH, {"where", found + ".pub", "--probe-profiles", "--jobs", kJobs});
    QCOMPARE(probe.code, 0);
    QCOMPARE(rowAccounts(probe.err), accounts(m_servers));
    QCOMPARE(recordedHosts(found), QSet<QString>(holding.cbegin(), holding.cend()));
    for (const TKeyLocation &location : LocationsOfKey(FingerprintOfKeyFile(found)))
        QCOMPARE(location.Method, KeyLocationMethod::Found);
    // The first key's record is as the check left it.
    QCOMPARE(recordedHosts(key), QSet<QString>(m_servers.cbegin(), m_servers.cend()));
}

void ServerRunsTest::rotateThenRevoke()
{
    const QString oldKey = GenerateKey(m_keys.path(), "rotated-old", "ed25519");
    const QString newKey = GenerateKey(m_keys.path(), "rotated-new", "ecdsa", 256);
    installEverywhere(oldKey);
    const QSet<QString> all(m_servers.cbegin(), m_servers.cend());

    QString output;
    QStringList order = recordedAccounts(oldKey);
    QCOMPARE(order.size(), kServers);
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"rotate", oldKey + ".pub", newKey + ".pub", "--jobs", kJobs}, &output), 0);
    QCOMPARE(rowAccounts(output), order);
    for (const QString &address : m_servers) {
        QVERIFY2(output.contains(account(address) + "\tRotated\n"), qPrintable(output));
        QCOMPARE(m_homes.authorizedKeys(address), KeyLineOf(newKey).toUtf8() + "\n");
    }
    QVERIFY(recordedHosts(oldKey).isEmpty());
    QCOMPARE(recordedHosts(newKey), all);
    for (const TKeyLocation &location : LocationsOfKey(FingerprintOfKeyFile(newKey)))
        QVERIFY(location.Verified && location.VerifiedAt.isValid());

    // The new key is revoked everywhere, signing in with itself.
    order = recordedAccounts(newKey);
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"revoke", newKey + ".pub", "--yes", "--jobs", kJobs}, &output), 0);
    QCOMPARE(rowAccounts(output), order);
    for (const QString &address : m_servers) {
        QVERIFY2(output.contains(account(address) + "\tRemoved\n"), qPrintable(output));
        QCOMPARE(m_homes.authorizedKeys(address), QByteArray());
    }
    QVERIFY(recordedHosts(newKey).isEmpty());
}

void ServerRunsTest::parallelInstallsLoseNoRecord()
{
    // Twenty runs at once, each putting a key of its own on two servers: every
    // server holds all twenty, and the record has all forty entries. Two
    // servers each keep the unauthenticated connections under the server's limit.
    constexpr int kRuns = 20;
    const QStringList two {m_servers.at(0), m_servers.at(1)};
    const QString file = hostsFile("two", two);
    QList<QStringList> installs;
    QStringList keys;
    for (int i = 0; i < kRuns; ++i) {
        keys << GenerateKey(m_keys.path(), QStringLiteral("many%1").arg(i), "ed25519");
        installs << QStringList {"install", keys.last() + ".pub", "--hosts", file, "--identity", m_admin, "--jobs",
                                 kJobs};
    }
    QStringList outputs;
    const QList<int> codes = RunProgramsAtOnce(VANTREL_CLI_PATH, installs, &outputs);
    QVERIFY2(codes == QList<int>(kRuns, 0), qPrintable(outputs.join("\n")));
    for (const QString &key : keys) {
        QCOMPARE(recordedHosts(key), QSet<QString>(two.cbegin(), two.cend()));
        for (const QString &address : two)
            QVERIFY(m_homes.authorizedKeys(address).contains(KeyLineOf(key).toUtf8() + "\n"));
    }
    TKeyLocationList all;
    LoadKeyLocations(all);
    QCOMPARE(int(all.size()), 2 * kRuns);
}

QTEST_GUILESS_MAIN(ServerRunsTest)
#include "tst_server_runs.moc"

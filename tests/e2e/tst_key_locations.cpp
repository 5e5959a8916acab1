#include "LoopbackListener.h"
#include "SeparateHomes.h"
#include "SshdFixture.h"
#include "TestSupport.h"

#include "keys/KeyDiscovery.h"
#include "platform/IniFile.h"
#include "servers/HostKeyScan.h"
#include "servers/KeyAuthentication.h"
#include "servers/KeyInstallation.h"
#include "servers/KeyLocations.h"
#include "servers/KeyRemoval.h"
#include "servers/TrustStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSet>
#include <QtTest>

#include <thread>

using namespace testsupport;

namespace {

QString fingerprintOf(const QString &privateKey)
{
    return FingerprintOfKeyFile(privateKey);
}

} // namespace

// The record of where keys are installed, kept by the real services against a
// real sshd: on 127.0.0.1 with the account's own home, and as three independent
// servers on 127.0.0.2, .3 and .4, each with an authorized_keys of its own.
class KeyLocationsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void damagedRecordKeepsTheRest();
    void damagedStoreLosesNothing_data();
    void damagedStoreLosesNothing();
    void recordsFromManyThreads();
    void servicesKeepTheRecord();
    void dryRunsContactNothing();
    void threeServersRecordAndCheck();
    void rotateKeepsOldWhereNewDoesNotVerify_data();
    void rotateKeepsOldWhereNewDoesNotVerify();
    void revokeEverywhereSigningInWithAnotherKey();
    void revokeSaysWhereTheKeyWasGone();
    void parallelInstallsRecordEveryKey();
    void revokeWithTheKeyItselfWhereItNoLongerSignsIn_data();
    void revokeWithTheKeyItselfWhereItNoLongerSignsIn();

private:
    void installEverywhere(const QString &key);
    QString account(const QString &address) const
    {
        return m_sshd.userName() + "@" + address + ":" + QString::number(m_sshd.port());
    }

    SshdFixture m_sshd;
    SeparateHomes m_homes {m_sshd};
    std::unique_ptr<IsolatedProfile> m_profile;
    QTemporaryDir m_keys;
    QString m_admin; // accepted through the fixture's own file
};

void KeyLocationsTest::initTestCase()
{
    m_profile = std::make_unique<IsolatedProfile>();
    m_sshd.setListenAddresses({"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"});
    VANTREL_START_SSHD(m_sshd);
    QString error;
    QVERIFY2(m_homes.apply(error), qPrintable(error));
    m_admin = GenerateKey(m_keys.path(), "admin", "ed25519", 0, "admin@vantrel");
    QVERIFY2(m_sshd.writeFixtureKeys(KeyLineOf(m_admin).toUtf8() + "\n", error), qPrintable(error));
    for (const QString &address : m_sshd.listenAddresses()) {
        QStringList records;
        QString message;
        QVERIFY2(ScanHostKeys(address, m_sshd.port(), records, message), qPrintable(message));
        QVERIFY(ReplaceHostTrust(address, m_sshd.port(), records, message));
    }
}

void KeyLocationsTest::init()
{
    QFile::remove(m_sshd.authorizedKeysPath());
    QFile::remove(KeyLocationStorePath());
    QString error;
    for (const QString &address : m_homes.addresses()) {
        QVERIFY2(m_homes.writeAuthorizedKeys(address, QByteArray(), error), qPrintable(error));
        QDir folder(m_homes.home(address) + "/.ssh");
        for (const QString &backup : folder.entryList({"authorized_keys.vantrel.bak.*"}))
            folder.remove(backup);
    }
}

void KeyLocationsTest::installEverywhere(const QString &key)
{
    const QString port = QString::number(m_sshd.port());
    for (const QString &address : m_homes.addresses()) {
        QString output;
        QCOMPARE(RunProgram(VANTREL_CLI_PATH,
                            {"install", address, port, m_sshd.userName(), key + ".pub", "--identity", m_admin},
                            &output),
                 0);
    }
}

void KeyLocationsTest::parallelInstallsRecordEveryKey()
{
    // Twenty installs at once, each of another key: twenty entries, none lost.
    constexpr int kKeys = 20;
    QList<QStringList> installs;
    QSet<QString> fingerprints;
    for (int i = 0; i < kKeys; ++i) {
        const QString key = GenerateKey(m_keys.path(), QStringLiteral("parallel%1").arg(i), "ed25519");
        fingerprints << fingerprintOf(key);
        installs << QStringList {
            "install",    m_sshd.host(), QString::number(m_sshd.port()), m_sshd.userName(), key + ".pub",
            "--identity", m_admin};
    }
    QStringList outputs;
    const QList<int> codes = RunProgramsAtOnce(VANTREL_CLI_PATH, installs, &outputs);
    QVERIFY2(codes == QList<int>(kKeys, 0), qPrintable(outputs.join("\n")));
    TKeyLocationList locations;
    LoadKeyLocations(locations);
    QSet<QString> recorded;
    for (const TKeyLocation &location : locations)
        recorded << location.Fingerprint;
    QCOMPARE(recorded, fingerprints);
    QCOMPARE(int(locations.size()), kKeys);
}

void KeyLocationsTest::damagedRecordKeepsTheRest()
{
    WriteFile(KeyLocationStorePath(),
              "garbage line\r\n[Location.0]\r\nFingerprint=SHA256:aaa\r\nHostName=h1\r\nPort=22\r\nUserName=u\r\n"
              "Installed=2026-01-02T03:04:05Z\r\nMethod=password\r\n"
              "[Location.1]\r\nFingerprint=not a fingerprint\r\nHostName=h2\r\nPort=22\r\nUserName=u\r\n"
              "[Location.2]\r\nFingerprint=SHA256:bbb\r\nHostName=two words\r\nPort=22\r\nUserName=u\r\n"
              "[Location.3]\r\nFingerprint=SHA256:ccc\r\nHostName=h4\r\nPort=99999\r\nUserName=u\r\n"
              "[Location.4]\r\nFingerprint=SHA256:aaa\r\nHostName=h5\r\nPort=2222\r\nUserName=v\r\nstray\r\n"
              "[Custom]\r\nKeep=me\r\n");
    TKeyLocationList locations;
    LoadKeyLocations(locations);
    QCOMPARE(locations.size(), std::size_t(2));
    QCOMPARE(locations[0].HostName, QStringLiteral("h1"));
    QCOMPARE(locations[0].InstalledAt, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
    QCOMPARE(locations[1].HostName, QStringLiteral("h5"));
    QCOMPARE(LocationsOfKey("SHA256:aaa").size(), std::size_t(2));

    // A change keeps the readable entries and the foreign sections.
    RecordKeyRemoved("SHA256:aaa", "H1", 22, "u");
    LoadKeyLocations(locations);
    QCOMPARE(locations.size(), std::size_t(1));
    const IniFile saved = IniFile::fromBytes(ReadFile(KeyLocationStorePath()));
    QCOMPARE(saved.readString("Custom", "Keep"), QStringLiteral("me"));
    QVERIFY(ReadFile(KeyLocationStorePath()).contains("\r\n"));
}

void KeyLocationsTest::damagedStoreLosesNothing_data()
{
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::newRow("CR LF") << QByteArray("\r\n");
    QTest::newRow("LF") << QByteArray("\n");
    QTest::newRow("CR, as old Mac editors save") << QByteArray("\r");
}

void KeyLocationsTest::damagedStoreLosesNothing()
{
    // Two sections of one name (merged by hand), a verification without its
    // time and a message with a lone CR: every entry is listed once, and a
    // change to one entry leaves the others as they were written.
    QFETCH(QByteArray, lineEnd);
    const QString key = GenerateKey(m_keys.path(), "damaged" + QString::fromLatin1(lineEnd.toHex()), "ed25519");
    const QByteArray fingerprint = fingerprintOf(key).toUtf8();
    const QByteArray first = "[Location.0]\nFingerprint=" + fingerprint +
                             "\nHostName=h1\nPort=22\nUserName=u\nVerification=ok\nVerificationMessage=first";
    const QByteArray second = "[Location.0]\nFingerprint=" + fingerprint + "\nHostName=h2\nPort=22\nUserName=u\n";
    const QByteArray third = "[Location.1]\nFingerprint=" + fingerprint + "\nHostName=h3\nPort=22\nUserName=u\n";
    const auto inForm = [&lineEnd](QByteArray text) { return text.replace("\n", lineEnd); };
    // A lone CR inside a value only where CR is not the line end.
    const QByteArray note = lineEnd == "\r" ? QByteArray() : QByteArray("\rline");
    QVERIFY(WriteFile(KeyLocationStorePath(), inForm(first) + note + lineEnd + inForm(second) + inForm(third)));
    const auto hostsListed = [&key] {
        QString output;
        RunProgram(VANTREL_CLI_PATH, {"where", "--json", key + ".pub"}, &output);
        QStringList hosts;
        for (const QJsonValue &entry : QJsonDocument::fromJson(output.toUtf8()).array())
            hosts << entry.toObject().value("host").toString();
        return hosts;
    };
    QCOMPARE(hostsListed(), (QStringList {"h1", "h2", "h3"}));

    RecordKeyVerified(fingerprintOf(key), "h3", 22, "u", false, "checked");
    QByteArray saved = ReadFile(KeyLocationStorePath());
    const auto crLf = [](QByteArray text) { return text.replace("\n", "\r\n"); };
    QVERIFY2(saved.contains(crLf(first) + note + "\r\n\r\n" + crLf(second)), saved.constData());
    QCOMPARE(hostsListed(), (QStringList {"h1", "h2", "h3"}));
    TKeyLocationList locations = LocationsOfKey(fingerprintOf(key));
    QVERIFY(locations[0].Verified && !locations[0].VerifiedAt.isValid());
    QCOMPARE(locations[0].VerificationMessage, "first" + QString::fromLatin1(note));
    QVERIFY(!locations[2].Verified && locations[2].VerificationMessage == "checked");

    // A removal takes out the one section it is about; a new entry gets a number of its own.
    RecordKeyRemoved(fingerprintOf(key), "h2", 22, "u");
    RecordKeyInstalled(fingerprintOf(key), "h4", 22, "u", KeyLocationMethod::Agent);
    QCOMPARE(hostsListed(), (QStringList {"h1", "h3", "h4"}));
    saved = ReadFile(KeyLocationStorePath());
    QVERIFY(saved.contains(crLf(first) + note + "\r\n"));
    QVERIFY(saved.contains("[Location.2]\r\nFingerprint=" + fingerprint + "\r\nHostName=h4\r\n"));
}

void KeyLocationsTest::recordsFromManyThreads()
{
    // Threads of one process writing at once, each note on its own and through
    // one batch that several threads join: every entry arrives.
    constexpr int kThreads = 8;
    constexpr int kEach = 10;
    const auto account = [](int thread, int i) { return QStringLiteral("10.0.%1.%2").arg(thread).arg(i + 1); };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                RecordKeyInstalled("SHA256:direct", account(t, i), 22, "u", KeyLocationMethod::Agent);
        });
    for (std::thread &thread : threads)
        thread.join();
    threads.clear();
    QCOMPARE(int(LocationsOfKey("SHA256:direct").size()), kThreads * kEach);

    TKeyLocationBatch batch;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const TKeyLocationBatch::Join join(batch);
            for (int i = 0; i < kEach; ++i)
                RecordKeyInstalled("SHA256:batched", account(t, i), 22, "u", KeyLocationMethod::Agent);
        });
    for (std::thread &thread : threads)
        thread.join();
    // Nothing is written before the batch is saved, then everything at once.
    QVERIFY(LocationsOfKey("SHA256:batched").empty());
    QVERIFY(!batch.IsEmpty());
    QString message;
    QVERIFY2(batch.Save(message), qPrintable(message));
    QCOMPARE(int(LocationsOfKey("SHA256:batched").size()), kThreads * kEach);
    QCOMPARE(int(LocationsOfKey("SHA256:direct").size()), kThreads * kEach);
}

void KeyLocationsTest::servicesKeepTheRecord()
{
    const QString key = GenerateKey(m_keys.path(), "record", "ed25519");
    const QString fingerprint = fingerprintOf(key);
    QString message;
    QString details;
    QVERIFY2(InstallPublicKeyWithPassword(m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLineOf(key),
                                          m_sshd.password(), message, details),
             qPrintable(details));
    TKeyLocationList locations = LocationsOfKey(fingerprint);
    QCOMPARE(locations.size(), std::size_t(1));
    QCOMPARE(locations[0].Method, KeyLocationMethod::Password);
    QVERIFY(locations[0].InstalledAt.isValid());
    QVERIFY(!locations[0].VerifiedAt.isValid());

    // A sign-in with the key is its verification; a display name does not matter.
    QVERIFY(TestKeyAuthentication(m_sshd.host(), m_sshd.port(), m_sshd.userName(), key, message, details));
    locations = LocationsOfKey(fingerprint);
    QVERIFY(locations[0].Verified && locations[0].VerifiedAt.isValid());

    // Installing again keeps the first time and takes the new method.
    const QDateTime first = locations[0].InstalledAt;
    QVERIFY(InstallPublicKeyWithIdentity(m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLineOf(key), message,
                                         details, m_admin));
    locations = LocationsOfKey(fingerprint);
    QCOMPARE(locations.size(), std::size_t(1));
    QCOMPARE(locations[0].InstalledAt, first);
    QCOMPARE(locations[0].Method, KeyLocationMethod::KeyFile);

    // The file edited by hand: the check fails and says so.
    QString error;
    QVERIFY(m_sshd.writeAuthorizedKeys("", error));
    QVERIFY(!TestKeyAuthentication(m_sshd.host(), m_sshd.port(), m_sshd.userName(), key, message, details));
    locations = LocationsOfKey(fingerprint);
    QVERIFY(!locations[0].Verified);
    QCOMPARE(locations[0].VerificationMessage, message);

    // A removal drops the entry, also when the key was gone already.
    QVERIFY(RemovePublicKeyFromServer(m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLineOf(key), message, details,
                                      m_admin));
    QVERIFY(LocationsOfKey(fingerprint).empty());
}

void KeyLocationsTest::dryRunsContactNothing()
{
    // A recorded, trusted server that only counts connections.
    LoopbackListener counter;
    QString error;
    QVERIFY(counter.start("127.0.0.1", 0, {"SSH-2.0-counter\r\n", 100}, error));
    QStringList lines;
    LoadTrustStore(lines, error);
    QVERIFY(SaveTrustStore(
        lines + QStringList {KnownHostsPattern("127.0.0.1", counter.port()) + " " + m_sshd.hostKeyLines().first()},
        error));
    const QString oldKey = GenerateKey(m_keys.path(), "dry-old", "ed25519");
    const QString newKey = GenerateKey(m_keys.path(), "dry-new", "ed25519");
    RecordKeyInstalled(fingerprintOf(oldKey), "127.0.0.1", counter.port(), "someone", KeyLocationMethod::Agent);
    RecordKeyInstalled(fingerprintOf(oldKey), "127.0.0.9", 22, "someone", KeyLocationMethod::Agent); // not trusted
    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"rotate", oldKey + ".pub", newKey + ".pub", "--dry-run"}, &output), 1);
    QVERIFY2(output.contains("Would install the new key"), qPrintable(output));
    QVERIFY2(output.contains("127.0.0.9:22\tSkipped - host key not trusted"), qPrintable(output));
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"revoke", oldKey + ".pub", "--dry-run"}, &output), 1);
    QVERIFY2(output.contains("Would remove the key"), qPrintable(output));
    QCOMPARE(counter.acceptedCount(), 0);
    QCOMPARE(LocationsOfKey(fingerprintOf(oldKey)).size(), std::size_t(2));
}

void KeyLocationsTest::threeServersRecordAndCheck()
{
    const QString key = GenerateKey(m_keys.path(), "three", "ed25519");
    installEverywhere(key);
    // Three files of their own; the account's real home was not touched.
    for (const QString &address : m_homes.addresses())
        QCOMPARE(m_homes.authorizedKeys(address), KeyLineOf(key).toUtf8() + "\n");
    QVERIFY(!QFile::exists(m_sshd.authorizedKeysPath()));
    const QString port = QString::number(m_sshd.port());
    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"where", key + ".pub"}, &output), 0);
    for (const QString &address : m_homes.addresses())
        QVERIFY2(output.contains(address + "\t" + port + "\t" + m_sshd.userName() + "\t"), qPrintable(output));
    QCOMPARE(LocationsOfKey(fingerprintOf(key)).size(), std::size_t(3));

    // One server's file edited by hand: that one fails the check, the others sign in.
    QString error;
    QVERIFY(m_homes.writeAuthorizedKeys("127.0.0.3", "# emptied by hand\n", error));
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"where", key + ".pub", "--check"}, &output), 0);
    QVERIFY2(output.contains(account("127.0.0.2") + "\tsigns in\n"), qPrintable(output));
    QVERIFY2(output.contains(account("127.0.0.3") + "\tfailed: "), qPrintable(output));
    QVERIFY2(output.contains(account("127.0.0.4") + "\tsigns in\n"), qPrintable(output));
    for (const TKeyLocation &location : LocationsOfKey(fingerprintOf(key)))
        QCOMPARE(location.Verified, location.HostName != "127.0.0.3");
}

void KeyLocationsTest::rotateKeepsOldWhereNewDoesNotVerify_data()
{
    QTest::addColumn<bool>("fileLocked");
    // The new key cannot get in: the install step fails and nothing changes there.
    QTest::newRow("authorized_keys not writable") << true;
    // The new key gets in but cannot sign in: it stays beside the old one.
    QTest::newRow("server refuses the new key's type") << false;
}

void KeyLocationsTest::rotateKeepsOldWhereNewDoesNotVerify()
{
    QFETCH(bool, fileLocked);
    const QString tag = fileLocked ? "locked" : "refused";
    const QString oldKey = GenerateKey(m_keys.path(), "rotate-old-" + tag, "ed25519");
    const QString newKey = GenerateKey(m_keys.path(), "rotate-new-" + tag, "ecdsa", 256);
    installEverywhere(oldKey);
    const QString refusing = "127.0.0.3";
    QString error;
    const auto restore = qScopeGuard([this] {
        QString ignored;
        m_homes.apply(ignored);
    });
    if (fileLocked)
        QVERIFY2(m_homes.lockAuthorizedKeys(refusing, error), qPrintable(error));
    else
        QVERIFY2(m_homes.apply(error, {{refusing, "PubkeyAcceptedAlgorithms ssh-ed25519"}}), qPrintable(error));

    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"rotate", oldKey + ".pub", newKey + ".pub"}, &output), 1);
    const QByteArray oldLine = KeyLineOf(oldKey).toUtf8();
    const QByteArray newLine = KeyLineOf(newKey).toUtf8();
    for (const QString &address : {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.4")}) {
        QVERIFY2(output.contains(account(address) + "\tRotated\n"), qPrintable(output));
        QCOMPARE(m_homes.authorizedKeys(address), newLine + "\n");
    }
    // The old key stays where the new one did not verify, and the server's line says so.
    const QByteArray file = m_homes.authorizedKeys(refusing);
    QVERIFY(file.contains(oldLine));
    QCOMPARE(file.contains(newLine), !fileLocked);
    QVERIFY2(output.contains(account(refusing) + (fileLocked ? "\tFailed - "
                                                             : "\tNew key installed; old key kept - "
                                                               "verification failed: ")),
             qPrintable(output));

    // The record follows: the old key is left only where it still is.
    const TKeyLocationList oldLeft = LocationsOfKey(fingerprintOf(oldKey));
    QCOMPARE(oldLeft.size(), std::size_t(1));
    QCOMPARE(oldLeft[0].HostName, refusing);
    QCOMPARE(LocationsOfKey(fingerprintOf(newKey)).size(), std::size_t(fileLocked ? 2 : 3));
}

void KeyLocationsTest::revokeEverywhereSigningInWithAnotherKey()
{
    const QString key = GenerateKey(m_keys.path(), "lost", "ed25519");
    installEverywhere(key);
    QString error;
    // Another line on one server, which must stay.
    const QByteArray other = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOtherKeyOtherKeyOtherKeyOtherKeyOtherKe other\n";
    QVERIFY(m_homes.writeAuthorizedKeys("127.0.0.4", other + KeyLineOf(key).toUtf8() + "\n", error));
    // The key is lost: only its public half is left.
    QVERIFY(QFile::remove(key));

    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"revoke", key + ".pub", "--yes", "--identity", m_admin}, &output), 0);
    for (const QString &address : m_homes.addresses()) {
        QVERIFY2(output.contains(account(address) + "\tRemoved\n"), qPrintable(output));
        QVERIFY(!m_homes.authorizedKeys(address).contains(KeyLineOf(key).toUtf8()));
        // The removal's backup lies beside each server's own file.
        QCOMPARE(QDir(m_homes.home(address) + "/.ssh").entryList({"authorized_keys.vantrel.bak.*"}).size(), 1);
    }
    QCOMPARE(m_homes.authorizedKeys("127.0.0.4"), other);
    QVERIFY(LocationsOfKey(fingerprintOf(key)).empty());
}

void KeyLocationsTest::revokeSaysWhereTheKeyWasGone()
{
    const QString key = GenerateKey(m_keys.path(), "goner", "ed25519");
    installEverywhere(key);
    QString error;
    // Taken out by hand on one server since it was recorded.
    QVERIFY(m_homes.writeAuthorizedKeys("127.0.0.3", QByteArray(), error));

    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"revoke", key + ".pub", "--yes", "--identity", m_admin}, &output), 0);
    for (const QString &address : m_homes.addresses()) {
        const QString shown = address == "127.0.0.3" ? "Not installed" : "Removed";
        QVERIFY2(output.contains(account(address) + "\t" + shown + "\n"), qPrintable(output));
    }
    QVERIFY(LocationsOfKey(fingerprintOf(key)).empty());
}

void KeyLocationsTest::revokeWithTheKeyItselfWhereItNoLongerSignsIn_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("dropped");
    QTest::newRow("--yes") << QStringList {"--yes"} << QByteArray() << true;
    QTest::newRow("answered yes") << QStringList() << QByteArray("REMOVE 3\ny\n") << true;
    QTest::newRow("answered no") << QStringList() << QByteArray("REMOVE 3\nn\n") << false;
}

void KeyLocationsTest::revokeWithTheKeyItselfWhereItNoLongerSignsIn()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, answer);
    QFETCH(bool, dropped);
    const QString key = GenerateKey(m_keys.path(), "itself-" + QString::number(dropped) + options.join(""), "ed25519");
    installEverywhere(key);
    QString error;
    QVERIFY(m_homes.writeAuthorizedKeys("127.0.0.3", QByteArray(), error)); // taken out by hand

    // Without --identity the key signs in itself; where the server refuses it, it no longer gets in there.
    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, QStringList {"revoke", key + ".pub"} + options, &output, answer), 0);
    for (const QString &address : m_homes.addresses()) {
        const QString shown = address == "127.0.0.3" ? "No longer signs in" : "Removed";
        QVERIFY2(output.contains(account(address) + "\t" + shown + "\n"), qPrintable(output));
    }
    QCOMPARE(output.contains("Removed 1 server account(s) from the record."), dropped);
    const TKeyLocationList left = LocationsOfKey(fingerprintOf(key));
    QCOMPARE(left.size(), std::size_t(dropped ? 0 : 1));
    if (!dropped)
        QCOMPARE(left[0].HostName, QStringLiteral("127.0.0.3"));
}

QTEST_GUILESS_MAIN(KeyLocationsTest)
#include "tst_key_locations.moc"

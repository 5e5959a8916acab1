/*
 * Runs the real services and the command-line program against one sshd, and checks after each step
 * that the key location record, the authorized_keys files and the printed lines agree. The setup
 * starts the server on four addresses, gives three of them homes of their own, and stores host
 * keys for all four so that later connections find them known. Tests that call the services
 * directly use the account's own home, while those that install, rotate or revoke across servers
 * go through the three homes. The program runs as a separate process, so its results are read back
 * from its exit code, its output, the files and the stored record. The admin key signs in through
 * a file the tests do not empty, and so still works after a user's authorized_keys has been
 * cleared.
 */
#include "LoopbackListener.h"
#include "SeparateHomes.h"
#include "SshdFixture.h"
#include "TestSupport.h"

#include "keys/KeyDiscovery.h"
#include "servers/HostKeyScan.h"
#include "servers/KeyAuthentication.h"
#include "servers/KeyInstallation.h"
#include "servers/KeyLocations.h"
#include "servers/KeyRemoval.h"
#include "servers/TrustStore.h"

#include <QScopeGuard>
#include <QSet>
#include <QtTest>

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
    // Qt Test calls initTestCase once, then init before each test function and again before each
    // data row. The slots ending in _data are not run as tests; they fill the table for the test
    // of the same name.
    void initTestCase();
    void init();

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
    // Built from m_sshd, so it must stay declared after it: members are constructed in declaration
    // order and destroyed in reverse.
    SeparateHomes m_homes {m_sshd};
    std::unique_ptr<IsolatedProfile> m_profile;
    // Shared by all tests and not emptied by init, so each test, and each data row, picks its own
    // key names. The folder is deleted with the test object.
    QTemporaryDir m_keys;
    QString m_admin; // accepted through the fixture's own file
};

void KeyLocationsTest::initTestCase()
{
    // Created before the trust entries are written below, and kept in a member so that it lasts
    // for all the tests.
    m_profile = std::make_unique<IsolatedProfile>();
    // The addresses have to be set before the server starts, as that is when it begins to listen.
    m_sshd.setListenAddresses({"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"});
    VANTREL_START_SSHD(m_sshd);
    QString error;
    QVERIFY2(m_homes.apply(error), qPrintable(error));
    m_admin = GenerateKey(m_keys.path(), "admin", "ed25519", 0, "admin@vantrel");
    // The admin key goes into the fixture's own file rather than the user's authorized_keys, so
    // clearing the latter in init or in a test does not lock the admin out.
    QVERIFY2(m_sshd.writeFixtureKeys(KeyLineOf(m_admin).toUtf8() + "\n", error), qPrintable(error));
    for (const QString &address : m_sshd.listenAddresses()) {
        QStringList records;
        QString message;
        // Trust is stored per address and port, so the same server is scanned and recorded four
        // times, once for each address it listens on.
        QVERIFY2(ScanHostKeys(address, m_sshd.port(), records, message), qPrintable(message));
        QVERIFY(ReplaceHostTrust(address, m_sshd.port(), records, message));
    }
}

// Puts files and record back to empty before each test or row, because the tests compare whole
// files and exact entry counts. The trust store and the admin key are left alone, since they are
// set up only once.
void KeyLocationsTest::init()
{
    QFile::remove(m_sshd.authorizedKeysPath());
    QFile::remove(KeyLocationStorePath());
    QString error;
    for (const QString &address : m_homes.addresses()) {
        QVERIFY2(m_homes.writeAuthorizedKeys(address, QByteArray(), error), qPrintable(error));
        QDir folder(m_homes.home(address) + "/.ssh");
        // Backups from an earlier test would otherwise be counted by
        // revokeEverywhereSigningInWithAnotherKey, which expects exactly one per home.
        for (const QString &backup : folder.entryList({"authorized_keys.vantrel.bak.*"}))
            folder.remove(backup);
    }
}

// Installs through the program with the admin key as identity, so only the public half of the new
// key is passed. Starting from the empty files that init leaves, each home then holds just this
// key and the record has three entries for it.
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
    // The parentheses matter: QList<int>(kKeys, 0) is twenty zeros, while braces would make a list
    // of the two numbers 20 and 0. One failed install is enough to print all outputs.
    QVERIFY2(codes == QList<int>(kKeys, 0), qPrintable(outputs.join("\n")));
    TKeyLocationList locations;
    LoadKeyLocations(locations);
    QSet<QString> recorded;
    for (const TKeyLocation &location : locations)
        recorded << location.Fingerprint;
    QCOMPARE(recorded, fingerprints);
    // The set comparison alone would miss a key recorded twice, since a set drops duplicates.
    // Twenty distinct fingerprints in a list of twenty entries means exactly one entry for each
    // key.
    QCOMPARE(int(locations.size()), kKeys);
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
    // Installing alone does not count as verification, so the time stays invalid until a sign-in
    // with the key has been tried.
    QVERIFY(!locations[0].VerifiedAt.isValid());

    // A sign-in with the key is its verification; a display name does not matter.
    QVERIFY(TestKeyAuthentication(m_sshd.host(), m_sshd.port(), m_sshd.userName(), key, message, details));
    locations = LocationsOfKey(fingerprint);
    QVERIFY(locations[0].Verified && locations[0].VerifiedAt.isValid());

    // Installing again keeps the first time and takes the new method.
    const QDateTime first = locations[0].InstalledAt;
    // The admin key signs in here, not the key being installed, so the recorded method changes
    // from Password to KeyFile while the entry count stays at one.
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
    // The stored message must be the very text the failed sign-in returned, so message may not be
    // overwritten between the two.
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
    // Port 0 lets the system choose a free port; counter.port() gives the real one for the trust
    // line and the record below.
    QVERIFY(counter.start("127.0.0.1", 0, {"SSH-2.0-counter\r\n", 100}, error));
    QStringList lines;
    LoadTrustStore(lines, error);
    // The loaded lines are saved together with the new one, so the entries from initTestCase are
    // still there for the tests that follow.
    QVERIFY(SaveTrustStore(
        lines + QStringList {KnownHostsPattern("127.0.0.1", counter.port()) + " " + m_sshd.hostKeyLines().first()},
        error));
    const QString oldKey = GenerateKey(m_keys.path(), "dry-old", "ed25519");
    const QString newKey = GenerateKey(m_keys.path(), "dry-new", "ed25519");
    RecordKeyInstalled(fingerprintOf(oldKey), "127.0.0.1", counter.port(), "someone", KeyLocationMethod::Agent);
    RecordKeyInstalled(fingerprintOf(oldKey), "127.0.0.9", 22, "someone", KeyLocationMethod::Agent); // not trusted
    QString output;
    // The exit code is 1 because one of the two recorded servers is skipped, even though the other
    // could be planned for.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"rotate", oldKey + ".pub", newKey + ".pub", "--dry-run"}, &output), 1);
    QVERIFY2(output.contains("Would install the new key"), qPrintable(output));
    QVERIFY2(output.contains("127.0.0.9:22\tSkipped - host key not trusted"), qPrintable(output));
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"revoke", oldKey + ".pub", "--dry-run"}, &output), 1);
    QVERIFY2(output.contains("Would remove the key"), qPrintable(output));
    QCOMPARE(counter.acceptedCount(), 0);
    // Both entries are still there: neither dry run may change the record.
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
    // The exit code stays 0 although one server refuses the key; the failure shows only in that
    // server's line and in the record.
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
    // The key types differ on purpose: in the refusing row the server accepts only ssh-ed25519, so
    // the old key still signs in there while the new ecdsa key cannot.
    const QString newKey = GenerateKey(m_keys.path(), "rotate-new-" + tag, "ecdsa", 256);
    installEverywhere(oldKey);
    const QString refusing = "127.0.0.3";
    QString error;
    // Set up before the server is changed, so that it also runs when a failing check returns
    // early. Without it the changed settings would carry over into the next row and the later
    // tests.
    const auto restore = qScopeGuard([this] {
        QString ignored;
        m_homes.apply(ignored);
    });
    if (fileLocked)
        QVERIFY2(m_homes.lockAuthorizedKeys(refusing, error), qPrintable(error));
    else
        QVERIFY2(m_homes.apply(error, {{refusing, "PubkeyAcceptedAlgorithms ssh-ed25519"}}), qPrintable(error));

    QString output;
    // One server that could not be rotated makes the whole run return 1, though the other two are
    // completed.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"rotate", oldKey + ".pub", newKey + ".pub"}, &output), 1);
    const QByteArray oldLine = KeyLineOf(oldKey).toUtf8();
    const QByteArray newLine = KeyLineOf(newKey).toUtf8();
    for (const QString &address : {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.4")}) {
        QVERIFY2(output.contains(account(address) + "\tRotated\n"), qPrintable(output));
        // Comparing the whole file shows both that the new key was added and that the old one was
        // taken out.
        QCOMPARE(m_homes.authorizedKeys(address), newLine + "\n");
    }
    // The old key stays where the new one did not verify, and the server's line says so.
    const QByteArray file = m_homes.authorizedKeys(refusing);
    QVERIFY(file.contains(oldLine));
    // In the locked row the new line must be absent, as it could not be written; in the refusing
    // row it must be present beside the old one.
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
    // With the private file gone the key cannot sign in for its own removal, so the admin key is
    // given as identity.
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
    // Signing in as admin lets the program look into the file and find the key missing. That
    // counts as success: the exit code is 0 and the entry is dropped without a question.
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
    // The first answer confirms the removal and names the number of recorded accounts, here 3. The
    // second decides whether the account where the key no longer signs in is dropped from the
    // record.
    QTest::newRow("answered yes") << QStringList() << QByteArray("REMOVE 3\ny\n") << true;
    QTest::newRow("answered no") << QStringList() << QByteArray("REMOVE 3\nn\n") << false;
}

void KeyLocationsTest::revokeWithTheKeyItselfWhereItNoLongerSignsIn()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, answer);
    QFETCH(bool, dropped);
    // Gives each row its own file name: "itself-1--yes", "itself-1" and "itself-0".
    const QString key = GenerateKey(m_keys.path(), "itself-" + QString::number(dropped) + options.join(""), "ed25519");
    installEverywhere(key);
    QString error;
    QVERIFY(m_homes.writeAuthorizedKeys("127.0.0.3", QByteArray(), error)); // taken out by hand

    // Without --identity the key signs in itself; where the server refuses it, it no longer gets in there.
    QString output;
    // Returns 0 in all three rows: a refused sign-in is not treated as a failure, and neither is
    // answering no to the second question.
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

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(KeyLocationsTest)
#include "tst_key_locations.moc"

/*
 * Exercises key installation, removal, sign-in tests, revoking and rotation against SSH servers on
 * loopback, through direct calls and through the command-line program, and checks both the
 * reported text and the bytes left in authorized_keys. One sshd serves the whole class, the
 * Dropbear and tinysshd servers are constructed from it, and tests sign in to them with its
 * account. Before each data row init() puts the shared state back: sshd's configuration, the key
 * location store and authorized_keys holding just m_admin's line. A typical test then gets an
 * address from startServer(), which returns port 0 on failure, sets up authorized_keys, acts with
 * m_admin as the signing key and compares.
 */
#include "AgentFixture.h"
#include "LoopbackListener.h"
#include "OtherServers.h"
#include "SshdFixture.h"
#include "TestSupport.h"

#include "servers/HostKeyScan.h"
#include "servers/KeyAuthentication.h"
#include "servers/KeyInstallation.h"
#include "servers/KeyFinding.h"
#include "servers/KeyLocations.h"
#include "servers/KeyRemoval.h"
#include "servers/RemoteRun.h"
#include "servers/TrustStore.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// These messages are compared whole with QCOMPARE, so a change of wording in the program has to be
// made here too.
const QString kInstalled = QStringLiteral("The public key was installed successfully.");
const QString kAlreadyInstalled =
    QStringLiteral("This public key is already installed for the selected server account. No change was made.");
// The wording for exactly one entry. Two or more entries use a plural sentence, which
// removalComparesTheKeyFieldOnly() spells out for a count of 2.
const QString kRemovedOne = QStringLiteral("The public key was removed from the server successfully. One "
                                           "authorized_keys entry was removed. A timestamped backup was created on "
                                           "the server.");
const QString kNotInstalled =
    QStringLiteral("This public key is not installed for the selected server account. No change was made.");

// One row for OpenSSH's sshd, one for Dropbear.
void serverRows()
{
    // The row value is also the name startServer() takes, so tests pass it on unchanged.
    QTest::addColumn<QString>("server");
    QTest::newRow("sshd") << "sshd";
    QTest::newRow("dropbear") << "dropbear";
}

// The child of a process that runs the named program, or 0.
pid_t childRunning(qint64 parent, const QByteArray &program)
{
    // Folders in /proc whose names are numbers are processes. Names such as "self" or "sys" fail
    // the conversion and are skipped.
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        const QByteArray stat = ReadFile("/proc/" + entry + "/stat");
        // The program name stands in parentheses and may itself hold spaces or a ')', so the last
        // ')' ends it. What follows it starts with the state and then the parent: "812 (ssh) S 800
        // ..." gives the name "ssh" and the fields "S", "800".
        const qsizetype close = stat.lastIndexOf(')');
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        // The size check keeps at(1) in range when a process ended between the listing and the
        // read, which leaves no text and a single empty field.
        if (stat.mid(stat.indexOf('(') + 1, close - stat.indexOf('(') - 1) == program && fields.size() > 1 &&
            fields.at(1).toLongLong() == parent)
            return pid;
    }
    // No entry in /proc has the number 0, so a caller can poll until the result is something else.
    return 0;
}

// A process that has ended, reaped or not.
bool processGone(pid_t pid)
{
    // An ended process that nobody has waited for yet still has a stat entry, with the state "Z"
    // right after the name. Once reaped, the entry is gone and the read gives nothing.
    const QByteArray stat = ReadFile("/proc/" + QByteArray::number(pid) + "/stat");
    return stat.isEmpty() || stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
}

} // namespace

// What the remote operations report must be true whatever the server is and
// whatever it says: OpenSSH's sshd, Dropbear and tinysshd on loopback, the
// test account's login shell fish or tcsh, a forced command on the key, a
// login banner that mimics ssh and the scripts, keys authorized elsewhere,
// removals at the same time, and a program killed while ssh runs.
class RemoteResultsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls these three by name: the first two once around the whole class, init() before
    // each data row. The other slots run in the order they are declared, each taking its rows from
    // the slot with the same name plus "_data".
    void initTestCase();
    void cleanupTestCase();
    void init();

    void scriptsRunUnderAnyLoginShell_data();
    void scriptsRunUnderAnyLoginShell();
    void forcedCommandIsNamed_data();
    void forcedCommandIsNamed();
    void bannerCannotSteerResults_data();
    void bannerCannotSteerResults();
    void removalComparesTheKeyFieldOnly_data();
    void removalComparesTheKeyFieldOnly();
    void keyAuthorizedElsewhere_data();
    void keyAuthorizedElsewhere();
    void concurrentRemovalsLoseNothing_data();
    void concurrentRemovalsLoseNothing();
    void killedCliLeavesNoSsh_data();
    void killedCliLeavesNoSsh();
    void passwordWhereTheServerTakesNone_data();
    void passwordWhereTheServerTakesNone();
    void keyTheServerCannotUse_data();
    void keyTheServerCannotUse();
    void refusalsNameTheKeyFile();
    void lockedKeyTheServerAccepts_data();
    void lockedKeyTheServerAccepts();
    void signInTestsTakeTheExchangeTheServerOffers_data();
    void signInTestsTakeTheExchangeTheServerOffers();

private:
    // The server of a data row: "sshd" or "dropbear" (started with the arguments).
    struct Server
    {
        QString host;
        // Stays 0 when the server could not be started, which is what the tests check before they
        // go on.
        int port = 0;
    };
    Server startServer(const QString &name, const QStringList &dropbearArguments = {});
    void trust(const QString &host, int port);
    void setAuthorizedKeys(const QByteArray &contents);
    QByteArray authorizedKeys() const { return ReadFile(m_sshd.authorizedKeysPath()); }
    // The starting contents of authorized_keys. It ends with a newline, so tests can append
    // further lines directly.
    QByteArray adminLine() const { return KeyLineOf(m_admin).toUtf8() + "\n"; }
    // Restarts sshd with these lines after its own configuration, and with none when the test ends.
    void configureSshd(const QByteArray &lines);

    // Has to be declared before the two servers below, which take it in their initializers.
    // Members are built in this order and destroyed in reverse, so it also outlives them.
    SshdFixture m_sshd;
    OtherSshServer m_dropbear {OtherSshServer::Kind::Dropbear, m_sshd};
    OtherSshServer m_tinysshd {OtherSshServer::Kind::Tinysshd, m_sshd};
    // Made in initTestCase() before the first trust record is written, and kept until the test
    // object is destroyed.
    std::unique_ptr<IsolatedProfile> m_profile;
    // Lives as long as the test object, so files made in one row are still there in the next. Keys
    // that a row generates for itself therefore carry the row in their names, as in "old-sshd" and
    // "old-dropbear".
    QTemporaryDir m_keys;
    QString m_admin;  // in authorized_keys (and the sshd fixture's own file) at the start of each test
    QString m_newKey; // a key to install
    QString m_rsa;    // a key of a type tinysshd cannot take
    // Set by configureSshd() when it adds lines. The next init() sees it and restarts sshd without
    // them, so rows that leave the configuration alone cost no restart.
    bool m_sshdChanged = false;
};

// The order matters: sshd has to be running before its host keys can be scanned, and the admin key
// has to exist before its line can be written.
void RemoteResultsTest::initTestCase()
{
    m_profile = std::make_unique<IsolatedProfile>();
    VANTREL_START_SSHD(m_sshd);
    m_admin = GenerateKey(m_keys.path(), "admin", "ed25519", 0, "admin@vantrel");
    m_newKey = GenerateKey(m_keys.path(), "new", "ed25519", 0, "new@vantrel");
    m_rsa = GenerateKey(m_keys.path(), "rsa", "rsa", 2048, "rsa@vantrel");
    QString error;
    // A second copy of the admin line, in a file that init() does not rewrite. Tests that replace
    // authorized_keys leave this copy alone.
    QVERIFY2(m_sshd.writeFixtureKeys(adminLine(), error), qPrintable(error));
    // The one time sshd's host key is recorded. startServer() returns early for sshd and
    // configureSshd() does not call trust() again, so the tests rely on restarts keeping both port
    // and host key.
    trust(m_sshd.host(), m_sshd.port());
}

void RemoteResultsTest::cleanupTestCase()
{
    m_dropbear.stop();
    m_tinysshd.stop();
    m_sshd.stop();
}

// Brings back the common starting state before each row, so that no test depends on what an
// earlier one left, even one that failed halfway.
void RemoteResultsTest::init()
{
    if (m_sshdChanged) {
        configureSshd(QByteArray());
        m_sshdChanged = false;
    }
    m_dropbear.stop();
    m_tinysshd.stop();
    // Tests count the recorded locations of a key, so records from an earlier row must not add to
    // the count.
    QFile::remove(KeyLocationStorePath());
    QDir folder(m_sshd.homeFolder() + "/.ssh");
    // The pattern also takes in authorized_keys2, the timestamped backups and the lock folder,
    // which is why folders are listed and removed with their contents. QDir::System is needed to
    // list a symbolic link whose target is gone.
    for (const QString &file : folder.entryList({"authorized_keys*"}, QDir::Files | QDir::System | QDir::Dirs |
                                                                          QDir::NoDotAndDotDot | QDir::Hidden))
        QFileInfo(folder.filePath(file)).isDir() ? QDir(folder.filePath(file)).removeRecursively()
                                                 : folder.remove(file);
    // Comes after the clean-up, which would otherwise delete the fresh file as well.
    setAuthorizedKeys(adminLine());
}

// Gives the address of the server named by a row. sshd is already running, so its address is
// returned at once and the arguments are ignored. A failed start prints a warning and returns port
// 0 instead of failing here, which leaves the decision to the caller.
RemoteResultsTest::Server RemoteResultsTest::startServer(const QString &name, const QStringList &dropbearArguments)
{
    if (name == QLatin1String("sshd"))
        return {m_sshd.host(), m_sshd.port()};
    // Any name other than "sshd" and "dropbear" selects tinysshd.
    OtherSshServer &server = name == QLatin1String("dropbear") ? m_dropbear : m_tinysshd;
    QString error;
    if (!server.start(error, dropbearArguments)) {
        qWarning("%s", qPrintable(error));
        return {};
    }
    // Recorded before the address is handed out, so the test's first sign-in already meets a known
    // host.
    trust(server.host(), server.port());
    return {server.host(), server.port()};
}

// Asks the server itself for its host keys, so it has to be listening by now. A failed check in
// this and the next two helpers returns from the helper alone: the test is marked as failed, but
// its remaining lines still run.
void RemoteResultsTest::trust(const QString &host, int port)
{
    QStringList records;
    QString message;
    QVERIFY2(ScanHostKeys(host, port, records, message), qPrintable(message));
    QVERIFY2(ReplaceHostTrust(host, port, records, message), qPrintable(message));
}

void RemoteResultsTest::setAuthorizedKeys(const QByteArray &contents)
{
    QString error;
    QVERIFY2(m_sshd.writeAuthorizedKeys(contents, error), qPrintable(error));
}

void RemoteResultsTest::configureSshd(const QByteArray &lines)
{
    // The lines take effect through the restart, so they have to be set before it.
    m_sshd.setExtraConfig(lines);
    QString error;
    QVERIFY2(m_sshd.restart(error), qPrintable(error));
    m_sshdChanged = !lines.isEmpty();
}

void RemoteResultsTest::scriptsRunUnderAnyLoginShell_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("shell");
    for (const char *server : {"sshd", "dropbear"}) {
        for (const char *shell : {"/usr/bin/fish", "/usr/bin/tcsh"})
            QTest::addRow("%s, %s", server, shell) << server << shell;
    }
}

// Takes one public key line through install, repeated install and removal. The line keeps its type
// and blob, but its comment is made of hard cases: tcsh expands "!1" even inside single quotes,
// fish reads a backslash before a backslash or a quote as an escape there, and "$HOME" and "%s"
// would change if a shell expanded them or printf took them as a format.
void RemoteResultsTest::scriptsRunUnderAnyLoginShell()
{
    QFETCH(QString, server);
    QFETCH(QString, shell);
    VANTREL_REQUIRE(QFile::exists(shell), shell + " (Debian packages fish and tcsh)");
    QString error;
    // Held in a named variable so that it lasts to the end of the test; a temporary would be
    // destroyed at once, before any sign-in.
    const ScopedLoginShell loginShell(m_sshd, shell, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const Server target = startServer(server);
    VANTREL_REQUIRE(target.port != 0, server);
    // Text each of these shells would read its own way inside a quoted word.
    const QString line = KeyLineOf(m_newKey).section(' ', 0, 1) + " it's !1 \\\\ \\' \"q\" $HOME %s";
    QString message;
    QString details;
    QVERIFY2(InstallPublicKeyWithIdentity(target.host, target.port, m_sshd.userName(), line, message, details, m_admin),
             qPrintable(message + "\n" + details));
    QCOMPARE(message, kInstalled);
    // Compares bytes, so a single character of the comment lost or expanded on the way through the
    // shells fails here.
    QCOMPARE(authorizedKeys(), adminLine() + line.toUtf8() + "\n");
    // The same line once more has to be recognized as present. If the shell had changed it on
    // either trip, a second entry could be added instead.
    QVERIFY(InstallPublicKeyWithIdentity(target.host, target.port, m_sshd.userName(), line, message, details, m_admin));
    QCOMPARE(message, kAlreadyInstalled);
    QVERIFY2(RemovePublicKeyFromServer(target.host, target.port, m_sshd.userName(), line, message, details, m_admin),
             qPrintable(message + "\n" + details));
    QCOMPARE(message, kRemovedOne);
    QCOMPARE(authorizedKeys(), adminLine());
}

void RemoteResultsTest::forcedCommandIsNamed_data()
{
    serverRows();
}

// Both operations sign in with m_admin, whose entry forces an echo of the requested command. The
// output is then the script's own text, and neither operation may read a result out of it.
void RemoteResultsTest::forcedCommandIsNamed()
{
    QFETCH(QString, server);
    const Server target = startServer(server);
    VANTREL_REQUIRE(target.port != 0, server);
    // The sign-in key runs a command of its own, which prints whatever was asked.
    const QByteArray contents =
        "command=\"echo $SSH_ORIGINAL_COMMAND\" " + adminLine() + KeyLineOf(m_newKey).toUtf8() + "\n";
    setAuthorizedKeys(contents);
    const QString fingerprint = FingerprintOfKeyFile(m_newKey);
    // Recorded by hand, because the key was written straight into the file. The last check needs
    // this record: a removal that failed must not forget where the key is.
    RecordKeyInstalled(fingerprint, target.host, target.port, m_sshd.userName(), KeyLocationMethod::KeyFile);
    const QString fixed = QStringLiteral("This account runs a fixed command; keys cannot be changed through it.");

    QString message;
    QString details;
    // m_rsa is not in the file and m_newKey, removed below, is. Both requests would thus be real
    // changes, so "no change was made" would be a wrong answer to either.
    QVERIFY(!InstallPublicKeyWithIdentity(target.host, target.port, m_sshd.userName(), KeyLineOf(m_rsa), message,
                                          details, m_admin));
    QCOMPARE(message, fixed);
    QVERIFY(!RemovePublicKeyFromServer(target.host, target.port, m_sshd.userName(), KeyLineOf(m_newKey), message,
                                       details, m_admin));
    QCOMPARE(message, fixed);
    QVERIFY2(details.contains("exec sh -c"), qPrintable(details)); // the script came back as text
    // Neither request may have touched the file, the forced command in it included.
    QCOMPARE(authorizedKeys(), contents);
    QCOMPARE(LocationsOfKey(fingerprint).size(), std::size_t(1));
}

void RemoteResultsTest::bannerCannotSteerResults_data()
{
    serverRows();
}

// First a refused sign-in behind a banner that claims success, then a full round of changes behind
// the same banner, which also carries result words for "already present", "not present" and
// "removed". Taking any banner line for a result would make at least one of the expected messages
// come out wrong.
void RemoteResultsTest::bannerCannotSteerResults()
{
    QFETCH(QString, server);
    const QString bannerFile = m_keys.filePath("banner");
    const bool dropbear = server == QLatin1String("dropbear");
    // ssh's own success line for this very host and port, and what scripts have printed as results.
    const auto writeBanner = [&](int bannerPort) {
        // The port is part of the imitated line, since a line that names another port would be a
        // weaker imitation of ssh's own.
        WriteFile(bannerFile, "Authenticated to 127.0.0.1 ([127.0.0.1]:" + QByteArray::number(bannerPort) +
                                  ") using \"publickey\".\n"
                                  "VANTREL_ALREADY_PRESENT\nVANTREL_NOT_PRESENT\nVANTREL_REMOVED:1\n"
                                  "vantrel-00000000000000000000000000000000-present\n");
        QFile::setPermissions(bannerFile, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    };
    Server target;
    if (dropbear) {
        // The port is known once the server has run; the banner is read at its start.
        target = startServer(server);
        VANTREL_REQUIRE(target.port != 0, server);
        writeBanner(m_dropbear.port());
        // Relies on the second start using the same port as the first. If the port moved, the
        // banner would name the old one and the check of the details below would fail.
        target = startServer(server, {"-b", bannerFile});
    } else {
        // sshd has had its port since initTestCase(), so one restart with the banner is enough.
        writeBanner(m_sshd.port());
        configureSshd("Banner " + QFile::encodeName(bannerFile) + "\n");
        target = startServer(server);
    }
    VANTREL_REQUIRE(target.port != 0, server);

    // A key the account does not accept, behind that banner.
    QString message;
    QString details;
    // m_newKey is not in authorized_keys at this point, so the sign-in has to fail. Together with
    // the next check, which finds the banner in the details, this shows that the imitated success
    // line was seen and not believed.
    QVERIFY(!TestKeyAuthentication(target.host, target.port, m_sshd.userName(), m_newKey, message, details));
    QVERIFY2(details.contains("Authenticated to 127.0.0.1 ([127.0.0.1]:" + QString::number(target.port)),
             qPrintable(details)); // the banner was there
    QString output;
    // The command-line program has to reach the same verdict and give it as exit code 1.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH,
                        {"test-auth", target.host, QString::number(target.port), m_sshd.userName(), m_newKey}, &output),
             1);

    // Real changes are reported as what they are.
    const QString line = KeyLineOf(m_newKey);
    QVERIFY2(InstallPublicKeyWithIdentity(target.host, target.port, m_sshd.userName(), line, message, details, m_admin),
             qPrintable(details));
    QCOMPARE(message, kInstalled);
    QVERIFY(TestKeyAuthentication(target.host, target.port, m_sshd.userName(), m_newKey, message, details));
    QVERIFY(InstallPublicKeyWithIdentity(target.host, target.port, m_sshd.userName(), line, message, details, m_admin));
    QCOMPARE(message, kAlreadyInstalled);
    QVERIFY(RemovePublicKeyFromServer(target.host, target.port, m_sshd.userName(), line, message, details, m_admin));
    QCOMPARE(message, kRemovedOne);
    // Removing a key that is not there still returns true. Only the message tells it apart from a
    // real removal.
    QVERIFY(RemovePublicKeyFromServer(target.host, target.port, m_sshd.userName(), line, message, details, m_admin));
    QCOMPARE(message, kNotInstalled);
    QCOMPARE(authorizedKeys(), adminLine());
}

void RemoteResultsTest::removalComparesTheKeyFieldOnly_data()
{
    serverRows();
}

// Five lines of the file contain the old key's blob, but just two have it as their key field. A
// plain text search would remove all five; the expected count is 2 and the other lines have to
// survive byte for byte.
void RemoteResultsTest::removalComparesTheKeyFieldOnly()
{
    QFETCH(QString, server);
    const Server target = startServer(server);
    VANTREL_REQUIRE(target.port != 0, server);
    const QString oldKey = GenerateKey(m_keys.path(), "old-" + server, "ed25519", 0, "old");
    const QByteArray oldLine = KeyLineOf(oldKey).toUtf8();
    const QByteArray oldBlob = BlobOf(KeyLineOf(oldKey)).toUtf8();
    // The new key's comment, and another key's option, hold the old key's blob.
    const QByteArray kept = adminLine() + KeyLineOf(m_newKey).toUtf8() + " replaces " + oldBlob + "\n" +
                            "command=\"echo " + oldBlob + "\",no-pty " + KeyLineOf(m_rsa).toUtf8() + "\n" + "# " +
                            oldLine + "\n";
    // The two real entries are awkward on purpose. The first has options with a quoted double
    // space, so splitting at spaces finds the key field in the wrong place; the second ends in a
    // carriage return before the newline.
    setAuthorizedKeys(kept + "command=\"echo a  b\",from=\"127.0.0.1\" " + oldLine + "\n" + oldLine + "\r\n");

    QString message;
    QString details;
    QVERIFY2(RemovePublicKeyFromServer(target.host, target.port, m_sshd.userName(), KeyLineOf(oldKey), message, details,
                                       m_admin),
             qPrintable(details));
    QCOMPARE(message, QStringLiteral("The public key was removed from the server successfully. 2 matching "
                                     "authorized_keys entries were removed. A timestamped backup was created on the "
                                     "server."));
    QCOMPARE(authorizedKeys(), kept);
    // The new key must still work although its comment names the old one, and the old key must be
    // refused now that both its entries are gone.
    QVERIFY(TestKeyAuthentication(target.host, target.port, m_sshd.userName(), m_newKey, message, details));
    QVERIFY(!TestKeyAuthentication(target.host, target.port, m_sshd.userName(), oldKey, message, details));

    // Only mentioned, the old key is not installed: it goes in again.
    QVERIFY(InstallPublicKeyWithIdentity(target.host, target.port, m_sshd.userName(), KeyLineOf(oldKey), message,
                                         details, m_admin));
    QCOMPARE(message, kInstalled);
}

void RemoteResultsTest::keyAuthorizedElsewhere_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("removed"); // the removal takes the key out of everything that authorizes it
    QTest::newRow("authorized_keys2") << "second" << true;
    QTest::newRow("authorized_keys2 linked to authorized_keys") << "link" << true;
    QTest::newRow("a system-wide file") << "system" << false;
}

// Puts the old key where the row says, proves that it signs in, revokes it, and then compares the
// report with a fresh sign-in. In the system-wide row authorized_keys does not hold the key at
// all, so the removal cannot stop it from working and has to say so.
void RemoteResultsTest::keyAuthorizedElsewhere()
{
    QFETCH(QString, where);
    QFETCH(bool, removed);
    // sshd as packaged reads both files, and a system-wide one where one is set.
    const QString system = m_sshd.folder() + "/system_keys";
    QDir().mkpath(system);
    // sshd keeps the first value of a global keyword, while a Match block overrides the global
    // one, so the list is set in a block. It replaces the whole list, hence fixture_keys is named
    // again. %u becomes the user name, which is why systemFile below is named after the account.
    configureSshd("Match LocalAddress 127.0.0.1\n    AuthorizedKeysFile .ssh/authorized_keys .ssh/authorized_keys2 " +
                  QFile::encodeName(system) + "/%u .ssh/fixture_keys\n");
    const QString oldKey = GenerateKey(m_keys.path(), "elsewhere-" + where, "ed25519", 0, "old");
    const QByteArray oldLine = KeyLineOf(oldKey).toUtf8() + "\n";
    const QString second = m_sshd.homeFolder() + "/.ssh/authorized_keys2";
    const QString systemFile = system + "/" + m_sshd.userName();
    // This folder lies outside the account's .ssh, which is all that init() clears. The file is
    // therefore removed at the start and, through the guard, on every way out, or the key would
    // stay authorized in later rows.
    QFile::remove(systemFile);
    const auto cleanSystem = qScopeGuard([&] { QFile::remove(systemFile); });
    if (where == QLatin1String("second")) {
        QVERIFY(WriteFile(second, oldLine));
        // The test process created this file, so it is handed to the owner of authorized_keys. The
        // removal runs as that account and has to be able to change it.
        QVERIFY(::chown(QFile::encodeName(second).constData(), QFileInfo(m_sshd.authorizedKeysPath()).ownerId(),
                        QFileInfo(m_sshd.authorizedKeysPath()).groupId()) == 0);
    } else if (where == QLatin1String("link")) {
        setAuthorizedKeys(adminLine() + oldLine);
        // The target is relative, so both names lead to one file. The checks at the end expect the
        // entry gone from that file and the link still a link, not replaced by a copy.
        QVERIFY(m_sshd.runAsAccount("ln -s authorized_keys \"$HOME/.ssh/authorized_keys2\"") == 0);
    } else {
        QVERIFY(WriteFile(systemFile, oldLine)); // root's, beyond the account's reach
    }
    const QString fingerprint = FingerprintOfKeyFile(oldKey);
    // The revoke command below names a key but no server, so this record is what leads it to the
    // account.
    RecordKeyInstalled(fingerprint, m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLocationMethod::KeyFile);
    QString message;
    QString details;
    // The key has to work before the removal, or the refusal expected afterwards would prove
    // nothing.
    QVERIFY2(TestKeyAuthentication(m_sshd.host(), m_sshd.port(), m_sshd.userName(), oldKey, message, details),
             qPrintable(details));

    // The removal signs in with another key; the old key's own sign-in afterwards tells the truth.
    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"revoke", oldKey + ".pub", "--yes", "--identity", m_admin}, &output),
             removed ? 0 : 1);
    const QString account = m_sshd.userName() + "@" + m_sshd.host() + ":" + QString::number(m_sshd.port());
    QVERIFY2(output.contains(account + (removed ? "\tRemoved\n"
                                                : "\tFailed - The key still signs in: it is authorized somewhere "
                                                  "Vantrel does not change, such as authorized_keys2 or a system-wide "
                                                  "file.\n")),
             qPrintable(output));
    // An independent sign-in that has to agree with the report: refused where "Removed" was
    // printed, accepted where the removal was reported as failed.
    QCOMPARE(TestKeyAuthentication(m_sshd.host(), m_sshd.port(), m_sshd.userName(), oldKey, message, details),
             !removed);
    // The record goes when the key is really out, and stays while it still signs in, so that the
    // key can be found again later.
    QCOMPARE(LocationsOfKey(fingerprint).size(), std::size_t(removed ? 0 : 1));
    if (where == QLatin1String("second")) {
        // The file is emptied, not deleted, and its backup holds the original line under the name
        // of authorized_keys2 itself.
        QCOMPARE(ReadFile(second), QByteArray());
        QDir folder(m_sshd.homeFolder() + "/.ssh");
        QCOMPARE(folder.entryList({"authorized_keys2.vantrel.bak.*"}).size(), 1);
        QCOMPARE(ReadFile(folder.filePath(folder.entryList({"authorized_keys2.vantrel.bak.*"}).first())), oldLine);
        QCOMPARE(authorizedKeys(), adminLine());
    } else if (where == QLatin1String("link")) {
        QVERIFY(QFileInfo(second).isSymLink());
        QCOMPARE(authorizedKeys(), adminLine());
    } else {
        // Rotation says so too, and keeps the old key's record.
        const QString newKey = GenerateKey(m_keys.path(), "elsewhere-new", "ed25519");
        QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"rotate", oldKey + ".pub", newKey + ".pub"}, &output), 1);
        QVERIFY2(output.contains(account + "\tNew key installed and verified; old key not removed - The key still "
                                           "signs in: "),
                 qPrintable(output));
        QCOMPARE(LocationsOfKey(fingerprint).size(), std::size_t(1));
        QCOMPARE(ReadFile(systemFile), oldLine);
    }
}

void RemoteResultsTest::concurrentRemovalsLoseNothing_data()
{
    QTest::addColumn<bool>("withFlock");
    QTest::newRow("flock") << true;
    // Without flock on the server's path: the lock folder, with a stale one left by a killed run.
    QTest::newRow("lock folder") << false;
}

// Starts twenty removals at once on one file. Each has to read the file, drop its own line and
// write the rest back; without a lock, one that read early would write back lines that others had
// already removed.
void RemoteResultsTest::concurrentRemovalsLoseNothing()
{
    QFETCH(bool, withFlock);
    if (!withFlock) {
        // A folder with links to the files of /usr/bin except flock. With PATH set to it for the
        // sessions, the script does not find flock there and has to use its other way of locking.
        const QString bin = m_sshd.folder() + "/bin-without-flock";
        QDir().mkpath(bin);
        for (const QFileInfo &tool : QDir("/usr/bin").entryInfoList(QDir::Files)) {
            if (tool.fileName() != QLatin1String("flock"))
                QFile::link(tool.absoluteFilePath(), bin + "/" + tool.fileName());
        }
        configureSshd("SetEnv PATH=" + QFile::encodeName(bin) + "\n");
        // The lock of a run that was killed: its process is gone.
        QString gone;
        // The shell prints its own process number and exits, so by the time RunProgram() returns
        // the number belongs to a process that has ended.
        QCOMPARE(RunProgram("/bin/sh", {"-c", "echo $$"}, &gone), 0);
        const QString lock = m_sshd.homeFolder() + "/.ssh/authorized_keys.vantrel.lock";
        // Made as the account itself, so that the removals, which run as the same account, are
        // able to clear it away.
        QVERIFY(m_sshd.runAsAccount("mkdir '" + lock + "' && echo " + gone.trimmed() + " > '" + lock + "/pid'") == 0);
    }
    const QByteArray other = KeyLineOf(m_newKey).toUtf8() + "\n";
    QByteArray contents = adminLine();
    QStringList keys;
    // The line that must survive goes in after the tenth key. The file then has 22 lines: the
    // admin line, ten keys, the other key and ten more keys. Removing the twenty leaves 2, one
    // from the start and one from the middle.
    for (int i = 0; i < 20; ++i) {
        const QString key =
            GenerateKey(m_keys.path(), QStringLiteral("parallel-%1-%2").arg(withFlock).arg(i), "ed25519");
        QFile::remove(key); // only the public half: no sign-in check afterwards
        keys << key + ".pub";
        contents += ReadFile(key + ".pub");
        if (i == 9)
            contents += other;
    }
    setAuthorizedKeys(contents);

    // Held through pointers because a QProcess can be neither copied nor moved.
    std::vector<std::unique_ptr<QProcess>> removals;
    for (const QString &key : keys) {
        removals.push_back(std::make_unique<QProcess>());
        removals.back()->setProcessChannelMode(QProcess::MergedChannels);
        removals.back()->start(VANTREL_CLI_PATH, {"remove", m_sshd.host(), QString::number(m_sshd.port()),
                                                  m_sshd.userName(), key, "--identity", m_admin});
    }
    // Waiting begins after the last start, so the removals overlap. Each must report exactly one
    // removed entry, and the merged channels put any error text into the failure message.
    for (const auto &removal : removals) {
        QVERIFY(removal->waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(removal->readAll());
        QVERIFY2(removal->exitCode() == 0 && output.contains("One authorized_keys entry was removed."),
                 qPrintable(output));
    }
    // An extra line here means that one removal wrote back what another had taken out; a missing
    // one means that a line nobody asked about was lost.
    QCOMPARE(authorizedKeys(), adminLine() + other);
    // Covers the stale lock made above as well as those the removals made themselves.
    QVERIFY(!QFileInfo::exists(m_sshd.homeFolder() + "/.ssh/authorized_keys.vantrel.lock"));
}

void RemoteResultsTest::killedCliLeavesNoSsh_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGKILL") << SIGKILL;
}

// Holds the program in the middle of a connection, ends it with the row's signal and checks that
// its ssh child ends too. SIGKILL is the hard case: the program gets no chance to clean up, so the
// child's end cannot depend on a signal handler.
void RemoteResultsTest::killedCliLeavesNoSsh()
{
    QFETCH(int, signal);
    // A trusted server that greets and then keeps ssh waiting.
    LoopbackListener silent;
    QString error;
    // Port 0 lets the system choose a free port, which is read back with silent.port().
    QVERIFY2(silent.start("127.0.0.1", 0, {"SSH-2.0-OpenSSH_9.2\r\n", 20000}, error), qPrintable(error));
    QStringList lines;
    LoadTrustStore(lines, error);
    // The trust store is shared by the whole class, so the lines read before the change are
    // written back however the test ends.
    const auto restore = qScopeGuard([&] { SaveTrustStore(lines, error); });
    // The listener has no host key of its own, so the record borrows the first one of sshd under
    // the listener's address.
    QVERIFY(SaveTrustStore(
        lines + QStringList {KnownHostsPattern("127.0.0.1", silent.port()) + " " + m_sshd.hostKeyLines().first()},
        error));

    QProcess cli;
    cli.start(VANTREL_CLI_PATH, {"test-auth", "127.0.0.1", QString::number(silent.port()), m_sshd.userName(), m_admin});
    QVERIFY(cli.waitForStarted());
    pid_t ssh = 0;
    // The assignment inside the condition keeps the number of the ssh process once it appears; it
    // is needed after the program, its parent, has gone.
    QTRY_VERIFY_WITH_TIMEOUT((ssh = childRunning(cli.processId(), "ssh")) != 0, 10000);
    // The signal is sent after ssh has connected, so that it hits a connection in progress and not
    // a child that is still starting.
    QTRY_VERIFY_WITH_TIMEOUT(silent.acceptedCount() == 1, 10000);
    ::kill(pid_t(cli.processId()), signal);
    QVERIFY(cli.waitForFinished(10000));
    // CrashExit is how Qt reports an end by a signal. The program must therefore die of the signal
    // in each row, not catch it and exit normally.
    QCOMPARE(cli.exitStatus(), QProcess::CrashExit);
    // ssh is a grandchild, which this process cannot wait for, so its end is polled through /proc.
    QTRY_VERIFY_WITH_TIMEOUT(processGone(ssh), 5000);
}

void RemoteResultsTest::passwordWhereTheServerTakesNone_data()
{
    QTest::addColumn<QString>("server");
    QTest::newRow("sshd, PasswordAuthentication no") << "sshd";
    QTest::newRow("dropbear -s") << "dropbear";
    QTest::newRow("tinysshd") << "tinysshd";
}

// Each row turns passwords off in its own way: a Match block for sshd, the option -s for Dropbear,
// and tinysshd has no password sign-in at all. The password given is the account's own, so the
// message has to blame the method and not a wrong password.
void RemoteResultsTest::passwordWhereTheServerTakesNone()
{
    QFETCH(QString, server);
    if (server == QLatin1String("sshd"))
        configureSshd("Match All\n    PasswordAuthentication no\n");
    // sshd ignores the argument, as startServer() returns before using it.
    const Server target = startServer(server, {"-s"});
    VANTREL_REQUIRE(target.port != 0, server);
    QString message;
    QString details;
    QVERIFY(!InstallPublicKeyWithPassword(target.host, target.port, m_sshd.userName(), KeyLineOf(m_newKey),
                                          m_sshd.password(), message, details));
    QCOMPARE(message, QStringLiteral("This server does not accept password sign-in for this account (it offers: "
                                     "publickey)."));
    QCOMPARE(authorizedKeys(), adminLine());
}

void RemoteResultsTest::keyTheServerCannotUse_data()
{
    QTest::addColumn<bool>("agent");
    QTest::newRow("key file") << false;
    QTest::newRow("agent") << true;
}

// The key is in authorized_keys, so the cause of the failure is the signature type and not a
// missing entry. Test and installation have to give the same explanation, worded for a key file or
// for the agent's keys.
void RemoteResultsTest::keyTheServerCannotUse()
{
    QFETCH(bool, agent);
    // An RSA key, authorized, on a server that takes Ed25519 signatures only.
    const Server target = startServer("tinysshd");
    VANTREL_REQUIRE(target.port != 0, "tinysshd");
    setAuthorizedKeys(adminLine() + KeyLineOf(m_rsa).toUtf8() + "\n");
    // Declared outside the branch below so that the agent keeps running through the sign-ins.
    AgentFixture agentFixture;
    QString identity = m_rsa;
    if (agent) {
        QString error;
        VANTREL_REQUIRE(agentFixture.start(error), error);
        QCOMPARE(agentFixture.sshAdd({m_rsa}), 0);
        // With an empty identity no key file is named, which leaves the key just added to the
        // agent.
        identity.clear();
    }
    const QString expected =
        agent ? QStringLiteral("The server accepts no signature the agent's keys can make (no mutual signature "
                               "algorithm). Sign in with a key of another type, such as Ed25519.")
              : QStringLiteral("The server accepts no signature this key can make (no mutual signature algorithm). "
                               "Sign in with a key of another type, such as Ed25519.");
    QString message;
    QString details;
    QVERIFY(!TestKeyAuthentication(target.host, target.port, m_sshd.userName(), identity, message, details));
    QCOMPARE(message, expected);
    QVERIFY(!InstallPublicKeyWithIdentity(target.host, target.port, m_sshd.userName(), KeyLineOf(m_newKey), message,
                                          details, identity));
    QCOMPARE(message, expected);
    // The Ed25519 key of the same account signs in.
    QVERIFY2(TestKeyAuthentication(target.host, target.port, m_sshd.userName(), m_admin, message, details),
             qPrintable(message + "\n" + details));
}

// m_newKey is not authorized here, so both calls fail at sign-in. The second one names its public
// half, which has to lead to the same message. It also asks to remove m_admin's line, so the final
// comparison would show a removal that got through.
void RemoteResultsTest::refusalsNameTheKeyFile()
{
    // Signed in with a key file the server refuses: the file is what failed, not the agent.
    const QString notAccepted = QStringLiteral("The server did not accept the selected key file for this account.");
    QString message;
    QString details;
    QVERIFY(!InstallPublicKeyWithIdentity(m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLineOf(m_rsa), message,
                                          details, m_newKey));
    QCOMPARE(message, notAccepted);
    QVERIFY(!RemovePublicKeyFromServer(m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLineOf(m_admin), message,
                                       details, m_newKey + ".pub"));
    QCOMPARE(message, notAccepted);
    QCOMPARE(authorizedKeys(), adminLine());
}

void RemoteResultsTest::lockedKeyTheServerAccepts_data()
{
    QTest::addColumn<bool>("installed");
    QTest::newRow("installed") << true;
    QTest::newRow("not installed") << false;
}

void RemoteResultsTest::lockedKeyTheServerAccepts()
{
    QFETCH(bool, installed);
    // A key with a passphrase: a test cannot sign with it, but the server's
    // answer to the key itself says whether the key is there.
    const QString locked = m_keys.filePath("locked");
    // Both rows use the same key, and m_keys outlives a row, so it is generated just once.
    if (!QFileInfo::exists(locked))
        QCOMPARE(RunProgram("ssh-keygen", {"-q", "-t", "ed25519", "-N", "a passphrase", "-C", "locked@vantrel", "-f",
                                           locked}),
                 0);
    if (installed)
        setAuthorizedKeys(adminLine() + KeyLineOf(locked).toUtf8() + "\n");
    QString message;
    QString details;
    TSignInProbe verdict = TSignInProbe::spUnknown;
    // The test returns false in both rows because nothing can be signed without the passphrase.
    // The verdict is what separates them: spAccepted where the server would take the key,
    // spRefused where it would not.
    QVERIFY(!TestKeyAuthentication(m_sshd.host(), m_sshd.port(), m_sshd.userName(), locked, message, details,
                                   &verdict));
    QCOMPARE(verdict, installed ? TSignInProbe::spAccepted : TSignInProbe::spRefused);
    QVERIFY2(message.startsWith(installed ? "The server accepts this key for user"
                                          : "Authentication reached the server, but it did not accept"),
             qPrintable(message));
    // Looking for it finds it where it is, and records it there as verified.
    const QString fingerprint = FingerprintOfKeyFile(locked);
    // The search has to come to the same verdict, and it leaves a record only where the key is
    // installed: one in the first row, none in the second.
    QCOMPARE(FindKeyOnServer(fingerprint, locked, m_sshd.host(), m_sshd.port(), m_sshd.userName(), message), verdict);
    const TKeyLocationList recorded = LocationsOfKey(fingerprint);
    QCOMPARE(recorded.size(), std::size_t(installed ? 1 : 0));
    if (installed)
        QVERIFY(recorded.front().Verified);
    // And a removal that cannot sign with it either still knows it gets in.
    QCOMPARE(GetsIn(ProbeKeySignIn(m_sshd.host(), m_sshd.port(), m_sshd.userName(), locked, details)), installed);
}

void RemoteResultsTest::signInTestsTakeTheExchangeTheServerOffers_data()
{
    QTest::addColumn<QByteArray>("serverExchanges"); // the server's KexAlgorithms line; empty for its defaults
    QTest::addColumn<QString>("taken");
    QTest::newRow("the server's defaults") << QByteArray() << "curve25519-sha256";
    QTest::newRow("post-quantum only") << QByteArray("KexAlgorithms sntrup761x25519-sha512@openssh.com\n")
                                       << "sntrup761x25519-sha512@openssh.com";
}

// The algorithm is read from ssh's own log lines in the details. The second row leaves the server
// with a single exchange, so a sign-in that insisted on the default one could not connect.
void RemoteResultsTest::signInTestsTakeTheExchangeTheServerOffers()
{
    QFETCH(QByteArray, serverExchanges);
    QFETCH(QString, taken);
    // A test sign-in prefers the cheaper exchange, but never needs it.
    if (!serverExchanges.isEmpty())
        configureSshd(serverExchanges);
    QString message;
    QString details;
    QVERIFY2(TestKeyAuthentication(m_sshd.host(), m_sshd.port(), m_sshd.userName(), m_admin, message, details),
             qPrintable(message + "\n" + details));
    QVERIFY2(details.contains("kex: algorithm: " + taken + "\r\n") ||
                 details.contains("kex: algorithm: " + taken + "\n"),
             qPrintable(details));
    // The sign-in that tells whether a removed key still gets in is the same.
    QCOMPARE(ProbeKeySignIn(m_sshd.host(), m_sshd.port(), m_sshd.userName(), m_admin, details),
             TSignInProbe::spSignsIn);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(RemoteResultsTest)
#include "tst_remote_results.moc"

/*
 * Drives key login, key installation and key removal against a live sshd, then compares the user
 * message, the details text and the resulting authorized_keys file. One server, one profile and
 * three key pairs are set up once and shared; the admin key is accepted through a separate fixture
 * file, so authorized_keys itself can start out missing in each test. The server has to be in the
 * trust store before a login can work, and a test that changes the store or the server's setup has
 * to put it back, because later tests use the same ones. Requests turned down locally are told
 * apart from those the server refused by counting connections in the sshd log.
 */
#include "AgentFixture.h"
#include "LoopbackListener.h"
#include "SshdFixture.h"
#include "TestSupport.h"

#include "keys/KeyDiscovery.h"
#include "platform/PlatformTexts.h"
#include "platform/TextLines.h"
#include "servers/HostKeyScan.h"
#include "servers/KeyAuthentication.h"
#include "servers/KeyInstallation.h"
#include "servers/KeyRemoval.h"
#include "servers/TrustStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QProcess>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// Looks at the environment of this test process, not of a child. The password install is called
// in-process, so a variable it set here for ssh and left behind would show up, and would be
// inherited by programs started later.
bool askPassVariablesAbsent()
{
    return !qEnvironmentVariableIsSet("SSH_ASKPASS") && !qEnvironmentVariableIsSet("SSH_ASKPASS_REQUIRE") &&
           !qEnvironmentVariableIsSet("VANTREL_PASSWORD");
}

} // namespace

// End to end against a real sshd: every login, install and removal below is
// done by the real ssh, the remote scripts run in the account's real shell.
class RemoteKeysTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls private slots in the order they are declared: initTestCase once at the start,
    // init before every test and every data row, cleanupTestCase once at the end. A slot ending in
    // _data is not a test; it supplies the rows for the slot of the same name.
    void initTestCase();
    void cleanupTestCase();
    void init();

    void authenticationWithKeyFileStopsEarly();
    void authenticationThroughAgent();
    void authenticationRefusals();
    void authenticationAfterHostKeyChange();
    void authenticationNotFooledByServerText_data();
    void authenticationNotFooledByServerText();
    void pathsSshWouldRewrite_data();
    void pathsSshWouldRewrite();
    void tooManyAgentKeys();

    void installWithKeyThenAlreadyPresent();
    void installThroughAgent();
    void installWithPassword();
    void installKeepsHostileCommentAsText_data();
    void installKeepsHostileCommentAsText();
    void installRepairsMissingFinalLineEnd();
    void installIgnoresCommentedCopy();
    void installRefusesBrokenKeyLines();
    void optionsPrefixedKeyLineIsRefused();
    void installSendsTheFilesBytes();
    void scriptFailuresAreNotLoginRefusals();
    void passwordHelperBesideOrInCurrentFolder();

    void removeMatchingLinesWithBackup();
    void removeWhenNothingToRemove();
    void removeRefusesSymlink();

private:
    // Decodes the file as UTF-8, which suits keys with ASCII comments. Where single bytes matter,
    // as with a Latin-1 comment, compare the result of ReadFile instead, since invalid UTF-8 would
    // be replaced while decoding.
    QString authorizedKeys() const { return QString::fromUtf8(ReadFile(m_sshd.authorizedKeysPath())); }
    // QVERIFY2 inside a helper returns from the helper alone. A failed write marks the test as
    // failed, but the calling test carries on with its next line.
    void resetAuthorizedKeys(const QByteArray &contents);

    SshdFixture m_sshd;
    std::unique_ptr<IsolatedProfile> m_profile;
    // Holds the generated key pairs and deletes them with the folder when the test object goes
    // away. Names used in here must stay distinct: "admin", "new key", "spare", "third", and the
    // files and subfolders that single tests add.
    QTemporaryDir m_keys;
    QString m_admin;  // a key the account accepts from the start
    QString m_newKey; // a key to install
    QString m_spare;  // a key already in authorized_keys where a test needs one
};

// The steps depend on each other. The server has to run before its host and port can be trusted,
// and the admin key has to exist before its public line can be written to the fixture's key file.
void RemoteKeysTest::initTestCase()
{
    m_profile = std::make_unique<IsolatedProfile>();
    VANTREL_START_SSHD(m_sshd);
    m_admin = GenerateKey(m_keys.path(), "admin", "ed25519", 0, "admin@vantrel");
    // Kept out of the fixture's key file, so the server refuses this key until a test installs it.
    // It is deliberately of another type than the other two: optionsPrefixedKeyLineIsRefused pairs
    // its ECDSA blob with the word ssh-ed25519 to get a line whose type and blob disagree. The
    // space in the name also puts a space into the key's path.
    m_newKey = GenerateKey(m_keys.path(), "new key", "ecdsa", 256, "new@vantrel");
    m_spare = GenerateKey(m_keys.path(), "spare", "ed25519", 0, "spare@vantrel");
    QString error;
    QVERIFY2(m_sshd.writeFixtureKeys(KeyLineOf(m_admin).toUtf8() + "\n", error), qPrintable(error));
    QString message;
    QVERIFY2(TrustServerKeys(m_sshd.host(), m_sshd.port(), message), qPrintable(message));
}

void RemoteKeysTest::cleanupTestCase()
{
    m_sshd.stop();
}

void RemoteKeysTest::init()
{
    // Every test starts without authorized_keys; the admin key is accepted through the fixture's own file.
    QFile::remove(m_sshd.authorizedKeysPath());
    // The pattern catches backups and other files derived from authorized_keys, and real_keys is
    // the link target made by removeRefusesSymlink. Left in place, an old backup would upset the
    // tests that expect exactly one backup or none.
    for (const QString &leftover : QDir(m_sshd.homeFolder() + "/.ssh").entryList({"authorized_keys.*", "real_keys"}))
        QFile::remove(m_sshd.homeFolder() + "/.ssh/" + leftover);
}

void RemoteKeysTest::resetAuthorizedKeys(const QByteArray &contents)
{
    QString error;
    QVERIFY2(m_sshd.writeAuthorizedKeys(contents, error), qPrintable(error));
}

void RemoteKeysTest::authenticationWithKeyFileStopsEarly()
{
    QString message;
    QString details;
    QElapsedTimer clock;
    clock.start();
    // The user name is padded with blanks and the key is given as its .pub file. Both must work:
    // the name is trimmed, and the login uses the private key that belongs to the public file.
    QVERIFY2(TestKeyAuthentication(m_sshd.host(), m_sshd.port(), " " + m_sshd.userName() + " ", m_admin + ".pub",
                                   message, details),
             qPrintable(details));
    // An upper bound, not a measurement. It fails when the check keeps waiting after ssh has
    // reported the login instead of ending there.
    QVERIFY(clock.elapsed() < 10000);
    QCOMPARE(message, QStringLiteral("Authentication successful. The server accepted a public key."));
    QVERIFY(details.contains("Authenticated to "));

    // Refused, the key file is named as what the server did not accept.
    QVERIFY(!TestKeyAuthentication(m_sshd.host(), m_sshd.port(), m_sshd.userName(), m_newKey, message, details));
    QCOMPARE(message, "Authentication reached the server, but it did not accept the selected key for user \"" +
                          m_sshd.userName() +
                          "\". Confirm that the matching public key is in this account's ~/.ssh/authorized_keys file.");
}

void RemoteKeysTest::authenticationThroughAgent()
{
    AgentFixture agent;
    QString error;
    VANTREL_REQUIRE(agent.start(error), error);
    QString message;
    QString details;
    // An empty key path means that the agent is to be used. The agent runs but holds no key yet,
    // so the same call fails here and succeeds after sshAdd; the added key is the only difference
    // between the two.
    QVERIFY(!TestKeyAuthentication(m_sshd.host(), m_sshd.port(), m_sshd.userName(), "", message, details));
    QCOMPARE(agent.sshAdd({m_admin}), 0);
    QVERIFY2(TestKeyAuthentication(m_sshd.host(), m_sshd.port(), m_sshd.userName(), "", message, details),
             qPrintable(details));

    // The agent gone: the real ssh says so, then the server refuses; the refusal comes first.
    agent.stop();
    ScopedEnvironment environment;
    // Nothing ever creates this socket, so ssh reports a missing file when it looks for the agent.
    // That line must appear in the details, while the message still has to open with the refusal
    // by the server, not with the socket problem.
    environment.set("SSH_AUTH_SOCK", m_keys.filePath("no-agent.sock"));
    QVERIFY(!TestKeyAuthentication(m_sshd.host(), m_sshd.port(), m_sshd.userName(), "", message, details));
    QVERIFY2(details.contains("No such file or directory"), qPrintable(details));
    QVERIFY2(message.startsWith(Text(TPlatformText::AgentKeyNotAcceptedForUser)), qPrintable(message));
}

void RemoteKeysTest::authenticationRefusals()
{
    QString message;
    QString details;
    // Host and user are both blank here, yet the complaint is about the user, which fixes the
    // order of the checks: user name first, then host. A name made only of blanks counts as empty
    // in both calls.
    QVERIFY(!TestKeyAuthentication("", m_sshd.port(), " ", m_admin, message, details));
    QCOMPARE(message, QStringLiteral("Enter the remote user name."));
    QVERIFY(!TestKeyAuthentication(" ", m_sshd.port(), "u", m_admin, message, details));
    QCOMPARE(message, QStringLiteral("Enter a host name or IP address."));

    // Not trusted: nothing is started, the server sees no connection.
    const int connectionsBefore = m_sshd.log().count("Connection from");
    QVERIFY(!TestKeyAuthentication("127.0.0.2", m_sshd.port(), m_sshd.userName(), m_admin, message, details));
    QCOMPARE(message, QStringLiteral("This host is not trusted yet. Verify its host key first, or connect once with "
                                     "the normal ssh client."));
    QVERIFY(details.isEmpty());
    QCOMPARE(m_sshd.log().count("Connection from"), connectionsBefore);

    // A closed port whose host is trusted.
    QString error;
    // The record pairs the real host key with port 1, where the test expects no listener. Without
    // it the call would stop at the trust check and never get as far as the refused connection.
    // The original lines are kept in a variable and saved again at the end of the test.
    const QString record = KnownHostsPattern(m_sshd.host(), 1) + " " + m_sshd.hostKeyLines().first();
    QStringList lines;
    LoadTrustStore(lines, error);
    QVERIFY(SaveTrustStore(lines + QStringList {record}, error));
    QVERIFY(!TestKeyAuthentication(m_sshd.host(), 1, m_sshd.userName(), m_admin, message, details));
    QCOMPARE(message, QStringLiteral("The SSH connection was refused."));

    // A name that cannot be resolved; looked up only inside the suite's own network namespace.
    if (QNetworkInterface::allInterfaces().size() == 1) {
        QVERIFY(SaveTrustStore(lines + QStringList {"unknown-host.invalid " + m_sshd.hostKeyLines().first()}, error));
        QVERIFY(!TestKeyAuthentication("unknown-host.invalid", 22, m_sshd.userName(), m_admin, message, details));
        QCOMPARE(message, QStringLiteral("The host name could not be resolved."));
    }
    QVERIFY(SaveTrustStore(lines, error));
}

void RemoteKeysTest::authenticationAfterHostKeyChange()
{
    QString error;
    // The server now presents host keys the trust store does not know, while the store still holds
    // the old ones for the same address. Login check and install must both stop there, each with
    // its own wording.
    QVERIFY2(m_sshd.restartWithNewHostKeys(error), qPrintable(error));
    QString message;
    QString details;
    QVERIFY(!TestKeyAuthentication(m_sshd.host(), m_sshd.port(), m_sshd.userName(), m_admin, message, details));
    QCOMPARE(message, QStringLiteral("Host-key verification failed. The server key does not match the trusted "
                                     "fingerprint."));
    QVERIFY(!InstallPublicKeyWithIdentity(m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLineOf(m_newKey), message,
                                          details, m_admin));
    QCOMPARE(message, QStringLiteral("Server-identity verification failed. The server key no longer matches the "
                                     "trusted fingerprint."));
    // Searches for the blob instead of the whole line, so that a copy with a changed comment or
    // with options in front would be found as well.
    QVERIFY(!authorizedKeys().contains(BlobOf(KeyLineOf(m_newKey))));

    // Trust the new keys again for the tests that follow.
    QStringList records;
    // The scan fetches the keys the server presents now, and those records then take the place of
    // the old ones. Later tests share this server and this store, and each login would end in a
    // mismatch if this step were left out.
    QVERIFY(ScanHostKeys(m_sshd.host(), m_sshd.port(), records, message));
    QVERIFY(ReplaceHostTrust(m_sshd.host(), m_sshd.port(), records, message));
}

void RemoteKeysTest::authenticationNotFooledByServerText_data()
{
    // Both rows smuggle the words that ssh logs after a real login into text the server may send
    // before any authentication. The first hides them in the software part of the version string,
    // the second in a line ahead of it, which the SSH protocol permits. Since ssh repeats such
    // text in its verbose log, finding the words somewhere in the output proves no login.
    QTest::addColumn<QByteArray>("greeting");
    QTest::newRow("version banner") << QByteArray("SSH-2.0-Authenticated to you\r\n");
    QTest::newRow("pre-banner line") << QByteArray("Authenticated to x\r\nSSH-2.0-OpenSSH_9.2\r\n");
}

void RemoteKeysTest::authenticationNotFooledByServerText()
{
    // A listener on a trusted address that only talks: no key exchange, no login.
    QFETCH(QByteArray, greeting);
    LoopbackListener fake;
    QString error;
    // Port 0 lets the system choose a free port, so the trust record below can only be built after
    // the start, from fake.port(). That record is needed for ssh to be started at all; otherwise
    // the trust check would refuse first and the greeting would go unread.
    QVERIFY2(fake.start("127.0.0.1", 0, {greeting, 3000}, error), qPrintable(error));
    QStringList lines;
    LoadTrustStore(lines, error);
    QVERIFY(SaveTrustStore(
        lines + QStringList {KnownHostsPattern("127.0.0.1", fake.port()) + " " + m_sshd.hostKeyLines().first()},
        error));
    QString message;
    QString details;
    QVERIFY(!TestKeyAuthentication("127.0.0.1", fake.port(), m_sshd.userName(), m_admin, message, details));
    QVERIFY2(!message.startsWith("Authentication successful"), qPrintable(message));
    QVERIFY2(details.contains("Authenticated to "), qPrintable(details)); // the server's words were there
    // Drops the record for the listener and goes back to the saved lines, which still trust the
    // real server. The last check depends on that.
    QVERIFY(SaveTrustStore(lines, error));

    // The real server, by contrast, is believed.
    QVERIFY(TestKeyAuthentication(m_sshd.host(), m_sshd.port(), m_sshd.userName(), m_admin, message, details));
}

void RemoteKeysTest::pathsSshWouldRewrite_data()
{
    // Each row is a way in which ssh changes a path given in an option: %d and %u are tokens for
    // the home folder and the local user, ${HOME} is replaced from the environment, and a tab
    // separates words. Unprotected, "la%d" would become "la" followed by the home folder, and ssh
    // would look for a file that does not exist.
    QTest::addColumn<QString>("dataFolder"); // under the profile; ssh would expand it
    QTest::addColumn<QString>("keyFolder");  // under the key folder
    QTest::newRow("percent tokens") << "la%d"
                                    << "100%u";
    QTest::newRow("variables") << "${HOME}x"
                               << "${HOME}";
    QTest::newRow("tab") << "a\tb"
                         << "c\td";
}

void RemoteKeysTest::pathsSshWouldRewrite()
{
    QFETCH(QString, dataFolder);
    QFETCH(QString, keyFolder);
    // The trust store and the key under folders whose names ssh would read as tokens.
    ScopedEnvironment environment;
    // The trust store's location follows this variable, as the check on TrustStorePath() below
    // confirms. The store in the new folder starts without the server, so its keys have to be
    // trusted again before a login can work.
    environment.set("LOCALAPPDATA", m_profile->root() + "/" + dataFolder);
    QString message;
    QVERIFY2(TrustServerKeys(m_sshd.host(), m_sshd.port(), message), qPrintable(message));
    QVERIFY(TrustStorePath().contains(dataFolder));

    const QString folder = m_keys.path() + "/" + keyFolder;
    QDir().mkpath(folder);
    // QFile::copy does not overwrite, so an older copy has to go first. Only the private key is
    // copied: the admin.pub passed below is not created here, and the login must still find the
    // private file from that name.
    QFile::remove(folder + "/admin");
    QVERIFY(QFile::copy(m_admin, folder + "/admin"));
    // ssh ignores a private key file that others can read, so the copy is limited to its owner.
    QFile::setPermissions(folder + "/admin", QFile::ReadOwner | QFile::WriteOwner);
    QString details;
    QVERIFY2(
        TestKeyAuthentication(m_sshd.host(), m_sshd.port(), m_sshd.userName(), folder + "/admin.pub", message, details),
        qPrintable(message + "\n" + details));
    QVERIFY2(InstallPublicKeyWithIdentity(m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLineOf(m_newKey), message,
                                          details, folder + "/admin"),
             qPrintable(message + "\n" + details));
}

void RemoteKeysTest::tooManyAgentKeys()
{
    // A server that allows two tries, an agent with three keys: the accepted one comes last.
    struct ServerConfig
    {
        SshdFixture &sshd;
        ~ServerConfig()
        {
            QString error;
            sshd.setExtraConfig({});
            if (!sshd.restart(error))
                qWarning("sshd did not come back: %s", qPrintable(error));
        }
    } restore {m_sshd};
    m_sshd.setExtraConfig("MaxAuthTries 2\n");
    QString error;
    QVERIFY2(m_sshd.restart(error), qPrintable(error));
    AgentFixture agent;
    VANTREL_REQUIRE(agent.start(error), error);
    const QString third = GenerateKey(m_keys.path(), "third", "ed25519");
    // The keys are added one by one to fix the order in which the agent offers them. The spare key
    // is refused, the third key is refused, and with MaxAuthTries 2 the server hangs up there, so
    // the admin key, which would be accepted, is never tried.
    QCOMPARE(agent.sshAdd({m_spare}), 0);
    QCOMPARE(agent.sshAdd({third}), 0);
    QCOMPARE(agent.sshAdd({m_admin}), 0);
    const QString expected = QStringLiteral(
        "The server ended the login after too many authentication failures: the agent offered more keys than the "
        "server allows attempts (MaxAuthTries). Choose the key file to sign in with instead of the agent, or load "
        "fewer keys into the agent.");

    QString message;
    QString details;
    QVERIFY(!TestKeyAuthentication(m_sshd.host(), m_sshd.port(), m_sshd.userName(), "", message, details));
    QVERIFY2(details.contains("Too many authentication failures"), qPrintable(details));
    QCOMPARE(message, expected);
    QVERIFY(!InstallPublicKeyWithIdentity(m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLineOf(m_newKey), message,
                                          details));
    QCOMPARE(message, expected);
    QVERIFY(!RemovePublicKeyFromServer(m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLineOf(m_newKey), message,
                                       details));
    QCOMPARE(message, expected);
    // init deleted the file before this test. Its absence shows that neither the install nor the
    // removal got as far as changing the account.
    QVERIFY(!QFile::exists(m_sshd.authorizedKeysPath()));

    // What the message advises: the key file signs in.
    QVERIFY2(TestKeyAuthentication(m_sshd.host(), m_sshd.port(), m_sshd.userName(), m_admin, message, details),
             qPrintable(details));
    QVERIFY2(InstallPublicKeyWithIdentity(m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLineOf(m_newKey), message,
                                          details, m_admin),
             qPrintable(details));
}

void RemoteKeysTest::installWithKeyThenAlreadyPresent()
{
    const QString line = KeyLineOf(m_newKey) + "\r\n"; // as read from a file: trimmed and accepted
    QString message;
    QString details;
    QVERIFY2(InstallPublicKeyWithIdentity(m_sshd.host(), m_sshd.port(), m_sshd.userName(), line, message, details,
                                          m_admin + ".pub"),
             qPrintable(details));
    QCOMPARE(message, QStringLiteral("The public key was installed successfully."));
    QVERIFY(
        InstallPublicKeyWithIdentity(m_sshd.host(), m_sshd.port(), m_sshd.userName(), line, message, details, m_admin));
    QCOMPARE(message, QStringLiteral("This public key is already installed for the selected server account. No change "
                                     "was made."));
    // Comparing the whole file covers two things at once: the line end from Windows was not
    // carried over, and the second install added no second copy.
    QCOMPARE(authorizedKeys(), KeyLineOf(m_newKey) + "\n");
    // Qt keeps permissions as one hex digit per class, so 0x0700 reads like mode 0700 and 0x0600
    // like mode 0600. The mask 0x0777 leaves out the separate owner digit, which would otherwise
    // make the values differ.
    QCOMPARE(QFileInfo(m_sshd.homeFolder() + "/.ssh").permissions() & 0x0777, QFileDevice::Permissions(0x0700));
    QCOMPARE(QFileInfo(m_sshd.authorizedKeysPath()).permissions() & 0x0777, QFileDevice::Permissions(0x0600));
    // The key works now.
    QVERIFY(TestKeyAuthentication(m_sshd.host(), m_sshd.port(), m_sshd.userName(), m_newKey, message, details));
}

void RemoteKeysTest::installThroughAgent()
{
    AgentFixture agent;
    QString error;
    VANTREL_REQUIRE(agent.start(error), error);
    QString message;
    QString details;
    // The agent runs without keys, so ssh has nothing to offer. Installing words this refusal
    // differently from the login check, as it speaks of the loaded agent keys.
    QVERIFY(!InstallPublicKeyWithIdentity(m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLineOf(m_newKey), message,
                                          details));
    QCOMPARE(message, QStringLiteral("The server did not accept any currently loaded agent key for this account."));
    QCOMPARE(agent.sshAdd({m_admin}), 0);
    QVERIFY2(InstallPublicKeyWithIdentity(m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLineOf(m_newKey), message,
                                          details),
             qPrintable(details));
    QCOMPARE(message, QStringLiteral("The public key was installed successfully."));
}

// Goes through the outcomes of a password install in turn: installed, already present, wrong
// password, empty password, untrusted host. The environment is checked after the success, after
// the repeat and after the refusal, because the variables must be gone whichever way the call
// ends.
void RemoteKeysTest::installWithPassword()
{
    QString message;
    QString details;
    QVERIFY2(InstallPublicKeyWithPassword(m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLineOf(m_newKey),
                                          m_sshd.password(), message, details),
             qPrintable(details));
    QCOMPARE(message, QStringLiteral("The public key was installed successfully using the account password."));
    QVERIFY(askPassVariablesAbsent());
    QVERIFY(!details.contains(m_sshd.password()));
    QVERIFY(InstallPublicKeyWithPassword(m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLineOf(m_newKey),
                                         m_sshd.password(), message, details));
    QCOMPARE(message,
             QStringLiteral("This public key is already installed for the selected account. No change was made."));
    QCOMPARE(authorizedKeys().count(BlobOf(KeyLineOf(m_newKey))), 1);
    QVERIFY(askPassVariablesAbsent());

    // Putting a word in front of the real password gives one that is certain to differ from it.
    // The key is already installed at this point, but the login fails first, so the message is
    // about the password.
    QVERIFY(!InstallPublicKeyWithPassword(m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLineOf(m_newKey),
                                          "wrong " + m_sshd.password(), message, details));
    QCOMPARE(message, "The server rejected the password for user \"" + m_sshd.userName() + "\".");
    QVERIFY(askPassVariablesAbsent());

    QVERIFY(!InstallPublicKeyWithPassword(m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLineOf(m_newKey), "",
                                          message, details));
    QCOMPARE(message, QStringLiteral("Enter the account password."));
    QVERIFY(!InstallPublicKeyWithPassword("127.0.0.3", m_sshd.port(), m_sshd.userName(), KeyLineOf(m_newKey), "pw",
                                          message, details));
    QCOMPARE(message, QStringLiteral("This server is not trusted yet. Verify its host key first."));
}

void RemoteKeysTest::installKeepsHostileCommentAsText_data()
{
    // A quote ends a single-quoted shell string early, so the first row breaks simple quoting. The
    // second row would create a file named PWNED if the remote shell ran any of its three touch
    // commands, and would lose $HOME or the backslash if the shell expanded the text.
    QTest::addColumn<QString>("comment");
    QTest::newRow("single quote") << "it's o'clock";
    QTest::newRow("command substitution") << "$(touch PWNED) `touch PWNED`; touch PWNED \"q\" \\ $HOME";
}

void RemoteKeysTest::installKeepsHostileCommentAsText()
{
    QFETCH(QString, comment);
    // Keeps the first two fields, type and blob, and swaps the key's own comment for the one under
    // test.
    const QString line = KeyLineOf(m_newKey).section(' ', 0, 1) + " " + comment;
    QString message;
    QString details;
    QVERIFY2(
        InstallPublicKeyWithIdentity(m_sshd.host(), m_sshd.port(), m_sshd.userName(), line, message, details, m_admin),
        qPrintable(details));
    QVERIFY2(authorizedKeys().endsWith(line + "\n"), qPrintable(authorizedKeys()));
    QString found;
    // Searches the account's home folder, where a command run over ssh starts, and /tmp. The exit
    // code is not checked, because find also reports failure for folders it cannot read; only a
    // printed path counts.
    m_sshd.runAsAccount("find \"$HOME\" /tmp -name PWNED 2>/dev/null", &found);
    QVERIFY2(found.trimmed().isEmpty(), qPrintable(found));
}

void RemoteKeysTest::installRepairsMissingFinalLineEnd()
{
    // Appending straight to this file would glue the new key onto the comment of the spare one:
    // one line, in which sshd sees only the spare key. The install has to end the open line first,
    // and the two logins at the end prove that sshd reads two keys.
    resetAuthorizedKeys(KeyLineOf(m_spare).toUtf8()); // no final line end
    QString message;
    QString details;
    QVERIFY2(InstallPublicKeyWithIdentity(m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLineOf(m_newKey), message,
                                          details, m_admin),
             qPrintable(details));
    QCOMPARE(authorizedKeys(), KeyLineOf(m_spare) + "\n" + KeyLineOf(m_newKey) + "\n");
    QVERIFY(TestKeyAuthentication(m_sshd.host(), m_sshd.port(), m_sshd.userName(), m_spare, message, details));
    QVERIFY(TestKeyAuthentication(m_sshd.host(), m_sshd.port(), m_sshd.userName(), m_newKey, message, details));
}

void RemoteKeysTest::installIgnoresCommentedCopy()
{
    const QString blob = BlobOf(KeyLineOf(m_newKey));
    // Two decoys contain the blob without granting the key anything. The first line is commented
    // out; the second carries the blob plus an "x" inside a quoted command option that belongs to
    // the spare key. A plain text search would find both and wrongly report the key as installed.
    resetAuthorizedKeys(
        ("# " + KeyLineOf(m_newKey) + "\n" + "command=\"echo " + blob + "x\" " + KeyLineOf(m_spare) + "\n").toUtf8());
    QString message;
    QString details;
    QVERIFY2(InstallPublicKeyWithIdentity(m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLineOf(m_newKey), message,
                                          details, m_admin),
             qPrintable(details));
    QCOMPARE(message, QStringLiteral("The public key was installed successfully."));
    QVERIFY(authorizedKeys().endsWith("\n" + KeyLineOf(m_newKey) + "\n"));

    // A copy with options in front and a line end from Windows counts as present.
    resetAuthorizedKeys(("no-pty " + KeyLineOf(m_newKey) + "\r\n").toUtf8());
    QVERIFY(InstallPublicKeyWithIdentity(m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLineOf(m_newKey), message,
                                         details, m_admin));
    QCOMPARE(message, QStringLiteral("This public key is already installed for the selected server account. No change "
                                     "was made."));
}

void RemoteKeysTest::installRefusesBrokenKeyLines()
{
    QString message;
    QString details;
    // The refusals below are expected to happen locally, so the sshd log must show no new
    // connection and the details must stay empty, as no ssh ran to fill them.
    const int connectionsBefore = m_sshd.log().count("Connection from");
    // The line break in the middle would write a second entry to authorized_keys, with a key
    // nobody selected. The call after it has a type and no blob, and the last one uses port 0,
    // just below the permitted range.
    QVERIFY(!InstallPublicKeyWithIdentity(m_sshd.host(), m_sshd.port(), m_sshd.userName(),
                                          "ssh-ed25519 AAAA first\nssh-ed25519 BBBB second", message, details,
                                          m_admin));
    QCOMPARE(message, QStringLiteral("The selected public key is not a single valid OpenSSH line."));
    QVERIFY(!InstallPublicKeyWithPassword(m_sshd.host(), m_sshd.port(), m_sshd.userName(), "ssh-ed25519", "pw", message,
                                          details));
    QCOMPARE(message, QStringLiteral("The selected public key is not in OpenSSH public-key format."));
    QVERIFY(!InstallPublicKeyWithIdentity(m_sshd.host(), 0, m_sshd.userName(), KeyLineOf(m_newKey), message, details));
    QCOMPARE(message, QStringLiteral("The port must be between 1 and 65535."));
    QCOMPARE(m_sshd.log().count("Connection from"), connectionsBefore);
    QVERIFY(details.isEmpty());
}

void RemoteKeysTest::optionsPrefixedKeyLineIsRefused()
{
    // authorized_keys-style lines: the second field is the key type, not the blob.
    const QByteArray contents = KeyLineOf(m_spare).toUtf8() + "\n" + KeyLineOf(m_admin).toUtf8() + "\n";
    resetAuthorizedKeys(contents);
    const QString blob = BlobOf(KeyLineOf(m_spare));
    // The first two lines start with options. The third names ed25519 but carries the ECDSA blob,
    // which has its own type name encoded at its start. In the fourth, the doubled backslash
    // yields a backslash and the letter n, not a line break, so it passes as one line and has to
    // fail as invalid base64.
    const QStringList lines {"restrict ssh-ed25519 " + blob + " me", "no-pty,no-X11-forwarding ssh-ed25519 " + blob,
                             "ssh-ed25519 " + BlobOf(KeyLineOf(m_newKey)) + " type and blob disagree",
                             "ssh-ed25519 AAAA\\nAAAA not base64"};
    const int connectionsBefore = m_sshd.log().count("Connection from");
    for (const QString &line : lines) {
        QString message;
        QString details;
        QVERIFY(!RemovePublicKeyFromServer(m_sshd.host(), m_sshd.port(), m_sshd.userName(), line, message, details,
                                           m_admin));
        QCOMPARE(message, QStringLiteral("The selected public key is not in OpenSSH public-key format."));
        QVERIFY(!InstallPublicKeyWithIdentity(m_sshd.host(), m_sshd.port(), m_sshd.userName(), line, message, details,
                                              m_admin));
        QCOMPARE(message, QStringLiteral("The selected public key is not in OpenSSH public-key format."));
    }
    QCOMPARE(m_sshd.log().count("Connection from"), connectionsBefore);
    QCOMPARE(ReadFile(m_sshd.authorizedKeysPath()), contents);
}

void RemoteKeysTest::installSendsTheFilesBytes()
{
    // A comment written in Latin-1: the server gets the file's own bytes.
    const QByteArray line = KeyLineOf(m_newKey).section(' ', 0, 1).toUtf8() + " caf\xe9 %s \\n 'x'";
    const QString file = m_keys.filePath("latin1.pub");
    WriteFile(file, line + "\n");
    std::unique_ptr<TSSHKeyInfo> record;
    QString message;
    QVERIFY(LoadPublicKeyFile(file, record, message));
    QString details;
    QVERIFY2(InstallPublicKeyWithIdentity(m_sshd.host(), m_sshd.port(), m_sshd.userName(), record->PublicKey(), message,
                                          details, m_admin),
             qPrintable(details));
    // Compares raw bytes, because authorizedKeys() would replace the E9 byte while decoding. The
    // repeated install then has to recognise the line it wrote itself.
    QCOMPARE(ReadFile(m_sshd.authorizedKeysPath()), line + "\n");
    QVERIFY(InstallPublicKeyWithIdentity(m_sshd.host(), m_sshd.port(), m_sshd.userName(), record->PublicKey(), message,
                                         details, m_admin));
    QCOMPARE(message, QStringLiteral("This public key is already installed for the selected server account. No change "
                                     "was made."));

    // A line too long for one command-line argument is refused before anything starts.
    const QString huge = KeyLineOf(m_newKey) + " " + QString(200000, 'c');
    const int connectionsBefore = m_sshd.log().count("Connection from");
    QVERIFY(!InstallPublicKeyWithIdentity(m_sshd.host(), m_sshd.port(), m_sshd.userName(), huge, message, details,
                                          m_admin));
    QCOMPARE(message, QStringLiteral("The selected public key is too long to be sent to the server."));
    QCOMPARE(m_sshd.log().count("Connection from"), connectionsBefore);
}

void RemoteKeysTest::scriptFailuresAreNotLoginRefusals()
{
    const QString scriptFailed = QStringLiteral(
        "Signed in to the server, but its authorized_keys file could not be changed. The server's answer is in the "
        "details.");
    // An authorized_keys the account cannot write: the password was right, the file could not be changed.
    resetAuthorizedKeys(KeyLineOf(m_spare).toUtf8() + "\n");
    const QByteArray path = QFile::encodeName(m_sshd.authorizedKeysPath());
    // Handing the file to root needs a test process that runs as root. With mode 0644 the account
    // can still read the file, so the script can look for the key and fails only when it tries to
    // write.
    QVERIFY(::chown(path.constData(), 0, 0) == 0 && ::chmod(path.constData(), 0644) == 0);
    QString message;
    QString details;
    QVERIFY(!InstallPublicKeyWithPassword(m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLineOf(m_newKey),
                                          m_sshd.password(), message, details));
    QCOMPARE(message, scriptFailed);
    // The server's answer leads the details, before ssh's own log, and the run's markers are not part of it.
    const QString answer = details.section('\n', 0, 0);
    QVERIFY2(answer.contains("Permission denied") && !answer.startsWith("debug1:"), qPrintable(details));
    QVERIFY2(!details.contains(QRegularExpression("(^|\n)vantrel-[0-9a-f]{32}-")), qPrintable(details));
    QVERIFY(!InstallPublicKeyWithIdentity(m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLineOf(m_newKey), message,
                                          details, m_admin));
    QCOMPARE(message, scriptFailed);
    QFile::remove(m_sshd.authorizedKeysPath());

    // A ~/.ssh the account cannot write: no backup can be made, nothing is removed.
    resetAuthorizedKeys(KeyLineOf(m_newKey).toUtf8() + "\n");
    const QByteArray folder = QFile::encodeName(m_sshd.homeFolder() + "/.ssh");
    // Mode 0500 lets the account enter and list the folder but create nothing in it.
    // authorized_keys stays readable, so the key is found and the run stops at the backup.
    QVERIFY(::chmod(folder.constData(), 0500) == 0);
    // The result is stored rather than checked at once, because a failing QVERIFY would return
    // before the folder's mode is set back and leave ~/.ssh closed for the tests that follow.
    const bool removed = RemovePublicKeyFromServer(m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLineOf(m_newKey),
                                                   message, details, m_admin);
    ::chmod(folder.constData(), 0700);
    QVERIFY(!removed);
    QCOMPARE(message, scriptFailed);
    // What stopped it, in the server's words, leads the details.
    QVERIFY2(details.section('\n', 0, 0).contains("Permission denied"), qPrintable(details));
    QCOMPARE(authorizedKeys(), KeyLineOf(m_newKey) + "\n");
}

void RemoteKeysTest::passwordHelperBesideOrInCurrentFolder()
{
    // In the test's own process the helper lies beside the executable. The rest of the test uses a
    // separate program, so that this folder and the current folder can be varied independently.
    const QString helper = FindAskPassHelper();
    QCOMPARE(helper, QCoreApplication::applicationDirPath() + "/VantrelAskPass");

    // A copy of the CLI in a folder of its own: no helper beside it.
    QTemporaryDir folder;
    const QString cli = folder.filePath("vantrel-cli");
    QVERIFY(QFile::copy(VANTREL_CLI_PATH, cli));
    QFile::setPermissions(cli, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QStringList arguments {"install",         m_sshd.host(),     QString::number(m_sshd.port()),
                                 m_sshd.userName(), m_newKey + ".pub", "--password-stdin"};
    QProcess process;
    // Joins both output streams, so the text is found whether the program prints it as output or
    // as an error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The working folder is the copy's own folder, so neither of the two places holds a helper.
    // The program must then end with code 1 and say so.
    process.setWorkingDirectory(folder.path());
    process.start(cli, arguments);
    process.write(m_sshd.password().toUtf8() + "\n");
    // Closing the channel gives the program an end of input after the password line, so it cannot
    // keep waiting for more.
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(QString::fromLocal8Bit(process.readAll()).trimmed(), Text(TPlatformText::AskPassHelperNotFound));

    // The same copy started from the build's own folder finds it there.
    process.setWorkingDirectory(QFileInfo(helper).absolutePath());
    process.start(cli, arguments);
    process.write(m_sshd.password().toUtf8() + "\n");
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(30000));
    const QString output = QString::fromLocal8Bit(process.readAll());
    QCOMPARE(process.exitCode(), 0);
    QVERIFY2(output.contains("installed successfully using the account password"), qPrintable(output));
}

void RemoteKeysTest::removeMatchingLinesWithBackup()
{
    const QString blob = BlobOf(KeyLineOf(m_newKey));
    // Belongs to another key and only mentions the blob, followed by an "x", in a quoted option. A
    // removal that searches for the text alone would delete this line too.
    const QByteArray other =
        "command=\"echo " + blob.toUtf8() + "x\" ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOther other\n";
    // Four lines: the key itself, the decoy, the key again with options, a longer comment and a
    // Windows line end, and an unrelated ssh-rsa line. The first and third match, which gives the
    // 2 in the message; the second and fourth remain, in their old order.
    resetAuthorizedKeys(KeyLineOf(m_newKey).toUtf8() + "\n" + other + "from=\"127.0.0.1\",no-pty " +
                        KeyLineOf(m_newKey).toUtf8() + " copy\r\n" + "ssh-rsa AAAAwindows kept\r\n");
    QString message;
    QString details;
    QVERIFY2(RemovePublicKeyFromServer(m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLineOf(m_newKey), message,
                                       details, m_admin + ".pub"),
             qPrintable(details));
    QCOMPARE(message, QStringLiteral("The public key was removed from the server successfully. 2 matching "
                                     "authorized_keys entries were removed. A timestamped backup was created on the "
                                     "server."));
    // Kept lines come back byte for byte, Windows line end included.
    QCOMPARE(ReadFile(m_sshd.authorizedKeysPath()), other + "ssh-rsa AAAAwindows kept\r\n");
    const QStringList backups = QDir(m_sshd.homeFolder() + "/.ssh").entryList({"authorized_keys.vantrel.bak.*"});
    QCOMPARE(backups.size(), 1);
    // The name ends in eight digits, a hyphen, six digits, a dot and a further number. The backup
    // holds the same entries as the original, so it must be as private, with mode 0600.
    QVERIFY(QRegularExpression("^authorized_keys\\.vantrel\\.bak\\.\\d{8}-\\d{6}\\.\\d+$")
                .match(backups.first())
                .hasMatch());
    QCOMPARE(QFileInfo(m_sshd.homeFolder() + "/.ssh/" + backups.first()).permissions() & 0x0777,
             QFileDevice::Permissions(0x0600));
    // The new contents pass through a temporary file in the same folder, and none may be left
    // after a successful run.
    QVERIFY(QDir(m_sshd.homeFolder() + "/.ssh").entryList({"*.vantrel.tmp.*"}).isEmpty());
    QFile::remove(m_sshd.homeFolder() + "/.ssh/" + backups.first());

    // A single match has its own wording, "One ... entry was removed", so the count is tested once
    // in the plural and once in the singular. The file is left without any key here, and a backup
    // is still made.
    resetAuthorizedKeys(KeyLineOf(m_newKey).toUtf8() + "\n");
    QVERIFY(RemovePublicKeyFromServer(m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLineOf(m_newKey), message,
                                      details, m_admin));
    QCOMPARE(message, QStringLiteral("The public key was removed from the server successfully. One authorized_keys "
                                     "entry was removed. A timestamped backup was created on the server."));
    for (const QString &backup : QDir(m_sshd.homeFolder() + "/.ssh").entryList({"authorized_keys.vantrel.bak.*"}))
        QFile::remove(m_sshd.homeFolder() + "/.ssh/" + backup);
}

void RemoteKeysTest::removeWhenNothingToRemove()
{
    QString message;
    QString details;
    // A key that is not there counts as success, with a message saying that nothing changed. The
    // first call meets a missing file, the second a file that holds only another key.
    QVERIFY(RemovePublicKeyFromServer(m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLineOf(m_newKey), message,
                                      details, m_admin));
    QCOMPARE(message, QStringLiteral("This public key is not installed for the selected server account. No change was "
                                     "made."));

    QVERIFY(!QFile::exists(m_sshd.authorizedKeysPath())); // nothing was created either
    QCOMPARE(QDir(m_sshd.homeFolder() + "/.ssh").entryList({"*.vantrel.bak.*"}), QStringList());

    // A file without the key is left alone, without a backup.
    resetAuthorizedKeys(KeyLineOf(m_spare).toUtf8() + "\n");
    QVERIFY(RemovePublicKeyFromServer(m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLineOf(m_newKey), message,
                                      details, m_admin));
    QCOMPARE(authorizedKeys(), KeyLineOf(m_spare) + "\n");
    QCOMPARE(QDir(m_sshd.homeFolder() + "/.ssh").entryList({"*.vantrel.bak.*"}), QStringList());
}

void RemoteKeysTest::removeRefusesSymlink()
{
    // Replacing the link with a new regular file would leave the real file behind with the key
    // still in it. Hence the checks that the link is still a link and that its target is
    // unchanged.
    const QString target = m_sshd.homeFolder() + "/.ssh/real_keys";
    const QByteArray contents = KeyLineOf(m_spare).toUtf8() + "\n" + KeyLineOf(m_newKey).toUtf8() + "\n";
    // Run as the account, so that file and link belong to it. The contents can stand in single
    // quotes because these keys and their comments contain none, and printf '%s' writes them
    // without interpreting them.
    QVERIFY(m_sshd.runAsAccount("printf '%s' '" + QString::fromUtf8(contents) +
                                "' > \"$HOME/.ssh/real_keys\" && "
                                "rm -f \"$HOME/.ssh/authorized_keys\" && "
                                "ln -s real_keys \"$HOME/.ssh/authorized_keys\"") == 0);
    QString message;
    QString details;
    QVERIFY(!RemovePublicKeyFromServer(m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLineOf(m_newKey), message,
                                       details, m_admin));
    QCOMPARE(message,
             QStringLiteral("For safety, Vantrel will not replace an authorized_keys file that is a symbolic link."));
    QVERIFY(QFileInfo(m_sshd.authorizedKeysPath()).isSymLink());
    QCOMPARE(ReadFile(target), contents);
    // Removing a link deletes the link and not the file it points to, so the target needs a call
    // of its own.
    QFile::remove(m_sshd.authorizedKeysPath());
    QFile::remove(target);
}

// Supplies a main() with a QCoreApplication, so the tests run without a display. The include after
// it is needed because the Q_OBJECT class is defined in a .cpp file, and its generated code has to
// be compiled together with it.
QTEST_GUILESS_MAIN(RemoteKeysTest)
#include "tst_remote_keys.moc"

/*
 * Loads keys into an agent and checks, mostly through what the OpenSSH programs then do, that
 * confirmation, lifetime, server restriction and the generated ssh config take effect. One sshd is
 * started in initTestCase() and serves the whole run, while init() clears the stored files and the
 * key folder before each test. The usual path is to create a key with newKey(), have the server
 * accept it with authorize(), load it into an agent that belongs to the test, and sign in through
 * runSsh(). Private key files are often deleted after loading, so that a login can succeed only
 * through the agent. Two table-driven tests cover the parsing of lifetimes and of the agent's
 * confirmation prompt.
 */
#include "AgentFixture.h"
#include "SshdFixture.h"
#include "TestSupport.h"

#include "platform/ProcessRunner.h"
#include "servers/AgentDestinations.h"
#include "servers/HostProfiles.h"
#include "servers/KeyLocations.h"
#include "servers/TrustStore.h"
#include "servers/VantrelSshConfig.h"
#include "tools/AgentDoctor.h"
#include "tools/AgentLoadOptions.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// ssh with nothing of the user's: options on the command line only (and the config file when given).
QStringList sshArguments(const QString &config, const QString &agentSocket)
{
    // With -F, ssh reads neither the user's own config nor the system-wide one. BatchMode makes it
    // fail where it would otherwise ask. The server's host key is new to ssh, so checking is off
    // and the known hosts go to /dev/null, which leaves no trace either. IdentityAgent takes
    // precedence over SSH_AUTH_SOCK.
    return {"-F", config.isEmpty() ? QStringLiteral("/dev/null") : config,
            "-o", "BatchMode=yes",
            "-o", "StrictHostKeyChecking=no",
            "-o", "UserKnownHostsFile=/dev/null",
            "-o", "GlobalKnownHostsFile=/dev/null",
            "-o", "IdentityAgent=" + agentSocket,
            "-o", "ConnectTimeout=10"};
}

// Standard output and error stay apart: the tests look in err for the reason ssh gives, and in out
// for the settings printed by -G.
ProgramRun runSsh(const QStringList &arguments)
{
    return RunProgramApart("ssh", arguments, 30000);
}

// A socket file nobody listens on: what a crashed agent leaves behind.
bool makeDeadSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    // The path needs one byte less than the array so that a terminating zero remains after it. The
    // zeroed structure supplies that byte.
    if (native.size() >= qsizetype(sizeof address.sun_path)) {
        ::close(fd);
        return false;
    }
    std::memcpy(address.sun_path, native.constData(), std::size_t(native.size()));
    // bind() creates the socket file and close() does not remove it. As listen() was never called,
    // a connect to the file is refused.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// An ssh-agent at a socket path of the test's choosing.
class AgentAt
{
public:
    // Waits until the agent's socket exists but reports no failure itself, so callers ask
    // isRunning() before going on. Variables given in the environment are added to the system's
    // own and replace those of the same name.
    explicit AgentAt(const QString &socket, const QMap<QString, QString> &environment = {})
        : m_socket(socket)
    {
        // The agent starts the SSH_ASKPASS helper itself, so such variables must be in the agent's
        // environment; setting them for ssh or ssh-add would not reach it.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = environment.begin(); it != environment.end(); ++it)
            env.insert(it.key(), it.value());
        m_agent.setProcessEnvironment(env);
        m_agent.setProcessChannelMode(QProcess::MergedChannels);
        // With -D the agent stays in the foreground, so this QProcess is the agent and can end it.
        // Without it the agent would fork and the process started here would exit.
        m_agent.start("ssh-agent", {"-D", "-a", socket});
        const QDeadlineTimer deadline(10000);
        // A started process does not mean a usable agent: the socket file appears a little later.
        // The loop ends early if the program could not be started, and after 10 seconds at the
        // latest.
        while (m_agent.waitForStarted(1000) && !QFileInfo::exists(socket) && !deadline.hasExpired())
            QThread::msleep(10);
    }
    ~AgentAt()
    {
        // On this signal ssh-agent removes its socket file before it exits. Leaving it to the
        // destructor of QProcess would kill it instead.
        m_agent.terminate();
        m_agent.waitForFinished(5000);
    }
    bool isRunning() const { return m_agent.state() == QProcess::Running && QFileInfo::exists(m_socket); }
    int sshAdd(const QStringList &arguments, QString *output = nullptr) const
    {
        // ssh-add has no option for the socket and finds its agent through SSH_AUTH_SOCK.
        ScopedEnvironment environment;
        environment.set("SSH_AUTH_SOCK", m_socket);
        return RunProgram("ssh-add", arguments, output);
    }

private:
    QString m_socket;
    QProcess m_agent;
};

} // namespace

// The agent end to end: the real ssh-agent, ssh-add, ssh and sshd on loopback.
class AgentTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void constraintsReachTheAgent();
    void optionsAreRememberedPerKey();
    void lifetimesAsSshAddTakesThem_data();
    void lifetimesAsSshAddTakesThem();
    void confirmPromptIsReadAsTheAgentWritesIt_data();
    void confirmPromptIsReadAsTheAgentWritesIt();
    void confirmationHelperAnswersTheAgent();

    void perServerConfigEndsTooManyFailures();
    void configCarriesOrRefusesWhatSshCannotRead_data();
    void configCarriesOrRefusesWhatSshCannotRead();
    void includeKeepsTheUsersFile();
    void includeFollowsALink();
    void includeSurvivesAFullDisk();
    void restrictedKeyServesOnlyItsServer();
    void restrictionNeedsRecordsAndTrust();

    void doctorFindsTheAgentThatAnswers();

private:
    QString newKey(const QString &name, const QString &comment = QStringLiteral("test@vantrel"));
    void authorize(const QStringList &keys);

    // Shared by all tests and started once, so settings that sshd reads from its config have to be
    // made in initTestCase().
    SshdFixture m_sshd;
    std::unique_ptr<IsolatedProfile> m_profile;
    // Lives for the whole run and is not emptied by init(), so tests have to use different file
    // names in it.
    QTemporaryDir m_scratch;
};

void AgentTest::initTestCase()
{
    m_profile = std::make_unique<IsolatedProfile>();
    KeepVantrelSshConfigCurrent();
    m_sshd.setListenAddresses({"127.0.0.1", "127.0.0.2"});
    // Three tries are fewer than the four keys that perServerConfigEndsTooManyFailures() puts into
    // its agent. The test relies on this.
    m_sshd.setExtraConfig("MaxAuthTries 3\n");
    VANTREL_START_SSHD(m_sshd);
}

void AgentTest::init()
{
    // Most of these files do not exist before a given test; removing a missing file just returns
    // false. If the ssh config is a link, the link goes and its target stays.
    for (const QString &file : {AgentOptionsStorePath(), VantrelSshConfigPath(), HostProfileStorePath(),
                                KeyLocationStorePath(), TrustStorePath(), UserSshConfigPath()})
        QFile::remove(file);
    QDir(m_profile->sshFolder()).removeRecursively();
    QDir().mkpath(m_profile->sshFolder());
}

QString AgentTest::newKey(const QString &name, const QString &comment)
{
    return GenerateKey(m_profile->sshFolder(), name, "ed25519", 0, comment);
}

void AgentTest::authorize(const QStringList &keys)
{
    QByteArray lines;
    for (const QString &key : keys)
        lines += KeyLineOf(key).toUtf8() + "\n";
    QString error;
    // A failed check leaves only this helper, not the test that called it; QTest still counts that
    // test as failed.
    QVERIFY2(m_sshd.writeAuthorizedKeys(lines, error), qPrintable(error));
}

void AgentTest::constraintsReachTheAgent()
{
    // The agent asks its SSH_ASKPASS before each use of a confirmed key; this one always says no.
    const QString refuser = WriteScript(m_scratch.filePath("refuse"), "exit 1\n");
    const QString socket = m_scratch.filePath("confirming.sock");
    // "force" makes the agent use the helper even without a display. The helper exits with 1,
    // which counts as a refusal.
    AgentAt agent(socket, {{"SSH_ASKPASS", refuser}, {"SSH_ASKPASS_REQUIRE", "force"}});
    VANTREL_REQUIRE(agent.isRunning(), "ssh-agent");
    ScopedEnvironment environment;
    // LoadKeyWithOptions() is not told which agent to use, so the ssh-add it runs takes this one
    // from the test's own environment.
    environment.set("SSH_AUTH_SOCK", socket);

    const QString confirmed = newKey("confirmed");
    const QString plain = newKey("plain");
    authorize({confirmed, plain});
    QString message;
    // Passed to LoadKeyWithOptions() as the way to run a program: the output is collected instead
    // of going to the terminal, and the exit code is handed back.
    const auto captured = [](const QString &tool, const QStringList &arguments, quint32 &code) {
        QString output;
        return RunCaptured(tool, arguments, output, code);
    };
    TAgentLoadOptions options;
    options.Confirm = true;
    QVERIFY2(LoadKeyWithOptions(confirmed, options, message, captured), qPrintable(message));
    // Loaded without options as the counterpart: when this key signs in and the other does not,
    // the confirmation is what made the difference.
    QVERIFY2(LoadKeyWithOptions(plain, {}, message, captured), qPrintable(message));
    // Only the agent holds the keys now.
    QFile::remove(confirmed);
    // The .pub files stay, because ssh needs them below to name the key it wants from the agent.
    QFile::remove(plain);

    const QString target = m_sshd.userName() + "@127.0.0.1";
    // With IdentitiesOnly=yes and an IdentityFile that is a public key, ssh offers this one key
    // and asks the agent to sign. Without the option it would try the agent's other key as well,
    // and the refusal would not show.
    const QStringList base = sshArguments(QString(), socket) +
                             QStringList {"-p", QString::number(m_sshd.port()), "-o", "IdentitiesOnly=yes"};
    ProgramRun run = runSsh(base + QStringList {"-o", "IdentityFile=" + plain + ".pub", target, "true"});
    QVERIFY2(run.code == 0, qPrintable(run.err));
    run = runSsh(base + QStringList {"-o", "IdentityFile=" + confirmed + ".pub", target, "true"});
    QVERIFY2(run.code != 0, qPrintable(run.err));
    // This text shows that the agent turned the request down. A key unknown to sshd would fail
    // with another message.
    QVERIFY2(run.err.contains("agent refused operation"), qPrintable(run.err));

    // A lifetime: the agent drops the key by itself.
    const QString brief = newKey("brief");
    // Resets Confirm, so that the lifetime is the only constraint on this key.
    options = {};
    options.LifetimeSeconds = 1;
    QVERIFY2(LoadKeyWithOptions(brief, options, message, captured), qPrintable(message));
    const QString fingerprint = SshKeygenFingerprint(brief + ".pub");
    QString listing;
    agent.sshAdd({"-l"}, &listing);
    QVERIFY(listing.contains(fingerprint));
    // The comma expression runs ssh-add again on every try and then tests the fresh listing. The
    // limit of 10 seconds is generous for a lifetime of one second.
    QTRY_VERIFY_WITH_TIMEOUT((agent.sshAdd({"-l"}, &listing), !listing.contains(fingerprint)), 10000);
}

void AgentTest::optionsAreRememberedPerKey()
{
    AgentFixture agent;
    QString error;
    VANTREL_REQUIRE(agent.start(error), error);
    const QString key = newKey("remembered");
    const QString fingerprint = SshKeygenFingerprint(key + ".pub");
    // A key nobody has loaded yet has no record and reads as the default options.
    QCOMPARE(LookupAgentLoadOptions(fingerprint), TAgentLoadOptions {});

    // The key is named by its .pub file here and by its private file in the next load. Both lead
    // to the same record, since it is looked up by fingerprint.
    ProgramRun run =
        RunWithoutTerminal(VANTREL_CLI_PATH, {"agent", "load", key + ".pub", "--lifetime", "8h", "--unload-on-lock"});
    QVERIFY2(run.code == 0, qPrintable(run.out));
    TAgentLoadOptions expected;
    // "8h" is stored in seconds: 8 * 3600 = 28800.
    expected.LifetimeSeconds = 8 * 3600;
    expected.UnloadOnLock = true;
    QCOMPARE(LookupAgentLoadOptions(fingerprint), expected);
    QCOMPARE(KeysToUnloadOnLock().size(), 1);
    QCOMPARE(KeysToUnloadOnLock().first().PublicKeyPath, key + ".pub");

    // The next load starts from what was remembered; a --no- form takes one choice back.
    QCOMPARE(agent.sshAdd({"-D"}), 0);
    run = RunWithoutTerminal(VANTREL_CLI_PATH, {"agent", "load", key, "--no-unload-on-lock"});
    QVERIFY2(run.code == 0, qPrintable(run.out));
    // No lifetime was given this time, so the 8 hours can only come from the record.
    QVERIFY2(run.out.contains("lifetime 8 h"), qPrintable(run.out));
    expected.UnloadOnLock = false;
    QCOMPARE(LookupAgentLoadOptions(fingerprint), expected);
    QVERIFY(KeysToUnloadOnLock().isEmpty());

    // A lifetime ssh-add would not take is refused before anything runs.
    run = RunWithoutTerminal(VANTREL_CLI_PATH, {"agent", "load", key, "--lifetime", "soon"});
    QCOMPARE(run.code, 1);
    // A refused command must leave the record as it was, not fall back to defaults.
    QCOMPARE(LookupAgentLoadOptions(fingerprint), expected);

    // Other sections and foreign lines of agent.ini survive a save.
    QByteArray stored = ReadFile(AgentOptionsStorePath());
    // The foreign lines go in front of the stored section and end in CR LF, so a save that rewrote
    // the whole file or changed its line ends would be noticed.
    QVERIFY(WriteFile(AgentOptionsStorePath(), "; kept\r\n[Other]\r\nx=1\r\n\r\n" + stored));
    expected.Confirm = true;
    QVERIFY2(SaveAgentLoadOptions(fingerprint, expected, error), qPrintable(error));
    stored = ReadFile(AgentOptionsStorePath());
    QVERIFY(stored.contains("; kept\r\n[Other]\r\nx=1\r\n"));
    QCOMPARE(LookupAgentLoadOptions(fingerprint), expected);
}

void AgentTest::lifetimesAsSshAddTakesThem_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("seconds"); // -1: refused
    // Units are single letters in either case, and parts add up: "1h30m" is 3600 + 1800 = 5400. A
    // number without a unit counts as seconds.
    QTest::newRow("15 minutes") << "15m" << 900;
    QTest::newRow("an hour") << "1h" << 3600;
    QTest::newRow("8 hours") << "8H" << 28800;
    QTest::newRow("plain seconds") << "90" << 90;
    QTest::newRow("combined") << "1h30m" << 5400;
    // 0 means that the key stays without a time limit, and both "logout" and a bare "0" give it.
    QTest::newRow("until logout") << "logout" << 0;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("a week") << "1w" << 604800;
    // 53 weeks are 371 days or 32054400 seconds, more than the 31536000 seconds of 365 days.
    QTest::newRow("over a year") << "53w" << -1;
    QTest::newRow("unit without number") << "h" << -1;
    QTest::newRow("negative") << "-5m" << -1;
    QTest::newRow("words") << "soon" << -1;
    // Refused although a bare "0" is taken: a zero with a unit does not count as "no limit".
    QTest::newRow("zero minutes") << "0m" << -1;
    // Does not fit into an int, whose largest value is 2147483647, so the parser must not let it
    // wrap around to something that looks valid.
    QTest::newRow("huge number") << "99999999999" << -1;
}

void AgentTest::lifetimesAsSshAddTakesThem()
{
    QFETCH(QString, text);
    QFETCH(int, seconds);
    // No row expects -7. If the parser reported success without setting the value, the rows that
    // expect 0 would still fail.
    int parsed = -7;
    const bool ok = ParseAgentLifetime(text, parsed);
    QCOMPARE(ok, seconds >= 0);
    if (ok)
        QCOMPARE(parsed, seconds);
}

void AgentTest::confirmPromptIsReadAsTheAgentWritesIt_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<QString>("extra");
    const QString fp = "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU";
    // The shape of a prompt is a question holding the key's comment, then a line with the
    // fingerprint and a closing dot. The dot is not part of the fingerprint.
    QTest::newRow("plain") << "Allow use of key me@host?\nKey fingerprint " + fp + "." << true << "me@host" << fp << "";
    // Anything after the fingerprint line is kept word for word as extra text.
    QTest::newRow("with a host") << "Allow use of key k?\nKey fingerprint " + fp + ".\nRequest for user on host x"
                                 << true << "k" << fp << "Request for user on host x";
    // The comment is the key's own text: a forged second question inside it stays part of the comment.
    QTest::newRow("forged inside the comment")
        << "Allow use of key a?\nKey fingerprint SHA256:forged.\nb?\nKey fingerprint " + fp + "." << true
        << "a?\nKey fingerprint SHA256:forged.\nb" << fp << "";
    QTest::newRow("a passphrase prompt") << "Enter passphrase for key '/x':" << false << ""
                                         << ""
                                         << "";
    // The layout is right but nothing stands between "fingerprint" and the dot, so it is not taken
    // as a confirmation request.
    QTest::newRow("no fingerprint") << "Allow use of key k?\nKey fingerprint ." << false << ""
                                    << ""
                                    << "";
}

void AgentTest::confirmPromptIsReadAsTheAgentWritesIt()
{
    QFETCH(QString, prompt);
    QFETCH(bool, valid);
    TAgentConfirmRequest request;
    // The comment ends at the last "?" that is followed by a fingerprint line, not at the first.
    // In the forged row this gives "SHA256:47DEQ..." as the fingerprint and leaves "SHA256:forged"
    // inside the comment.
    QCOMPARE(ParseAgentConfirmPrompt(prompt, request), valid);
    // For a refused prompt the contents of the request are left unchecked, so callers should look
    // at the return value first.
    if (!valid)
        return;
    QTEST(request.Comment, "comment");
    QTEST(request.Fingerprint, "fingerprint");
    QTEST(request.Extra, "extra");
}

void AgentTest::confirmationHelperAnswersTheAgent()
{
    // The real helper under a real X server, answered by key presses as a user would.
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    const QString xdotool = QStandardPaths::findExecutable("xdotool");
    VANTREL_REQUIRE(!xvfb.isEmpty() && !xdotool.isEmpty(), "Xvfb and xdotool (packages xvfb, xdotool)");
    VANTREL_REQUIRE(QFile::exists(VANTREL_CONFIRM_PATH), "VantrelConfirm, built with the whole project");
    QProcess display;
    // With -displayfd Xvfb chooses a free display number and writes it to standard output once it
    // is ready. Reading that line therefore also serves as waiting for the server.
    display.start(xvfb, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"});
    QVERIFY(display.waitForStarted(10000));
    // The wait also ends when Xvfb exits. The line is then empty, the name is a bare ":" of size
    // 1, and the next check fails.
    QTRY_VERIFY_WITH_TIMEOUT(display.canReadLine() || display.state() != QProcess::Running, 15000);
    const QString displayName = ":" + QString::fromLatin1(display.readLine()).trimmed();
    QVERIFY2(displayName.size() > 1, "Xvfb gave no display number");
    // A failed check returns from the function in the middle, so the display is stopped by a
    // destructor. The agent is declared later and is destroyed earlier, while the display is still
    // up.
    struct Stop
    {
        QProcess &process;
        ~Stop()
        {
            process.terminate();
            process.waitForFinished(5000);
        }
    } stopDisplay {display};

    const QString socket = m_scratch.filePath("asking.sock");
    // The helper is started by the agent and inherits this environment, which is how it finds the
    // display and the xcb platform plugin.
    AgentAt agent(socket, {{"SSH_ASKPASS", VANTREL_CONFIRM_PATH},
                           {"SSH_ASKPASS_REQUIRE", "prefer"},
                           {"DISPLAY", displayName},
                           {"QT_QPA_PLATFORM", "xcb"}});
    VANTREL_REQUIRE(agent.isRunning(), "ssh-agent");
    // A key's comment is free text that ends up in the question, so this one carries markup.
    const QString key = newKey("asked", "asked@vantrel <b>bold</b>");
    authorize({key});
    // The -c flag asks the agent to have each use confirmed. The "--" keeps a path from being read
    // as an option.
    QCOMPARE(agent.sshAdd({"-c", "--", key}), 0);
    QFile::remove(key);

    const QStringList login = sshArguments(QString(), socket) + QStringList {"-p",
                                                                             QString::number(m_sshd.port()),
                                                                             "-o",
                                                                             "IdentitiesOnly=yes",
                                                                             "-o",
                                                                             "IdentityFile=" + key + ".pub",
                                                                             m_sshd.userName() + "@127.0.0.1",
                                                                             "true"};
    ScopedEnvironment environment;
    // For xdotool, which runs from this process and has to reach the same display as the helper.
    environment.set("DISPLAY", displayName);
    // Signs in once, presses the given keys in the question and returns whether the question
    // appeared, together with ssh's exit code. ssh is started without waiting, since it cannot
    // finish before the question has been answered.
    const auto answerWith = [&](const QStringList &keys) {
        QProcess ssh;
        ssh.setProcessChannelMode(QProcess::MergedChannels);
        ssh.start("ssh", login);
        // Wait for the question, then answer it.
        QString window;
        // Looks for the window by its title every 100 ms for up to 20 seconds, so the title here
        // has to match the helper's. If several match, the first id is taken.
        for (QDeadlineTimer deadline(20000); window.isEmpty() && !deadline.hasExpired(); QThread::msleep(100)) {
            QString found;
            RunProgram(xdotool, {"search", "--name", "Vantrel - Confirm Key Use"}, &found);
            window = found.split('\n', Qt::SkipEmptyParts).value(0).trimmed();
        }
        if (!window.isEmpty()) {
            QThread::msleep(300); // mapped and focused
            // No window manager runs on this display, so the focus is set by hand. The key press
            // that follows names no window and goes to whichever has the focus.
            RunProgram(xdotool, QStringList {"windowfocus", "--sync", window});
            RunProgram(xdotool, QStringList {"key", "--clearmodifiers"} + keys);
        }
        // Also reached when no window appeared; ssh then gets up to 30 seconds to end by itself.
        ssh.waitForFinished(30000);
        return std::make_pair(!window.isEmpty(), ssh.exitCode());
    };
    auto [asked, code] = answerWith({"alt+a"});
    QVERIFY2(asked, "the helper showed no window");
    QCOMPARE(code, 0); // allowed: signed in
    std::tie(asked, code) = answerWith({"Return"});
    QVERIFY(asked);
    QVERIFY(code != 0); // Enter takes the default, Deny
    std::tie(asked, code) = answerWith({"Escape"});
    // Escape closes the question without an answer, and that has to count as a refusal too.
    QVERIFY(asked);
    QVERIFY(code != 0);
}

void AgentTest::perServerConfigEndsTooManyFailures()
{
    AgentFixture agent;
    QString error;
    VANTREL_REQUIRE(agent.start(error), error);
    // Four keys in the agent; the server (MaxAuthTries 3) accepts only the last.
    QStringList keys;
    // The agent lists keys in the order they were added, so ssh tries "four" last. The server
    // hangs up after the third failure and never sees it.
    for (const char *name : {"one", "two", "three", "four"}) {
        keys << newKey(name);
        QCOMPARE(agent.sshAdd({"--", keys.last()}), 0);
    }
    authorize({keys.last()});
    // The profile ties the server to the one key it accepts. The generated config is built from
    // this list.
    THostProfileList profiles;
    auto profile = std::make_unique<THostProfile>();
    profile->Name = "Test server";
    profile->HostName = "127.0.0.1";
    profile->Port = m_sshd.port();
    profile->UserName = m_sshd.userName();
    profile->IdentityFile = keys.last();
    profiles.push_back(std::move(profile));
    QString message;
    QVERIFY2(SaveHostProfiles(profiles, message), qPrintable(message));

    const QString userConfig = UserSshConfigPath();
    const QStringList base = sshArguments(userConfig, agent.socketPath());
    // The user's own block is there to show later that it still applies to the alias and that it
    // comes back unchanged.
    QVERIFY(WriteFile(userConfig, "# mine\nHost *\n    ServerAliveInterval 30\n"));
    // Plain address, no alias: nothing tells ssh which key to use, so it goes through the agent's
    // keys one by one.
    ProgramRun run =
        runSsh(base + QStringList {"-p", QString::number(m_sshd.port()), m_sshd.userName() + "@127.0.0.1", "true"});
    QVERIFY(run.code != 0);
    QVERIFY2(run.err.contains("Too many authentication failures"), qPrintable(run.err));

    // Written and included: the alias offers the server its key alone.
    TSshConfigPlan plan;
    QVERIFY2(WriteVantrelSshConfig(plan, message), qPrintable(message));
    QCOMPARE(int(plan.Hosts.size()), 1);
    // Blanks separate patterns on a Host line, so "Test server" has to become a single word, with
    // a hyphen in place of the blank.
    QCOMPARE(plan.Hosts.front().Alias, QStringLiteral("Test-server"));
    QCOMPARE(FileMode(VantrelSshConfigPath()), 0600);
    // Writing the file and including it are two separate steps. Until the second one ssh does not
    // know the alias.
    QVERIFY(!IsVantrelSshConfigIncluded());
    QVERIFY2(IncludeVantrelSshConfig(message), qPrintable(message));
    QVERIFY(IsVantrelSshConfigIncluded());
    // Neither port nor user is given here; both have to come from the generated block, along with
    // the key.
    run = runSsh(base + QStringList {"Test-server", "true"});
    QVERIFY2(run.code == 0, qPrintable(run.err));

    // With -G ssh prints the settings it would use for the alias and does not connect. The last
    // expected line comes from the user's own block, so both files are in effect.
    run = runSsh({"-G", "-F", userConfig, "Test-server"});
    QCOMPARE(run.code, 0);
    const QStringList shown = run.out.split('\n');
    for (const QString &line : {QStringLiteral("hostname 127.0.0.1"), "port " + QString::number(m_sshd.port()),
                                "user " + m_sshd.userName(), QStringLiteral("identitiesonly yes"),
                                "identityfile " + keys.last(), QStringLiteral("serveraliveinterval 30")})
        QVERIFY2(shown.contains(line), qPrintable(line + " not in:\n" + run.out));

    // A profile that changes rewrites the file at once.
    profiles.front()->UserName = "someone";
    QVERIFY2(SaveHostProfiles(profiles, message), qPrintable(message));
    QVERIFY(ReadFile(VantrelSshConfigPath()).contains("    User someone\n"));

    // Taken out again: the user's file is as it was, byte for byte.
    QVERIFY2(UnincludeVantrelSshConfig(message), qPrintable(message));
    QCOMPARE(ReadFile(userConfig), QByteArray("# mine\nHost *\n    ServerAliveInterval 30\n"));
}

void AgentTest::configCarriesOrRefusesWhatSshCannotRead_data()
{
    QTest::addColumn<QString>("keyName"); // the key file's name in a folder of the key folder
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("written");
    QTest::newRow("plain") << "key"
                           << "server.example"
                           << "admin" << true;
    // A path with a blank or a "#" has to be quoted, or ssh would split it or read the rest as a
    // comment.
    QTest::newRow("blank and hash in the path") << "my key #1"
                                                << "server.example"
                                                << "admin" << true;
    QTest::newRow("quotes in the path") << "it's \"mine\""
                                        << "server.example"
                                        << "admin" << true;
    QTest::newRow("percent in the path") << "100%key"
                                         << "server.example"
                                         << "admin" << true;
    QTest::newRow("backslash in the path") << "back\\slash"
                                           << "server.example"
                                           << "admin" << true;
    // ssh replaces ${...} in IdentityFile by the value of the variable, so a folder entry with
    // this literal name could not be reached. The profile is skipped.
    QTest::newRow("variable in the path") << "${HOME}"
                                          << "server.example"
                                          << "admin" << false;
    QTest::newRow("blank in the host") << "key"
                                       << "server example"
                                       << "admin" << false;
    // In HostName, %h is a token that ssh fills in itself, so the name would not arrive as typed.
    QTest::newRow("percent in the host") << "key"
                                         << "%h.example"
                                         << "admin" << false;
    QTest::newRow("hash in the user") << "key"
                                      << "server.example"
                                      << "ad#min" << false;
    QTest::newRow("quote in the user") << "key"
                                       << "server.example"
                                       << "ad\"min" << false;
    // A missing user is no reason to skip a profile; ssh then uses its own default.
    QTest::newRow("no user") << "key"
                             << "server.example"
                             << "" << true;
}

void AgentTest::configCarriesOrRefusesWhatSshCannotRead()
{
    QFETCH(QString, keyName);
    QFETCH(QString, host);
    QFETCH(QString, user);
    QFETCH(bool, written);
    const QString folder = m_profile->sshFolder() + "/odd";
    QDir().mkpath(folder);
    const QString key = GenerateKey(folder, keyName, "ed25519");
    // Makes sure the key was created under exactly this odd name before the config is judged by
    // it.
    QVERIFY(QFile::exists(key));
    THostProfileList profiles;
    auto profile = std::make_unique<THostProfile>();
    profile->Name = "odd one";
    profile->HostName = host;
    profile->Port = 2222;
    profile->UserName = user;
    profile->IdentityFile = key;
    profiles.push_back(std::move(profile));
    QString message;
    QVERIFY2(SaveHostProfiles(profiles, message), qPrintable(message));
    TSshConfigPlan plan;
    QVERIFY2(WriteVantrelSshConfig(plan, message), qPrintable(message));
    // Each profile ends up in exactly one list: in Hosts when it was written, in Skipped when it
    // was refused. A refusal does not make the write itself fail.
    QCOMPARE(plan.Hosts.size() == 1, written);
    QCOMPARE(plan.Skipped.size() == 1, !written);

    // What ssh itself reads back from the file.
    const ProgramRun run = runSsh({"-G", "-F", VantrelSshConfigPath(), "odd-one"});
    QCOMPARE(run.code, 0);
    const QStringList shown = run.out.split('\n');
    if (!written) {
        // ssh does not know the alias then and takes "odd-one" as the host name, so it still exits
        // with 0. The refused host must not show up in any form.
        QVERIFY(!shown.contains("hostname " + host));
        return;
    }
    QVERIFY2(shown.contains("hostname " + host), qPrintable(run.out));
    QVERIFY(shown.contains("port 2222"));
    // ssh keeps "%%" until it opens the file, where it reads it as one "%".
    QVERIFY2(shown.contains("identityfile " + QString(key).replace("%", "%%")), qPrintable(run.out));
    QVERIFY(shown.contains("identitiesonly yes"));
    // Without a user in the profile ssh reports the local account, which differs between machines
    // and is not compared.
    if (!user.isEmpty())
        QVERIFY(shown.contains("user " + user));
}

void AgentTest::includeKeepsTheUsersFile()
{
    QString message;
    const QString config = UserSshConfigPath();
    // Missing: created for the owner alone, in a folder for the owner alone.
    QDir(m_profile->sshFolder()).removeRecursively();
    QVERIFY2(IncludeVantrelSshConfig(message), qPrintable(message));
    QCOMPARE(FileMode(config), 0600);
    // The folder was deleted above, so including has to create it as well as the file, each with
    // its own mode.
    QCOMPARE(FileMode(m_profile->sshFolder()), 0700);
    QVERIFY2(UnincludeVantrelSshConfig(message), qPrintable(message));
    QCOMPARE(ReadFile(config), QByteArray());

    // Any bytes, CR LF ends, no final line end: all kept; the line end follows the file's.
    const QByteArray mine = "Host a\r\n  User \xff\xfe odd\r\n\tPort 2\r\nMatch all";
    // The bytes \xff\xfe are not valid UTF-8, so a tool that passed the file through a text
    // decoder would damage them.
    QVERIFY(WriteFile(config, mine));
    QFile::setPermissions(config, QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY2(IncludeVantrelSshConfig(message), qPrintable(message));
    const QByteArray included = ReadFile(config);
    QString error;
    // The Include line goes in front of everything. At the end it would fall into the last Host or
    // Match block, and ssh keeps the first value it finds for most settings.
    QVERIFY(included.endsWith("\r\n" + mine));
    QVERIFY(included.startsWith("Include "));
    // The backup holds the file as it was before the line was added.
    QCOMPARE(ReadFile(config + ".vantrel-backup"), mine);
    QCOMPARE(FileMode(config), 0600);
    // Twice is once.
    QVERIFY2(IncludeVantrelSshConfig(message), qPrintable(message));
    QCOMPARE(ReadFile(config), included);
    QVERIFY2(UnincludeVantrelSshConfig(message), qPrintable(message));
    QCOMPARE(ReadFile(config), mine);
}

void AgentTest::includeFollowsALink()
{
    const QString target = m_scratch.filePath("dotfiles-config");
    QVERIFY(WriteFile(target, "Host b\n"));
    // QFile::link() does not replace an existing file, so the place has to be free.
    QFile::remove(UserSshConfigPath());
    QVERIFY(QFile::link(target, UserSshConfigPath()));
    QString message;
    QVERIFY2(IncludeVantrelSshConfig(message), qPrintable(message));
    // Putting a new file in place of the config path would turn the link into a plain file. The
    // change has to go into the target.
    QVERIFY(QFileInfo(UserSshConfigPath()).isSymLink());
    QVERIFY(ReadFile(target).startsWith("Include "));
    QVERIFY(ReadFile(target).endsWith("\nHost b\n"));
    QVERIFY2(UnincludeVantrelSshConfig(message), qPrintable(message));
    QCOMPARE(ReadFile(target), QByteArray("Host b\n"));
    QVERIFY(QFileInfo(UserSshConfigPath()).isSymLink());

    // A link to nothing is left alone.
    QFile::remove(UserSshConfigPath());
    QVERIFY(QFile::link(m_scratch.filePath("nothing"), UserSshConfigPath()));
    // The call has to report failure here; the next check makes sure it did not create the missing
    // target instead.
    QVERIFY(!IncludeVantrelSshConfig(message));
    QVERIFY(!QFileInfo::exists(m_scratch.filePath("nothing")));
    QFile::remove(UserSshConfigPath());
}

void AgentTest::includeSurvivesAFullDisk()
{
    const QByteArray mine(4096, 'x');
    QVERIFY(WriteFile(UserSshConfigPath(), "# " + mine + "\n"));
    QString message;
    {
        // The existing file is 4099 bytes long, so no complete new version fits under the limit of
        // 1024 and the write fails partway. The block ends the limit before the results are
        // checked.
        const FileSizeLimit full(1024);
        QVERIFY(!IncludeVantrelSshConfig(message));
    }
    QVERIFY(!message.isEmpty());
    // The old content has to be complete, so the config may be touched only after the new version
    // has been written in full.
    QCOMPARE(ReadFile(UserSshConfigPath()), "# " + mine + "\n");
}

void AgentTest::restrictedKeyServesOnlyItsServer()
{
    // A second server at 127.0.0.3 for the same account, with host keys of its own.
    QTemporaryDir other;
    QByteArray config = ReadFile(m_sshd.folder() + "/sshd_config");
    QVERIFY(!config.isEmpty());
    QByteArray changed;
    for (const QByteArray &line : config.split('\n')) {
        // These three lines must differ between the two servers. Everything else is taken over,
        // including the port, so the servers differ in address and host key but accept the same
        // user keys.
        if (line.startsWith("ListenAddress") || line.startsWith("HostKey") || line.startsWith("PidFile"))
            continue;
        changed += line + "\n";
    }
    const QString hostKey = GenerateKey(other.path(), "host_key", "ed25519", 0, QString());
    changed = "ListenAddress 127.0.0.3\nHostKey " + QFile::encodeName(hostKey) + "\nPidFile " +
              QFile::encodeName(other.filePath("pid")) + "\n" + changed;
    QVERIFY(WriteFile(other.filePath("sshd_config"), changed));
    QProcess second;
    second.setProcessChannelMode(QProcess::MergedChannels);
    // sshd runs itself again for connections and insists on being started by an absolute path.
    // With -D it stays a child of the test, and -e sends its log to the output that is shown when
    // it does not come up.
    second.start("/usr/sbin/sshd", {"-D", "-e", "-f", other.filePath("sshd_config")});
    QString error;
    QVERIFY2(WaitForSshServer(second, "127.0.0.3", m_sshd.port(), error), qPrintable(error + second.readAll()));
    struct Stop
    {
        QProcess &process;
        ~Stop()
        {
            process.terminate();
            process.waitForFinished(5000);
        }
    } stop {second};

    AgentFixture agent;
    VANTREL_REQUIRE(agent.start(error), error);
    const QString key = newKey("restricted");
    authorize({key});
    const QString fingerprint = SshKeygenFingerprint(key + ".pub");
    RecordKeyInstalled(fingerprint, "127.0.0.2", m_sshd.port(), m_sshd.userName(), KeyLocationMethod::KeyFile);
    QString message;
    QVERIFY2(TrustServerKeys("127.0.0.2", m_sshd.port(), message), qPrintable(message));

    TAgentLoadOptions options;
    options.Restrict = true;
    QStringList destinations;
    const auto captured = [](const QString &tool, const QStringList &arguments, quint32 &code) {
        QString output;
        const bool ran = RunCaptured(tool, arguments, output, code);
        // Here the output matters only on failure, for instance when ssh-add is too old to know
        // destinations.
        if (code != 0)
            qWarning("%s", qPrintable(output));
        return ran;
    };
    QVERIFY2(LoadKeyWithOptions(key, options, message, captured, &destinations), qPrintable(message));
    // The list reports which servers the key will work for, in the form user@host:port.
    QCOMPARE(destinations, QStringList {m_sshd.userName() + "@127.0.0.2:" + QString::number(m_sshd.port())});
    QFile::remove(key);

    // Asks for this one key each time, so the address is the only thing that changes between the
    // two logins.
    const auto signIn = [&](const QString &address) {
        return runSsh(sshArguments(QString(), agent.socketPath()) +
                      QStringList {"-p", QString::number(m_sshd.port()), "-o", "IdentitiesOnly=yes", "-o",
                                   "IdentityFile=" + key + ".pub", m_sshd.userName() + "@" + address, "true"});
    };
    ProgramRun run = signIn("127.0.0.2");
    QVERIFY2(run.code == 0, qPrintable(run.err));
    // The account at this server accepts the key, so a refusal can only come from the agent. It
    // tells servers apart by their host key, not by their address.
    run = signIn("127.0.0.3");
    QVERIFY2(run.code != 0, qPrintable(run.err));
    QVERIFY2(run.err.contains("Permission denied"), qPrintable(run.err));
}

void AgentTest::restrictionNeedsRecordsAndTrust()
{
    const QString key = newKey("unrecorded");
    const QString fingerprint = SshKeygenFingerprint(key + ".pub");
    TAgentDestinations destinations;
    QString message;
    // No server has been recorded for this key, and a restriction to nothing is refused rather
    // than loaded as an unrestricted key.
    QVERIFY(!destinations.Prepare(fingerprint, message));
    QVERIFY(message.contains("not recorded"));
    RecordKeyInstalled(fingerprint, "127.0.0.9", 22, "someone", KeyLocationMethod::KeyFile);
    QVERIFY(!destinations.Prepare(fingerprint, message));
    // The record exists now but nobody has trusted a host key for the server, so the agent would
    // have nothing to recognise it by.
    QVERIFY2(message.contains("No host key of someone@127.0.0.9:22 is trusted"), qPrintable(message));
    // ">" separates two hops in the destinations that ssh-add takes, so a host name containing it
    // could change what the restriction means.
    RecordKeyInstalled(fingerprint, "bad>host", 22, "someone", KeyLocationMethod::KeyFile);
    QVERIFY(!destinations.Prepare(fingerprint, message));
    // After a failed Prepare() no arguments may be left over from a server that was handled before
    // the failure.
    QVERIFY(destinations.Arguments().isEmpty());
}

void AgentTest::doctorFindsTheAgentThatAnswers()
{
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    // The name matters: the diagnosis looks for a socket called openssh_agent in the runtime
    // folder and takes it for the one of the systemd unit. A plain ssh-agent plays that part here.
    AgentAt unit(runtime.filePath("openssh_agent"));
    VANTREL_REQUIRE(unit.isRunning(), "ssh-agent");
    const QString key = newKey("held");
    QCOMPARE(unit.sshAdd({"--", key}), 0);
    const QString dead = runtime.filePath("dead.sock");
    QVERIFY(makeDeadSocket(dead));

    // The terminal's agent is gone; the unit's answers.
    TAgentPlaces places;
    places.AuthSock = dead;
    places.RuntimeDir = runtime.path();
    places.UnitInstalled = true;
    TAgentDiagnosis diagnosis = DiagnoseAgents(places);
    // The socket from AuthSock comes first, the one of the unit second. The checks below rely on
    // this order.
    QCOMPARE(int(diagnosis.Findings.size()), 2);
    // This and the next finding are references into the diagnosis, so they must not be used after
    // it is assigned again further down.
    const TAgentFinding &inUse = diagnosis.Findings.at(0);
    QVERIFY(inUse.InUse && inUse.SocketExists && !inUse.Answers);
    const TAgentFinding &service = diagnosis.Findings.at(1);
    QCOMPARE(service.Source, QStringLiteral("ssh-agent.service"));
    QVERIFY(service.Answers);
    QCOMPARE(service.KeyCount, 1);
    QCOMPARE(service.Constraints, TAgentConstraints::acAccepted);
    // The answering agent is suggested in place of the dead one. Since it already runs, there is
    // no need to offer starting the unit.
    QCOMPARE(diagnosis.Alternative, runtime.filePath("openssh_agent"));
    QVERIFY(!diagnosis.OfferUnit);
    // The probe's throwaway key is gone again.
    QString listing;
    unit.sshAdd({"-l"}, &listing);
    // ssh-add prints one line per key, so one line end means that only the key loaded at the start
    // is left.
    QCOMPARE(listing.count('\n'), 1);

    // Nothing answers anywhere and the unit is installed: it is offered.
    places.RuntimeDir = m_scratch.path();
    places.AuthSock.clear();
    diagnosis = DiagnoseAgents(places);
    QCOMPARE(int(diagnosis.Findings.size()), 1);
    QVERIFY(diagnosis.OfferUnit);
    QVERIFY(diagnosis.Sentences().join('\n').contains("systemctl --user enable --now ssh-agent"));

    // The command line says the same, for people and for scripts.
    ScopedEnvironment environment;
    // The command takes its two places from the environment instead of a TAgentPlaces, so the same
    // situation is set up again through variables.
    environment.set("SSH_AUTH_SOCK", dead);
    environment.set("XDG_RUNTIME_DIR", runtime.path());
    const ProgramRun run = RunProgramApart(VANTREL_CLI_PATH, {"agent", "doctor", "--json"});
    QCOMPARE(run.code, 0);
    const QJsonObject document = QJsonDocument::fromJson(run.out.toUtf8()).object();
    QCOMPARE(document.value("alternative").toString(), runtime.filePath("openssh_agent"));
    const QJsonArray findings = document.value("findings").toArray();
    // Only a lower bound, as the command may look in more places on the machine than the two set
    // here. Those two still have to come first, in the same order as above.
    QVERIFY(findings.size() >= 2);
    QCOMPARE(findings.at(0).toObject().value("answers").toBool(), false);
    QCOMPARE(findings.at(1).toObject().value("keys").toInt(), 1);
    QCOMPARE(findings.at(1).toObject().value("constraints").toString(), QStringLiteral("accepted"));
    const ProgramRun text = RunProgramApart(VANTREL_CLI_PATH, {"agent", "doctor"});
    QCOMPARE(text.code, 0);
    // The path is put in single quotes so that the line can be pasted into a shell even if the
    // path contains blanks.
    QVERIFY2(text.out.contains("export SSH_AUTH_SOCK='" + runtime.filePath("openssh_agent") + "'"),
             qPrintable(text.out));
}

// The test program needs no display of its own; the one test with a window starts Xvfb for the
// helper.
QTEST_GUILESS_MAIN(AgentTest)
#include "tst_agent.moc"

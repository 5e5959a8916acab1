// vantrel-cli with the local OpenSSH tools: the agent's keys as ssh-add lists
// them, key generation and deletion by the window's rules, the health check's
// exit codes, passphrase changes, and where the tools ask for a passphrase
// when no terminal or no display is at hand.

#include "AgentFixture.h"
#include "TestSupport.h"

#include "keys/DisplayNames.h"
#include "keys/KeyInfo.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace testsupport;

namespace {

const QString kPassphrase = QStringLiteral("secret pass");

bool makeKey(const QString &folder, const QString &name, const QString &passphrase)
{
    return RunSshKeygen({"-q", "-t", "ed25519", "-N", passphrase, "-C", name + "@fixture", "-f", folder + "/" + name});
}

QString fingerprintOf(const QString &publicKeyPath)
{
    const auto key = LoadKey(publicKeyPath);
    return key ? key->Fingerprint() : QString();
}

} // namespace

class CliToolsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void agentMatchesSshAdd();
    void generateAndDeleteFollowTheWindowsRules();
    void auditExitCodes();
    void passphraseChange();
    void passphrasesAskedWhereTheCommandRuns();

private:
    // The keys a test copies into its key folder, made once.
    void place(const QString &from, const QString &to);
    // ssh-keygen asks in a terminal window (the stand-in) in a desktop session.
    void useDesktopTerminal(const QByteArray &answers);

    QTemporaryDir m_fixtures;
    std::unique_ptr<IsolatedProfile> m_profile;
    std::unique_ptr<ScopedEnvironment> m_environment;
    QString m_ssh;
};

void CliToolsTest::initTestCase()
{
    VANTREL_REQUIRE(!QStandardPaths::findExecutable("ssh-keygen").isEmpty(), "ssh-keygen on PATH");
    VANTREL_REQUIRE(!QStandardPaths::findExecutable("ssh-agent").isEmpty(), "ssh-agent on PATH");
    const QString f = m_fixtures.path();
    QVERIFY(makeKey(f, "plain", ""));
    QVERIFY(makeKey(f, "protected", kPassphrase));
    QVERIFY(makeKey(f, "certified", kPassphrase));
    QVERIFY(makeKey(f, "ca", ""));
    // A certificate that runs out within the days the health check warns of.
    QVERIFY(QFile::copy(f + "/certified.pub", f + "/expiring.pub"));
    QVERIFY(RunSshKeygen({"-q", "-s", f + "/ca", "-I", "soon", "-n", "alice", "-V", "-1d:+5d", f + "/expiring.pub"}));
}

void CliToolsTest::init()
{
    m_profile = std::make_unique<IsolatedProfile>();
    m_ssh = m_profile->sshFolder();
    QVERIFY(QFile::setPermissions(m_ssh, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_environment = std::make_unique<ScopedEnvironment>();
    // No tool may find another way to ask than the test's own.
    m_environment->unset("DISPLAY");
    m_environment->unset("WAYLAND_DISPLAY");
    m_environment->unset("SSH_ASKPASS");
}

void CliToolsTest::cleanup()
{
    m_environment.reset();
    m_profile.reset();
}

void CliToolsTest::place(const QString &from, const QString &to)
{
    QVERIFY(QFile::copy(m_fixtures.filePath(from), m_ssh + "/" + to));
    QVERIFY(QFile::copy(m_fixtures.filePath(from + ".pub"), m_ssh + "/" + to + ".pub"));
}

void CliToolsTest::useDesktopTerminal(const QByteArray &answers)
{
    UseTerminalStandIn(*m_environment, m_profile->root(), answers);
    // The terminal stand-in has no tty of its own, so ssh-keygen in it would
    // turn to an askpass program on DISPLAY: it is to read the answers the
    // stand-in types, as it reads them in a real terminal window.
    m_environment->set("DISPLAY", ":0");
    m_environment->set("SSH_ASKPASS_REQUIRE", "never");
}

void CliToolsTest::agentMatchesSshAdd()
{
    AgentFixture agent;
    QString error;
    VANTREL_REQUIRE(agent.start(error), error);
    const QString key = GenerateKey(m_ssh, "a", "ed25519", 0, "my (work) key");
    const QString rsa = GenerateKey(m_ssh, "b", "rsa", 2048, "");
    QCOMPARE(agent.sshAdd({key}), 0);
    QCOMPARE(agent.sshAdd({rsa}), 0);
    QString ours;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"agent"}, &ours), 0);
    QCOMPARE(agent.fingerprints().size(), 2);
    // In a pipe: fingerprint, type, bits and comment, one identity a line, in the agent's order.
    QCOMPARE(ours, SshKeygenFingerprint(key + ".pub") + "\tED25519\t256\tmy (work) key\n" +
                       SshKeygenFingerprint(rsa + ".pub") + "\tRSA\t2048\t" + rsa +
                       "\n"); // no comment: ssh-add names the file
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"agent", "--json"}, &ours), 0);
    const QJsonArray identities = QJsonDocument::fromJson(ours.toUtf8()).array();
    QCOMPARE(identities.size(), 2);
    QCOMPARE(identities.at(1).toObject().value("bits").toInt(), 2048);
    QCOMPARE(identities.at(0).toObject().value("comment").toString(), QStringLiteral("my (work) key"));

    // ssh-add writes a comment as it stands: one with line breaks holds lines
    // shaped like the entries of a key that is not loaded, in both listings.
    // It stays one identity with its whole comment; the absent key is not listed.
    const QString absent = GenerateKey(m_ssh, "absent", "ed25519", 0, "me");
    const QString fakeLines = "256 " + SshKeygenFingerprint(absent + ".pub") + " me (ED25519)\n" + KeyLineOf(absent);
    const QString trick = GenerateKey(m_ssh, "trick", "ed25519", 0, "x\n" + fakeLines);
    QCOMPARE(agent.sshAdd({trick}), 0);
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"agent"}, &ours), 0);
    const QStringList rows = ours.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 3);
    // (A table cell keeps to its line: the breaks show as blanks.)
    QCOMPARE(rows.at(2), SshKeygenFingerprint(trick + ".pub") + "\tED25519\t256\tx " +
                             QString(fakeLines).replace('\n', ' '));
    QVERIFY(!ours.contains(SshKeygenFingerprint(absent + ".pub") + "\t"));
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"agent", "unload-all"}), 0);
    agent.stop();
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"agent"}, &ours), 1);
    QVERIFY2(ours.contains("agent"), qPrintable(ours)); // the tool's own words: no socket, or none named
}

void CliToolsTest::generateAndDeleteFollowTheWindowsRules()
{
    AgentFixture agent;
    QString error;
    VANTREL_REQUIRE(agent.start(error), error);
    const QString key = m_ssh + "/id_cli";
    QString output;

    // Generation with no terminal of its own (as from a desktop launcher):
    // ssh-keygen asks in the terminal window, then the name is stored.
    useDesktopTerminal("\n\n"); // an empty passphrase, so that the agent can take the key below
    ProgramRun run = RunWithoutTerminal(VANTREL_CLI_PATH, {"generate", "--type", "rsa", "--bits", "4096", "--comment",
                                                           "me@cli", "--name", "CLI key", key});
    QVERIFY2(run.code == 0, qPrintable(run.out));
    QCOMPARE(TerminalStarts(m_profile->root()), 1);
    QCOMPARE(RunProgram("ssh-keygen", {"-y", "-P", "", "-f", key}), 0);
    QVERIFY(ReadFile(key + ".pub").contains(" me@cli"));
    QCOMPARE(RunProgram("ssh-keygen", {"-l", "-f", key + ".pub"}, &output), 0);
    QVERIFY2(output.startsWith("4096 "), qPrintable(output));
    const QString fingerprint = fingerprintOf(key + ".pub");
    QCOMPARE(LookupDisplayName(fingerprint, "none"), QStringLiteral("CLI key"));
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"generate", key}, &output), 1);
    QCOMPARE(output.trimmed(), QStringLiteral("A key already exists at this location. No files were changed."));
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"generate", "--type", "dsa", m_ssh + "/id_dsa"}, &output), 1);
    QCOMPARE(output.trimmed(),
             QStringLiteral("This key type is available for recognition only and cannot be generated."));
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"generate", "--type", "rsa", "--bits", "2048", m_ssh + "/id_small"}), 2);
    QCOMPARE(TerminalStarts(m_profile->root()), 1);

    // Deletion: only keys directly in the key folder.
    const QString nested = GenerateKey(m_ssh + "/nested", "inner", "ed25519");
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"delete", "--yes", nested + ".pub"}, &output), 1);
    QVERIFY2(output.startsWith("For safety, Vantrel only deletes keys stored directly in " + m_ssh + ".\n\n"),
             qPrintable(output));
    QVERIFY(QFile::exists(nested + ".pub"));

    // The question names both files; No changes nothing.
    QCOMPARE(agent.sshAdd({key}), 0);
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"delete", key + ".pub"}, &output, "n\n"), 1);
    QVERIFY2(output.startsWith("Are you sure you want to delete \"CLI key\"?\n\n"), qPrintable(output));
    QVERIFY(output.contains("Public key:\n" + key + ".pub\n\nPrivate key:\n" + key + "\n"));
    QVERIFY(output.contains("Nothing was changed."));
    QVERIFY(QFile::exists(key) && QFile::exists(key + ".pub"));

    // Yes: unloaded from the agent first, then both files to the trash, and the name forgotten.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"delete", key + ".pub"}, &output, "y\n"), 0);
    QVERIFY(!QFile::exists(key) && !QFile::exists(key + ".pub"));
    const QString trash = m_profile->root() + "/.local/share/Trash/files";
    QVERIFY(QFile::exists(trash + "/id_cli") && QFile::exists(trash + "/id_cli.pub"));
    QVERIFY(!agent.fingerprints().contains(fingerprint));
    QCOMPARE(LookupDisplayName(fingerprint, "none"), QStringLiteral("none"));
}

void CliToolsTest::auditExitCodes()
{
    place("protected", "id_ed25519");
    ProgramRun run = RunProgramApart(VANTREL_CLI_PATH, {"audit"});
    QCOMPARE(run.code, 0);
    QCOMPARE(run.out, QString());

    // Advice alone is no failure.
    place("certified", "certified");
    QVERIFY(QFile::copy(m_fixtures.filePath("expiring-cert.pub"), m_ssh + "/certified-cert.pub"));
    run = RunProgramApart(VANTREL_CLI_PATH, {"audit"});
    QCOMPARE(run.code, 0);
    QVERIFY2(run.out.startsWith("advice\tcertificate-expiring\tcertified-cert\t" + m_ssh + "/certified-cert.pub\t\t"),
             qPrintable(run.out));

    place("plain", "id_plain");
    run = RunProgramApart(VANTREL_CLI_PATH, {"audit", "--json"});
    QCOMPARE(run.code, 1);
    const QJsonArray findings = QJsonDocument::fromJson(run.out.toUtf8()).array();
    QVERIFY(!findings.isEmpty());
    const QJsonObject first = findings.first().toObject();
    QCOMPARE(first.value("severity").toString(), QStringLiteral("problem"));
    QCOMPARE(first.value("finding").toString(), QStringLiteral("no-passphrase"));
    QCOMPARE(first.value("repair").toString(), QStringLiteral("add-passphrase"));
    QCOMPARE(first.value("file").toString(), m_ssh + "/id_plain.pub");
    QCOMPARE(first.value("fingerprint").toString(), SshKeygenFingerprint(m_fixtures.filePath("plain.pub")));

    // Named keys: only those count.
    QCOMPARE(RunProgramApart(VANTREL_CLI_PATH, {"audit", m_ssh + "/id_ed25519.pub"}).code, 0);
    QCOMPARE(RunProgramApart(VANTREL_CLI_PATH, {"audit", m_ssh + "/id_plain"}).code, 1);
    run = RunProgramApart(VANTREL_CLI_PATH, {"audit", m_ssh + "/missing.pub"});
    QCOMPARE(run.code, 1);
    QVERIFY(run.err.startsWith(m_ssh + "/missing.pub: "));
    run = RunProgramApart(VANTREL_CLI_PATH, {"audit", "--jsn"});
    QCOMPARE(run.code, 2);
    QVERIFY(run.err.startsWith("usage: vantrel-cli audit [--json] [KEY...]"));
}

void CliToolsTest::passphraseChange()
{
    place("plain", "id_ed25519");
    QCOMPARE(RunProgramApart(VANTREL_CLI_PATH, {"passphrase"}).code, 2);
    QCOMPARE(RunProgramApart(VANTREL_CLI_PATH, {"passphrase", "--rounds", "many", m_ssh + "/id_ed25519"}).code, 2);
    QCOMPARE(RunProgramApart(VANTREL_CLI_PATH, {"passphrase", m_ssh + "/missing"}).code, 1);
    // With no terminal of its own (as from a desktop launcher) ssh-keygen asks in a terminal window.
    useDesktopTerminal("cli pass phrase\ncli pass phrase\n");
    const ProgramRun run =
        RunWithoutTerminal(VANTREL_CLI_PATH, {"passphrase", "--rounds", "16", m_ssh + "/id_ed25519.pub"});
    QCOMPARE(run.code, 0);
    QCOMPARE(run.out, QStringLiteral("The passphrase was changed.\n"));
    QVERIFY(!SshKeygenOpens(m_ssh + "/id_ed25519", ""));
    QVERIFY(SshKeygenOpens(m_ssh + "/id_ed25519", "cli pass phrase"));
    QCOMPARE(KdfRounds(m_ssh + "/id_ed25519"), 16);
    QCOMPARE(RunProgramApart(VANTREL_CLI_PATH, {"audit"}).code, 0);
}

void CliToolsTest::passphrasesAskedWhereTheCommandRuns()
{
    AgentFixture agent;
    QString error;
    VANTREL_REQUIRE(agent.start(error), error);
    m_environment->set("TERMINAL", "/nonexistent/terminal");

    // No terminal and no display: a key without a passphrase needs neither.
    const QString plain = GenerateKey(m_ssh, "plain", "ed25519");
    ProgramRun run = RunWithoutTerminal(VANTREL_CLI_PATH, {"agent", "load", plain});
    QVERIFY2(run.code == 0, qPrintable(run.out));
    QVERIFY(agent.fingerprints().contains(SshKeygenFingerprint(plain + ".pub")));

    // A passphrase is read where the command runs (here: its standard input), never in a window.
    const QString locked = m_ssh + "/locked";
    QVERIFY(RunSshKeygen({"-q", "-t", "ed25519", "-N", "open sesame", "-C", "locked", "-f", locked}));
    run = RunWithoutTerminal(VANTREL_CLI_PATH, {"agent", "load", locked}, "wrong\n");
    QCOMPARE(run.code, 1);
    QVERIFY(!agent.fingerprints().contains(SshKeygenFingerprint(locked + ".pub")));
    run = RunWithoutTerminal(VANTREL_CLI_PATH, {"agent", "load", locked}, "open sesame\n");
    QVERIFY2(run.code == 0, qPrintable(run.out));
    QVERIFY(agent.fingerprints().contains(SshKeygenFingerprint(locked + ".pub")));

    // generate works the same way: the passphrase comes from here.
    const QString made = m_ssh + "/made";
    run = RunWithoutTerminal(VANTREL_CLI_PATH, {"generate", "--name", "Made here", made}, "pass phrase\npass phrase\n");
    QVERIFY2(run.code == 0, qPrintable(run.out));
    QVERIFY(SshKeygenOpens(made, "pass phrase"));
}

QTEST_GUILESS_MAIN(CliToolsTest)
#include "tst_cli_tools.moc"

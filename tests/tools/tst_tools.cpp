/*
 * Exercises key generation, console runs and agent handling mostly with the real OpenSSH programs,
 * and checks exit codes, messages and files on disk. Before each test function or data row, init()
 * builds a new scratch folder and environment, through which the tests steer the code: TERMINAL
 * names a shell script used as the terminal window, PATH decides which tools are found, and
 * SSH_AUTH_SOCK points to an agent. The script takes its input from an answers file and writes to
 * a log, which lets a test prove whether a window was opened. Refusal tests pass a runner callback
 * instead and check that it was not called.
 */
#include "AgentFixture.h"
#include "TestSupport.h"

#include "keys/DisplayNames.h"
#include "keys/KeyDiscovery.h"
#include "platform/PlatformTexts.h"
#include "platform/ProcessRunner.h"
#include "tools/AgentService.h"
#include "tools/KeyGeneration.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QtTest>

using namespace testsupport;

namespace {

// Stands in for a terminal window: runs the command it is given with the
// prepared answers on standard input, and logs that it was started.
const QByteArray kForegroundTerminal =
    "[ \"$1\" = \"-e\" ] && shift\n"
    "echo started >> \"$VANTREL_TEST_TERMINAL_LOG\"\n"
    "exec \"$@\" < \"$VANTREL_TEST_TERMINAL_INPUT\" >> \"$VANTREL_TEST_TERMINAL_LOG\" 2>&1\n";
// Like the terminals that hand the command to a server and return at once.
const QByteArray kDetachingTerminal = "[ \"$1\" = \"-e\" ] && shift\n"
                                      "echo started >> \"$VANTREL_TEST_TERMINAL_LOG\"\n"
                                      "\"$@\" < \"$VANTREL_TEST_TERMINAL_INPUT\" > /dev/null 2>&1 &\n"
                                      "exit 0\n";

// Reads the key with the project's own loader, so comparing the result with ssh-add output checks
// one implementation against the other. A file that cannot be loaded gives an empty string and the
// loader's message is dropped, so a bad path shows up as a failed comparison in the caller.
QString fingerprintOf(const QString &publicKeyPath)
{
    std::unique_ptr<TSSHKeyInfo> record;
    QString message;
    LoadPublicKeyFile(publicKeyPath, record, message);
    return record ? record->Fingerprint() : QString();
}

} // namespace

// Qt Test calls the private slots in the order they are declared here. A slot ending in _data
// fills the table for the slot with the same name without that ending, which then runs once for
// each row. The members below carry the surroundings of the current row.
class ToolsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void generationArguments_data();
    void generationArguments();
    void generationRefusals_data();
    void generationRefusals();
    void generationRefusesCommentsOfManyLines_data();
    void generationRefusesCommentsOfManyLines();
    void exitMessagesAreSigned();

    void generationThroughTerminal_data();
    void generationThroughTerminal();
    void consoleRunCountsTheToolsExitCode();
    void consoleRunWithoutTerminal();
    void consoleWindowTitle_data();
    void consoleWindowTitle();
    void failingKeygenGivesItsExitCode();

    void agentListingParse_data();
    void agentListingParse();
    void emptyAgentListsAsSuccess();
    void agentListingCarriesOurFingerprints();
    void loadProtectedKeyThroughTerminal();
    void loadRefusesMissingPrivateKey();
    void unloadOneAndAll();
    void noAgentGivesToolText();
    void missingSshAdd();
    void parallelNamedGenerationsKeepEveryName();
    void keyFilesNamedLikeOptionsStayFiles();
    void agentThatNeverAnswers();

private:
    // Can be called again within one test: script and answers are overwritten and the latest call
    // counts, while the log keeps growing.
    void useTerminal(const QByteArray &script, const QByteArray &answers);
    int terminalStarts() const;

    // Made once and shared by the whole run, unlike the two members below. Files that a test
    // leaves in this profile are still there for the tests after it, so key names used in it must
    // not collide.
    std::unique_ptr<IsolatedProfile> m_profile;
    std::unique_ptr<QTemporaryDir> m_scratch;
    // Declared after m_scratch and therefore destroyed before it: the variables that point into
    // the scratch folder are dealt with while the folder still exists.
    std::unique_ptr<ScopedEnvironment> m_environment;
};

void ToolsTest::initTestCase()
{
    // Comes before anything else, so that no test runs before the isolated profile exists.
    m_profile = std::make_unique<IsolatedProfile>();
    VANTREL_REQUIRE(!QStandardPaths::findExecutable("ssh-keygen").isEmpty(), "ssh-keygen on PATH");
    VANTREL_REQUIRE(!QStandardPaths::findExecutable("ssh-agent").isEmpty(), "ssh-agent on PATH");
}

// Qt Test calls this before every test function and again before each data row, so changes to PATH
// or TERMINAL made through m_environment start afresh each time.
void ToolsTest::init()
{
    // The old object has to go first. Assigning the new one directly would construct it while the
    // old one is still alive, and the old one's destructor would then run after the new one had
    // been set up.
    m_environment.reset();
    m_scratch = std::make_unique<QTemporaryDir>();
    m_environment = std::make_unique<ScopedEnvironment>();
    // Neither tool may find another way to ask than the stand-in terminal's input.
    m_environment->unset("DISPLAY");
    m_environment->unset("WAYLAND_DISPLAY");
    m_environment->unset("SSH_ASKPASS");
    m_environment->set("VANTREL_TEST_TERMINAL_LOG", m_scratch->filePath("terminal.log"));
    m_environment->set("VANTREL_TEST_TERMINAL_INPUT", m_scratch->filePath("answers"));
    // The terminal scripts redirect standard input from this file, and a shell does not run a
    // command whose input file is missing. An empty file also means end of input at once, so a
    // tool that asks something does not wait forever.
    WriteFile(m_scratch->filePath("answers"), "");
}

// The script always lands at the same scratch path, whose name "terminal" is not that of a known
// terminal program. This is why the scripts expect a leading "-e" and shift it away.
void ToolsTest::useTerminal(const QByteArray &script, const QByteArray &answers)
{
    m_environment->set("TERMINAL", WriteScript(m_scratch->filePath("terminal"), script));
    WriteFile(m_scratch->filePath("answers"), answers);
}

// Counts the word anywhere in the log. The foreground script also sends the command's output
// there, so a tool that printed "started" would be counted too; the log is not cleared between
// useTerminal() calls.
int ToolsTest::terminalStarts() const
{
    return ReadFile(m_scratch->filePath("terminal.log")).count("started");
}

// Kinds travel as int because a plain int column needs no metatype declaration for the enum; the
// test casts it back.
void ToolsTest::generationArguments_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("strength");
    QTest::addColumn<QStringList>("expected");
    // The comment option is expected even when the comment is empty. Without "-C", ssh-keygen
    // would put user and host name into the key.
    const QStringList tail {"-C", "", "-f", "/k/id"};
    QTest::newRow("ed25519") << int(TSSHKeyKind::skEd25519) << "256-bit" << (QStringList {"-t", "ed25519"} + tail);
    QTest::newRow("ed25519-sk") << int(TSSHKeyKind::skEd25519SK) << "FIDO2"
                                << (QStringList {"-t", "ed25519-sk"} + tail);
    QTest::newRow("ecdsa 256") << int(TSSHKeyKind::skECDSA) << "nistp256"
                               << (QStringList {"-t", "ecdsa", "-b", "256"} + tail);
    QTest::newRow("ecdsa 384") << int(TSSHKeyKind::skECDSA) << "nistp384"
                               << (QStringList {"-t", "ecdsa", "-b", "384"} + tail);
    QTest::newRow("ecdsa 521") << int(TSSHKeyKind::skECDSA) << "nistp521"
                               << (QStringList {"-t", "ecdsa", "-b", "521"} + tail);
    // With two sizes in the text the larger one is expected: "384 or 521" gives "-b 521".
    QTest::newRow("ecdsa both sizes") << int(TSSHKeyKind::skECDSA) << "384 or 521"
                                      << (QStringList {"-t", "ecdsa", "-b", "521"} + tail);
    // The kind decides the type, not the text: "FIDO2 nistp256" on a plain ECDSA request still
    // gives "ecdsa" with "-b 256", while the same text in the next row, on the security-key kind,
    // gives "ecdsa-sk" and no "-b" at all.
    QTest::newRow("ecdsa fido text") << int(TSSHKeyKind::skECDSA) << "FIDO2 nistp256"
                                     << (QStringList {"-t", "ecdsa", "-b", "256"} + tail);
    QTest::newRow("ecdsa-sk") << int(TSSHKeyKind::skECDSASK) << "FIDO2 nistp256"
                              << (QStringList {"-t", "ecdsa-sk"} + tail);
    QTest::newRow("rsa 4096") << int(TSSHKeyKind::skRSA) << "4096-bit"
                              << (QStringList {"-t", "rsa", "-b", "4096"} + tail);
    QTest::newRow("rsa 3072") << int(TSSHKeyKind::skRSA) << "3072-bit"
                              << (QStringList {"-t", "rsa", "-b", "3072"} + tail);
    // An RSA request without a readable size falls back to 3072 bits and states it explicitly, so
    // the result does not depend on the default of the installed ssh-keygen.
    QTest::newRow("rsa no size") << int(TSSHKeyKind::skRSA) << "" << (QStringList {"-t", "rsa", "-b", "3072"} + tail);
    QTest::newRow("hybrid") << int(TSSHKeyKind::skMLDSA44Ed25519) << "Hybrid PQ"
                            << (QStringList {"-t", "mldsa44-ed25519"} + tail);
}

void ToolsTest::generationArguments()
{
    QFETCH(int, kind);
    QFETCH(QString, strength);
    QFETCH(QStringList, expected);
    TKeyGenerationRequest request;
    request.Kind = TSSHKeyKind(kind);
    request.Strength = strength;
    request.OutputFile = "/k/id";
    QString type;
    // The type name is looked up first because the argument builder takes it as an input; a kind
    // without a type would stop the row here.
    QVERIFY(KeyTypeForKind(request.Kind, type));
    QCOMPARE(KeyGenerationArguments(request, type), expected);
}

void ToolsTest::generationRefusals_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("output");   // relative to the scratch folder unless empty or blank
    QTest::addColumn<QString>("existing"); // a file to create first
    QTest::addColumn<bool>("hideKeygen");
    QTest::addColumn<QString>("message");
    const QString exists = "A key already exists at this location. No files were changed.";
    QTest::newRow("dsa") << int(TSSHKeyKind::skDSA) << "keys/id"
                         << "" << false << "This key type is available for recognition only and cannot be generated.";
    // The path is empty as well, yet the message about the kind is expected: the kind is checked
    // before the output filename.
    QTest::newRow("unknown") << int(TSSHKeyKind::skUnknown) << ""
                             << "" << false
                             << "This key type is available for recognition only and cannot be generated.";
    QTest::newRow("blank path") << int(TSSHKeyKind::skEd25519) << "   "
                                << "" << false << "Choose an output filename.";
    QTest::newRow("private exists") << int(TSSHKeyKind::skEd25519) << "keys/id"
                                    << "keys/id" << false << exists;
    // A lone .pub file is enough to refuse, since generation would write that file too.
    QTest::newRow("public exists") << int(TSSHKeyKind::skEd25519) << "keys/id"
                                   << "keys/id.pub" << false << exists;
    QTest::newRow("missing folder") << int(TSSHKeyKind::skEd25519) << "nowhere/id"
                                    << "" << false << "The selected output folder does not exist.";
    // The leading "=" is a marker for the test body, which strips it and passes "id_bare"
    // unchanged instead of placing it under the scratch folder. A name without a folder is
    // answered like a missing folder and is not resolved against the current one.
    QTest::newRow("bare name") << int(TSSHKeyKind::skEd25519) << "=id_bare"
                               << "" << false << "The selected output folder does not exist.";
    QTest::newRow("no ssh-keygen") << int(TSSHKeyKind::skEd25519) << "keys/id"
                                   << "" << true << Text(TPlatformText::SshKeygenNotFound);
}

void ToolsTest::generationRefusesCommentsOfManyLines_data()
{
    QTest::addColumn<QString>("comment");
    // A second line would be a second key line in the .pub file.
    QTest::newRow("line break") << "me\nssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOther injected";
    QTest::newRow("carriage return") << "me\rinjected";
    QTest::newRow("tab") << "me\there";
    // ESC followed by "[31m" is a terminal colour sequence; it stays on one line but is still a
    // control character.
    QTest::newRow("escape") << "me\x1b[31m";
    // Built from a QChar because a lone byte 0x85 in the literal would not be valid UTF-8 and
    // would not decode to U+0085. The row shows that control characters above the ASCII range
    // count as well.
    QTest::newRow("C1 control") << QString("me") + QChar(0x85) + "next";
}

void ToolsTest::generationRefusesCommentsOfManyLines()
{
    QFETCH(QString, comment);
    // The folder must exist, otherwise the refusal could come from the missing-folder check and
    // say nothing about the comment.
    QDir(m_scratch->path()).mkpath("keys");
    TKeyGenerationRequest request;
    request.Kind = TSSHKeyKind::skEd25519;
    request.Comment = comment;
    request.OutputFile = m_scratch->filePath("keys/id_comment");
    bool started = false;
    // Takes the place of the console and claims success with exit code 0. A request that slipped
    // past the checks would set the flag and could not pass as a failed start.
    const ConsoleRunner runner = [&started](const QString &, const QStringList &, quint32 &code) {
        started = true;
        code = 0;
        return true;
    };
    QString message;
    QVERIFY(!GenerateKeyPair(request, message, runner));
    QCOMPARE(message, QStringLiteral("The key comment must be one line, without control characters."));
    QVERIFY(!started);
}

void ToolsTest::generationRefusals()
{
    QFETCH(int, kind);
    QFETCH(QString, output);
    QFETCH(QString, existing);
    QFETCH(bool, hideKeygen);
    QFETCH(QString, message);
    QDir(m_scratch->path()).mkpath("keys");
    if (!existing.isEmpty())
        WriteFile(m_scratch->filePath(existing), "old");
    // Points PATH at a folder that is not there, so the lookup of ssh-keygen finds nothing.
    if (hideKeygen)
        m_environment->set("PATH", m_scratch->filePath("empty"));
    TKeyGenerationRequest request;
    request.Kind = TSSHKeyKind(kind);
    // Three forms of output: "=id_bare" becomes "id_bare", a blank value such as "   " is passed
    // untouched so that the code under test meets the blanks itself, and "keys/id" becomes a path
    // below the scratch folder.
    if (output.startsWith('='))
        request.OutputFile = output.mid(1);
    else
        request.OutputFile = output.trimmed().isEmpty() ? output : m_scratch->filePath(output);
    // Taken after the existing file was written, so the comparison at the end catches both added
    // and removed files in the folder.
    const QStringList before = QDir(m_scratch->filePath("keys")).entryList(QDir::Files);
    int started = 0;
    const ConsoleRunner runner = [&started](const QString &, const QStringList &, quint32 &code) {
        ++started;
        code = 0;
        return true;
    };
    // Filled beforehand to prove that a refusal replaces the caller's old text and does not append
    // to it.
    QString text = "stale";
    QVERIFY(!GenerateKeyPair(request, text, runner));
    QCOMPARE(text, message);
    QCOMPARE(started, 0);
    QCOMPARE(QDir(m_scratch->filePath("keys")).entryList(QDir::Files), before);
    // The list of names alone would miss an overwritten key, so the content is compared too.
    if (!existing.isEmpty())
        QCOMPARE(ReadFile(m_scratch->filePath(existing)), QByteArray("old"));
}

// Exit codes arrive as unsigned 32-bit values and are shown as signed ones. 0xFFFFFFFF becomes -1,
// 0x80000000 becomes -2147483648, and 0xC0000135 is 3221225781, which minus 4294967296 gives
// -1073741515.
void ToolsTest::exitMessagesAreSigned()
{
    QCOMPARE(KeygenExitMessage(1), QStringLiteral("ssh-keygen exited with code 1. No successful key was reported."));
    QCOMPARE(KeygenExitMessage(0xFFFFFFFFu),
             QStringLiteral("ssh-keygen exited with code -1. No successful key was reported."));
    QCOMPARE(AgentLoadExitMessage(0x80000000u),
             QStringLiteral("ssh-add exited with code -2147483648. The key was not reported as loaded."));
    QCOMPARE(AgentExitMessage(0xC0000135u), QStringLiteral("ssh-add exited with code -1073741515."));
}

void ToolsTest::generationThroughTerminal_data()
{
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("comment");
    QTest::newRow("plain") << "keys"
                           << "id_new"
                           << "me@host";
    QTest::newRow("empty comment") << "keys"
                                   << "id_empty"
                                   << "";
    // Folder, file name and comment contain quotes, blanks, backslashes and command substitutions.
    // If any shell on the way to ssh-keygen evaluated them instead of passing them on, a file
    // named PWNED would appear.
    QTest::newRow("hostile") << "dir with spaces 'q' \"d\" $(touch PWNED)"
                             << "-key;name `id`"
                             << "it's \"quoted\" \\back\\slash\\ $(touch PWNED); rm -rf x `touch PWNED` \\";
    // The comment looks like ssh-keygen's output option. It must stay the value of "-C", or the
    // key would be written to the other path.
    QTest::newRow("leading dash") << "keys"
                                  << "id_dash"
                                  << "-f /tmp/elsewhere";
}

void ToolsTest::generationThroughTerminal()
{
    QFETCH(QString, folderName);
    QFETCH(QString, fileName);
    QFETCH(QString, comment);
    // Two equal lines, because ssh-keygen asks for the passphrase and then for its repetition.
    useTerminal(kForegroundTerminal, "secret pass\nsecret pass\n");
    const QString folder = m_scratch->filePath(folderName);
    QVERIFY(QDir().mkpath(folder));
    TKeyGenerationRequest request;
    request.Kind = TSSHKeyKind::skEd25519;
    request.Strength = "256-bit";
    request.Comment = comment;
    request.OutputFile = folder + "/" + fileName;
    QString message;
    // No runner is passed here, so the request takes the real way through the terminal script; the
    // start count below confirms that exactly one window was used.
    QVERIFY2(GenerateKeyPair(request, message), qPrintable(message));
    QVERIFY(message.isEmpty());
    QCOMPARE(terminalStarts(), 1);

    std::unique_ptr<TSSHKeyInfo> record;
    QVERIFY(LoadPublicKeyFile(request.OutputFile + ".pub", record, message));
    // The comment must come back character for character from the .pub file, which shows that
    // quoting neither lost nor added anything.
    QCOMPARE(record->Comment(), comment);
    QCOMPARE(record->Status(), KeyStatus::KeyPair);
    // The passphrase typed in the window protects the key.
    QCOMPARE(RunProgram("ssh-keygen", {"-y", "-P", "secret pass", "-f", request.OutputFile}), 0);
    // Deriving the public key with "-y" needs the decrypted private key, so failure with an empty
    // passphrase proves that the file really is encrypted.
    QVERIFY(RunProgram("ssh-keygen", {"-y", "-P", "", "-f", request.OutputFile}) != 0);
    // A substitution would create its file in the working directory of the shell that ran it, so
    // both likely places are checked.
    QVERIFY(!QFile::exists(m_scratch->filePath("PWNED")));
    QVERIFY(!QFile::exists(QDir::current().filePath("PWNED")));
    QVERIFY(!QFile::exists("/tmp/elsewhere"));
}

void ToolsTest::consoleRunCountsTheToolsExitCode()
{
    // This terminal returns 0 at once while the command goes on in the background. The command
    // sleeps half a second and exits with 3, so getting 3 means that the call waited for the
    // command and did not take the terminal's own code.
    useTerminal(kDetachingTerminal, "");
    quint32 code = 0;
    QVERIFY(RunInConsole("/bin/sh", {"-c", "sleep 0.5; exit 3"}, code));
    QCOMPARE(code, 3u);
    QVERIFY(RunInConsole("/bin/sh", {"-c", "exit 0"}, code));
    QCOMPARE(code, 0u);

    // The same must hold for a terminal that stays until its command ends.
    useTerminal(kForegroundTerminal, "");
    QVERIFY(RunInConsole("/bin/sh", {"-c", "exit 1"}, code));
    QCOMPARE(code, 1u);
    // A tool killed with its window reports no exit code at all.
    QVERIFY(RunInConsole("/bin/sh", {"-c", "kill -9 $PPID $$"}, code));
    // The command kills its parent process and then itself, so nobody is left to pass a code on.
    // The call still returns true, because the tool had been started; only the code tells that the
    // outcome is unknown.
    QCOMPARE(code, kNoExitCode);
}

void ToolsTest::consoleRunWithoutTerminal()
{
    m_environment->set("TERMINAL", m_scratch->filePath("no-such-terminal"));
    // Starts as 0, the value for success, to show that a failed start overwrites it and cannot be
    // mistaken for a good run.
    quint32 code = 0;
    QVERIFY(!RunInConsole("/bin/sh", {"-c", "exit 0"}, code));
    QCOMPARE(code, kNoExitCode);

    // A terminal that fails before it runs anything.
    useTerminal("exit 1\n", "");
    QVERIFY(!RunInConsole("/bin/sh", {"-c", "exit 0"}, code));

    // TERMINAL still names the failing script, so this request passes the earlier checks and fails
    // only when the window should run ssh-keygen. The caller gets the "not started" text rather
    // than one with an exit code.
    TKeyGenerationRequest request;
    request.Kind = TSSHKeyKind::skEd25519;
    request.OutputFile = m_scratch->filePath("id");
    QString message;
    QVERIFY(!GenerateKeyPair(request, message));
    QCOMPARE(message, Text(TPlatformText::SshKeygenNotStarted));
    QVERIFY(!QFile::exists(request.OutputFile));
}

// The script is the same for each row and only its file name differs, so differing options prove
// that they are chosen by the terminal's name. The last option listed is the separator after which
// the command begins.
void ToolsTest::consoleWindowTitle_data()
{
    QTest::addColumn<QString>("terminal");
    QTest::addColumn<bool>("chosen"); // named by TERMINAL, or found on PATH
    QTest::addColumn<QStringList>("options");
    // The part after the dash is the program's base name: "/bin/sh" gives "sh".
    const QString title = QStringLiteral("Vantrel - sh");
    // The one row that leaves TERMINAL unset, which checks the search on PATH.
    QTest::newRow("x-terminal-emulator") << "x-terminal-emulator" << false << QStringList {"-T", title, "-e"};
    QTest::newRow("xterm") << "xterm" << true << QStringList {"-T", title, "-e"};
    QTest::newRow("uxterm") << "uxterm" << true << QStringList {"-T", title, "-e"};
    QTest::newRow("xfce4-terminal") << "xfce4-terminal" << true << QStringList {"-T", title, "-x"};
    QTest::newRow("gnome-terminal") << "gnome-terminal" << true << QStringList {"--title=" + title, "--"};
    // A terminal that is not recognised gets no title option, as it might not understand one.
    QTest::newRow("unknown") << "my-terminal" << true << QStringList {"-e"};
}

void ToolsTest::consoleWindowTitle()
{
    QFETCH(QString, terminal);
    QFETCH(bool, chosen);
    QFETCH(QStringList, options);
    // Notes its options (everything up to the command), then runs the command.
    const QString bin = m_scratch->filePath("bin");
    QDir().mkpath(bin);
    // The first loop prints each argument up to and including the separator; the second shifts the
    // same ones away. From "-T", the title, "-e", "/bin/sh", "-c", "exit 4" the log gets three
    // lines and "/bin/sh -c 'exit 4'" is left to run. Here the log is overwritten, not appended
    // to.
    const QString path = WriteScript(bin + "/" + terminal,
                                     "for a; do printf '%s\\n' \"$a\"; case \"$a\" in -e|-x|--) break;; esac; done "
                                     "> \"$VANTREL_TEST_TERMINAL_LOG\"\n"
                                     "while :; do case \"$1\" in -e|-x|--) shift; break;; esac; shift; done\n"
                                     "exec \"$@\" < /dev/null\n");
    if (chosen) {
        m_environment->set("TERMINAL", path);
    } else {
        m_environment->unset("TERMINAL");
        // The scratch folder comes first so that its script wins over an installed terminal of
        // that name; the system folders stay because the code still needs its usual tools.
        m_environment->set("PATH", bin + ":/usr/bin:/bin");
    }
    quint32 code = 0;
    QVERIFY(RunInConsole("/bin/sh", {"-c", "exit 4"}, code));
    QCOMPARE(code, 4u); // the command still runs as it did
    // Split at line ends only, so the title with its blanks remains one entry.
    const QStringList seen =
        QString::fromUtf8(ReadFile(m_scratch->filePath("terminal.log"))).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(seen, options);
}

void ToolsTest::failingKeygenGivesItsExitCode()
{
    useTerminal(kForegroundTerminal, "");
    const QString bin = m_scratch->filePath("bin");
    QDir().mkpath(bin);
    WriteScript(bin + "/ssh-keygen", "echo 'Key enrollment failed: device not found'; exit 255\n");
    // Puts the failing script ahead of the real ssh-keygen. Its code 255 has to travel through the
    // terminal and reappear in the message.
    m_environment->set("PATH", bin + ":/usr/bin:/bin");
    TKeyGenerationRequest request;
    request.Kind = TSSHKeyKind::skEd25519SK;
    request.OutputFile = m_scratch->filePath("id_sk");
    QString message;
    QVERIFY(!GenerateKeyPair(request, message));
    QCOMPARE(message, KeygenExitMessage(255));
}

// A listing line holds the key size, the fingerprint, the comment and the type. The rows fix what
// counts as a line end and as a gap between fields, and which second fields are accepted.
void ToolsTest::agentListingParse_data()
{
    QTest::addColumn<QString>("listing");
    QTest::addColumn<QStringList>("fingerprints");
    const QString a = QStringLiteral("SHA256:Jq1X9oV0bJc2uTq1p1yqG5m7v5m3h3q0o7m9b3s0dJQ");
    const QString b = QStringLiteral("SHA256:0O1l2Z3z4S5s6G7g8B9b+/Aa0Bb1Cc2Dd3Ee4Ff5Gg6");
    QTest::newRow("empty agent") << "The agent has no identities.\n" << QStringList {};
    QTest::newRow("two keys, CR LF") << "256 " + a + " me@laptop (ED25519)\r\n3072 " + b + " build (RSA)\r\n"
                                     << QStringList {a, b};
    QTest::newRow("tabs and runs of spaces") << "256\t" + a + "  c (ED25519)\n" << QStringList {a};
    // A carriage return alone ends a line too; otherwise the second key would be swallowed by the
    // first one's comment.
    QTest::newRow("lone CR") << "256 " + a + " x\r3072 " + b + " y" << QStringList {a, b};
    // Duplicates are kept in order, as an agent can list a key and its certificate with the same
    // fingerprint.
    QTest::newRow("the same key twice") << "256 " + a + " x\n256 " + a + " x (cert)\n" << QStringList {a, a};
    // Nothing is taken from these lines: the first has a hash other than SHA256, the second has
    // the fingerprint as its first field instead of its second, and the last is empty.
    QTest::newRow("other hashes and short lines") << "256 MD5:aa:bb c (ED25519)\n" + a + "\n\n" << QStringList {};
}

void ToolsTest::agentListingParse()
{
    QFETCH(QString, listing);
    QFETCH(QStringList, fingerprints);
    QCOMPARE(ParseAgentFingerprints(listing), fingerprints);
}

void ToolsTest::emptyAgentListsAsSuccess()
{
    AgentFixture agent;
    QString error;
    VANTREL_REQUIRE(agent.start(error), error);
    QString listing;
    QString message = "stale";
    // "ssh-add -l" exits with 1 when the agent holds no keys, so success here means that this case
    // is told apart from a real failure.
    QVERIFY(ListAgentKeys(listing, message));
    QVERIFY(message.isEmpty());
    QVERIFY2(listing.contains("The agent has no identities."), qPrintable(listing));
    QVERIFY(listing.endsWith('\n')); // untrimmed

    const TAgentStatus status = QueryAgentStatus();
    QCOMPARE(status.State, TAgentState::agsEmpty);
    // The status carries the listing trimmed, while ListAgentKeys() hands it out as the tool
    // printed it.
    QCOMPARE(status.Text, listing.trimmed());
    QVERIFY(status.Fingerprints.isEmpty());
}

void ToolsTest::agentListingCarriesOurFingerprints()
{
    AgentFixture agent;
    QString error;
    VANTREL_REQUIRE(agent.start(error), error);
    const QString ed = GenerateKey(m_scratch->path(), "ed", "ed25519");
    const QString rsa = GenerateKey(m_scratch->path(), "rsa", "rsa", 2048);
    QCOMPARE(agent.sshAdd({ed, rsa}), 0);
    QString listing;
    QString message;
    QVERIFY(ListAgentKeys(listing, message));
    const QStringList listed = ListedFingerprints(listing);
    QCOMPARE(listed.size(), 2);
    // Membership is tested rather than position, so the order in which the agent lists keys does
    // not matter.
    QVERIFY(listed.contains(fingerprintOf(ed + ".pub")));
    QVERIFY(listed.contains(fingerprintOf(rsa + ".pub")));

    const TAgentStatus status = QueryAgentStatus();
    QCOMPARE(status.State, TAgentState::agsAvailable);
    QStringList fingerprints = status.Fingerprints;
    // This time the expected values come from ssh-keygen instead of the project's loader, and both
    // lists are sorted before they are compared.
    QStringList expected {SshKeygenFingerprint(ed + ".pub"), SshKeygenFingerprint(rsa + ".pub")};
    fingerprints.sort();
    expected.sort();
    QCOMPARE(fingerprints, expected);
    QCOMPARE(status.Text, listing.trimmed());
}

void ToolsTest::loadProtectedKeyThroughTerminal()
{
    AgentFixture agent;
    QString error;
    VANTREL_REQUIRE(agent.start(error), error);
    const QString key = m_scratch->filePath("protected");
    QCOMPARE(RunProgram("ssh-keygen", {"-q", "-t", "ed25519", "-N", "open sesame", "-C", "", "-f", key}), 0);

    useTerminal(kForegroundTerminal, "open sesame\n");
    QString message;
    QVERIFY2(LoadKeyIntoAgent(key, message), qPrintable(message));
    QString listing;
    QVERIFY(ListAgentKeys(listing, message));
    QCOMPARE(ListedFingerprints(listing), QStringList {fingerprintOf(key + ".pub")});

    // A wrong passphrase: ssh-add's own failure code is what counts.
    QCOMPARE(agent.sshAdd({"-D"}), 0);
    // The detaching terminal itself reports 0, so a failure can only come from ssh-add. Several
    // wrong lines are supplied because ssh-add asks again after a bad passphrase.
    useTerminal(kDetachingTerminal, "wrong\nwrong\nwrong\n");
    QVERIFY(!LoadKeyIntoAgent(key, message));
    QVERIFY2(message.startsWith("ssh-add exited with code ") && !message.contains("code 0."), qPrintable(message));
}

void ToolsTest::loadRefusesMissingPrivateKey()
{
    // A working terminal is offered on purpose: the zero starts below then show that the missing
    // file is noticed before any window opens.
    useTerminal(kForegroundTerminal, "");
    QString message;
    QVERIFY(!LoadKeyIntoAgent(m_scratch->filePath("missing"), message));
    QCOMPARE(message, QStringLiteral("The matching private-key file was not found."));
    QCOMPARE(terminalStarts(), 0);
}

void ToolsTest::unloadOneAndAll()
{
    AgentFixture agent;
    QString error;
    VANTREL_REQUIRE(agent.start(error), error);
    const QString a = GenerateKey(m_scratch->path(), "a", "ed25519");
    const QString b = GenerateKey(m_scratch->path(), "b", "ecdsa", 256);
    const QString c = GenerateKey(m_scratch->path(), "c", "ed25519");
    QCOMPARE(agent.sshAdd({a, b, c}), 0);

    QString message;
    // Unloading takes the public file, unlike loading, which takes the private one.
    QVERIFY2(UnloadKeyFromAgent(a + ".pub", message), qPrintable(message));
    QString listing;
    QVERIFY(ListAgentKeys(listing, message));
    QCOMPARE(ListedFingerprints(listing).size(), 2);
    QVERIFY(!ListedFingerprints(listing).contains(fingerprintOf(a + ".pub")));

    // Not loaded any more: ssh-add's own words come through.
    QVERIFY(!UnloadKeyFromAgent(a + ".pub", message));
    QVERIFY(!message.isEmpty());
    // Excludes the generic exit-code sentence, which would hide the tool's reason from the user.
    QVERIFY2(!message.startsWith("ssh-add exited with code"), qPrintable(message));
    QCOMPARE(message, message.trimmed());

    QVERIFY(!UnloadKeyFromAgent(m_scratch->filePath("gone.pub"), message));
    QCOMPARE(message, QStringLiteral("The selected public-key file was not found."));

    // Two keys are left at this point, and message still holds the refusal from above, so the next
    // check also proves that success clears it.
    QVERIFY2(UnloadAllAgentKeys(message), qPrintable(message));
    QVERIFY(message.isEmpty());
    QVERIFY(ListAgentKeys(listing, message));
    QVERIFY(ListedFingerprints(listing).isEmpty());
}

void ToolsTest::noAgentGivesToolText()
{
    QString listing;
    QString message;
    // Two ways to have no agent: first the variable is missing, then it names a socket that does
    // not exist. The tool words them differently, but both give the same state.
    m_environment->unset("SSH_AUTH_SOCK");
    QVERIFY(!ListAgentKeys(listing, message));
    QCOMPARE(message, QStringLiteral("Could not open a connection to your authentication agent."));
    // The listing is filled even on failure and begins with the text that also goes into the
    // message.
    QVERIFY(listing.startsWith(message));
    TAgentStatus status = QueryAgentStatus();
    QCOMPARE(status.State, TAgentState::agsUnavailable);
    QCOMPARE(status.Text, message);

    m_environment->set("SSH_AUTH_SOCK", m_scratch->filePath("no-agent.sock"));
    QVERIFY(!ListAgentKeys(listing, message));
    QVERIFY2(message.contains("Error connecting to agent"), qPrintable(message));
    status = QueryAgentStatus();
    QCOMPARE(status.State, TAgentState::agsUnavailable);
    QCOMPARE(status.Text, message);
    QVERIFY(status.Fingerprints.isEmpty());
    QVERIFY(!UnloadAllAgentKeys(message));
    QVERIFY2(message.contains("Error connecting to agent"), qPrintable(message));
}

void ToolsTest::missingSshAdd()
{
    m_environment->set("PATH", m_scratch->filePath("empty"));
    QString listing;
    QString message;
    QVERIFY(!ListAgentKeys(listing, message));
    QCOMPARE(message, QStringLiteral("OpenSSH ssh-add was not found."));
    const TAgentStatus status = QueryAgentStatus();
    // A missing tool is a different state from a missing agent: agsFailed here, agsUnavailable
    // when ssh-add ran but reached nobody.
    QCOMPARE(status.State, TAgentState::agsFailed);
    QCOMPARE(status.Text, message);
    QVERIFY(!UnloadAllAgentKeys(message));
    QCOMPARE(message, QStringLiteral("OpenSSH ssh-add was not found."));
    // The file only has to exist, so that the refusal cannot be the one about a missing private
    // key; its content is not a key.
    WriteFile(m_scratch->filePath("key"), "x");
    QVERIFY(!LoadKeyIntoAgent(m_scratch->filePath("key"), message));
    QCOMPARE(message, QStringLiteral("OpenSSH ssh-add was not found."));
}

// Each process adds its name to the same file. If one wrote back a list it had read before another
// added a name, that name would vanish, and the lookup below would return its fallback "lost".
void ToolsTest::parallelNamedGenerationsKeepEveryName()
{
    // Twenty vantrel-cli generate --name at once: each name reaches key-names.ini.
    constexpr int kKeys = 20;
    // Two empty lines answer both passphrase prompts. Each terminal opens the answers file for
    // itself, so every process reads it from the start.
    useTerminal(kForegroundTerminal, "\n\n");
    const QString ssh = m_profile->sshFolder();
    QList<QStringList> generations;
    for (int i = 0; i < kKeys; ++i)
        generations << QStringList {"generate",
                                    "--type",
                                    "ed25519",
                                    "--name",
                                    QStringLiteral("Parallel %1").arg(i),
                                    QStringLiteral("%1/id_parallel%2").arg(ssh).arg(i)};
    QStringList outputs;
    const QList<int> codes = RunProgramsAtOnce(VANTREL_CLI_PATH, generations, &outputs);
    // One code per process is expected, each of them 0; the joined outputs are shown only when
    // some run failed.
    QVERIFY2(codes == QList<int>(kKeys, 0), qPrintable(outputs.join("\n")));
    for (int i = 0; i < kKeys; ++i) {
        const QString fingerprint = fingerprintOf(QStringLiteral("%1/id_parallel%2.pub").arg(ssh).arg(i));
        QCOMPARE(LookupDisplayName(fingerprint, "lost"), QStringLiteral("Parallel %1").arg(i));
    }
}

void ToolsTest::keyFilesNamedLikeOptionsStayFiles()
{
    AgentFixture agent;
    QString error;
    VANTREL_REQUIRE(agent.start(error), error);
    // This key is the witness: if "-D" were taken as an option anywhere below, it would disappear
    // from the agent.
    const QString kept = GenerateKey(m_scratch->path(), "kept", "ed25519");
    QCOMPARE(agent.sshAdd({kept}), 0);
    // A key pair named "-D" in the current folder: "ssh-add -D" would empty the agent.
    const QString previous = QDir::currentPath();
    // The bare name "-D" must resolve in the current folder, since an absolute path would begin
    // with a slash and could not look like an option.
    QVERIFY(QDir::setCurrent(m_scratch->path()));
    // A failing check returns from the function at once, so the guard is what restores the current
    // folder for later tests on every way out.
    const auto back = qScopeGuard([&previous] { QDir::setCurrent(previous); });
    QCOMPARE(RunProgram("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "dash", "-f", "-D"}), 0);
    useTerminal(kForegroundTerminal, "");
    QString message;
    QVERIFY2(LoadKeyIntoAgent("-D", message), qPrintable(message));
    QString listing;
    QVERIFY(ListAgentKeys(listing, message));
    // The witness and the new key make two; an emptied agent would list none.
    QCOMPARE(ListedFingerprints(listing).size(), 2);

    // The public key alone, in a file named "-D" too.
    QVERIFY(QFile::remove("-D"));
    // The private half is gone and the public key takes over its name, so the unload below meets a
    // public-key file that looks like an option.
    QVERIFY(QFile::rename("-D.pub", "-D"));
    QVERIFY2(UnloadKeyFromAgent("-D", message), qPrintable(message));
    QVERIFY(ListAgentKeys(listing, message));
    QCOMPARE(ListedFingerprints(listing), QStringList {fingerprintOf(kept + ".pub")});
}

void ToolsTest::agentThatNeverAnswers()
{
    // A socket that takes connections into its queue and never says a word.
    QLocalServer silent;
    QVERIFY(silent.listen(m_scratch->filePath("silent.sock")));
    // No event loop runs here to accept connections, but the system still completes them, so
    // ssh-add connects, sends its request and waits.
    m_environment->set("SSH_AUTH_SOCK", silent.fullServerName());
    QElapsedTimer clock;
    clock.start();
    QString listing;
    QString message;
    QVERIFY(!ListAgentKeys(listing, message));
    QCOMPARE(message, QStringLiteral("The agent did not answer."));
    // An upper limit in milliseconds for the listing call; it fails a call that waits much longer
    // for the reply.
    QVERIFY(clock.elapsed() < 9000);
    QVERIFY(!UnloadAllAgentKeys(message));
    QCOMPARE(message, QStringLiteral("The agent did not answer."));
    QString output;
    // The command-line program must give up in the same way, with exit code 1 and the same
    // sentence.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"agent"}, &output), 1);
    QCOMPARE(output.trimmed(), QStringLiteral("The agent did not answer."));
    // Nothing was left running.
    QString children;
    // Restricted to children of this process, so an ssh-add belonging to someone else on the
    // machine does not disturb the check.
    RunProgram("pgrep", {"-P", QString::number(QCoreApplication::applicationPid()), "ssh-add"}, &children);
    QVERIFY2(children.trimmed().isEmpty(), qPrintable(children));
}

// Uses a main function with QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(ToolsTest)
#include "tst_tools.moc"

/*
 * Tests the command-line program in two ways: its row formatter directly on strings in memory, and
 * the built program as a separate process whose exit codes and output are compared. Each test gets
 * an isolated profile, so stored host profiles and the SSH folder start afresh. Expected values
 * come from literal texts, from ssh-keygen's own fingerprints or from a stored listing. Exit code
 * 0 stands for success, 1 for a failure and 2 for wrong usage throughout.
 */
#include "TestSupport.h"

#include "CliHelp.h"
#include "CliOutput.h"
#include "servers/HostProfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace testsupport;

namespace {

// Keeps standard output and standard error apart, which the exit-code tests need. The run may take
// up to 30 seconds.
ProgramRun runCli(const QStringList &arguments)
{
    ProgramRun run = RunProgramApart(VANTREL_CLI_PATH, arguments, 30000);
#ifdef Q_OS_WIN
    // A Windows console program ends its lines in CR LF; the texts are the same.
    run.out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    run.err.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
    return run;
}

// The flag on "key" keeps that column out of the text formats: listingFormats expects it in JSON
// only.
const std::vector<TCliColumn> kColumns {{"name", "NAME"}, {"port", "PORT"}, {"key", "KEY", true}, {"note", "NOTE"}};

} // namespace

class CliTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void listingFormats_data();
    void listingFormats();
    void streamingRowsGoOutAtOnce();
    void helpVersionAndExitCodes_data();
    void helpVersionAndExitCodes();
    void manualAndCompletionKnowEveryCommand();
    void accountsReadAsAHostsFileGivesThem();
    void listMatchesSshKeygen();
    void listIsTheSameOnEveryBuild();
#ifndef Q_OS_WIN
    void relativeDataHomeIsIgnored();
#endif
    void cliManagesHostProfiles();
    void cliImportsSshConfig();
    void trustRefusesASpacedHost();

private:
    // Replaced before each test, so that profiles saved by one do not appear in another's listing.
    std::unique_ptr<IsolatedProfile> m_profile;
};

void CliTest::init()
{
    m_profile = std::make_unique<IsolatedProfile>();
}

void CliTest::cleanup()
{
    m_profile.reset();
}

void CliTest::listingFormats_data()
{
    // The format travels as an int and is cast back in the test, which spares registering the enum
    // with Qt's meta types.
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("expected");
    // Outside text never splits a record or reaches the terminal as a control code.
    QTest::newRow("pipe") << int(TCliFormat::cfTabs) << "web\t22\tplain\nev il\\033[2J\t2200\ta b\n\t1\t\n";
    // Columns are as wide as their widest cell plus two spaces. The escaped name takes 12
    // characters, so PORT starts after 14, and PORT itself takes 4 + 2. The last row ends after
    // its 1: an empty last cell leaves no trailing blanks.
    QTest::newRow("terminal") << int(TCliFormat::cfTable)
                              << "NAME          PORT  NOTE\n"
                                 "web           22    plain\n"
                                 "ev il\\033[2J  2200  a b\n"
                                 "              1\n";
}

void CliTest::listingFormats()
{
    QFETCH(int, format);
    QFETCH(QString, expected);
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    TCliContext context {outStream, errStream, {}, false};
    {
        // The block matters: the listing is completed when rows is destroyed, as a table cannot
        // know its widths before the last row. The output is compared only after that.
        TCliRows rows(context, TCliFormat(format), kColumns);
        rows.Add({"web", 22, "AAAA", "plain"});
        // In the text formats the tab and the line feed each become a space, and the escape
        // character becomes the four visible characters \033.
        rows.Add({"ev\til\x1b[2J", 2200, "BBBB", "a\nb"});
        // Empty cells still keep their place: the piped form has both tabs around the 1, so fields
        // can be counted by a script.
        rows.Add({"", 1, "CCCC", ""});
    }
    QCOMPARE(out, expected);

    // JSON keeps every column, numbers as numbers and the text as it is.
    out.clear();
    {
        TCliRows rows(context, TCliFormat::cfJson, kColumns);
        rows.Add({"ev\til", 2200, "BBBB", "a\nb"});
    }
    const QJsonArray array = QJsonDocument::fromJson(out.toUtf8()).array();
    QCOMPARE(array.size(), 1);
    const QJsonObject row = array.at(0).toObject();
    QCOMPARE(row.value("name").toString(), QStringLiteral("ev\til"));
    // A port written as quoted text would be a JSON string and fail here.
    QVERIFY(row.value("port").isDouble());
    QCOMPARE(row.value("key").toString(), QStringLiteral("BBBB"));
    QCOMPARE(row.value("note").toString(), QStringLiteral("a\nb"));

    // Nothing to list: no header, and JSON says so with an empty array.
    out.clear();
    {
        TCliRows rows(context, TCliFormat(format), kColumns);
    }
    QVERIFY(out.isEmpty());
    {
        TCliRows rows(context, TCliFormat::cfJson, kColumns);
    }
    QCOMPARE(out.trimmed(), QStringLiteral("[\n]"));
}

// With streaming on, a table row must be readable as soon as it is added, which a long scan needs;
// JSON is held back until Finish.
void CliTest::streamingRowsGoOutAtOnce()
{
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    TCliContext context {outStream, errStream, {}, true};
    // Later rows are not known yet, so the address column gets a fixed width of 15, the length of
    // the longest dotted IPv4 address. With two spaces between, SOFTWARE starts after 17
    // characters.
    TCliRows table(context, TCliFormat::cfTable, {{"address", "ADDRESS", false, 15}, {"software", "SOFTWARE"}}, true);
    table.Add({"127.0.0.12", "OpenSSH_9.2p1"});
    // Compared before Finish, which shows that the header and the row did not wait for the end of
    // the listing.
    QCOMPARE(out, QStringLiteral("ADDRESS          SOFTWARE\n127.0.0.12       OpenSSH_9.2p1\n"));
    table.Finish();

    out.clear();
    TCliRows json(context, TCliFormat::cfJson, {{"address", "ADDRESS"}}, true);
    json.Add({"127.0.0.12"});
    QVERIFY(out.isEmpty()); // one document, at the end
    json.Finish();
    QCOMPARE(QJsonDocument::fromJson(out.toUtf8()).array().size(), 1);
}

// Each row gives the exit code and how the two streams begin. An empty text is stricter than a
// beginning: that stream must then stay empty.
void CliTest::helpVersionAndExitCodes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out"); // what standard output begins with
    QTest::addColumn<QString>("err"); // what standard error begins with
    QTest::newRow("version") << QStringList {"--version"} << 0 << "vantrel-cli " VANTREL_VERSION "\n"
                             << "";
    QTest::newRow("help") << QStringList {"--help"} << 0 << "usage: vantrel-cli COMMAND"
                          << "";
    QTest::newRow("help command") << QStringList {"help", "scan"} << 0 << "usage:\n  vantrel-cli scan [--json]"
                                  << "";
    QTest::newRow("command --help") << QStringList {"install", "--help"} << 0 << "usage:\n  vantrel-cli install"
                                    << "";
    // Running without a command is wrong usage, so the text that --help prints to standard output
    // goes to standard error with code 2.
    QTest::newRow("nothing") << QStringList {} << 2 << ""
                             << "usage: vantrel-cli COMMAND";
    QTest::newRow("unknown command") << QStringList {"lsit"} << 2 << ""
                                     << "vantrel-cli: unknown command 'lsit'";
    QTest::newRow("help unknown") << QStringList {"help", "lsit"} << 2 << ""
                                  << "vantrel-cli: unknown command";
    QTest::newRow("misspelt flag") << QStringList {"list", "--jsn"} << 2 << ""
                                   << "usage: vantrel-cli list [--json] [FOLDER]\nTry 'vantrel-cli help list'";
    QTest::newRow("missing argument") << QStringList {"probe"} << 2 << ""
                                      << "usage: vantrel-cli probe HOST [PORT]";
    QTest::newRow("json where nothing is listed") << QStringList {"agent", "load", "k", "--json"} << 2 << ""
                                                  << "usage: vantrel-cli agent";
    // A failure is not a usage error.
    QTest::newRow("failure") << QStringList {"test-auth", "127.0.0.1", "0", "u"} << 1 << ""
                             << "The port must be between 1 and 65535.\n";
}

// Compares only the beginning of a text, so longer help can grow without changing the table, but
// insists on silence where the table has an empty text.
void CliTest::helpVersionAndExitCodes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const ProgramRun run = runCli(arguments);
    QCOMPARE(run.code, code);
    // Usage errors and failures on standard error only, help and version on standard output only.
    QVERIFY2(out.isEmpty() ? run.out.isEmpty() : run.out.startsWith(out), qPrintable(run.out));
    QVERIFY2(err.isEmpty() ? run.err.isEmpty() : run.err.startsWith(err), qPrintable(run.err));
}

// Takes the command names from the program's own help table, so a new command fails here until the
// manual page and the bash completion mention it.
void CliTest::manualAndCompletionKnowEveryCommand()
{
    const QString manual = QString::fromUtf8(ReadFile(VANTREL_RESOURCE_DIR "/linux/vantrel-cli.1"));
    const QString completion = QString::fromUtf8(ReadFile(VANTREL_RESOURCE_DIR "/linux/vantrel-cli.bash"));
    // Picks the quoted word list out of the completion script; if that line is reworded, the list
    // comes out empty and the checks below fail.
    const QRegularExpression commandList(QStringLiteral("local commands=\"([^\"]*)\""));
    const QStringList completed = commandList.match(completion).captured(1).split(' ', Qt::SkipEmptyParts);
    // import-ssh-config is a subcommand of hosts and so not in CommandNames. It is added by hand,
    // and for it a mention anywhere in the completion script will do.
    for (const QString &name : CommandNames() + QStringList {"import-ssh-config"}) {
        // The manual page is roff source, where a hyphen is written as \-, so "test-auth" is
        // looked for as "test\-auth".
        QVERIFY2(manual.contains(QString(name).replace("-", "\\-")), qPrintable(name));
        QVERIFY2(completed.contains(name) || completion.contains(name), qPrintable(name));
    }
    // Stricter than the loop above: top-level commands must be in the word list itself, not just
    // somewhere in the script.
    for (const QString &name : CommandNames())
        QVERIFY2(completed.contains(name), qPrintable(name));
}

void CliTest::accountsReadAsAHostsFileGivesThem()
{
    // No server of the file is trusted, so each is passed over without being contacted.
    IsolatedProfile profile;
    const QString hosts = profile.root() + "/hosts";
    // One account with a port and one without; the second is reported with the default port 22.
    QVERIFY(WriteFile(hosts, "someone@[::1]:2222\nsomeone@127.0.0.7\n"));
    // A single job keeps the results in the order of the file, which the comparison below depends
    // on.
    const ProgramRun run =
        runCli({"install", VANTREL_TEST_SOURCE_DIR "/../keys/listing/id_ed25519.pub", "--hosts", hosts, "--jobs", "1"});
    // Skipping a server counts as a failure, since the key was not installed there.
    QCOMPARE(run.code, 1);
    // An IPv6 address in brackets, as the file gives it, so that its port is told apart.
    QCOMPARE(run.out, QStringLiteral("someone@[::1]:2222\tSkipped - host key not trusted\n"
                                     "someone@127.0.0.7:22\tSkipped - host key not trusted\n"));
}

void CliTest::listMatchesSshKeygen()
{
    VANTREL_REQUIRE_OPENSSH();
    QTemporaryDir folder;
    QMap<QString, QString> expected; // fingerprint -> kind
    for (const auto &[type, bits] :
         std::vector<std::pair<QString, int>> {{"ed25519", 0}, {"ecdsa", 521}, {"rsa", 2048}}) {
        // The comment holds a tab on purpose. It must not reach the piped listing as a separator,
        // which the count of six fields below would reveal. Ed25519 has a fixed size, hence 0
        // bits.
        const QString key = GenerateKey(folder.path(), "id_" + type, type, bits, "tab\tcomment");
        expected.insert(SshKeygenFingerprint(key + ".pub"), type);
    }
    ProgramRun run = runCli({"list", folder.path()});
    QCOMPARE(run.code, 0);
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    for (const QString &line : lines) {
        const QStringList fields = line.split('\t');
        QCOMPARE(fields.size(), 6);
        // The first field must be a fingerprint that ssh-keygen gave for one of the three files,
        // so the program's own calculation is checked against it.
        QVERIFY2(expected.contains(fields.at(0)), qPrintable(line));
        QCOMPARE(fields.at(3), QStringLiteral("Key pair"));
    }
    run = runCli({"list", "--json", folder.path()});
    QCOMPARE(run.code, 0);
    const QJsonArray array = QJsonDocument::fromJson(run.out.toUtf8()).array();
    QCOMPARE(array.size(), 3);
    QVERIFY(expected.contains(array.at(0).toObject().value("fingerprint").toString()));
    // A folder that does not exist lists as empty and is not an error.
    run = runCli({"list", folder.filePath("missing")});
    QCOMPARE(run.code, 0);
    QVERIFY(run.out.isEmpty());
}

void CliTest::listIsTheSameOnEveryBuild()
{
    // A fixed folder of keys (made once by ssh-keygen) listed as JSON: the Linux
    // and the Windows build print the same bytes, apart from line ends and the
    // folder's own path.
    QTemporaryDir folder;
    const QDir source(VANTREL_TEST_SOURCE_DIR "/../keys/listing");
    // Lists a copy, not the source folder, so the test also covers replacing a path that differs
    // on each run.
    for (const QString &name : source.entryList(QDir::Files))
        QVERIFY(QFile::copy(source.filePath(name), folder.filePath(name)));
    const ProgramRun run = runCli({"list", "--json", folder.path()});
    QCOMPARE(run.code, 0);
    QString output = run.out;
    // The path can appear with either kind of separator. JSON doubles backslashes, so C:\Temp
    // stands there as C:\\Temp and the search text is doubled likewise. On Linux both forms are
    // equal and the second pass finds nothing.
    for (QString path : {folder.path(), QDir::toNativeSeparators(folder.path())})
        output.replace(path.replace('\\', "\\\\"), "FOLDER"); // as JSON writes it
    // Turns the escaped Windows separator after the folder, two backslashes in the JSON text, into
    // the slash used in the stored listing.
    output.replace("FOLDER\\\\", "FOLDER/");
    QCOMPARE(output, QString::fromUtf8(ReadFile(VANTREL_TEST_SOURCE_DIR "/../keys/listing.json")));
}

#ifndef Q_OS_WIN
void CliTest::relativeDataHomeIsIgnored()
{
    // As a user would run it: from some folder, with a relative XDG_DATA_HOME.
    QTemporaryDir home;
    ScopedEnvironment environment;
    // The fallback for the data folder is derived from the home folder, so that is moved into the
    // temporary one; otherwise the run would write to the real user's profiles.
    environment.set("HOME", home.path());
    environment.set("USERPROFILE", home.path());
    environment.unset("LOCALAPPDATA");
    // The XDG base directory specification tells programs to ignore a relative path here.
    environment.set("XDG_DATA_HOME", "relative/dir");
    const QString workFolder = home.filePath("work");
    QVERIFY(QDir().mkpath(workFolder));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workFolder));
    const ProgramRun run = runCli({"hosts", "add", "t1", "127.0.0.1", "--port", "2222", "--user", "u"});
    // Goes back before the first check, because a failing QVERIFY leaves the function at once and
    // would strand later tests in a folder that is about to be deleted.
    QDir::setCurrent(before);
    QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
    // A program that took the relative path would have created it under its working folder.
    QVERIFY(!QFileInfo::exists(workFolder + "/relative"));
    QVERIFY(ReadFile(home.filePath(".local/share/Vantrel/hosts.ini")).contains("127.0.0.1"));
}
#endif

void CliTest::cliManagesHostProfiles()
{
    QString output;
    // The blanks around the name are dropped: the listing below shows plain "Lab".
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "add", " Lab ", "10.0.0.5", "--port", "2222", "--user", "me"}), 0);
    // A second profile of the same name is accepted. Without options the port becomes 22 and the
    // user stays empty.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "add", "Lab", "lab2", "--identity", "/k/id"}), 0);
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts"}, &output), 0);
    QCOMPARE(output, ConsoleText("Lab\t10.0.0.5\t2222\tme\t\nLab\tlab2\t22\t\t/k/id\n"));
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "--json"}, &output), 0);
    const QJsonArray listed = QJsonDocument::fromJson(output.toUtf8()).array();
    QCOMPARE(listed.size(), 2);
    QCOMPARE(listed.at(0).toObject().value("port").toInt(), 2222);
    QCOMPARE(listed.at(1).toObject().value("identityFile").toString(), QStringLiteral("/k/id"));

    // The editor's checks and texts.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "add", " ", "h"}, &output), 1);
    QCOMPARE(output.trimmed(), QStringLiteral("Enter a recognizable profile name."));
    // The 2 is the position in the listing, counted from 1. The refused edit must leave the
    // profile as it is.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "edit", "2", "--port", "0"}, &output), 1);
    QCOMPARE(output.trimmed(), QStringLiteral("Enter a port from 1 through 65535."));
    // Two profiles of one name: the number says which.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "remove", "Lab"}, &output), 1);
    // Once the second profile has a new name, "Lab" fits only one, so the removal by name that
    // failed above now succeeds.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "edit", "2", "--name", "Lab two", "--user", " you "}), 0);
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "remove", "Lab"}), 0);
    // Reads the store through the program's own loader instead of the listing, to see what was
    // really saved: the user name was trimmed, and the identity survived an edit that did not
    // mention it.
    THostProfileList profiles;
    LoadHostProfiles(profiles);
    QCOMPARE(profiles.size(), std::size_t(1));
    QCOMPARE(profiles[0]->Name, QStringLiteral("Lab two"));
    QCOMPARE(profiles[0]->UserName, QStringLiteral("you"));
    QCOMPARE(profiles[0]->IdentityFile, QStringLiteral("/k/id"));
    // A number beyond the list is a failure, code 1, whereas leaving out the host in the next line
    // is wrong usage, code 2.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "remove", "7"}, &output), 1);
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "add", "x"}, &output), 2);
}

void CliTest::cliImportsSshConfig()
{
    VANTREL_REQUIRE_OPENSSH(); // ssh -G gives each alias its values
    const QString ssh = m_profile->sshFolder();
    // One alias for each outcome: web is complete, db leaves its port to the default, bad@name is
    // refused and inner needs a jump host.
    QVERIFY(WriteFile(ssh + "/config", "Host web\n  HostName 127.0.0.5\n  User alice\n  Port 2200\n"
                                       "Host db\n  HostName 127.0.0.6\n  User bob\n"
                                       "Host bad@name\n"
                                       "Host inner\n  HostName 10.0.0.7\n  User carol\n  ProxyJump web\n"));
    QString output;
    // Listing saves nothing, with or without a terminal to ask at.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "import-ssh-config"}, &output), 0);
    QCOMPARE(output.split('\n', Qt::SkipEmptyParts).first(), QStringLiteral("1\tweb\t127.0.0.5\t2200\talice\t\tnew\t"));
    QVERIFY2(output.contains("3\tbad@name\t\t\t\t\trefused\t"), qPrintable(output));
    QVERIFY2(output.contains("4\tinner\t10.0.0.7\t22\tcarol\t\tneeds-jump-host\tssh reaches it through ProxyJump "
                             "web, and Vantrel connects to servers directly.\n"),
             qPrintable(output));
    // Asking for such a host by name is a failure that gives the reason, rather than a silent
    // skip.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "import-ssh-config", "inner"}, &output), 1);
    QVERIFY2(output.startsWith("inner: needs a jump host - not imported: ssh reaches it through ProxyJump web"),
             qPrintable(output));
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "import-ssh-config", "--json"}, &output), 0);
    const QJsonArray listed = QJsonDocument::fromJson(output.toUtf8()).array();
    // Aliases that cannot be imported are listed too, so the numbers match the order in the config
    // file.
    QCOMPARE(listed.size(), 4);
    QCOMPARE(listed.at(1).toObject().value("user").toString(), QStringLiteral("bob"));
    QCOMPARE(listed.at(1).toObject().value("port").toInt(), 22);
    QVERIFY(!QFile::exists(HostProfileStorePath()));

    // A pick that cannot be imported saves nothing at all.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "import-ssh-config", "db", "bad@name"}, &output), 1);
    // db alone could have been imported, so the store's absence shows that the whole pick is
    // checked before anything is written.
    QVERIFY(!QFile::exists(HostProfileStorePath()));
    // Picks db by its number in the listing.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "import-ssh-config", "2"}, &output), 0);
    // Takes whatever can still be imported: db is already saved, and bad@name and inner cannot be,
    // which leaves web as the one profile reported.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "import-ssh-config", "--all"}, &output), 0);
    QCOMPARE(output, QStringLiteral("1 host profile(s) saved.\n"));
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts"}, &output), 0);
    // In the order of saving, not that of the config file: db came first.
    QCOMPARE(output, QStringLiteral("db\t127.0.0.6\t22\tbob\t\nweb\t127.0.0.5\t2200\talice\t\n"));
    // --all and a name contradict each other, which counts as wrong usage.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "import-ssh-config", "--all", "web"}, &output), 2);
}

void CliTest::trustRefusesASpacedHost()
{
    // ssh-keyscan would scan the first word of such a host and print the rest as
    // the records' host: the command line refuses the spaced host before anything runs.
    QString output;
    // The host is a single argument with a space inside, so no shell splitting is involved. --yes
    // means that no question stands between the command and its check.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"trust", "--yes", "127.0.0.1 evil.example", "2222"}, &output), 1);
    QCOMPARE(output.trimmed(), QStringLiteral("Enter a valid host name or IP address."));
}

QTEST_GUILESS_MAIN(CliTest)
#include "tst_cli.moc"

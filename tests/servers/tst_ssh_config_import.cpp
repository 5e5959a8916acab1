// Host profiles from ~/.ssh/config: the aliases read within ssh's own limits,
// their values as ssh -G gives them, and what an import saves.

#include "TestSupport.h"

#include "servers/HostProfiles.h"
#include "servers/SshConfigImport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <atomic>

#include <sys/stat.h>

using namespace testsupport;

class SshConfigImportTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sshConfigAliases();
    void hostileSshConfigs_data();
    void hostileSshConfigs();
    void sshConfigMatchExecIsBounded();
    void sshIdentityPaths_data();
    void sshIdentityPaths();
    void importFromSshConfig();

private:
    std::unique_ptr<IsolatedProfile> m_profile;
    std::unique_ptr<ScopedEnvironment> m_environment;
};

void SshConfigImportTest::init()
{
    m_profile = std::make_unique<IsolatedProfile>();
    m_environment = std::make_unique<ScopedEnvironment>();
}

void SshConfigImportTest::cleanup()
{
    m_environment.reset();
    m_profile.reset();
}

void SshConfigImportTest::sshConfigAliases()
{
    const QString ssh = m_profile->sshFolder();
    QVERIFY(WriteFile(ssh + "/config", "# Host commented\n"
                                       "Include conf.d/*.conf\n"
                                       "Host web db *.lab !x   # db2 is only a comment\n"
                                       "  HostName 127.0.0.5\n"
                                       "host=eq\n"
                                       "HOST \"my host\" web\n"
                                       "Match host other\n"
                                       "  Include " +
                                           QFile::encodeName(ssh) +
                                           "/more missing conf.d\n"
                                           "Hostname notanalias\n"));
    QVERIFY(WriteFile(ssh + "/conf.d/b.conf", "Host b\n"));
    QVERIFY(WriteFile(ssh + "/conf.d/a.conf", "Host a\n"));
    QVERIFY(WriteFile(ssh + "/conf.d/c.txt", "Host c\n"));
    QVERIFY(WriteFile(ssh + "/more", "Host more\nMatch exec \"true\"\n"));
    // In file order, includes where they stand (also inside Match), each alias
    // once; a missing file and a folder give nothing, as with ssh.
    TSshConfigRead read = ReadSshConfig(ssh + "/config");
    QCOMPARE(read.Problem, QString());
    QCOMPARE(read.Aliases, QStringList({"a", "b", "web", "db", "eq", "my host", "more"}));
    QVERIFY(read.RunsMatchExec);
    read = ReadSshConfig(ssh + "/missing");
    QVERIFY(read.Aliases.isEmpty());
    QCOMPARE(read.Problem, "There is no ssh configuration file at " + ssh + "/missing.");

    for (const char *safe : {"web", "db-2.example.org", "_x", "10.0.0.5"})
        QVERIFY2(IsSafeSshAlias(safe), safe);
    for (const char *unsafe : {"-oProxyCommand=x", "me@web", "my host", "a%h", ".x", "web,db", "[::1]", ""})
        QVERIFY2(!IsSafeSshAlias(unsafe), unsafe);
}

void SshConfigImportTest::hostileSshConfigs_data()
{
    // What ~/.ssh/config holds ("SSH" stands for the .ssh folder), and words the
    // message must hold. ssh itself refuses or hangs on each of them.
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("problem");
    QTest::newRow("includes itself three times")
        << QByteArray("Host a\nInclude config config config\n") << "more than 16 levels deep";
    QTest::newRow("files that include each other")
        << QByteArray("Host a\nInclude config.d/*\n") << "more than 16 levels deep";
    QTest::newRow("a pipe") << QByteArray("Host a\nMatch host x\n  Include SSH/fifo\n") << "is not a regular file";
    QTest::newRow("endless device") << QByteArray("Host a\nInclude /dev/zero\n") << "is not a regular file";
    QTest::newRow("a pipe among the files of a pattern")
        << QByteArray("Host a\nInclude SSH/fi*\n") << "is not a regular file";
    QTest::newRow("huge file") << QByteArray("Host a\nInclude big\n") << "larger than 1 MB";
}

void SshConfigImportTest::hostileSshConfigs()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, problem);
    const QString ssh = m_profile->sshFolder();
    QVERIFY(WriteFile(ssh + "/config", config.replace("SSH", QFile::encodeName(ssh))));
    for (const char *name : {"x.conf", "y.conf", "z.conf"})
        QVERIFY(WriteFile(ssh + "/config.d/" + name, "Host b\nInclude config.d/*\n"));
    QCOMPARE(::mkfifo(QFile::encodeName(ssh + "/fifo").constData(), 0600), 0);
    QVERIFY(WriteFile(ssh + "/big", "Host " + QByteArray(1024 * 1024, 'b') + "\n"));
    // The read ends at once with the reason, however the file is made.
    const TSshConfigRead read = ReadSshConfig(ssh + "/config");
    QVERIFY2(read.Problem.contains(problem), qPrintable(read.Problem));
    QVERIFY(read.Aliases.isEmpty());
    TSshConfigHostList hosts;
    QString message;
    QVERIFY(!ListSshConfigHosts(hosts, message));
    QCOMPARE(message, read.Problem);
    // The command line says the same and saves nothing.
    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "import-ssh-config", "--all"}, &output), 1);
    QCOMPARE(output.trimmed(), read.Problem);
    QVERIFY(!QFile::exists(HostProfileStorePath()));
}

void SshConfigImportTest::sshConfigMatchExecIsBounded()
{
    // A Match exec command that never ends keeps no alias past its limit, the
    // aliases wait side by side, and nothing the command started lives on.
    const QString ssh = m_profile->sshFolder();
    const QString marker = QStringLiteral("vantrel-exec-%1").arg(QCoreApplication::applicationPid());
    QVERIFY(WriteFile(ssh + "/config", "Match exec \"sleep 300; : " + marker.toUtf8() +
                                           "\"\n  User never\nHost one two three four\n  HostName 127.0.0.9\n"));
    const TSshConfigRead read = ReadSshConfig(ssh + "/config");
    QVERIFY(read.RunsMatchExec);
    QElapsedTimer clock;
    clock.start();
    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "import-ssh-config"}, &output), 0);
    QVERIFY2(output.startsWith(MatchExecNote() + "\n"), qPrintable(output));
    QCOMPARE(output.count("\tunresolved\tssh -G did not answer."), 4);
    // Four at a time: one limit, not four.
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    QString processes;
    RunProgram("ps", {"-eo", "args"}, &processes);
    QVERIFY2(!processes.contains(marker), qPrintable(processes));

    // A cancel ends the waits at once.
    std::atomic_bool cancel {true};
    TSshConfigHostList hosts;
    QString message;
    QVERIFY(!ResolveSshConfigHosts(read, ssh + "/config", hosts, message, &cancel));
    QCOMPARE(message, QStringLiteral("The import was cancelled; nothing was saved."));
}

void SshConfigImportTest::sshIdentityPaths_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected"); // "HOME" stands for the profile folder
    QTest::newRow("tilde") << "~/.ssh/id_web"
                           << "HOME/.ssh/id_web";
    QTest::newRow("tokens") << "%d/k_%h_%p_%r_%n_%u_%%"
                            << "HOME/k_127.0.0.5_2200_alice_web_me_%";
    QTest::newRow("variable") << "${VANTREL_TEST_KEYS}/id"
                              << "/keys/id";
    QTest::newRow("unset variable") << "${VANTREL_TEST_UNSET}/id"
                                    << "";
    QTest::newRow("token only ssh knows") << "~/.ssh/%C"
                                          << "";
    QTest::newRow("other user's home") << "~bob/id"
                                       << "";
    QTest::newRow("none") << "none"
                          << "";
}

void SshConfigImportTest::sshIdentityPaths()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    m_environment->set("VANTREL_TEST_KEYS", "/keys");
    m_environment->unset("VANTREL_TEST_UNSET");
    TSshResolvedHost host;
    host.HostName = "127.0.0.5";
    host.Port = 2200;
    host.UserName = "alice";
    QCOMPARE(ExpandSshIdentityPath(value, "web", host, "me"), QString(expected).replace("HOME", m_profile->root()));
}

namespace {

// A configuration whose values come from the places ssh looks: the Host block,
// an included file, a Match block and a "Host *" default at the end.
QByteArray importConfig(const QString &sshFolder, const QString &marker)
{
    return "Include " + QFile::encodeName(sshFolder) +
           "/included\n"
           "Host web\n"
           "  HostName 127.0.0.5\n"
           "  User alice\n"
           "  IdentityFile ~/.ssh/id_web\n"
           "Host plain same \"two words\"\n"
           "  HostName 127.0.0.6\n"
           "Host -oProxyCommand=touch\\ " +
           QFile::encodeName(marker) +
           "\n"
           "Match host 127.0.0.7\n"
           "  User matched\n"
           "Host behind\n"
           "  HostName 10.1.1.1\n"
           "  ProxyJump bastion.example\n"
           "Host piped\n"
           "  ProxyCommand touch " +
           QFile::encodeName(marker) +
           "-proxy\n"
           "Host *\n"
           "  Port 2200\n";
}

} // namespace

void SshConfigImportTest::importFromSshConfig()
{
    const QString ssh = m_profile->sshFolder();
    const QString marker = m_profile->root() + "/ran";
    QVERIFY(WriteFile(ssh + "/config", importConfig(ssh, marker)));
    QVERIFY(WriteFile(ssh + "/included", "Host inc\n  HostName 127.0.0.7\n  IdentityFile %d/.ssh/k_%h\n"));
    // A saved profile that is web under another name.
    THostProfileList saved;
    saved.push_back(std::make_unique<THostProfile>());
    saved[0]->Name = "Web server";
    saved[0]->HostName = "127.0.0.5";
    saved[0]->Port = 2200;
    saved[0]->UserName = "alice";
    QString message;
    QVERIFY(SaveHostProfiles(saved, message));

    TSshConfigHostList hosts;
    QVERIFY2(ListSshConfigHosts(hosts, message), qPrintable(message));
    QString localUser;
    RunProgram("id", {"-un"}, &localUser);
    localUser = localUser.trimmed();
    QStringList seen;
    for (const TSshConfigHost &host : hosts)
        seen << QStringLiteral("%1|%2|%3|%4|%5|%6")
                    .arg(host.Alias, host.Profile.HostName)
                    .arg(host.State == TSshConfigHostState::schRefused ? QString() : QString::number(host.Profile.Port))
                    .arg(host.Profile.UserName, host.Profile.IdentityFile)
                    .arg(int(host.State));
    const QStringList expected {
        "inc|127.0.0.7|2200|matched|" + ssh + "/k_127.0.0.7|0",
        "web|127.0.0.5|2200|alice|" + ssh + "/id_web|1",
        "plain|127.0.0.6|2200|" + localUser + "||0",
        "same|127.0.0.6|2200|" + localUser + "||1",
        "two words|||||2",
        "-oProxyCommand=touch " + marker + "|||||2",
        "behind|10.1.1.1|2200|" + localUser + "||4",
        "piped|piped|2200|" + localUser + "||4",
    };
    QCOMPARE(seen.join("\n"), expected.join("\n"));
    QCOMPARE(hosts[1].Detail, QStringLiteral("Saved already as the profile \"Web server\"."));
    QCOMPARE(hosts[3].Detail, QStringLiteral("Same host, port and user as \"plain\"."));
    QVERIFY(!QFile::exists(marker)); // the alias never reached ssh as an option
    // A profile would connect directly, past the jump host: not imported, and why.
    QCOMPARE(hosts[6].Detail, QStringLiteral("ssh reaches it through ProxyJump bastion.example, and Vantrel connects "
                                             "to servers directly."));
    QCOMPARE(hosts[7].Detail, "ssh reaches it through ProxyCommand touch " + marker +
                                  "-proxy, and Vantrel connects to servers directly.");
    QVERIFY(!QFile::exists(marker + "-proxy"));

    // Only what is picked and still new is saved, after the profiles there were.
    int added = 0;
    QVERIFY(ImportSshConfigHosts({hosts[0], hosts[1], hosts[2], hosts[3], hosts[4], hosts[6]}, added, message));
    QCOMPARE(added, 2);
    LoadHostProfiles(saved);
    QCOMPARE(saved.size(), std::size_t(3));
    QCOMPARE(saved[1]->Name, QStringLiteral("inc"));
    QCOMPARE(saved[2]->Name, QStringLiteral("plain"));
    QCOMPARE(saved[2]->UserName, localUser);
    // A second import finds them saved.
    QVERIFY(ListSshConfigHosts(hosts, message));
    QCOMPARE(hosts[0].State, TSshConfigHostState::schAlreadyPresent);
    QVERIFY(ImportSshConfigHosts(hosts, added, message));
    QCOMPARE(added, 0);

    // A file ssh cannot read: every alias is unresolved, with ssh's reason.
    QVERIFY(WriteFile(ssh + "/config", "Host broken\n  NoSuchOption yes\n"));
    QVERIFY(ListSshConfigHosts(hosts, message));
    QCOMPARE(hosts.size(), std::size_t(1));
    QCOMPARE(hosts[0].State, TSshConfigHostState::schNotResolved);
    QVERIFY2(hosts[0].Detail.contains("Bad configuration option"), qPrintable(hosts[0].Detail));
    QFile::remove(ssh + "/config");
    QVERIFY(!ListSshConfigHosts(hosts, message));
    QCOMPARE(message, "There is no ssh configuration file at " + ssh + "/config.");
}

QTEST_GUILESS_MAIN(SshConfigImportTest)
#include "tst_ssh_config_import.moc"

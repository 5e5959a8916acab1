/*
 * Checks the code that deals with servers: saved host profiles, the import from ssh's
 * configuration, the options built for ssh, the timed tool runner, the trust store, the host key
 * scan and the port probe. Many tests write a store or configuration file, call the code directly
 * or through vantrel-cli, and read the files back. init() gives each test and data row a new
 * profile folder, and cleanup() drops it. Servers are a local sshd or a LoopbackListener, and
 * tools are replaced by scripts in a folder that becomes PATH. Slots ending in _data fill the
 * table for the slot of the same name.
 */
#include "LoopbackListener.h"
#include "SshdFixture.h"
#include "TestSupport.h"

#include "keys/KeyParsing.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/ProcessRunner.h"
#include "platform/StoreLock.h"
#include "servers/HostKeyScan.h"
#include "servers/HostProfiles.h"
#include "servers/RemoteRun.h"
#include "servers/SshConfigImport.h"
#include "servers/SshOptions.h"
#include "servers/TcpProbe.h"
#include "servers/TrustStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <sys/stat.h>

// QTest::addColumn and QFETCH move values through QVariant, which has to know the enum.
Q_DECLARE_METATYPE(TSignIn)

using namespace testsupport;

namespace {

// A host key record of the given type whose fields have the form and sizes
// ssh reads (the numbers themselves are made up).
QString record(const QString &host, const QByteArray &type, char fill = 'k')
{
    // An ssh number is signed, so a leading zero byte keeps it positive once the top bit is set.
    // number(128) gives 129 bytes: zero, then 0xEB for the fill 'k' (0x6B with the top bit), then
    // 127 times 'k'. With the top bit set the number has its full 1024 bits.
    const auto number = [fill](int bytes) {
        return QByteArray(1, '\0') + char(0x80 | fill) + QByteArray(bytes - 1, fill);
    };
    // The blob starts with its own type name. The parser compares it with the type column, so both
    // are made from the same argument here.
    QByteArray blob = SshWireString(type);
    if (type == "ssh-rsa")
        blob += SshWireString("\x01\x00\x01") + SshWireString(number(128));
    else if (type == "ssh-dss")
        blob += SshWireString(number(128)) + SshWireString(number(20)) + SshWireString(number(128)) +
                SshWireString(number(128));
    else if (type == "ecdsa-sha2-nistp256")
        blob += SshWireString("nistp256") + SshWireString('\x04' + QByteArray(64, fill));
    else
        blob += SshWireString(QByteArray(32, fill));
    // Keys held on a security token end with one more field, the application name.
    if (type.startsWith("sk-"))
        blob += SshWireString("ssh:");
    // The line has the three fields of a known_hosts record: host, type, and the blob in base64.
    return host + ' ' + QString::fromLatin1(type) + ' ' + QString::fromLatin1(blob.toBase64());
}

// A folder holding links to the real OpenSSH tools, where a test may replace one.
QString toolFolder(const QString &root, const QStringList &tools)
{
    // Call this before PATH is changed, because findExecutable() searches the current PATH. Once
    // PATH is this folder alone, a tool that was not linked cannot be found, and a script written
    // under its name takes its place.
    const QString bin = root + "/bin";
    QDir().mkpath(bin);
    for (const QString &tool : tools)
        QFile::link(QStandardPaths::findExecutable(tool), bin + "/" + tool);
    return bin;
}

} // namespace

class ServersTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test knows init() and cleanup() by name: it runs them around each test function and each
    // data row and does not count them as tests.
    void init();
    void cleanup();

    void profilesMissingFile();
    void profilesKeepEverySection();
    void profilesCountIsOnlyAHint_data();
    void profilesCountIsOnlyAHint();
    void profilesKeepValuesAndDefaultPort();
    void profilesSaveFailureKeepsOldFile();
    void profilesIgnoreHugeCount();
    void parallelWritersLoseNothing();
    void killedWritersLeaveTheStoreWhole_data();
    void killedWritersLeaveTheStoreWhole();
    void profileEditorChecks_data();
    void profileEditorChecks();
    void cliManagesHostProfiles();
    void sshConfigAliases();
    void hostileSshConfigs_data();
    void hostileSshConfigs();
    void sshConfigMatchExecIsBounded();
    void sshIdentityPaths_data();
    void sshIdentityPaths();
    void importFromSshConfig();
    void cliImportsSshConfig();

    void sshOptionPath_data();
    void sshOptionPath();
    void shellSingleQuote_data();
    void shellSingleQuote();
    void identityAndKnownHostsOptions();
    void pathsSshCannotCarryGoThroughLinks();

    void timedRunStopsAtLimit();
    void timedRunStopsOnAuthentication();
    void timedRunKeepsToolsOwnEnd();
    void timedRunDrainsLargeOutput();
    void timedRunPassesChildEnvironmentOnly();
    void timedRunEndsTheWholeProcessGroup();

    void knownHostsPattern_data();
    void knownHostsPattern();
    void parseKnownHostsLine_data();
    void parseKnownHostsLine();
    void trustQuestionsIgnoreCaseAndBadRecords();
    void removeKeepsUnrelatedLines();
    void compareIsOrderFree();
    void compareFollowsTheKeySshIsShown_data();
    void compareFollowsTheKeySshIsShown();
    void replaceAppendsAtEnd();
    void trustStoreWriteAndReadFailures();
    void trustStoreKeepsBytesThatAreNotUtf8();
    void hostText_data();
    void hostText();
    void trustStoresOnlyTheAskedHostsRecords();
    void userKnownHostsLookup();

    void scanReadsAllHostKeys();
    void scanFallsBackToSsh();
    void scanFailures();
    void scanDetectsChangedHostKeys();
    void cliScanMatchesSshKeygen();
    void parallelTrustChangesLoseNoLine();
    void sshFailuresReadFromItsOwnLines_data();
    void sshFailuresReadFromItsOwnLines();

    void probeReadsBanner_data();
    void probeReadsBanner();
    void probeFailures();
    void cliShowsServerTextEscaped();

private:
    // Both are pointers so that init() can build them anew; as plain members they would last for
    // the whole run and carry state from one test into the next.
    std::unique_ptr<IsolatedProfile> m_profile;
    std::unique_ptr<ScopedEnvironment> m_environment;
};

void ServersTest::init()
{
    m_profile = std::make_unique<IsolatedProfile>();
    m_environment = std::make_unique<ScopedEnvironment>();
}

void ServersTest::cleanup()
{
    // Taken down in the reverse order of init(), so the environment guard goes while the profile
    // it was made after still exists.
    m_environment.reset();
    m_profile.reset();
}

void ServersTest::profilesMissingFile()
{
    // The list starts with one entry, so an empty list afterwards shows that loading replaces what
    // was there and does not append.
    THostProfileList profiles;
    profiles.push_back(std::make_unique<THostProfile>());
    LoadHostProfiles(profiles);
    QVERIFY(profiles.empty());
    QVERIFY(!QFile::exists(HostProfileStorePath()));

    QString message;
    QVERIFY(SaveHostProfiles(profiles, message));
    // Even an empty list is written out: a UTF-8 byte order mark, the Hosts section with Count=0,
    // CR LF line ends and a blank line after the section.
    QCOMPARE(ReadFile(HostProfileStorePath()), QByteArray("\xEF\xBB\xBF[Hosts]\r\nCount=0\r\n\r\n"));
}

void ServersTest::profilesKeepEverySection()
{
    // A section above Count, a second section of one name, a profile with a key
    // of a later version, a damaged profile and foreign sections: a change of
    // something else keeps them all.
    WriteFile(HostProfileStorePath(), "[Custom]\r\nKeep=me\r\n"
                                      "[Hosts]\r\nCount=3\r\n"
                                      "[Host.0]\r\nName=A\r\nHostName=a.example\r\nJump = later\r\n"
                                      "[Host.1]\r\nName=B\r\n"
                                      "[Host.2]\r\nName=C\r\nHostName=c.example\r\nPort=2222\r\n"
                                      "[Host.5]\r\nName=F\r\nHostName=f\r\n"
                                      "[Host.2]\r\nName=D\r\nHostName=d\r\n"
                                      "[host.old]\r\nName=Old\r\n");
    // Profiles follow their section number: A from 0, C and D from the two sections numbered 2, F
    // from 5. B has no HostName and "host.old" no number, so neither is listed, though both stay
    // in the file.
    QCOMPARE(StoredProfileNames(), (QStringList {"A", "C", "D", "F"}));

    QString message;
    // The callback gets the loaded list and changes it in place. Returning true saves it; the
    // refusal case at the end of this test returns false.
    QVERIFY2(ChangeHostProfiles(
                 [](THostProfileList &profiles, QString &) {
                     profiles.push_back(std::make_unique<THostProfile>());
                     profiles.back()->Name = "G";
                     profiles.back()->HostName = "g";
                     return true;
                 },
                 message),
             qPrintable(message));
    QCOMPARE(StoredProfileNames(), (QStringList {"A", "C", "D", "F", "G"}));
    QByteArray file = ReadFile(HostProfileStorePath());
    for (const char *kept : {"[Custom]\r\nKeep=me\r\n", "[Host.0]\r\nName=A\r\nHostName=a.example\r\nJump = later\r\n",
                             "[Host.1]\r\nName=B\r\n\r\n", "[host.old]\r\nName=Old\r\n"})
        QVERIFY2(file.contains(kept), file.constData());
    // Numbers skip the damaged section's, so a reader that follows Count finds every profile.
    const IniFile saved = IniFile::fromBytes(file);
    // The file is renumbered as A 0, B 1, C 2, D 3, F 4 and G 5. B is damaged but keeps its
    // number, so Count is 6 although five profiles are listed.
    QCOMPARE(saved.readString("Hosts", "Count"), QStringLiteral("6"));
    QCOMPARE(saved.readString("Host.5", "Name"), QStringLiteral("G"));
    QCOMPARE(saved.readString("Host.3", "Name"), QStringLiteral("D"));

    // Only what is removed on purpose goes.
    QVERIFY(ChangeHostProfiles(
        [](THostProfileList &profiles, QString &) {
            // The index counts listed profiles, not sections: A is 0 and C is 1, so C goes and D,
            // which once shared its section number, stays.
            profiles.erase(profiles.begin() + 1);
            return true;
        },
        message));
    QCOMPARE(StoredProfileNames(), (QStringList {"A", "D", "F", "G"}));
    file = ReadFile(HostProfileStorePath());
    QVERIFY(!file.contains("c.example"));
    // The damaged section and the unknown key in A's section survive this second rewrite as well,
    // not just the one that added a profile.
    QVERIFY(file.contains("[Host.1]\r\nName=B\r\n\r\n") && file.contains("Jump = later"));

    // A change the callback refuses writes nothing and passes its reason on.
    QVERIFY(!ChangeHostProfiles(
        [](THostProfileList &, QString &reason) {
            // The text the callback puts in reason comes back in message, and the comparison below
            // shows the file unchanged to the byte.
            reason = "no";
            return false;
        },
        message));
    QCOMPARE(message, QStringLiteral("no"));
    QCOMPARE(ReadFile(HostProfileStorePath()), file);
}

void ServersTest::profilesCountIsOnlyAHint_data()
{
    QTest::addColumn<QByteArray>("hosts");
    // Both profiles are complete, so whatever the row does to Count or to the line ends, the same
    // two must be found.
    const QByteArray profiles = "[Host.0]\r\nName=A\r\nHostName=a\r\n[Host.1]\r\nName=B\r\nHostName=b\r\n";
    QTest::newRow("no Count") << "[Hosts]\r\n" + profiles;
    QTest::newRow("no Hosts section") << profiles;
    QTest::newRow("Count not a number") << "[Hosts]\r\nCount=x\r\n" + profiles;
    QTest::newRow("Count too small") << "[Hosts]\r\nCount=1\r\n" + profiles;
    QTest::newRow("Count negative") << "[Hosts]\r\nCount=-4\r\n" + profiles;
    // The two line end rows convert the whole file, and this one also has Count=0, so the reader
    // must split lines at a lone CR and still look past the count.
    QTest::newRow("CR line ends") << QByteArray("[Hosts]\r\nCount=0\r\n" + profiles).replace("\r\n", "\r");
    QTest::newRow("LF line ends") << QByteArray("[Hosts]\r\nCount=2\r\n" + profiles).replace("\r\n", "\n");
}

void ServersTest::profilesCountIsOnlyAHint()
{
    // Every profile is listed, and the next vantrel-cli hosts add keeps them all.
    QFETCH(QByteArray, hosts);
    WriteFile(HostProfileStorePath(), hosts);
    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts"}, &output), 0);
    // The columns are name, host, port, user and identity file. The two tabs at the end stand
    // before an empty user and an empty identity, and port 22 is the default for a section without
    // Port.
    QCOMPARE(output, QStringLiteral("A\ta\t22\t\t\nB\tb\t22\t\t\n"));
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "add", "C", "c"}, &output), 0);
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts"}, &output), 0);
    QCOMPARE(output, QStringLiteral("A\ta\t22\t\t\nB\tb\t22\t\t\nC\tc\t22\t\t\n"));
    // The save writes the true number, so the missing or wrong Count of the row is put right by
    // the first change.
    QCOMPARE(IniFile::fromBytes(ReadFile(HostProfileStorePath())).readString("Hosts", "Count"), QStringLiteral("3"));
}

void ServersTest::profilesKeepValuesAndDefaultPort()
{
    THostProfileList profiles;
    auto profile = std::make_unique<THostProfile>();
    QCOMPARE(profile->Port, 22);
    // Blanks at either end must come back exactly. A plain INI value would lose them when the
    // reader trims, so this covers the way the store writes and reads such values.
    profile->Name = "  spaced name ";
    profile->HostName = " host ";
    profile->UserName = " user";
    profile->IdentityFile = "/k/id with space ";
    profile->Port = 70000; // the store does not judge values
    profiles.push_back(std::move(profile));
    QString message;
    QVERIFY(SaveHostProfiles(profiles, message));
    // Loading into the list that was just saved must leave one profile and not two.
    LoadHostProfiles(profiles);
    QCOMPARE(profiles.size(), std::size_t(1));
    QCOMPARE(profiles[0]->Name, QStringLiteral("  spaced name "));
    QCOMPARE(profiles[0]->HostName, QStringLiteral(" host "));
    QCOMPARE(profiles[0]->UserName, QStringLiteral(" user"));
    QCOMPARE(profiles[0]->IdentityFile, QStringLiteral("/k/id with space "));
    QCOMPARE(profiles[0]->Port, 70000);

    // A Port that is no number and a Port that is absent both read as 22, and neither makes the
    // profile count as damaged.
    WriteFile(HostProfileStorePath(), "[Hosts]\r\nCount=2\r\n[Host.0]\r\nName=A\r\nHostName=a\r\nPort=ssh\r\n"
                                      "[Host.1]\r\nName=B\r\nHostName=b\r\n");
    LoadHostProfiles(profiles);
    QCOMPARE(profiles.size(), std::size_t(2));
    QCOMPARE(profiles[0]->Port, 22);
    QCOMPARE(profiles[1]->Port, 22);

    THostProfile copy;
    copy.Assign(profiles[1].get());
    QCOMPARE(copy.Name, QStringLiteral("B"));
    // Assigning from null does nothing: the copy keeps the name it took from the profile before.
    copy.Assign(nullptr);
    QCOMPARE(copy.Name, QStringLiteral("B"));
}

void ServersTest::profilesSaveFailureKeepsOldFile()
{
    const QByteArray old = "[Hosts]\r\nCount=0\r\n";
    WriteFile(HostProfileStorePath(), old);
    THostProfileList profiles;
    profiles.push_back(std::make_unique<THostProfile>());
    profiles[0]->Name = "A";
    profiles[0]->HostName = "a";
    QString message;
    {
        // The limit lasts until the closing brace. The old file is 18 bytes long and the new one
        // needs more than 20, so the save fails part-way, and the store must still hold the old
        // bytes.
        FileSizeLimit fullDisk(20);
        QVERIFY(!SaveHostProfiles(profiles, message));
    }
    QVERIFY(!message.isEmpty());
    QCOMPARE(ReadFile(HostProfileStorePath()), old);
}

void ServersTest::profilesIgnoreHugeCount()
{
    // A count no list could have must not make loading walk two billion sections.
    WriteFile(HostProfileStorePath(), "[Hosts]\r\nCount=2147483647\r\n[Host.0]\r\nName=A\r\nHostName=a\r\n"
                                      "[Host.7]\r\nName=H\r\nHostName=h\r\n[Host.2147483646]\r\nName=Z\r\n"
                                      "HostName=z\r\n[Host.07]\r\nName=Leading zero\r\nHostName=x\r\n"
                                      "[Host.x7]\r\nName=Not numbered\r\nHostName=x\r\n");
    // The time limit catches a loader that counts from 0 up to Count. Going by the sections that
    // are present, there are only a handful to look at.
    QElapsedTimer clock;
    clock.start();
    THostProfileList profiles;
    LoadHostProfiles(profiles);
    QVERIFY(clock.elapsed() < 2000);
    QStringList names;
    for (const auto &profile : profiles)
        names << profile->Name;
    // In the order of the numbers; one number twice in file order.
    QCOMPARE(names, (QStringList {"A", "H", "Leading zero", "Z"}));
}

void ServersTest::parallelWritersLoseNothing()
{
    // Twenty vantrel-cli runs change each store at once: every change arrives.
    constexpr int kWriters = 20;
    // Twenty different names are added. A writer that read the file before another one saved would
    // write that other profile away again, and the set of names would come out smaller than 20.
    QList<QStringList> adds;
    for (int i = 0; i < kWriters; ++i)
        adds << QStringList {"hosts", "add", QStringLiteral("p%1").arg(i), QStringLiteral("h%1.example").arg(i)};
    QStringList outputs;
    QCOMPARE(RunProgramsAtOnce(VANTREL_CLI_PATH, adds, &outputs), QList<int>(kWriters, 0));
    THostProfileList profiles;
    LoadHostProfiles(profiles);
    QSet<QString> names;
    for (const auto &profile : profiles)
        names << profile->Name;
    QCOMPARE(names.size(), kWriters);

    // The trust store: twenty hosts removed at once out of forty.
    QStringList lines;
    // The fill letter repeats after 26 hosts, but the host names differ, so all forty lines are
    // different.
    for (int i = 0; i < 2 * kWriters; ++i)
        lines << record(QStringLiteral("h%1.example").arg(i), "ssh-ed25519", char('a' + i % 26));
    QString message;
    QVERIFY(SaveTrustStore(lines, message));
    QList<QStringList> removals;
    for (int i = 0; i < kWriters; ++i)
        removals << QStringList {"untrust", QStringLiteral("h%1.example").arg(i)};
    QCOMPARE(RunProgramsAtOnce(VANTREL_CLI_PATH, removals, &outputs), QList<int>(kWriters, 0));
    QStringList left;
    QVERIFY(LoadTrustStore(left, message));
    // Hosts 0 to 19 were removed, so the lines from index 20 on must remain, in their old order.
    QCOMPARE(left, lines.mid(kWriters));
    // The lock file stays behind when the last writer is done; killedWritersLeaveTheStoreWhole()
    // also expects it next to the store.
    QVERIFY(QFile::exists(TrustStorePath() + ".lock"));
}

void ServersTest::killedWritersLeaveTheStoreWhole_data()
{
    QTest::addColumn<QString>("store");
    QTest::newRow("hosts.ini") << "hosts";
    QTest::newRow("trust store") << "trust";
}

void ServersTest::killedWritersLeaveTheStoreWhole()
{
    // vantrel-cli killed outright at any moment of a change to a large store:
    // the store is the old one or the new one, whole, and the next writer finds
    // the lock free at once.
    QFETCH(QString, store);
    // With 5000 entries a change takes long enough for a random kill to land in the middle of it.
    constexpr int kEntries = 5000;
    const bool hosts = store == "hosts";
    const QString path = hosts ? HostProfileStorePath() : TrustStorePath();
    QStringList lines;
    QString message;
    if (hosts) {
        THostProfileList profiles;
        for (int i = 0; i < kEntries; ++i) {
            profiles.push_back(std::make_unique<THostProfile>());
            profiles.back()->Name = QStringLiteral("p%1").arg(i);
            profiles.back()->HostName = QStringLiteral("h%1.example").arg(i);
        }
        QVERIFY(SaveHostProfiles(profiles, message));
    } else {
        for (int i = 0; i < kEntries; ++i)
            lines << record(QStringLiteral("h%1.example").arg(i), "ssh-ed25519", char('a' + i % 26));
        QVERIFY(SaveTrustStore(lines, message));
    }
    // What the store holds: the profile names, or the trust store's lines.
    const auto contents = [&] {
        QStringList found;
        if (hosts) {
            THostProfileList profiles;
            LoadHostProfiles(profiles);
            for (const auto &profile : profiles)
                found << profile->Name;
        } else {
            LoadTrustStore(found, message);
        }
        return found;
    };
    // change(i) is the command for step i, and changed() below is what the store must hold after
    // it. The two describe the same change and have to be altered together.
    const auto change = [&](int i) {
        return hosts ? QStringList {"hosts", "add", QStringLiteral("k%1").arg(i), "k.example"}
                     : QStringList {"untrust", QStringLiteral("h%1.example").arg(i)};
    };
    // Takes its list by value, so the caller's copy stays as the state before. A host run appends
    // one name. A trust run drops line i as a whole text, so removing h1.example does not touch
    // h10.example.
    const auto changed = [&](QStringList before, int i) {
        if (hosts)
            before << QStringLiteral("k%1").arg(i);
        else
            before.removeAll(lines.value(i));
        return before;
    };
    QElapsedTimer clock;
    clock.start();
    // This run is not killed. It gives the time one change takes and proves that changed()
    // predicts the store correctly before the kills rely on it.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, change(0)), 0);
    const qint64 oneRun = clock.elapsed();
    QStringList before = contents();
    // For profiles the expected list is the first 5000 names as stored plus "k0"; for the trust
    // store it is the saved lines without the first.
    QCOMPARE(before, changed(hosts ? contents().mid(0, kEntries) : lines, 0));
    int cut = 0;
    for (int i = 1; i <= 20; ++i) {
        QProcess writer;
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start(VANTREL_CLI_PATH, change(i));
        QVERIFY(writer.waitForStarted());
        // Anywhere from the start to a little past the end of a whole run.
        QThread::msleep(ulong(QRandomGenerator::global()->bounded(oneRun + oneRun / 5 + 1)));
        // On Unix kill() sends SIGKILL, so the writer cannot tidy up or finish its write. The wait
        // before it is random: a 100 ms run gives 0 to 120 ms, and the + 1 keeps the exclusive
        // upper bound above zero.
        writer.kill();
        writer.waitForFinished();
        const QStringList after = contents();
        QVERIFY2(after == before || after == changed(before, i), qPrintable(QStringLiteral("kill %1").arg(i)));
        // Adds 1 when the store did not change. The number depends on timing, so it is printed for
        // information and never checked.
        cut += after == before;
        // A kill may or may not have let the change through, so the next turn starts from what is
        // really in the store.
        before = after;
        // A wait of 0 means the lock must be free right now, not after some delay. The object ends
        // with the loop turn, before the next writer starts.
        StoreLock lock;
        QVERIFY2(lock.Acquire(path, message, 0), qPrintable(message));
    }
    qInfo("%d of 20 writers were killed before their change was in place", cut);
    // Nothing half-written is left beside the store.
    QCOMPARE(QDir(DataFolder()).entryList(QDir::Files | QDir::Hidden),
             QStringList({QFileInfo(path).fileName(), QFileInfo(path).fileName() + ".lock"}));
}

void ServersTest::profileEditorChecks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");
    // The field is kept as an int so that -1 can stand for "accepted, no field to point at".
    QTest::addColumn<int>("field");
    // A name of blanks counts as empty. Host and port are wrong as well, but the first wrong field
    // in the order name, host, port is the one reported.
    QTest::newRow("all empty: the name first")
        << " "
        << ""
        << ""
        << "Enter a recognizable profile name." << int(THostProfileField::hpfName);
    // Port 0 is also wrong in this row, which shows that the host is judged before the port.
    QTest::newRow("host") << "n"
                          << "  "
                          << "0"
                          << "Enter a host name or IP address." << int(THostProfileField::hpfHost);
    QTest::newRow("port 0") << "n"
                            << "h"
                            << "0"
                            << "Enter a port from 1 through 65535." << int(THostProfileField::hpfPort);
    QTest::newRow("port 65536") << "n"
                                << "h"
                                << "65536"
                                << "Enter a port from 1 through 65535." << int(THostProfileField::hpfPort);
    QTest::newRow("port empty") << "n"
                                << "h"
                                << ""
                                << "Enter a port from 1 through 65535." << int(THostProfileField::hpfPort);
    // 65535 is the highest port allowed, and 65536 above is the first one refused.
    QTest::newRow("fine") << "n"
                          << "h"
                          << "65535"
                          << "" << -1;
}

void ServersTest::profileEditorChecks()
{
    QFETCH(QString, name);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, message);
    QFETCH(int, field);
    int parsed = 0;
    QString shown;
    THostProfileField pointedAt = THostProfileField::hpfName;
    // The function returns true exactly when there is no message. A refused row is then checked
    // for the field to point at, an accepted one for the parsed port.
    QCOMPARE(CheckHostProfileInput(name, host, port, parsed, shown, pointedAt), message.isEmpty());
    QCOMPARE(shown, message);
    if (field >= 0)
        QCOMPARE(int(pointedAt), field);
    else
        QCOMPARE(parsed, 65535);
}

void ServersTest::cliManagesHostProfiles()
{
    QString output;
    // The blanks around " Lab " are cut before saving, unlike in the store itself, which keeps
    // them. The second add shows that a name may be used twice.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "add", " Lab ", "10.0.0.5", "--port", "2222", "--user", "me"}), 0);
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "add", "Lab", "lab2", "--identity", "/k/id"}), 0);
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts"}, &output), 0);
    QCOMPARE(output, QStringLiteral("Lab\t10.0.0.5\t2222\tme\t\nLab\tlab2\t22\t\t/k/id\n"));
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "--json"}, &output), 0);
    const QJsonArray listed = QJsonDocument::fromJson(output.toUtf8()).array();
    QCOMPARE(listed.size(), 2);
    QCOMPARE(listed.at(0).toObject().value("port").toInt(), 2222);
    QCOMPARE(listed.at(1).toObject().value("identityFile").toString(), QStringLiteral("/k/id"));

    // The editor's checks and texts.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "add", " ", "h"}, &output), 1);
    QCOMPARE(output.trimmed(), QStringLiteral("Enter a recognizable profile name."));
    // A profile can be named by its place in the list, starting at 1. The refused edit must leave
    // the profile alone, since its later edit builds on it.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "edit", "2", "--port", "0"}, &output), 1);
    QCOMPARE(output.trimmed(), QStringLiteral("Enter a port from 1 through 65535."));
    // Two profiles of one name: the number says which.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "remove", "Lab"}, &output), 1);
    // The rename has to come before the next remove: it leaves just one "Lab", so the name that
    // was ambiguous a moment ago now picks the first profile.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "edit", "2", "--name", "Lab two", "--user", " you "}), 0);
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "remove", "Lab"}), 0);
    THostProfileList profiles;
    LoadHostProfiles(profiles);
    QCOMPARE(profiles.size(), std::size_t(1));
    QCOMPARE(profiles[0]->Name, QStringLiteral("Lab two"));
    QCOMPARE(profiles[0]->UserName, QStringLiteral("you"));
    // The edit named neither host nor identity file, so the identity from the first add is still
    // there.
    QCOMPARE(profiles[0]->IdentityFile, QStringLiteral("/k/id"));
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "remove", "7"}, &output), 1);
    // Exit code 2 is for a command line that is incomplete, here an add without a host; 1 is for a
    // request that was understood but cannot be done.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "add", "x"}, &output), 2);
}

void ServersTest::sshConfigAliases()
{
    const QString ssh = m_profile->sshFolder();
    // Covers the ways ssh lets a Host line be written: a keyword in any case, "=" in place of a
    // blank, quotes around a name with a space, a trailing comment, and several names on a line.
    // Patterns such as *.lab and negations such as !x name no single host, and HostName must not
    // be taken for Host.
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
    // The Match exec line stands in the included file, so the flag has to be carried up from
    // includes.
    QVERIFY(read.RunsMatchExec);
    read = ReadSshConfig(ssh + "/missing");
    QVERIFY(read.Aliases.isEmpty());
    QCOMPARE(read.Problem, "There is no ssh configuration file at " + ssh + "/missing.");

    // An alias goes to ssh as an argument, so its form is limited. Letters, digits, dots, dashes
    // and an underscore pass. A leading dash would be read as an option, "@" would split off a
    // user, and "%" may be expanded, so these are among the refused forms below.
    for (const char *safe : {"web", "db-2.example.org", "_x", "10.0.0.5"})
        QVERIFY2(IsSafeSshAlias(safe), safe);
    for (const char *unsafe : {"-oProxyCommand=x", "me@web", "my host", "a%h", ".x", "web,db", "[::1]", ""})
        QVERIFY2(!IsSafeSshAlias(unsafe), unsafe);
}

void ServersTest::hostileSshConfigs_data()
{
    // What ~/.ssh/config holds ("SSH" stands for the .ssh folder), and words the
    // message must hold. ssh itself refuses or hangs on each of them.
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("problem");
    // A limit on depth alone would not help here: three includes a level make 3 to the power of
    // 16, about 43 million, reads. The first file that is too deep must end the whole read.
    QTest::newRow("includes itself three times")
        << QByteArray("Host a\nInclude config config config\n") << "more than 16 levels deep";
    // x.conf, y.conf and z.conf each include the whole folder, themselves among it, so the loop
    // runs through a pattern and not through one fixed name.
    QTest::newRow("files that include each other")
        << QByteArray("Host a\nInclude config.d/*\n") << "more than 16 levels deep";
    // Opening a pipe without a writer blocks, and /dev/zero never ends, so the kind of file has to
    // be checked before reading. The pattern row reaches the same pipe through a wildcard.
    QTest::newRow("a pipe") << QByteArray("Host a\nMatch host x\n  Include SSH/fifo\n") << "is not a regular file";
    QTest::newRow("endless device") << QByteArray("Host a\nInclude /dev/zero\n") << "is not a regular file";
    QTest::newRow("a pipe among the files of a pattern")
        << QByteArray("Host a\nInclude SSH/fi*\n") << "is not a regular file";
    // The file holds 1048576 letters and six more bytes, which puts it just above the limit.
    QTest::newRow("huge file") << QByteArray("Host a\nInclude big\n") << "larger than 1 MB";
}

void ServersTest::hostileSshConfigs()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, problem);
    const QString ssh = m_profile->sshFolder();
    QVERIFY(WriteFile(ssh + "/config", config.replace("SSH", QFile::encodeName(ssh))));
    // These files, the pipe and the big file are made for all rows; a row meets only those its own
    // config includes.
    for (const char *name : {"x.conf", "y.conf", "z.conf"})
        QVERIFY(WriteFile(ssh + "/config.d/" + name, "Host b\nInclude config.d/*\n"));
    QCOMPARE(::mkfifo(QFile::encodeName(ssh + "/fifo").constData(), 0600), 0);
    QVERIFY(WriteFile(ssh + "/big", "Host " + QByteArray(1024 * 1024, 'b') + "\n"));
    // The read ends at once with the reason, however the file is made.
    const TSshConfigRead read = ReadSshConfig(ssh + "/config");
    QVERIFY2(read.Problem.contains(problem), qPrintable(read.Problem));
    // "Host a" was read before the trouble came, but a read that failed hands out no aliases at
    // all, so nobody can import half a configuration.
    QVERIFY(read.Aliases.isEmpty());
    TSshConfigHostList hosts;
    QString message;
    // The listing fails with the same words as the read, and vantrel-cli prints them again below,
    // so the reason is worded in one place.
    QVERIFY(!ListSshConfigHosts(hosts, message));
    QCOMPARE(message, read.Problem);
    // The command line says the same and saves nothing.
    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "import-ssh-config", "--all"}, &output), 1);
    QCOMPARE(output.trimmed(), read.Problem);
    QVERIFY(!QFile::exists(HostProfileStorePath()));
}

void ServersTest::sshConfigMatchExecIsBounded()
{
    // A Match exec command that never ends keeps no alias past its limit, the
    // aliases wait side by side, and nothing the command started lives on.
    const QString ssh = m_profile->sshFolder();
    // The marker is an argument of ":", a shell command that does nothing. It changes nothing in
    // the run but shows in the command line of the shell ssh starts, where ps can find it.
    const QString marker = QStringLiteral("vantrel-exec-%1").arg(QCoreApplication::applicationPid());
    QVERIFY(WriteFile(ssh + "/config", "Match exec \"sleep 300; : " + marker.toUtf8() +
                                           "\"\n  User never\nHost one two three four\n  HostName 127.0.0.9\n"));
    const TSshConfigRead read = ReadSshConfig(ssh + "/config");
    QVERIFY(read.RunsMatchExec);
    QElapsedTimer clock;
    clock.start();
    QString output;
    // Aliases that ssh did not answer for do not make the listing fail: the exit code is 0, the
    // note about Match exec comes first, and each of the four has a line with the reason.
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

void ServersTest::sshIdentityPaths_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected"); // "HOME" stands for the profile folder
    QTest::newRow("tilde") << "~/.ssh/id_web"
                           << "HOME/.ssh/id_web";
    QTest::newRow("tokens") << "%d/k_%h_%p_%r_%n_%u_%%"
                            << "HOME/k_127.0.0.5_2200_alice_web_me_%";
    QTest::newRow("variable") << "${VANTREL_TEST_KEYS}/id"
                              << "/keys/id";
    // A part that cannot be worked out makes the whole path empty. A half-filled path could point
    // at the wrong file. The same holds for the token and the other user's home below.
    QTest::newRow("unset variable") << "${VANTREL_TEST_UNSET}/id"
                                    << "";
    QTest::newRow("token only ssh knows") << "~/.ssh/%C"
                                          << "";
    QTest::newRow("other user's home") << "~bob/id"
                                       << "";
    // "none" is ssh's word for no identity file, so it must not become a file of that name.
    QTest::newRow("none") << "none"
                          << "";
}

void ServersTest::sshIdentityPaths()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    // One variable is set and the other removed on purpose, so the rows do not depend on the
    // environment the tests were started in.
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
    // ssh takes the first value it finds for an option, so "Host *" has to stand at the end to act
    // as a default. Two entries would leave a trace if something ran them: the alias that looks
    // like an option creates the marker file, and the ProxyCommand creates the same name with
    // "-proxy" added.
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

void ServersTest::importFromSshConfig()
{
    const QString ssh = m_profile->sshFolder();
    const QString marker = m_profile->root() + "/ran";
    QVERIFY(WriteFile(ssh + "/config", importConfig(ssh, marker)));
    QVERIFY(WriteFile(ssh + "/included", "Host inc\n  HostName 127.0.0.7\n  IdentityFile %d/.ssh/k_%h\n"));
    // A saved profile that is web under another name.
    THostProfileList saved;
    // Host, port and user equal what web resolves to and just the name differs, so a match must be
    // made on where the profile leads and not on what it is called.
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
    // Where the configuration names no User, ssh uses the local account, so the expected rows need
    // its name.
    RunProgram("id", {"-un"}, &localUser);
    localUser = localUser.trimmed();
    QStringList seen;
    // Turns each host into one line of alias, host, port, user, identity and state number, so a
    // mismatch shows the whole list at once. A refused alias was never resolved and has no port to
    // show.
    for (const TSshConfigHost &host : hosts)
        seen << QStringLiteral("%1|%2|%3|%4|%5|%6")
                    .arg(host.Alias, host.Profile.HostName)
                    .arg(host.State == TSshConfigHostState::schRefused ? QString() : QString::number(host.Profile.Port))
                    .arg(host.Profile.UserName, host.Profile.IdentityFile)
                    .arg(int(host.State));
    // For inc the address comes from the included file, the user from the Match block on that
    // address, the port from "Host *", and %h in the identity becomes 127.0.0.7. State 0 can be
    // imported, 1 is there already, 2 is refused, and 4 is reached only through another host or
    // command.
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
    // same repeats plain within one configuration. The first of the two stays importable and the
    // later one points back to it.
    QCOMPARE(hosts[3].Detail, QStringLiteral("Same host, port and user as \"plain\"."));
    QVERIFY(!QFile::exists(marker)); // the alias never reached ssh as an option
    // A profile would connect directly, past the jump host: not imported, and why.
    QCOMPARE(hosts[6].Detail, QStringLiteral("ssh reaches it through ProxyJump bastion.example, and Vantrel connects "
                                             "to servers directly."));
    QCOMPARE(hosts[7].Detail, "ssh reaches it through ProxyCommand touch " + marker +
                                  "-proxy, and Vantrel connects to servers directly.");
    // The ProxyCommand is reported as text but was not run, so finding out how ssh would connect
    // must not open a connection.
    QVERIFY(!QFile::exists(marker + "-proxy"));

    // Only what is picked and still new is saved, after the profiles there were.
    int added = 0;
    // Six hosts are picked. web and same are present already, "two words" is refused and behind
    // needs a jump host, which leaves inc and plain. Picks that cannot be used are passed over
    // here and do not fail the call.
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
    // Giving the whole list back is allowed: nothing in it is new, so the call succeeds and adds
    // 0.
    QVERIFY(ImportSshConfigHosts(hosts, added, message));
    QCOMPARE(added, 0);

    // A file ssh cannot read: every alias is unresolved, with ssh's reason.
    QVERIFY(WriteFile(ssh + "/config", "Host broken\n  NoSuchOption yes\n"));
    // A bad line makes ssh reject the whole file, but the listing itself succeeds and carries the
    // reason in each host. With the file missing, as below, the listing fails.
    QVERIFY(ListSshConfigHosts(hosts, message));
    QCOMPARE(hosts.size(), std::size_t(1));
    QCOMPARE(hosts[0].State, TSshConfigHostState::schNotResolved);
    QVERIFY2(hosts[0].Detail.contains("Bad configuration option"), qPrintable(hosts[0].Detail));
    QFile::remove(ssh + "/config");
    QVERIFY(!ListSshConfigHosts(hosts, message));
    QCOMPARE(message, "There is no ssh configuration file at " + ssh + "/config.");
}

void ServersTest::cliImportsSshConfig()
{
    const QString ssh = m_profile->sshFolder();
    // One alias of each kind: two that can be imported, one whose name is refused and one behind a
    // jump host. web sets its own port, db falls back to 22.
    QVERIFY(WriteFile(ssh + "/config", "Host web\n  HostName 127.0.0.5\n  User alice\n  Port 2200\n"
                                       "Host db\n  HostName 127.0.0.6\n  User bob\n"
                                       "Host bad@name\n"
                                       "Host inner\n  HostName 10.0.0.7\n  User carol\n  ProxyJump web\n"));
    QString output;
    // Listing saves nothing, with or without a terminal to ask at.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "import-ssh-config"}, &output), 0);
    // The columns are number, alias, host, port, user, identity, state and detail. The empty
    // identity leaves two tabs in a row, and a new host ends with an empty detail.
    QCOMPARE(output.split('\n', Qt::SkipEmptyParts).first(), QStringLiteral("1\tweb\t127.0.0.5\t2200\talice\t\tnew\t"));
    QVERIFY2(output.contains("3\tbad@name\t\t\t\t\trefused\t"), qPrintable(output));
    QVERIFY2(output.contains("4\tinner\t10.0.0.7\t22\tcarol\t\tneeds-jump-host\tssh reaches it through ProxyJump "
                             "web, and Vantrel connects to servers directly.\n"),
             qPrintable(output));
    // Asking by name for a host that cannot be imported is an error with its reason, while the
    // listing above just shows it.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "import-ssh-config", "inner"}, &output), 1);
    QVERIFY2(output.startsWith("inner: needs a jump host - not imported: ssh reaches it through ProxyJump web"),
             qPrintable(output));
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "import-ssh-config", "--json"}, &output), 0);
    const QJsonArray listed = QJsonDocument::fromJson(output.toUtf8()).array();
    QCOMPARE(listed.size(), 4);
    QCOMPARE(listed.at(1).toObject().value("user").toString(), QStringLiteral("bob"));
    QCOMPARE(listed.at(1).toObject().value("port").toInt(), 22);
    QVERIFY(!QFile::exists(HostProfileStorePath()));

    // A pick that cannot be imported saves nothing at all.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "import-ssh-config", "db", "bad@name"}, &output), 1);
    QVERIFY(!QFile::exists(HostProfileStorePath()));
    // A host can also be picked by the number from the listing; 2 is db.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "import-ssh-config", "2"}, &output), 0);
    // --all takes what is still new, which is web by now. db is saved already, and the refused
    // alias and the one behind a jump host are left out without an error, unlike when they are
    // named.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "import-ssh-config", "--all"}, &output), 0);
    QCOMPARE(output, QStringLiteral("1 host profile(s) saved.\n"));
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts"}, &output), 0);
    // db comes first because it was saved first; the order of the configuration does not matter.
    QCOMPARE(output, QStringLiteral("db\t127.0.0.6\t22\tbob\t\nweb\t127.0.0.5\t2200\talice\t\n"));
    // --all and a name contradict each other, so this counts as wrong usage and exits with 2.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "import-ssh-config", "--all", "web"}, &output), 2);
}

void ServersTest::sshOptionPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "/home/me/.ssh/id"
                           << "/home/me/.ssh/id";
    QTest::newRow("spaces") << "/A B/c d.txt"
                            << "/A\\ B/c\\ d.txt";
    // A backslash goes before each blank, quote and backslash, so that ssh reads the value as one
    // word: it's becomes it\'s.
    QTest::newRow("quotes and backslash") << "/k/it's \"x\"\\y"
                                          << "/k/it\\'s\\ \\\"x\\\"\\\\y";
    // ssh expands percent tokens in such options, so a percent sign in a folder name has to be
    // doubled to stay a percent sign.
    QTest::newRow("percent") << "/data/la%d/100%u"
                             << "/data/la%%d/100%%u";
}

void ServersTest::sshOptionPath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(SshOptionPath(path), expected);
}

void ServersTest::shellSingleQuote_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "abc"
                           << "'abc'";
    // A single quote cannot be escaped inside single quotes. The text is closed, the quote is
    // added inside double quotes, and the text is opened again: it's becomes 'it', then "'", then
    // 's'.
    QTest::newRow("quote") << "it's"
                           << "'it'\"'\"'s'";
    QTest::newRow("empty") << ""
                           << "''";
    QTest::newRow("shell characters") << "$(x) `y` ;\""
                                      << "'$(x) `y` ;\"'";
}

void ServersTest::shellSingleQuote()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(ShellSingleQuote(value), expected);
    // The real shell reads it back as the value.
    QString output;
    // printf %s adds no line end, so the output must equal the value exactly, the empty one
    // included.
    QCOMPARE(RunProgram("/bin/sh", {"-c", "printf %s " + ShellSingleQuote(value)}, &output), 0);
    QCOMPARE(output, value);
}

void ServersTest::identityAndKnownHostsOptions()
{
    // The folder name has a space, so the expected options below also show that paths are escaped.
    const QString keys = m_profile->root() + "/my keys";
    QDir().mkpath(keys);
    WriteFile(keys + "/id", "private");
    WriteFile(keys + "/id.pub", "public");
    WriteFile(keys + "/lone.pub", "public");
    // Blanks around the path are cut and the ending is matched in any case. What counts is that
    // the file without the ending exists; for lone.pub it does not, and the result is empty.
    QCOMPARE(PrivateKeyForPublicKey(" " + keys + "/id.PUB "), keys + "/id");
    QCOMPARE(PrivateKeyForPublicKey(" " + keys + "/id.pub "), keys + "/id");
    QCOMPARE(PrivateKeyForPublicKey(keys + "/id"), keys + "/id");
    QCOMPARE(PrivateKeyForPublicKey(keys + "/lone.pub"), QString());
    QCOMPARE(PrivateKeyForPublicKey("   "), QString());

    SshPathCarrier paths;
    // Without a usable key ssh may try all it has. A chosen file that does not exist is treated
    // the same way as none chosen.
    QCOMPARE(IdentityOptions("", paths), (QStringList {"-o", "IdentitiesOnly=no"}));
    QCOMPARE(IdentityOptions(keys + "/missing.pub", paths), (QStringList {"-o", "IdentitiesOnly=no"}));
    // A public key with its private file beside it is replaced by that private file, and
    // IdentitiesOnly=yes keeps ssh from offering others.
    QCOMPARE(IdentityOptions(keys + "/id.pub", paths),
             (QStringList {"-o", "IdentitiesOnly=yes", "-o", "IdentityFile=" + SshOptionPath(keys + "/id")}));
    // With no private file beside it, the public file itself is passed. ssh can use it to pick the
    // matching key from an agent.
    QCOMPARE(IdentityOptions(keys + "/lone.pub", paths),
             (QStringList {"-o", "IdentitiesOnly=yes", "-o", "IdentityFile=" + SshOptionPath(keys + "/lone.pub")}));

    QCOMPARE(UserKnownHostsPath(), m_profile->root() + "/.ssh/known_hosts");
    // The user's own known_hosts is added only once it exists. Both files then share one option,
    // with the trust store first and a blank between them, which is why blanks inside a path need
    // a backslash.
    QCOMPARE(KnownHostsOptions(paths), (QStringList {"-o", "UserKnownHostsFile=" + SshOptionPath(TrustStorePath())}));
    WriteFile(UserKnownHostsPath(), "");
    QCOMPARE(KnownHostsOptions(paths), (QStringList {"-o", "UserKnownHostsFile=" + SshOptionPath(TrustStorePath()) +
                                                               " " + SshOptionPath(UserKnownHostsPath())}));
}

void ServersTest::pathsSshCannotCarryGoThroughLinks()
{
    // Holds two things escaping cannot carry: ${HOME}, which ssh would replace by the variable,
    // and a tab.
    const QString odd = m_profile->root() + "/${HOME}/tab\there/id";
    QVERIFY(!SshCanCarryPath(odd));
    // A leading "~" would be expanded by ssh, so it is refused too. A percent sign, a quote and a
    // blank are fine, since SshOptionPath() can escape them.
    QVERIFY(!SshCanCarryPath("~/id"));
    QVERIFY(SshCanCarryPath(m_profile->root() + "/100%u/it's here/id"));
    WriteFile(odd, "private");
    QString linkPath;
    {
        SshPathCarrier paths;
        // The result is the path of a link whose own name ssh can take, and the link leads to the
        // odd path.
        const QString carried = paths.OptionPath(odd);
        QVERIFY(SshCanCarryPath(carried));
        QVERIFY(!carried.contains("HOME"));
        linkPath = carried;
        QCOMPARE(QFileInfo(carried).symLinkTarget(), odd);
        // Qt gives one hex digit each to owner, user, group and others. The mask leaves out the
        // owner digit, and 0x0700 then means full rights for the user and none for group and
        // others.
        QCOMPARE(QFileInfo(QFileInfo(carried).absolutePath()).permissions() & 0x0777, QFileDevice::Permissions(0x0700));
        // A path ssh can carry is only escaped.
        QCOMPARE(paths.OptionPath("/a b/100%"), SshOptionPath("/a b/100%"));
    }
    // The links live as long as the carrier, so it must outlast the ssh run that uses its paths.
    QVERIFY(!QFileInfo::exists(QFileInfo(linkPath).absolutePath())); // the links went with their folder
}

void ServersTest::timedRunStopsAtLimit()
{
    QString output;
    quint32 code = 0;
    bool timedOut = false;
    // Starts as true, so the check below shows that the runner sets the flag itself and does not
    // just leave it.
    bool authenticated = true;
    QElapsedTimer clock;
    clock.start();
    // A run cut off by its limit still returns true, since the tool did start; timedOut tells the
    // rest. The exit code is then 1, and what was printed before the end is kept.
    QVERIFY(RunToolWithTimeout("/bin/sh", {"-c", "echo begun; exec sleep 30"}, 700, true, output, code, timedOut,
                               authenticated));
    QVERIFY(clock.elapsed() < 5000);
    QVERIFY(timedOut);
    QVERIFY(!authenticated);
    QCOMPARE(code, 1u);
    QCOMPARE(output, QStringLiteral("begun\n"));

    // Only a tool that could not be started gives false. The output and both flags left by the run
    // before must be cleared, and the code is kNoExitCode.
    QVERIFY(!RunToolWithTimeout("/nonexistent/ssh", {}, 700, true, output, code, timedOut, authenticated));
    QCOMPARE(code, kNoExitCode);
    QVERIFY(output.isEmpty() && !timedOut && !authenticated);
}

void ServersTest::timedRunStopsOnAuthentication()
{
    QString output;
    quint32 code = 9;
    bool timedOut = true;
    bool authenticated = false;
    QElapsedTimer clock;
    clock.start();
    // The lines go to standard error, where ssh writes its log, so the runner has to watch that
    // stream too. The success line ends the run at once with code 0, although the tool would sleep
    // for 30 more seconds.
    QVERIFY(RunToolWithTimeout(
        "/bin/sh",
        {"-c", "printf 'debug1: Next authentication method: publickey\\r\\n"
               "Authenticated to host ([127.0.0.1]:22) using \"publickey\".\\r\\n' >&2; exec sleep 30"},
        15000, true, output, code, timedOut, authenticated));
    QVERIFY(clock.elapsed() < 5000);
    QVERIFY(authenticated);
    QVERIFY(!timedOut);
    QCOMPARE(code, 0u);
    QVERIFY(output.contains("Authenticated to host"));

    // Text the server chose is only ever copied behind ssh's own words: not a success.
    QVERIFY(RunToolWithTimeout("/bin/sh",
                               {"-c", "echo 'debug1: Remote protocol version 2.0, remote software version "
                                      "Authenticated to you'; echo 'debug1: banner line 0: Authenticated to x'; "
                                      "exit 255"},
                               15000, true, output, code, timedOut, authenticated));
    QVERIFY(!authenticated);
    QCOMPARE(code, 255u);

    // Without the stop flag the line means nothing to the runner.
    QVERIFY(RunToolWithTimeout("/bin/sh", {"-c", "echo 'Authenticated to x'; sleep 0.3; exit 4"}, 15000, false, output,
                               code, timedOut, authenticated));
    QVERIFY(!authenticated);
    QCOMPARE(code, 4u);
}

void ServersTest::timedRunKeepsToolsOwnEnd()
{
    QString output;
    quint32 code = 0;
    bool timedOut = false;
    bool authenticated = false;
    // The line arrives in two pieces and the tool ends right after it, so the runner must join the
    // pieces and still look at the last output once the tool has gone.
    QVERIFY(RunToolWithTimeout("/bin/sh", {"-c", "printf 'Authenticated to h'; printf ' (x)\\n'; exit 5"}, 15000, true,
                               output, code, timedOut, authenticated));
    QVERIFY(authenticated);
    QVERIFY(!timedOut);
    QVERIFY(code == 5u || code == 0u); // ended by itself, or stopped the moment the line came
}

void ServersTest::timedRunDrainsLargeOutput()
{
    QString output;
    quint32 code = 1;
    bool timedOut = false;
    bool authenticated = false;
    // A pipe holds far less than five million bytes. If the runner waited for the end without
    // reading, the tool would block on writing and the run would hit its limit.
    QVERIFY(RunToolWithTimeout("/bin/sh", {"-c", "head -c 5000000 /dev/zero | tr '\\0' y; echo; echo done >&2"}, 20000,
                               false, output, code, timedOut, authenticated));
    QCOMPARE(code, 0u);
    QVERIFY(!timedOut);
    // The six extra bytes are the line end from echo and the five of "done" with its line end,
    // which came through standard error.
    QCOMPARE(output.size(), 5000000 + 6);
}

void ServersTest::timedRunPassesChildEnvironmentOnly()
{
    QString output;
    quint32 code = 1;
    bool timedOut = false;
    bool authenticated = false;
    QVERIFY(RunToolWithTimeout("/bin/sh", {"-c", "printf %s \"$VANTREL_PROBE\""}, 5000, false, output, code, timedOut,
                               authenticated, ChildEnvironment {{"VANTREL_PROBE", "child only"}}));
    QCOMPARE(output, QStringLiteral("child only"));
    // The variable must not appear in this process, whose environment is shared by all its
    // threads.
    QVERIFY(!qEnvironmentVariableIsSet("VANTREL_PROBE"));
}

void ServersTest::timedRunEndsTheWholeProcessGroup()
{
    // A tool that starts a child of its own (as ssh starts a ProxyCommand) and never ends.
    QTemporaryDir folder;
    const QString pidFile = folder.filePath("child.pid");
    QString output;
    quint32 code = 0;
    bool timedOut = false;
    bool authenticated = false;
    // The first argument after the script becomes $0, so the shell writes the number of its
    // background sleep into pidFile. wait keeps the shell alive until the limit.
    QVERIFY(RunToolWithTimeout("/bin/sh", {"-c", "sleep 60 & echo $! > \"$0\"; wait", pidFile}, 500, false, output,
                               code, timedOut, authenticated));
    QVERIFY(timedOut);
    const QString pid = QString::fromLatin1(ReadFile(pidFile)).trimmed();
    QVERIFY(!pid.isEmpty());
    // Gone, or at most a zombie waiting to be reaped by init.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists("/proc/" + pid) || ReadFile("/proc/" + pid + "/stat").contains(") Z "),
                             5000);

    // The same for the stop on authentication.
    QFile::remove(pidFile);
    // The number is written before the success line, so the file is complete when the runner stops
    // the group.
    QVERIFY(RunToolWithTimeout("/bin/sh",
                               {"-c", "sleep 60 & echo $! > \"$0\"; echo 'Authenticated to h (x)'; wait", pidFile},
                               15000, true, output, code, timedOut, authenticated));
    QVERIFY(authenticated);
    const QString second = QString::fromLatin1(ReadFile(pidFile)).trimmed();
    // In /proc/<pid>/stat the state letter follows the program name in brackets, so ") Z " marks a
    // zombie.
    QTRY_VERIFY_WITH_TIMEOUT(
        !QFile::exists("/proc/" + second) || ReadFile("/proc/" + second + "/stat").contains(") Z "), 5000);
}

void ServersTest::knownHostsPattern_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("pattern");
    // Blanks are cut and the case is kept. Port 22 gives the bare name, any other port the form
    // [host]:port.
    QTest::newRow("port 22") << " Server1 " << 22 << "Server1";
    QTest::newRow("other port") << " Server1 " << 2222 << "[Server1]:2222";
    QTest::newRow("address") << "10.0.0.5" << 2222 << "[10.0.0.5]:2222";
    // The zone looks like a placeholder of QString::arg. Filled in one after the other, "[%1]:%2"
    // would first become "[fe80::1%1]:%2", and the port would then land in the zone.
    QTest::newRow("IPv6 zone %1") << "fe80::1%1" << 2222 << "[fe80::1%1]:2222";
}

void ServersTest::knownHostsPattern()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, pattern);
    QCOMPARE(KnownHostsPattern(host, port), pattern);
}

void ServersTest::parseKnownHostsLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("valid");
    // A correct Ed25519 blob that many rows reuse, so a row fails for the one thing it changes and
    // not for the key.
    const QString goodBlob =
        QString::fromLatin1((SshWireString("ssh-ed25519") + SshWireString(QByteArray(32, 'k'))).toBase64());
    const auto encoded = [](const QByteArray &bytes) { return QString::fromLatin1(bytes.toBase64()); };
    // An Ed25519 host certificate in its wire form, signed (in form) by an Ed25519 authority.
    const QByteArray key = SshWireString(QByteArray(32, 'k'));
    // The fields in order: type, nonce, key, serial number, kind (2 is a host), name, allowed
    // hosts, start and end of validity, three empty option fields, the authority's key and its
    // signature. Leaving one out would shift the rest and spoil the row.
    const QString certificate =
        encoded(SshWireString("ssh-ed25519-cert-v01@openssh.com") + SshWireString("nonce") + key + QByteArray(8, '\0') +
                QByteArray("\0\0\0\2", 4) + SshWireString("id") + SshWireString(SshWireString("host")) +
                QByteArray(8, '\0') + QByteArray(8, '\xff') + SshWireString("") + SshWireString("") +
                SshWireString("") + SshWireString(SshWireString("ssh-ed25519") + key) +
                SshWireString(SshWireString("ssh-ed25519") + SshWireString(QByteArray(64, 's'))));
    QTest::newRow("record") << record("host", "ssh-ed25519") << true;
    QTest::newRow("with comment and tabs") << "  host\tssh-ed25519  " + goodBlob + " comment here" << true;
    QTest::newRow("type case differs") << "host SSH-ED25519 " + goodBlob << false; // ssh refuses it too
    QTest::newRow("comment line") << "# " + record("host", "ssh-ed25519") << false;
    QTest::newRow("two fields") << "host ssh-ed25519" << false;
    // A marker gives a line another meaning than "this key belongs to this host". Read as a plain
    // record, the "@revoked" row further down would turn a withdrawn key into a trusted one.
    QTest::newRow("marker") << "@cert-authority " + record("*.example", "ssh-ed25519") << false;
    QTest::newRow("unsupported type") << record("host", "ssh-foo") << false;
    // The type is stated twice, in the column and inside the blob, and both must agree. The row
    // with a certificate under its plain type fails for the same reason.
    QTest::newRow("blob of another type") << "host ssh-rsa " + goodBlob << false;
    QTest::newRow("zero length") << "host ssh-ed25519 " + encoded(QByteArray("\0\0\0\0abcdefgh", 12)) << false;
    // The length field says 64 bytes but 11 follow, so the reader must compare it with what is
    // left before it takes the field.
    QTest::newRow("length beyond blob") << "host ssh-ed25519 " + encoded(QByteArray("\0\0\0\x40ssh-ed25519", 15))
                                        << false;
    QTest::newRow("bad base64") << "host ssh-ed25519 !!" + goodBlob << false;
    QTest::newRow("too short") << "host ssh-ed25519 " + encoded(QByteArray("\0\0\0\x01x", 5)) << false;
    QTest::newRow("certificate type") << "host ssh-ed25519-cert-v01@openssh.com " + certificate << true;
    QTest::newRow("certificate under its plain type") << "host ssh-ed25519 " + certificate << false;
    QTest::newRow("marker in front") << "@revoked " + record("host", "ssh-ed25519") << false;
    QTest::newRow("sk type") << record("host", "sk-ssh-ed25519@openssh.com") << true;
}

void ServersTest::parseKnownHostsLine()
{
    QFETCH(QString, line);
    QFETCH(bool, valid);
    QString host;
    QString type;
    QString data;
    QCOMPARE(ParseKnownHostsLine(line, host, type, data), valid);
    if (valid) {
        // The host comes back as written in the line; matching it against a name is left to the
        // callers.
        QCOMPARE(host, SplitKeyFields(line.trimmed()).at(0));
        QVERIFY(!data.isEmpty());
    }
}

void ServersTest::trustQuestionsIgnoreCaseAndBadRecords()
{
    // The column says RSA and the blob says Ed25519, so this line is no valid record even though
    // it looks like one for "other".
    const QString mismatched =
        "other ssh-rsa " + QString::fromLatin1((SshWireString("ssh-ed25519") + SshWireString("k")).toBase64());
    QString message;
    QVERIFY(SaveTrustStore({record("server1", "ssh-ed25519"), mismatched}, message));
    // The host is compared without regard to case, but the port is part of the question: trust for
    // 22 says nothing about 2222.
    QVERIFY(IsHostTrusted("SERVER1", 22));
    QVERIFY(!IsHostTrusted("server1", 2222));
    QVERIFY(!IsHostTrusted("other", 22));
    QVERIFY(FormatStoredTrustFingerprints("other", 22).isEmpty());
    // With no valid record stored the answer is "not trusted" and not "changed", since there is
    // nothing to compare with.
    QCOMPARE(CompareHostTrust("other", 22, {record("other", "ssh-ed25519")}), THostTrustState::htsNotTrusted);
    QVERIFY(RemoveHostTrust("other", 22, message));
    QStringList lines;
    QString error;
    QVERIFY(LoadTrustStore(lines, error));
    QVERIFY(lines.contains(mismatched)); // never treated as a record: not removed either
}

void ServersTest::removeKeepsUnrelatedLines()
{
    // The two records for the host differ in case and key type, and both must go. The file is
    // written with LF, and the rewrite gives CR LF to the lines that stay, blank line and comment
    // included.
    WriteFile(TrustStorePath(), ("# my hosts\n\n" + record("[a]:2222", "ssh-ed25519") + "\n" + record("b", "ssh-rsa") +
                                 "\n" + record("[A]:2222", "ecdsa-sha2-nistp256") + "\n")
                                    .toUtf8());
    QString message;
    QVERIFY(RemoveHostTrust("a", 2222, message));
    QVERIFY(message.isEmpty());
    QCOMPARE(ReadFile(TrustStorePath()), ("# my hosts\r\n\r\n" + record("b", "ssh-rsa") + "\r\n").toUtf8());
    QVERIFY(RemoveHostTrust("nobody", 22, message)); // nothing to remove still succeeds
    QCOMPARE(ReadFile(TrustStorePath()), ("# my hosts\r\n\r\n" + record("b", "ssh-rsa") + "\r\n").toUtf8());
}

void ServersTest::compareIsOrderFree()
{
    const QString a = record("h", "ssh-ed25519", 'a');
    const QString b = record("h", "ssh-rsa", 'b');
    QString message;
    QVERIFY(ReplaceHostTrust("h", 22, {a, b}, message));
    // The scanned lines come in the other order and under other host names. Only type and key are
    // compared, because the host was already named in the call.
    QCOMPARE(CompareHostTrust("h", 22, {record("scanned-as", "ssh-rsa", 'b'), record("x", "ssh-ed25519", 'a')}),
             THostTrustState::htsTrusted);
    QCOMPARE(CompareHostTrust("h", 2200, {a, b}), THostTrustState::htsNotTrusted);
    // The listing follows the order of the store: the type on one line and the fingerprint, set in
    // by two blanks, on the next.
    QCOMPARE(FormatStoredTrustFingerprints("h", 22), "ssh-ed25519\r\n  " + ComputeFingerprint(SplitKeyFields(a).at(2)) +
                                                         "\r\nssh-rsa\r\n  " +
                                                         ComputeFingerprint(SplitKeyFields(b).at(2)));
}

void ServersTest::compareFollowsTheKeySshIsShown_data()
{
    // Stored: Ed25519 key a and RSA key b. ssh asks for the kinds it knows, Ed25519 first.
    QTest::addColumn<QStringList>("scanned");
    QTest::addColumn<THostTrustState>("state");
    const QString a = record("h", "ssh-ed25519", 'a');
    const QString b = record("h", "ssh-rsa", 'b');
    // Swapped order on purpose: which key is judged depends on the kind ssh asks for first, not on
    // the place in the list.
    QTest::newRow("both") << QStringList {b, a} << THostTrustState::htsTrusted;
    QTest::newRow("one key fewer") << QStringList {a} << THostTrustState::htsTrusted;
    QTest::newRow("only the RSA key left") << QStringList {b} << THostTrustState::htsTrusted;
    QTest::newRow("one key more") << QStringList {a, b, record("h", "ecdsa-sha2-nistp256", 'c')}
                                  << THostTrustState::htsTrusted;
    QTest::newRow("Ed25519 key changed") << QStringList {record("h", "ssh-ed25519", 'n'), b}
                                         << THostTrustState::htsChanged;
    // ssh would be shown the Ed25519 key, which still matches, so the new RSA key does not count.
    // Without the Ed25519 key, as in the next row, the same RSA key means "changed".
    QTest::newRow("RSA key changed, Ed25519 asked first")
        << QStringList {a, record("h", "ssh-rsa", 'n')} << THostTrustState::htsTrusted;
    QTest::newRow("only a changed RSA key") << QStringList {record("h", "ssh-rsa", 'n')} << THostTrustState::htsChanged;
    // A server that has neither stored kind any more cannot show a known key, so this is a change
    // and not a first meeting.
    QTest::newRow("only an unknown kind")
        << QStringList {record("h", "ecdsa-sha2-nistp256", 'c')} << THostTrustState::htsChanged;
    // An empty scan says nothing about the server, so it must be neither trusted nor changed,
    // although records are stored.
    QTest::newRow("nothing scanned") << QStringList() << THostTrustState::htsNotTrusted;
}

void ServersTest::compareFollowsTheKeySshIsShown()
{
    QFETCH(QStringList, scanned);
    QFETCH(THostTrustState, state);
    QString message;
    QVERIFY(ReplaceHostTrust("h", 22, {record("h", "ssh-ed25519", 'a'), record("h", "ssh-rsa", 'b')}, message));
    // The blanks and the capital letter show that the host is cleaned up before the lookup.
    QCOMPARE(CompareHostTrust(" H ", 22, scanned), state);
}

void ServersTest::replaceAppendsAtEnd()
{
    WriteFile(TrustStorePath(),
              (record("h", "ssh-ed25519", 'o') + "\r\n# note\r\n" + record("x", "ssh-rsa") + "\r\n").toUtf8());
    QString message;
    const QStringList scanned {record("h", "ssh-ed25519", 'n'), "not a record", record("h", "ssh-rsa", 'n')};
    // The host's old record is taken out, the other lines move up, and the new records follow at
    // the end in the order of the scan.
    QVERIFY(ReplaceHostTrust("H", 22, scanned, message));
    QStringList lines;
    QString error;
    QVERIFY(LoadTrustStore(lines, error));
    // Lines that are not records of the host are not stored.
    QCOMPARE(lines, (QStringList {"# note", record("x", "ssh-rsa"), scanned.at(0), scanned.at(2)}));
    // Three lines go in and two fingerprints come out: the text that is no record is skipped in
    // the listing too.
    QCOMPARE(FormatTrustFingerprints(scanned).count("SHA256:"), 2);
}

void ServersTest::trustStoreWriteAndReadFailures()
{
    const QByteArray old = (record("keep", "ssh-ed25519") + "\r\n").toUtf8();
    WriteFile(TrustStorePath(), old);
    QString message;
    {
        // Makes the write fail while the old file can still be read, so this is a failure on
        // saving and not on loading.
        FileSizeLimit fullDisk(10);
        QVERIFY(!ReplaceHostTrust("h", 22, {record("h", "ssh-rsa")}, message));
    }
    QVERIFY2(message.startsWith("The trust file could not be updated: "), qPrintable(message));
    QCOMPARE(ReadFile(TrustStorePath()), old);

    // A store that cannot be read is never rewritten from nothing.
    QFile::remove(TrustStorePath());
    // A folder in place of the file cannot be read as a file even by root, where taking away read
    // permission would have no effect.
    QDir().mkpath(TrustStorePath());
    QVERIFY(!ReplaceHostTrust("h", 22, {record("h", "ssh-rsa")}, message));
    QVERIFY2(message.startsWith("The trust file could not be read: "), qPrintable(message));
    QVERIFY(QFileInfo(TrustStorePath()).isDir());
    // A store that cannot be read trusts nobody.
    QVERIFY(!IsHostTrusted("h", 22));
}

void ServersTest::trustStoreKeepsBytesThatAreNotUtf8()
{
    // A lone \xe9 is no valid UTF-8. Decoding and encoding the file as UTF-8 would replace such
    // bytes, so lines that nobody changed have to pass through as they are.
    const QByteArray foreign = "# caf\xe9 \xff\xfe\r\n" + (record("b", "ssh-rsa") + " comment \xe9\r\n").toLatin1();
    WriteFile(TrustStorePath(), foreign + (record("a", "ssh-ed25519") + "\r\n").toUtf8());
    QString message;
    QVERIFY(RemoveHostTrust("a", 22, message));
    QCOMPARE(ReadFile(TrustStorePath()), foreign);
    QVERIFY(IsHostTrusted("b", 22));
}

void ServersTest::hostText_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("valid");
    QTest::newRow("name") << " server-1.example_x " << true;
    QTest::newRow("address") << "127.0.0.1" << true;
    QTest::newRow("IPv6 with zone") << "fe80::1%eth0" << true;
    QTest::newRow("non-ASCII name") << "bücher.example" << true;
    QTest::newRow("leading dash") << "-oProxyCommand" << true; // a destination after "--", and then an unknown name
    QTest::newRow("two words") << "127.0.0.1 evil.example" << false;
    QTest::newRow("tab") << "a\tb" << false;
    QTest::newRow("line break") << "a\nb" << false;
    QTest::newRow("escape") << "a\x1b[2J" << false;
    QTest::newRow("comma list") << "127.0.0.1,*" << false;
    QTest::newRow("wildcard") << "*.example" << false;
    QTest::newRow("negation") << "!a" << false;
    QTest::newRow("brackets") << "[a]:22" << false;
    QTest::newRow("quotes") << "a'b\"c" << false;
    QTest::newRow("command") << "$(touch x)" << false;
    QTest::newRow("user@host") << "me@host" << false;
    QTest::newRow("empty") << "   " << false;
}

void ServersTest::hostText()
{
    QFETCH(QString, host);
    QFETCH(bool, valid);
    QCOMPARE(IsValidHostText(host), valid);
    // Valid names are not looked up here: a lookup could leave this machine.
    if (valid || host.trimmed().isEmpty())
        return;
    // Blank input returned above because it has a text of its own, which scanFailures() and
    // probeFailures() check.
    const QString refusal = QStringLiteral("Enter a valid host name or IP address.");
    QStringList records;
    QString message;
    QString banner;
    QVERIFY(!ScanHostKeys(host, 22, records, message));
    QCOMPARE(message, refusal);
    QVERIFY(!ProbeSshPort(host, 22, 1000, banner, message));
    QCOMPARE(message, refusal);
    // The record itself is well formed, so the refusal must come from the host text, and no store
    // file may appear.
    QVERIFY(!ReplaceHostTrust(host, 22, {record(host, "ssh-ed25519")}, message));
    QCOMPARE(message, refusal);
    QVERIFY(!QFile::exists(TrustStorePath()));
}

void ServersTest::trustStoresOnlyTheAskedHostsRecords()
{
    // ssh-keyscan scans the first word of its host argument and prints the rest as the host:
    // such records must never be stored, whatever the scan returns.
    QString message;
    // With no record left for the asked host the call fails. Going on would take away the host's
    // old records and put nothing in their place.
    QVERIFY(!ReplaceHostTrust("127.0.0.1", 2222, {record("[evil.example]:2222", "ssh-ed25519")}, message));
    QVERIFY2(message.contains("Nothing was changed"), qPrintable(message));
    QVERIFY(!QFile::exists(TrustStorePath()));
    // One record fits and one does not: the fitting one is stored, the other is dropped, and the
    // call succeeds.
    QVERIFY(ReplaceHostTrust("127.0.0.1", 2222,
                             {record("[127.0.0.1]:2222", "ssh-ed25519"), record("[evil.example]:2222", "ssh-rsa")},
                             message));
    QStringList lines;
    QString error;
    QVERIFY(LoadTrustStore(lines, error));
    QCOMPARE(lines, QStringList {record("[127.0.0.1]:2222", "ssh-ed25519")});

    // The scan itself keeps only the records of the host it was asked about.
    QTemporaryDir folder;
    const QString bin = toolFolder(folder.path(), {"ssh", "ssh-keygen"});
    WriteScript(bin + "/ssh-keyscan", ("echo '" + record("[evil.example]:2222", "ssh-rsa") + "'\necho '" +
                                       record("[127.0.0.1]:2222", "ssh-ed25519", 'z') + "'\n")
                                          .toUtf8());
    m_environment->set("PATH", bin);
    QStringList records;
    QVERIFY2(ScanHostKeys("127.0.0.1", 2222, records, message), qPrintable(message));
    QCOMPARE(records, QStringList {record("[127.0.0.1]:2222", "ssh-ed25519", 'z')});

    // And the command line refuses the spaced host before anything runs.
    QString output;
    // --yes skips the question, so it is the check of the host text that stops the command.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"trust", "--yes", "127.0.0.1 evil.example", "2222"}, &output), 1);
    QCOMPARE(output.trimmed(), QStringLiteral("Enter a valid host name or IP address."));
}

void ServersTest::userKnownHostsLookup()
{
    QVERIFY(!IsHostInUserKnownHosts("127.0.0.1", 2222)); // no file
    WriteFile(UserKnownHostsPath(), (record("[127.0.0.1]:2222", "ssh-ed25519") + "\n").toUtf8());
    // Blanks around the host are ignored, but the port and the address must both match the stored
    // pattern.
    QVERIFY(IsHostInUserKnownHosts(" 127.0.0.1 ", 2222));
    QVERIFY(!IsHostInUserKnownHosts("127.0.0.1", 22));
    QVERIFY(!IsHostInUserKnownHosts("127.0.0.2", 2222));
}

void ServersTest::scanReadsAllHostKeys()
{
    SshdFixture sshd;
    VANTREL_START_SSHD(sshd);
    QStringList records;
    QString message;
    QVERIFY2(ScanHostKeys(" 127.0.0.1 ", sshd.port(), records, message), qPrintable(message));
    QVERIFY(message.isEmpty());
    QCOMPARE(records.size(), 3);

    // The same records and host form as ssh-keyscan prints them (its order varies from run to run).
    QString keyscan;
    RunProgram("ssh-keyscan", {"-T", "5", "-p", QString::number(sshd.port()), "127.0.0.1"}, &keyscan);
    QStringList expected;
    for (const QString &line : keyscan.split('\n')) {
        // Taking a line apart and joining it again with single blanks gives it the form
        // ScanHostKeys() returns; comment lines from ssh-keyscan fail to parse and drop out.
        QString host, type, data;
        if (ParseKnownHostsLine(line.trimmed(), host, type, data))
            expected << host + " " + type + " " + data;
    }
    QCOMPARE(expected.size(), 3);
    QStringList sortedRecords = records;
    sortedRecords.sort();
    expected.sort();
    QCOMPARE(sortedRecords, expected);

    // Output order is kept and a key printed twice counts once: replay a fixed output.
    QTemporaryDir folder;
    const QString bin = toolFolder(folder.path(), {"ssh", "ssh-keygen"});
    // The replayed order is 2, 0, 2, 1 with a comment line in front, so the scan must return 2, 0,
    // 1: comment skipped, second copy dropped, order kept.
    WriteFile(folder.filePath("output"), ("# 127.0.0.1 SSH-2.0-OpenSSH\r\n" + expected.at(2) + "\r\n" + expected.at(0) +
                                          "\r\n" + expected.at(2) + "\r\n" + expected.at(1) + "\r\n")
                                             .toUtf8());
    // cat is called by its full path because PATH will hold just the tool folder.
    WriteScript(bin + "/ssh-keyscan", "/bin/cat '" + QFile::encodeName(folder.filePath("output")) + "'\n");
    {
        // A guard of its own, so that the normal PATH is back at the closing brace.
        ScopedEnvironment path;
        path.set("PATH", bin);
        QVERIFY2(ScanHostKeys("127.0.0.1", sshd.port(), records, message), qPrintable(message));
    }
    QCOMPARE(records, (QStringList {expected.at(2), expected.at(0), expected.at(1)}));

    const QString pattern = QStringLiteral("[127.0.0.1]:%1").arg(sshd.port());
    QStringList keys;
    for (const QString &line : records) {
        QVERIFY(line.startsWith(pattern + " "));
        // Cuts off the host pattern and its blank, which leaves type and key, the form
        // hostKeyLines() has.
        keys << line.mid(pattern.size() + 1);
    }
    QStringList served = sshd.hostKeyLines();
    keys.sort();
    served.sort();
    QCOMPARE(keys, served);
    // Fingerprints as ssh-keygen gives them for the server's own public keys.
    const QString listing = FormatTrustFingerprints(records);
    // The second word of a key line is the blob the fingerprint is made from.
    for (const QString &line : sshd.hostKeyLines())
        QVERIFY(listing.contains("  " + ComputeFingerprint(line.section(' ', 1, 1))));
}

void ServersTest::scanFallsBackToSsh()
{
    SshdFixture sshd;
    VANTREL_START_SSHD(sshd);
    QTemporaryDir folder;
    const QString bin = toolFolder(folder.path(), {"ssh", "ssh-keygen"});
    // An ssh-keyscan that reaches nothing usable.
    WriteScript(bin + "/ssh-keyscan", "echo '# 127.0.0.1 SSH-2.0-OpenSSH' >&2\nexit 1\n");
    m_environment->set("PATH", bin);
    QStringList records;
    QString message;
    QVERIFY2(ScanHostKeys("127.0.0.1", sshd.port(), records, message), qPrintable(message));
    QVERIFY(message.isEmpty());
    // ssh is shown one host key in a connection, so the fallback gives one record where
    // ssh-keyscan gives three.
    QCOMPARE(records.size(), 1);
    const QString pattern = QStringLiteral("[127.0.0.1]:%1 ").arg(sshd.port());
    QVERIFY2(records.first().startsWith(pattern), qPrintable(records.first()));
    QVERIFY(sshd.hostKeyLines().contains(records.first().mid(pattern.size())));
    // The throw-away file went with its private folder.
    QVERIFY(QDir(QDir::tempPath()).entryList({"vantrel_hostkey_*"}).isEmpty());
}

void ServersTest::scanFailures()
{
    // Looked up before PATH is replaced, because the real tool is linked back in further down.
    const QString realKeyscan = QStandardPaths::findExecutable("ssh-keyscan");
    QTemporaryDir folder;
    const QString bin = toolFolder(folder.path(), {"ssh", "ssh-keygen"});
    // The script leaves a log beside itself when it runs, so a missing log proves that bad input
    // was refused before any tool started.
    WriteScript(bin + "/ssh-keyscan", "echo started >> \"$0.log\"\nexit 1\n");
    m_environment->set("PATH", bin);
    // Holds an old entry to show that a refused scan clears the list.
    QStringList records {"stale"};
    QString message;
    QVERIFY(!ScanHostKeys("127.0.0.1", 0, records, message));
    QCOMPARE(message, QStringLiteral("The port must be between 1 and 65535."));
    QVERIFY(!ScanHostKeys("  ", 22, records, message));
    QCOMPARE(message, QStringLiteral("Enter a host name or IP address."));
    QVERIFY(records.isEmpty());
    QVERIFY(!QFile::exists(bin + "/ssh-keyscan.log")); // nothing started

    // A closed port: ssh-keyscan stays silent, and ssh finds no server either.
    LoopbackListener closed;
    QString error;
    // Port 0 lets the system choose a free port. Once the listener has stopped, nothing answers
    // there, which gives a port that is closed.
    QVERIFY(closed.start("127.0.0.1", 0, {}, error));
    const int port = closed.port();
    closed.stop();
    QFile::remove(bin + "/ssh-keyscan");
    QFile::link(realKeyscan, bin + "/ssh-keyscan");
    QVERIFY(!ScanHostKeys("127.0.0.1", port, records, message));
    QCOMPARE(message, QStringLiteral("The server did not return a usable SSH host key."));

    // When ssh-keyscan did say something, both stories are told.
    QFile::remove(bin + "/ssh-keyscan");
    // Now ssh-keyscan fails with words of its own. They come first in the message, and ssh's exit
    // code and output follow for the fallback.
    WriteScript(bin + "/ssh-keyscan", "echo 'getaddrinfo nowhere: Name or service not known' >&2\nexit 1\n");
    QVERIFY(!ScanHostKeys("127.0.0.1", port, records, message));
    QVERIFY2(message.startsWith("OpenSSH ssh-keyscan reported:\r\n\r\ngetaddrinfo nowhere: Name or service not known"
                                "\r\n\r\nFallback attempt: ssh produced no known_hosts file (exit 255, output: "),
             qPrintable(message));
    QVERIFY2(message.contains("Connection refused") && message.endsWith(")"), qPrintable(message));

    // No ssh at all: the fallback says so.
    QFile::remove(bin + "/ssh");
    // Only ssh has been removed, so the first part of the message still comes from the script and
    // just the end changes.
    QVERIFY(!ScanHostKeys("127.0.0.1", port, records, message));
    QVERIFY2(message.endsWith("Fallback attempt: ssh not found"), qPrintable(message));

    // Both tools are gone now, and the missing ssh-keyscan alone is reported.
    QFile::remove(bin + "/ssh-keyscan");
    QVERIFY(!ScanHostKeys("127.0.0.1", port, records, message));
    QCOMPARE(message, QStringLiteral("OpenSSH ssh-keyscan was not found."));
}

void ServersTest::scanDetectsChangedHostKeys()
{
    SshdFixture sshd;
    VANTREL_START_SSHD(sshd);
    QStringList records;
    QString message;
    QVERIFY2(ScanHostKeys("127.0.0.1", sshd.port(), records, message), qPrintable(message));
    // Before anything is stored the same scan is "not trusted"; after ReplaceHostTrust() it is
    // "trusted".
    QCOMPARE(CompareHostTrust("127.0.0.1", sshd.port(), records), THostTrustState::htsNotTrusted);
    QVERIFY(ReplaceHostTrust("127.0.0.1", sshd.port(), records, message));
    QVERIFY(IsHostTrusted("127.0.0.1", sshd.port()));
    QCOMPARE(CompareHostTrust("127.0.0.1", sshd.port(), records), THostTrustState::htsTrusted);

    QString error;
    QVERIFY2(sshd.restartWithNewHostKeys(error), qPrintable(error));
    QStringList rescanned;
    QVERIFY2(ScanHostKeys("127.0.0.1", sshd.port(), rescanned, message), qPrintable(message));
    // The same address and port now show other keys. It is the stored records from the first scan
    // that turn this into "changed" and not "not trusted".
    QCOMPARE(CompareHostTrust("127.0.0.1", sshd.port(), rescanned), THostTrustState::htsChanged);
    // Replacing removes the old keys as well, so the next comparison is clean again.
    QVERIFY(ReplaceHostTrust("127.0.0.1", sshd.port(), rescanned, message));
    QCOMPARE(CompareHostTrust("127.0.0.1", sshd.port(), rescanned), THostTrustState::htsTrusted);
}

void ServersTest::parallelTrustChangesLoseNoLine()
{
    // Sixteen vantrel-cli trust runs of different servers (one of them replacing
    // a stale key) and eight untrusts, all at once on one trust store: every
    // change arrives and the lines nobody changed stay as they were.
    constexpr int kServers = 16;
    constexpr int kUntrusted = 8;
    QStringList addresses;
    for (int i = 0; i < kServers; ++i)
        addresses << QStringLiteral("127.0.0.%1").arg(10 + i);
    SshdFixture sshd;
    sshd.setListenAddresses(addresses);
    VANTREL_START_SSHD(sshd);
    QTemporaryDir folder;
    const QString otherKey =
        QString::fromLatin1(ReadFile(GenerateKey(folder.path(), "other", "ed25519") + ".pub")).section(' ', 0, 1);

    const QStringList kept {"# kept as it is", "kept.example " + otherKey,
                            "@revoked revoked.example " + sshd.hostKeyLines().first()};
    QStringList before = kept;
    // Gives the first server a key it does not have, so its trust run must remove a line while the
    // other runs add and remove theirs.
    before << KnownHostsPattern(addresses.first(), sshd.port()) + " " + otherKey; // replaced by its trust run
    for (int i = 0; i < kUntrusted; ++i)
        before << QStringLiteral("old%1.example ").arg(i) + otherKey;
    QString message;
    QVERIFY(SaveTrustStore(before, message));

    QList<QStringList> runs;
    for (const QString &address : addresses)
        runs << QStringList {"trust", "--yes", address, QString::number(sshd.port())};
    for (int i = 0; i < kUntrusted; ++i)
        runs << QStringList {"untrust", QStringLiteral("old%1.example").arg(i)};
    QStringList outputs;
    // All 24 runs start together. The codes come back in the order of runs, so outputs.at(i) below
    // belongs to server i.
    const QList<int> codes = RunProgramsAtOnce(VANTREL_CLI_PATH, runs, &outputs);
    QVERIFY2(codes == QList<int>(runs.size(), 0), qPrintable(outputs.join("\n---\n")));

    QStringList lines;
    QVERIFY(LoadTrustStore(lines, message));
    // The comment stays first; the order of the runs' own lines is theirs.
    QCOMPARE(lines.value(0), kept.first());
    for (const QString &line : kept)
        QVERIFY2(lines.contains(line), qPrintable(line));
    // Each run's records are all there (on a busy machine ssh-keyscan may miss
    // a key type, so the run's own report says how many), the stale key and the
    // untrusted hosts are not.
    int records = kept.size();
    for (int i = 0; i < kServers; ++i) {
        const QString pattern = KnownHostsPattern(addresses.at(i), sshd.port());
        // Reads the number of stored records from the run's own report; the pattern is escaped
        // because its brackets and dots mean something in a regular expression.
        const QRegularExpressionMatch added =
            QRegularExpression("Added (\\d+) host key records? for " + QRegularExpression::escape(pattern) + "\\.")
                .match(outputs.at(i));
        QVERIFY2(added.hasMatch(), qPrintable(outputs.at(i)));
        const int count = added.captured(1).toInt();
        QVERIFY(count >= 1);
        // Anchored at the start and closed by the blank, so the lines of one server cannot be
        // counted for another whose pattern begins alike.
        QCOMPARE(lines.filter(QRegularExpression("^" + QRegularExpression::escape(pattern + " "))).size(), count);
        records += count;
    }
    QCOMPARE(lines.size(), records);
}

void ServersTest::cliScanMatchesSshKeygen()
{
    SshdFixture sshd;
    VANTREL_START_SSHD(sshd);
    const QString port = QString::number(sshd.port());
    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"scan", "127.0.0.1", port}, &output), 0);
    QString keyscan;
    // ssh-keygen reads the keys from the pipe and prints size, fingerprint, comment and type, so
    // the second word of a line is the fingerprint looked for below.
    RunProgram("/bin/sh", {"-c", "ssh-keyscan -p " + port + " 127.0.0.1 2>/dev/null | ssh-keygen -lf -"}, &keyscan);
    const QStringList lines = keyscan.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    // One record a line in a pipe: host pattern, key type, fingerprint, trust.
    QCOMPARE(output.count('\n'), 3);
    const QString pattern = "[127.0.0.1]:" + port;
    // The order of the keys may differ between the two scans, so each fingerprint is searched for
    // in the whole output.
    for (const QString &line : lines)
        QVERIFY2(output.contains("\t" + line.section(' ', 1, 1) + "\tnot trusted\n"), qPrintable(output));
    for (const QString &line : output.split('\n', Qt::SkipEmptyParts))
        QVERIFY2(line.startsWith(pattern + "\t"), qPrintable(line));
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"trust", "--yes", "127.0.0.1", port}), 0);
    // After the trust run the same keys must read "trusted", and JSON carries the host pattern and
    // the key itself as well.
    RunProgram(VANTREL_CLI_PATH, {"scan", "--json", "127.0.0.1", port}, &output);
    const QJsonArray keys = QJsonDocument::fromJson(output.toUtf8()).array();
    QCOMPARE(keys.size(), 3);
    for (const QJsonValue &key : keys) {
        QCOMPARE(key.toObject().value("trust").toString(), QStringLiteral("trusted"));
        QCOMPARE(key.toObject().value("host").toString(), pattern);
        QVERIFY(!key.toObject().value("key").toString().isEmpty());
    }
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"untrust", "127.0.0.1", port}), 0);
    QVERIFY(!IsHostTrusted("127.0.0.1", sshd.port()));
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"probe", "127.0.0.1", port}, &output), 0);
    QVERIFY(output.startsWith("SSH-2.0-OpenSSH"));
}

void ServersTest::sshFailuresReadFromItsOwnLines_data()
{
    QTest::addColumn<QString>("output"); // ssh's log
    QTest::addColumn<TSignIn>("signIn");
    QTest::addColumn<QString>("expected");
    // Both lines end in CR LF, as ssh writes its log, so the classification must cope with the CR.
    const QString disconnect = "Received disconnect from 127.0.0.1 port 22:2: Too many authentication failures\r\n"
                               "Disconnected from 127.0.0.1 port 22\r\n";
    const QString offered = "debug1: Offering public key: /k/id RSA SHA256:x explicit\r\n";
    const QString noMutual = "debug1: send_pubkey_test: no mutual signature algorithm\r\n";
    const QString refused = "vantreltest@127.0.0.1: Permission denied (publickey).\r\n";
    QTest::newRow("agent run") << disconnect << TSignIn::siAgent << RemoteTexts::TooManyAuthFailures;
    QTest::newRow("password run") << disconnect << TSignIn::siPassword << "otherwise";
    QTest::newRow("refusal first") << refused + disconnect << TSignIn::siAgent << "denied";
    // The server picks its own version text, and here it imitates ssh's disconnect line. It stands
    // behind "debug1: ", so it must not be taken for one.
    QTest::newRow("server's banner")
        << "debug1: Remote protocol version 2.0, remote software version Received disconnect from x: Too many "
           "authentication failures\r\n"
        << TSignIn::siAgent << "otherwise";
    // A password run whose server does not list password gets a text that names the offered ways,
    // since typing the password again could not help.
    QTest::newRow("no password offered")
        << "vantreltest@127.0.0.1: Permission denied (publickey,keyboard-interactive).\r\n"
        << TSignIn::siPassword
        << "This server does not accept password sign-in for this account (it offers: publickey, "
           "keyboard-interactive).";
    QTest::newRow("password refused") << "vantreltest@127.0.0.1: Permission denied (publickey,password).\r\n"
                                      << TSignIn::siPassword << "denied";
    QTest::newRow("key file without a mutual signature")
        << offered + noMutual + refused << TSignIn::siKeyFile << RemoteTexts::NoMutualSignatureKeyFile;
    // The log holds two offers and one note about a missing signature, so a real refusal remains.
    // With two offers and two notes, as in the next row, the old signature kind explains it all.
    QTest::newRow("agent: one key of two without")
        << offered + noMutual + offered + refused << TSignIn::siAgent << "denied";
    QTest::newRow("agent: every key without")
        << offered + noMutual + offered + noMutual + refused << TSignIn::siAgent << RemoteTexts::NoMutualSignatureAgent;
}

void ServersTest::sshFailuresReadFromItsOwnLines()
{
    QFETCH(QString, output);
    QFETCH(TSignIn, signIn);
    QFETCH(QString, expected);
    // Each marker text is different, so a wrong choice shows by name in the failed comparison.
    const SshFailureTexts texts {"changed", "denied", signIn, "timed out", "otherwise"};
    QCOMPARE(ClassifySshFailure(output, 255, false, texts), expected);
}

void ServersTest::probeReadsBanner_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QString>("banner");
    QTest::newRow("CR LF") << QByteArray("SSH-2.0-Test_1.0\r\n") << "SSH-2.0-Test_1.0";
    // Only the first line counts, and the blanks around it are cut.
    QTest::newRow("LF and more lines") << QByteArray("  SSH-2.0-x  \nsecond\n") << "SSH-2.0-x";
    // A server that accepts the connection but says nothing still has an open port: the probe
    // succeeds with an empty banner. An unfinished line is treated the same way and not shown in
    // part.
    QTest::newRow("silent") << QByteArray() << "";
    QTest::newRow("no line end in time") << QByteArray("SSH-2.0-partial") << "";
    // The letter is two bytes in UTF-8 and becomes two question marks: bytes are replaced one by
    // one and nothing is decoded.
    QTest::newRow("not ASCII") << QByteArray("SSH-2.0-\xC3\xA9\r\n") << "SSH-2.0-??";
}

void ServersTest::probeReadsBanner()
{
    QFETCH(QByteArray, greeting);
    QFETCH(QString, banner);
    LoopbackListener listener;
    QString error;
    QVERIFY2(listener.start("127.0.0.1", 0, {greeting, 5000}, error), qPrintable(error));
    // Both start with old text, so the checks show that the probe clears them also when there is
    // nothing to report.
    QString received = "stale";
    QString message = "stale";
    QVERIFY2(ProbeSshPort(" 127.0.0.1 ", listener.port(), 5000, received, message), qPrintable(message));
    QCOMPARE(received, banner);
    QVERIFY(message.isEmpty());
}

void ServersTest::probeFailures()
{
    QString banner;
    QString message;
    // The port is wrong too, but the host is checked first.
    QVERIFY(!ProbeSshPort("   ", 0, 5000, banner, message));
    QCOMPARE(message, QStringLiteral("Enter a host name or IP address."));
    QVERIFY(!ProbeSshPort("127.0.0.1", 65536, 5000, banner, message));
    QCOMPARE(message, QStringLiteral("The port must be between 1 and 65535."));

    LoopbackListener listener;
    QString error;
    // A line of 1500 bytes is too long to be a banner. The probe fails and returns no part of it.
    QVERIFY(listener.start("127.0.0.1", 0, {QByteArray(1500, 'x') + "\n", 5000}, error));
    QVERIFY(!ProbeSshPort("127.0.0.1", listener.port(), 5000, banner, message));
    QVERIFY(!message.isEmpty());
    QVERIFY(banner.isEmpty());

    // A server that closes part-way through the line.
    QVERIFY(listener.start("127.0.0.1", 0, {"SSH-2.0-cut", 0}, error));
    QVERIFY(!ProbeSshPort("127.0.0.1", listener.port(), 5000, banner, message));
    QVERIFY2(!message.isEmpty(), "the socket's own words");

    // The port is read while the listener still runs, so the next probe goes to a port that was
    // just closed.
    const int port = listener.port();
    listener.stop();
    QVERIFY(!ProbeSshPort("127.0.0.1", port, 5000, banner, message));
    QVERIFY2(message.contains("refused", Qt::CaseInsensitive), qPrintable(message));
}

void ServersTest::cliShowsServerTextEscaped()
{
    LoopbackListener listener;
    QString error;
    // The banner carries terminal commands: one would set the window title and the other would
    // clear the screen if they were printed as they are.
    QVERIFY(listener.start("127.0.0.1", 0, {"SSH-2.0-x\x1b]2;title\x07\x1b[2J\r\n", 3000}, error));
    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"probe", "127.0.0.1", QString::number(listener.port())}, &output), 0);
    // Control characters come out as a backslash and three octal digits, so 0x1b is \033 and 0x07
    // is \007, while the plain text around them stays as it is.
    QCOMPARE(output, QStringLiteral("SSH-2.0-x\\033]2;title\\007\\033[2J\n"));
}

// Starts the tests with a QCoreApplication and needs no display. The .moc file is included below
// because the class with Q_OBJECT is defined in this .cpp file.
QTEST_GUILESS_MAIN(ServersTest)
#include "tst_servers.moc"

// The host profile store: hosts.ini read and written as the profiles dialog
// and vantrel-cli use it, under its lock, with whatever else the file holds.

#include "StoreWriters.h"
#include "TestSupport.h"

#include "platform/IniFile.h"
#include "servers/HostProfiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QtTest>

using namespace testsupport;

// Exercises the host profile store through the in-process load, save and change calls, through
// runs of vantrel-cli, and through the raw bytes of the store file. A typical test puts content in
// place by one of these ways and reads it back by another, so library, program and file format
// have to agree. init gives each test an IsolatedProfile and cleanup drops it; the tests build on
// that, and the first one expects that no store file exists yet. The editor input checks at the
// end stand apart and work on plain strings.
class HostProfilesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void profilesMissingFile();
    void profilesKeepEverySection();
    void profilesCountIsOnlyAHint_data();
    void profilesCountIsOnlyAHint();
    void profilesKeepValuesAndDefaultPort();
#ifndef Q_OS_WIN // a full disk comes from a file size limit
    void profilesSaveFailureKeepsOldFile();
#endif
    void profilesIgnoreHugeCount();
    void parallelWritersLoseNothing();
    void killedWritersLeaveTheStoreWhole();
    void profileEditorChecks_data();
    void profileEditorChecks();

private:
    // QtTest calls init and cleanup around each data row as well as each plain test, so rows do
    // not share this object. cleanup also runs after a failed check, which is why it is released
    // there and not at the end of a test.
    std::unique_ptr<IsolatedProfile> m_profile;
};

void HostProfilesTest::init()
{
    m_profile = std::make_unique<IsolatedProfile>();
}

void HostProfilesTest::cleanup()
{
    m_profile.reset();
}

void HostProfilesTest::profilesMissingFile()
{
    THostProfileList profiles;
    // The list starts with one entry so that the empty result proves that loading replaces the
    // content of the list instead of appending to it.
    profiles.push_back(std::make_unique<THostProfile>());
    LoadHostProfiles(profiles);
    QVERIFY(profiles.empty());
    // Reading alone must not create the store; the file appears only with the save below.
    QVERIFY(!QFile::exists(HostProfileStorePath()));

    QString message;
    QVERIFY(SaveHostProfiles(profiles, message));
    // Even an empty list writes a complete file: the UTF-8 byte order mark, the Hosts section with
    // its Count, CR LF line ends and a blank line that closes the section.
    QCOMPARE(ReadFile(HostProfileStorePath()), QByteArray("\xEF\xBB\xBF[Hosts]\r\nCount=0\r\n\r\n"));
}

void HostProfilesTest::profilesKeepEverySection()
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
    // Host.1 has no HostName and is not listed, and host.old has no number. The rest come in the
    // order of their numbers: A from 0, C and D from the two sections numbered 2, then F from 5.
    QCOMPARE(StoredProfileNames(), (QStringList {"A", "C", "D", "F"}));

    QString message;
    // The callback edits the loaded list in place, and its return value decides whether the list
    // is written back.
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
    const TIniFile saved = TIniFile::FromBytes(file);
    // A stays at 0, C gets 2, D 3, F 4 and G 5, since 1 belongs to the damaged section. Count is
    // the highest number plus one, here 6, and not the number of profiles, which is 5; a loop from
    // 0 to Count - 1 would otherwise stop before G.
    QCOMPARE(saved.ReadString("Hosts", "Count"), QStringLiteral("6"));
    QCOMPARE(saved.ReadString("Host.5", "Name"), QStringLiteral("G"));
    QCOMPARE(saved.ReadString("Host.3", "Name"), QStringLiteral("D"));

    // Only what is removed on purpose goes.
    QVERIFY(ChangeHostProfiles(
        [](THostProfileList &profiles, QString &) {
            // Index 1 in the list is C, not the damaged B: the callback sees only the readable
            // profiles, so list positions and section numbers differ.
            profiles.erase(profiles.begin() + 1);
            return true;
        },
        message));
    QCOMPARE(StoredProfileNames(), (QStringList {"A", "D", "F", "G"}));
    file = ReadFile(HostProfileStorePath());
    // The host name is searched for because a bare C also occurs in Count and in Custom.
    QVERIFY(!file.contains("c.example"));
    QVERIFY(file.contains("[Host.1]\r\nName=B\r\n\r\n") && file.contains("Jump = later"));

    // A change the callback refuses writes nothing and passes its reason on.
    QVERIFY(!ChangeHostProfiles(
        [](THostProfileList &, QString &reason) {
            reason = "no";
            return false;
        },
        message));
    QCOMPARE(message, QStringLiteral("no"));
    // The file is compared with the bytes read after the removal, so even a rewrite with the same
    // profiles in another layout would fail here.
    QCOMPARE(ReadFile(HostProfileStorePath()), file);
}

void HostProfilesTest::profilesCountIsOnlyAHint_data()
{
    QTest::addColumn<QByteArray>("hosts");
    const QByteArray profiles = "[Host.0]\r\nName=A\r\nHostName=a\r\n[Host.1]\r\nName=B\r\nHostName=b\r\n";
    QTest::newRow("no Count") << "[Hosts]\r\n" + profiles;
    QTest::newRow("no Hosts section") << profiles;
    QTest::newRow("Count not a number") << "[Hosts]\r\nCount=x\r\n" + profiles;
    // A reader that trusted this Count would stop after A, and the next add could then take number
    // 1 and overwrite B.
    QTest::newRow("Count too small") << "[Hosts]\r\nCount=1\r\n" + profiles;
    QTest::newRow("Count negative") << "[Hosts]\r\nCount=-4\r\n" + profiles;
    QTest::newRow("CR line ends") << QByteArray("[Hosts]\r\nCount=0\r\n" + profiles).replace("\r\n", "\r");
    QTest::newRow("LF line ends") << QByteArray("[Hosts]\r\nCount=2\r\n" + profiles).replace("\r\n", "\n");
}

void HostProfilesTest::profilesCountIsOnlyAHint()
{
    // Every profile is listed, and the next vantrel-cli hosts add keeps them all.
    QFETCH(QByteArray, hosts);
    WriteFile(HostProfileStorePath(), hosts);
    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts"}, &output), 0);
    // Five fields separated by tabs, the last two empty. The port shows as 22 although the
    // sections have no Port key.
    QCOMPARE(output, ConsoleText("A\ta\t22\t\t\nB\tb\t22\t\t\n"));
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "add", "C", "c"}, &output), 0);
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts"}, &output), 0);
    QCOMPARE(output, ConsoleText("A\ta\t22\t\t\nB\tb\t22\t\t\nC\tc\t22\t\t\n"));
    // The add also repairs the hint: whatever the row began with, Count matches the three profiles
    // afterwards.
    QCOMPARE(TIniFile::FromBytes(ReadFile(HostProfileStorePath())).ReadString("Hosts", "Count"), QStringLiteral("3"));
}

void HostProfilesTest::profilesKeepValuesAndDefaultPort()
{
    THostProfileList profiles;
    auto profile = std::make_unique<THostProfile>();
    QCOMPARE(profile->Port, 22);
    // The blanks at the ends of the values are the point: a reader that trims around the equals
    // sign would lose them.
    profile->Name = "  spaced name ";
    profile->HostName = " host ";
    profile->UserName = " user";
    profile->IdentityFile = "/k/id with space ";
    profile->Port = 70000; // the store does not judge values
    profiles.push_back(std::move(profile));
    QString message;
    QVERIFY(SaveHostProfiles(profiles, message));
    LoadHostProfiles(profiles);
    QCOMPARE(profiles.size(), std::size_t(1));
    QCOMPARE(profiles[0]->Name, QStringLiteral("  spaced name "));
    QCOMPARE(profiles[0]->HostName, QStringLiteral(" host "));
    QCOMPARE(profiles[0]->UserName, QStringLiteral(" user"));
    QCOMPARE(profiles[0]->IdentityFile, QStringLiteral("/k/id with space "));
    QCOMPARE(profiles[0]->Port, 70000);

    // Port=ssh is no number and the second section has no Port at all; both must fall back to 22
    // without the profile being dropped.
    WriteFile(HostProfileStorePath(), "[Hosts]\r\nCount=2\r\n[Host.0]\r\nName=A\r\nHostName=a\r\nPort=ssh\r\n"
                                      "[Host.1]\r\nName=B\r\nHostName=b\r\n");
    LoadHostProfiles(profiles);
    QCOMPARE(profiles.size(), std::size_t(2));
    QCOMPARE(profiles[0]->Port, 22);
    QCOMPARE(profiles[1]->Port, 22);

    THostProfile copy;
    copy.Assign(profiles[1].get());
    QCOMPARE(copy.Name, QStringLiteral("B"));
    // Assigning from null leaves the target as it was, so the name copied before is still there.
    copy.Assign(nullptr);
    QCOMPARE(copy.Name, QStringLiteral("B"));
}

#ifndef Q_OS_WIN
void HostProfilesTest::profilesSaveFailureKeepsOldFile()
{
    const QByteArray old = "[Hosts]\r\nCount=0\r\n";
    WriteFile(HostProfileStorePath(), old);
    THostProfileList profiles;
    profiles.push_back(std::make_unique<THostProfile>());
    profiles[0]->Name = "A";
    profiles[0]->HostName = "a";
    QString message;
    {
        // The old content is 18 bytes and fits under the limit of 20, while the smallest new file,
        // with its byte order mark and an empty list, already takes 23. The limit object lives
        // only in this block, so the checks after it run without the limit.
        FileSizeLimit fullDisk(20);
        QVERIFY(!SaveHostProfiles(profiles, message));
    }
    QVERIFY(!message.isEmpty());
    QCOMPARE(ReadFile(HostProfileStorePath()), old);
}
#endif

void HostProfilesTest::profilesIgnoreHugeCount()
{
    // A count no list could have must not make loading walk two billion sections.
    WriteFile(HostProfileStorePath(), "[Hosts]\r\nCount=2147483647\r\n[Host.0]\r\nName=A\r\nHostName=a\r\n"
                                      "[Host.7]\r\nName=H\r\nHostName=h\r\n[Host.2147483646]\r\nName=Z\r\n"
                                      "HostName=z\r\n[Host.07]\r\nName=Leading zero\r\nHostName=x\r\n"
                                      "[Host.x7]\r\nName=Not numbered\r\nHostName=x\r\n");
    QElapsedTimer clock;
    clock.start();
    THostProfileList profiles;
    LoadHostProfiles(profiles);
    // The bound is generous for five sections, but far too short for a loop that looks up each
    // number below Count.
    QVERIFY(clock.elapsed() < 2000);
    // Host.07 counts as number 7 and ties with Host.7, so H comes first as it does in the file. Z
    // stands before Host.07 in the file but sorts last by its number, and Host.x7 is no profile.
    QStringList names;
    for (const auto &profile : profiles)
        names << profile->Name;
    // In the order of the numbers; one number twice in file order.
    QCOMPARE(names, (QStringList {"A", "H", "Leading zero", "Z"}));
}

void HostProfilesTest::parallelWritersLoseNothing()
{
    // Twenty vantrel-cli runs add a profile each, all at once: every change arrives.
    constexpr int kWriters = 20;
    QList<QStringList> adds;
    for (int i = 0; i < kWriters; ++i)
        adds << QStringList {"hosts", "add", QStringLiteral("p%1").arg(i), QStringLiteral("h%1.example").arg(i)};
    QStringList outputs;
    // The result has one exit code for each run, so this demands that all twenty report success,
    // not only that the file looks right later.
    QCOMPARE(RunProgramsAtOnce(VANTREL_CLI_PATH, adds, &outputs), QList<int>(kWriters, 0));
    THostProfileList profiles;
    LoadHostProfiles(profiles);
    // Runs at the same time finish in no fixed order, so the names are compared as a set. Had one
    // writer overwritten the change of another, fewer than twenty distinct names would remain.
    QSet<QString> names;
    for (const auto &profile : profiles)
        names << profile->Name;
    QCOMPARE(names.size(), kWriters);
}

void HostProfilesTest::killedWritersLeaveTheStoreWhole()
{
    // The larger the store, the longer a rewrite takes, and the more likely a kill falls in the
    // middle of one.
    constexpr int kEntries = 5000;
    THostProfileList profiles;
    for (int i = 0; i < kEntries; ++i) {
        profiles.push_back(std::make_unique<THostProfile>());
        profiles.back()->Name = QStringLiteral("p%1").arg(i);
        profiles.back()->HostName = QStringLiteral("h%1.example").arg(i);
    }
    QString message;
    QVERIFY(SaveHostProfiles(profiles, message));
    KillWritersMidChange(VANTREL_CLI_PATH,
                         {HostProfileStorePath(), [] { return StoredProfileNames(); },
                          [](int i) {
                              return QStringList {"hosts", "add", QStringLiteral("k%1").arg(i), "k.example"};
                          },
                          [](QStringList before, int i) {
                              // The names expected once add number i has gone through: those from
                              // before with the new one last, because an add appends to the list.
                              before << QStringLiteral("k%1").arg(i);
                              return before;
                          }});
}

void HostProfilesTest::profileEditorChecks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");
    // The field the editor should point at, or -1 for input that is accepted.
    QTest::addColumn<int>("field");
    QTest::newRow("all empty: the name first")
        << " "
        << ""
        << ""
        << "Enter a recognizable profile name." << int(THostProfileField::hpfName);
    // Host and port are both wrong here, and the host is the one reported: the checks go name,
    // host, port and stop at the first fault.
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
    // An empty port is refused; the default of 22 belongs to the stored profile and is not filled
    // in here.
    QTest::newRow("port empty") << "n"
                                << "h"
                                << ""
                                << "Enter a port from 1 through 65535." << int(THostProfileField::hpfPort);
    QTest::newRow("fine") << "n"
                          << "h"
                          << "65535"
                          << "" << -1;
}

void HostProfilesTest::profileEditorChecks()
{
    QFETCH(QString, name);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, message);
    QFETCH(int, field);
    // Starting at 0 makes the last check meaningful: 65535 can only come from the call.
    int parsed = 0;
    QString shown;
    THostProfileField pointedAt = THostProfileField::hpfName;
    QCOMPARE(CheckHostProfileInput(name, host, port, parsed, shown, pointedAt), message.isEmpty());
    QCOMPARE(shown, message);
    if (field >= 0)
        QCOMPARE(int(pointedAt), field);
    else
        QCOMPARE(parsed, 65535);
}

QTEST_GUILESS_MAIN(HostProfilesTest)
#include "tst_host_profiles.moc"

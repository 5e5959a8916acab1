// The pieces every ssh run against a server is built from: paths inside
// option values, words of the remote shell, and the key and known_hosts options.

#include "TestSupport.h"

#include "servers/SshOptions.h"
#include "servers/TrustStore.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

using namespace testsupport;

class SshOptionsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sshOptionPath_data();
    void sshOptionPath();
    void shellSingleQuote_data();
    void shellSingleQuote();
    void identityAndKnownHostsOptions();
    void pathsSshCannotCarryGoThroughLinks();

private:
    std::unique_ptr<IsolatedProfile> m_profile;
};

void SshOptionsTest::init()
{
    m_profile = std::make_unique<IsolatedProfile>();
}

void SshOptionsTest::cleanup()
{
    m_profile.reset();
}

void SshOptionsTest::sshOptionPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "/home/me/.ssh/id"
                           << "/home/me/.ssh/id";
    QTest::newRow("spaces") << "/A B/c d.txt"
                            << "/A\\ B/c\\ d.txt";
    QTest::newRow("quotes and backslash") << "/k/it's \"x\"\\y"
                                          << "/k/it\\'s\\ \\\"x\\\"\\\\y";
    QTest::newRow("percent") << "/data/la%d/100%u"
                             << "/data/la%%d/100%%u";
}

void SshOptionsTest::sshOptionPath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(SshOptionPath(path), expected);
}

void SshOptionsTest::shellSingleQuote_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "abc"
                           << "'abc'";
    QTest::newRow("quote") << "it's"
                           << "'it'\"'\"'s'";
    QTest::newRow("empty") << ""
                           << "''";
    QTest::newRow("shell characters") << "$(x) `y` ;\""
                                      << "'$(x) `y` ;\"'";
}

void SshOptionsTest::shellSingleQuote()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(ShellSingleQuote(value), expected);
    // The real shell reads it back as the value.
    QString output;
    QCOMPARE(RunProgram("/bin/sh", {"-c", "printf %s " + ShellSingleQuote(value)}, &output), 0);
    QCOMPARE(output, value);
}

void SshOptionsTest::identityAndKnownHostsOptions()
{
    const QString keys = m_profile->root() + "/my keys";
    QDir().mkpath(keys);
    WriteFile(keys + "/id", "private");
    WriteFile(keys + "/id.pub", "public");
    WriteFile(keys + "/lone.pub", "public");
    QCOMPARE(PrivateKeyForPublicKey(" " + keys + "/id.PUB "), keys + "/id");
    QCOMPARE(PrivateKeyForPublicKey(" " + keys + "/id.pub "), keys + "/id");
    QCOMPARE(PrivateKeyForPublicKey(keys + "/id"), keys + "/id");
    QCOMPARE(PrivateKeyForPublicKey(keys + "/lone.pub"), QString());
    QCOMPARE(PrivateKeyForPublicKey("   "), QString());

    TSshPathCarrier paths;
    QCOMPARE(IdentityOptions("", paths), (QStringList {"-o", "IdentitiesOnly=no"}));
    QCOMPARE(IdentityOptions(keys + "/missing.pub", paths), (QStringList {"-o", "IdentitiesOnly=no"}));
    QCOMPARE(IdentityOptions(keys + "/id.pub", paths),
             (QStringList {"-o", "IdentitiesOnly=yes", "-o", "IdentityFile=" + SshOptionPath(keys + "/id")}));
    QCOMPARE(IdentityOptions(keys + "/lone.pub", paths),
             (QStringList {"-o", "IdentitiesOnly=yes", "-o", "IdentityFile=" + SshOptionPath(keys + "/lone.pub")}));

    QCOMPARE(UserKnownHostsPath(), m_profile->root() + "/.ssh/known_hosts");
    QCOMPARE(KnownHostsOptions(paths), (QStringList {"-o", "UserKnownHostsFile=" + SshOptionPath(TrustStorePath())}));
    WriteFile(UserKnownHostsPath(), "");
    QCOMPARE(KnownHostsOptions(paths), (QStringList {"-o", "UserKnownHostsFile=" + SshOptionPath(TrustStorePath()) +
                                                               " " + SshOptionPath(UserKnownHostsPath())}));
}

void SshOptionsTest::pathsSshCannotCarryGoThroughLinks()
{
    const QString odd = m_profile->root() + "/${HOME}/tab\there/id";
    QVERIFY(!SshCanCarryPath(odd));
    QVERIFY(!SshCanCarryPath("~/id"));
    QVERIFY(SshCanCarryPath(m_profile->root() + "/100%u/it's here/id"));
    WriteFile(odd, "private");
    QString linkPath;
    {
        TSshPathCarrier paths;
        const QString carried = paths.OptionPath(odd);
        QVERIFY(SshCanCarryPath(carried));
        QVERIFY(!carried.contains("HOME"));
        linkPath = carried;
        QCOMPARE(QFileInfo(carried).symLinkTarget(), odd);
        QCOMPARE(QFileInfo(QFileInfo(carried).absolutePath()).permissions() & 0x0777, QFileDevice::Permissions(0x0700));
        // A path ssh can carry is only escaped.
        QCOMPARE(paths.OptionPath("/a b/100%"), SshOptionPath("/a b/100%"));
    }
    QVERIFY(!QFileInfo::exists(QFileInfo(linkPath).absolutePath())); // the links went with their folder
}

QTEST_GUILESS_MAIN(SshOptionsTest)
#include "tst_ssh_options.moc"

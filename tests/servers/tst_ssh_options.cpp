// The pieces every ssh run against a server is built from: paths inside
// option values, words of the remote shell, and the key and known_hosts options.

#include "TestSupport.h"

#include "servers/SshOptions.h"
#include "servers/TrustStore.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

using namespace testsupport;

// Qt Test runs a slot ending in _data to fill a table, then calls the slot without that suffix
// once per row, with init() and cleanup() around each row. The escaping tests work in two steps:
// the built text is compared with a fixed text, and a real ssh or shell then reads the text back,
// so a wrong table entry fails as well. The last two tests make their files under the root of
// m_profile.
class SshOptionsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sshOptionPath_data();
    void sshOptionPath();
    void windowsOptionPath_data();
    void windowsOptionPath();
    void shellSingleQuote_data();
    void shellSingleQuote();
    void identityAndKnownHostsOptions();
    void pathsSshCannotCarryGoThroughLinks();

private:
    std::unique_ptr<IsolatedProfile> m_profile;
};

void SshOptionsTest::init()
{
    // cleanup() has already dropped the previous profile. Without that, this assignment would
    // build the new profile while the old one still existed.
    m_profile = std::make_unique<IsolatedProfile>();
}

void SshOptionsTest::cleanup()
{
    m_profile.reset();
}

#ifndef Q_OS_WIN
namespace {

// What ssh itself makes of "IdentityFile=VALUE": the path it will open
// (ssh -G prints a "%%" as it was given).
QString PathAsSshReadsIt(const QString &value)
{
    QString output;
    // -G prints the settings ssh has worked out and exits without connecting, and -F /dev/null
    // keeps the user's configuration out of the answer. A failure comes back as text, so the
    // caller's QCOMPARE shows what ssh said.
    if (RunProgram("ssh", {"-F", "/dev/null", "-G", "-o", "IdentityFile=" + value, "--", "host"}, &output) != 0)
        return "ssh refused it: " + output;
    // "identityfile" and its blank are 13 characters, so mid(13) leaves the bare path. For
    // /data/la%%d/100%%u the replace then gives /data/la%d/100%u.
    for (const QString &line : output.split('\n')) {
        if (line.startsWith("identityfile "))
            return line.mid(13).replace("%%", "%");
    }
    return "no identityfile in: " + output;
}

} // namespace
#endif

void SshOptionsTest::sshOptionPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
#ifdef Q_OS_WIN
    QSKIP("the POSIX form; the Windows form is windowsOptionPath");
#endif
    QTest::newRow("plain") << "/home/me/.ssh/id"
                           << "/home/me/.ssh/id";
    QTest::newRow("spaces") << "/A B/c d.txt"
                            << "/A\\ B/c\\ d.txt";
    // Five characters get a backslash here: the apostrophe, the blank, both double quotes and the
    // backslash itself.
    QTest::newRow("quotes and backslash") << "/k/it's \"x\"\\y"
                                          << "/k/it\\'s\\ \\\"x\\\"\\\\y";
    // ssh expands tokens such as %d and %u in this option, so a literal percent sign has to be
    // doubled.
    QTest::newRow("percent") << "/data/la%d/100%u"
                             << "/data/la%%d/100%%u";
}

void SshOptionsTest::sshOptionPath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(SshOptionPath(path), expected);
#ifndef Q_OS_WIN
    // The line above showed the result equal to the expected text, so this also shows that ssh
    // turns the result back into the path.
    QCOMPARE(PathAsSshReadsIt(expected), path);
#endif
}

// The Windows build's form: forward slashes, and the blanks and quotes that
// ssh's option parser would otherwise take apart. The POSIX build checks the
// expected texts with its own ssh, whose parser the Windows port shares.
void SshOptionsTest::windowsOptionPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "C:\\Users\\me\\.ssh\\id_a"
                           << "C:/Users/me/.ssh/id_a";
    QTest::newRow("spaces") << "C:\\Users\\me\\My Keys\\id_a"
                            << "C:/Users/me/My\\ Keys/id_a";
    QTest::newRow("apostrophe in the profile folder") << "C:\\Users\\o'brien\\.ssh\\id"
                                                      << "C:/Users/o\\'brien/.ssh/id";
    QTest::newRow("percent") << "D:\\100%u\\id"
                             << "D:/100%%u/id";
}

void SshOptionsTest::windowsOptionPath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
#ifdef Q_OS_WIN
    QCOMPARE(SshOptionPath(path), expected);
#else
    // SshOptionPath is not called here, because this build writes the other form. D:/100%%u/id
    // must read back as D:/100%u/id, which is the input with its backslashes turned. replace()
    // works in place, so it is given a copy.
    QCOMPARE(PathAsSshReadsIt(expected), QString(path).replace('\\', '/'));
#endif
}

void SshOptionsTest::shellSingleQuote_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "abc"
                           << "'abc'";
    // A single-quoted string cannot hold a single quote. The string is closed after it, the quote
    // follows inside double quotes, and a new single-quoted part opens for s.
    QTest::newRow("quote") << "it's"
                           << "'it'\"'\"'s'";
    // Without the pair of quotes an empty value would vanish from the command line instead of
    // being an empty argument.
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
#ifdef Q_OS_WIN
    QSKIP("the remote shell's read-back needs a POSIX shell");
#endif
    // The real shell reads it back as the value.
    QString output;
    // printf %s adds no newline and takes the value as plain data, so the output can be compared
    // exactly.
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
    // Outer blanks are trimmed and the .pub ending is dropped in either case. lone.pub gives an
    // empty result because no file named lone stands beside it.
    QCOMPARE(PrivateKeyForPublicKey(" " + keys + "/id.PUB "), keys + "/id");
    QCOMPARE(PrivateKeyForPublicKey(" " + keys + "/id.pub "), keys + "/id");
    QCOMPARE(PrivateKeyForPublicKey(keys + "/id"), keys + "/id");
    QCOMPARE(PrivateKeyForPublicKey(keys + "/lone.pub"), QString());
    QCOMPARE(PrivateKeyForPublicKey("   "), QString());

    TSshPathCarrier paths;
    // IdentitiesOnly=no lets ssh offer an agent's keys; it is the answer both for no key and for a
    // missing file. A public key without its private half is passed on itself, since ssh can match
    // it with a key an agent holds.
    QCOMPARE(IdentityOptions("", paths), (QStringList {"-o", "IdentitiesOnly=no"}));
    QCOMPARE(IdentityOptions(keys + "/missing.pub", paths), (QStringList {"-o", "IdentitiesOnly=no"}));
    QCOMPARE(IdentityOptions(keys + "/id.pub", paths),
             (QStringList {"-o", "IdentitiesOnly=yes", "-o", "IdentityFile=" + SshOptionPath(keys + "/id")}));
    QCOMPARE(IdentityOptions(keys + "/lone.pub", paths),
             (QStringList {"-o", "IdentitiesOnly=yes", "-o", "IdentityFile=" + SshOptionPath(keys + "/lone.pub")}));

    QCOMPARE(QDir::fromNativeSeparators(UserKnownHostsPath()), m_profile->root() + "/.ssh/known_hosts");
    QCOMPARE(KnownHostsOptions(paths), (QStringList {"-o", "UserKnownHostsFile=" + SshOptionPath(TrustStorePath())}));
    // An empty file is enough to be listed. Both paths then share one option value with a blank
    // between them, which is why a blank inside a path must be escaped.
    WriteFile(UserKnownHostsPath(), "");
    QCOMPARE(KnownHostsOptions(paths), (QStringList {"-o", "UserKnownHostsFile=" + SshOptionPath(TrustStorePath()) +
                                                               " " + SshOptionPath(UserKnownHostsPath())}));
}

void SshOptionsTest::pathsSshCannotCarryGoThroughLinks()
{
#ifdef Q_OS_WIN
    QSKIP("the links are a POSIX build's");
#endif
    // ssh expands ${HOME} in such a value, and \t is a real tab in front of "here". The path is
    // expected to be one that escaping cannot carry.
    const QString odd = m_profile->root() + "/${HOME}/tab\there/id";
    QVERIFY(!SshCanCarryPath(odd));
    QVERIFY(!SshCanCarryPath("~/id"));
    QVERIFY(SshCanCarryPath(m_profile->root() + "/100%u/it's here/id"));
    WriteFile(odd, "private");
    QString linkPath;
    {
        // The block ends the carrier's life before the last check. linkPath outlives it, to name
        // the folder that must be gone by then.
        TSshPathCarrier paths;
        const QString carried = paths.OptionPath(odd);
        QVERIFY(SshCanCarryPath(carried));
        QVERIFY(!carried.contains("HOME"));
        linkPath = carried;
        QCOMPARE(QFileInfo(carried).symLinkTarget(), odd);
        // These are Qt's hexadecimal flags, not octal modes: 0x0700 is full access for the user,
        // 0x0070 the group's part and 0x0007 the others'. The mask leaves out Qt's separate owner
        // digit, 0x7000.
        QCOMPARE(QFileInfo(QFileInfo(carried).absolutePath()).permissions() & 0x0777, QFileDevice::Permissions(0x0700));
        // A path ssh can carry is only escaped.
        QCOMPARE(paths.OptionPath("/a b/100%"), SshOptionPath("/a b/100%"));
    }
    QVERIFY(!QFileInfo::exists(QFileInfo(linkPath).absolutePath())); // the links went with their folder
}

QTEST_GUILESS_MAIN(SshOptionsTest)
#include "tst_ssh_options.moc"

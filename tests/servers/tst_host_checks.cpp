// The host text every service checks before it runs a tool or opens a
// connection: what may pass, and that each service refuses the rest alike.

#include "KnownHostsLines.h"
#include "TestSupport.h"

#include "servers/HostChecks.h"
#include "servers/HostKeyScan.h"
#include "servers/TcpProbe.h"
#include "servers/TrustStore.h"

#include <QFile>
#include <QtTest>

using namespace testsupport;

// Feeds a table of host texts to IsValidHostText, then hands the refused ones that are not blank
// to the key scan, the port probe and the trust store, which must all fail with the same sentence.
// Qt Test runs init and cleanup around each row, so no row sees a profile that another row has
// used.
class HostChecksTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void hostText_data();
    void hostText();

private:
    std::unique_ptr<IsolatedProfile> m_profile;
};

void HostChecksTest::init()
{
    m_profile = std::make_unique<IsolatedProfile>();
}

void HostChecksTest::cleanup()
{
    m_profile.reset();
}

void HostChecksTest::hostText_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("valid");
    // The blanks at both ends belong to the case: outer space is tolerated, while "two words"
    // below shows that inner space is not.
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
    // Blank text is invalid too, but hostText stops after the first check for it, because the
    // shared refusal is not expected there.
    QTest::newRow("empty") << "   " << false;
}

void HostChecksTest::hostText()
{
    QFETCH(QString, host);
    QFETCH(bool, valid);
    QCOMPARE(IsValidHostText(host), valid);
    // Valid names are not looked up here: a lookup could leave this machine.
    if (valid || host.trimmed().isEmpty())
        return;
    const QString refusal = QStringLiteral("Enter a valid host name or IP address.");
    QStringList records;
    QString message;
    QString banner;
    // Port 22 is in range, so the host text is the only thing left to refuse.
    QVERIFY(!ScanHostKeys(host, 22, records, message));
    QCOMPARE(message, refusal);
    QVERIFY(!ProbeSshPort(host, 22, 1000, banner, message));
    QCOMPARE(message, refusal);
    QVERIFY(!ReplaceHostTrust(host, 22, {HostKeyRecord(host, "ssh-ed25519")}, message));
    QCOMPARE(message, refusal);
    // A refused replacement must not leave a trust file behind, not even an empty one.
    QVERIFY(!QFile::exists(TrustStorePath()));
}

QTEST_GUILESS_MAIN(HostChecksTest)
#include "tst_host_checks.moc"

// The TCP probe against listeners the test opens on loopback: the first line
// a server sends, and the failures on the way to it.

#include "LoopbackListener.h"
#include "TestSupport.h"

#include "servers/TcpProbe.h"

#include <QtTest>

using namespace testsupport;

// The tests start a LoopbackListener and point ProbeSshPort at it, then check the return value,
// the banner and the message together. Listening on port 0 lets the system pick a free port, so
// the real number is read from port() after start().
class TcpProbeTest : public QObject
{
    Q_OBJECT

private slots:
    void probeReadsBanner_data();
    void probeReadsBanner();
    void probeFailures();
};

void TcpProbeTest::probeReadsBanner_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QString>("banner");
    QTest::newRow("CR LF") << QByteArray("SSH-2.0-Test_1.0\r\n") << "SSH-2.0-Test_1.0";
    QTest::newRow("LF and more lines") << QByteArray("  SSH-2.0-x  \nsecond\n") << "SSH-2.0-x";
    QTest::newRow("silent") << QByteArray() << "";
    // A missing line end is not a failure, and neither is a silent server: the probe still
    // succeeds, with an empty banner.
    QTest::newRow("no line end in time") << QByteArray("SSH-2.0-partial") << "";
    // The bytes C3 and A9 are one character in UTF-8, yet each becomes its own question mark.
    QTest::newRow("not ASCII") << QByteArray("SSH-2.0-\xC3\xA9\r\n") << "SSH-2.0-??";
}

void TcpProbeTest::probeReadsBanner()
{
    QFETCH(QByteArray, greeting);
    QFETCH(QString, banner);
    LoopbackListener listener;
    QString error;
    QVERIFY2(listener.start("127.0.0.1", 0, {greeting, 5000}, error), qPrintable(error));
    // Both outputs start with leftover text, so a probe that leaves either one untouched fails the
    // test.
    QString received = "stale";
    QString message = "stale";
    QVERIFY2(ProbeSshPort(" 127.0.0.1 ", listener.port(), 5000, received, message), qPrintable(message));
    QCOMPARE(received, banner);
    QVERIFY(message.isEmpty());
}

void TcpProbeTest::probeFailures()
{
    QString banner;
    QString message;
    // Port 0 is out of range too, so this message shows that the host is judged first.
    QVERIFY(!ProbeSshPort("   ", 0, 5000, banner, message));
    QCOMPARE(message, QStringLiteral("Enter a host name or IP address."));
    QVERIFY(!ProbeSshPort("127.0.0.1", 65536, 5000, banner, message));
    QCOMPARE(message, QStringLiteral("The port must be between 1 and 65535."));

    LoopbackListener listener;
    QString error;
    // The newline does arrive, but the 1500 bytes before it are refused as a banner, and no part
    // of them is handed out.
    QVERIFY(listener.start("127.0.0.1", 0, {QByteArray(1500, 'x') + "\n", 5000}, error));
    QVERIFY(!ProbeSshPort("127.0.0.1", listener.port(), 5000, banner, message));
    QVERIFY(!message.isEmpty());
    QVERIFY(banner.isEmpty());

    // A server that closes part-way through the line.
    QVERIFY(listener.start("127.0.0.1", 0, {"SSH-2.0-cut", 0}, error));
    QVERIFY(!ProbeSshPort("127.0.0.1", listener.port(), 5000, banner, message));
    QVERIFY2(!message.isEmpty(), "the socket's own words");

    // Read before stop(), so that the probe goes to a port where nobody listens any more.
    const int port = listener.port();
    listener.stop();
    QVERIFY(!ProbeSshPort("127.0.0.1", port, 5000, banner, message));
    QVERIFY2(message.contains("refused", Qt::CaseInsensitive), qPrintable(message));
}

QTEST_GUILESS_MAIN(TcpProbeTest)
#include "tst_tcp_probe.moc"

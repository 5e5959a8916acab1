/*
 * Checks the LAN discovery code in two layers: the pure helpers for addresses, interfaces and
 * banners run through tables, and the sweep itself runs against real listeners on loopback. The
 * sweep tests take one port from freePort(), bind it on several 127.0.0.x addresses, and compare
 * what ScanSubnet() appends to the host list with the addresses in ascending order. Some listeners
 * stay silent, accept late or never accept, so their delays, the time-outs passed to the sweep and
 * the elapsed-time limits have to be changed together. The scan thread tests listen on port 22 and
 * check when, where and how often the completion callback runs.
 */
#include "LoopbackListener.h"
#include "TestSupport.h"

#include "discovery/LanDiscovery.h"
#include "discovery/ScanThread.h"
#include "discovery/SubnetSweep.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QtTest>

#include <algorithm>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace testsupport;

// Lets usableAddresses_data() use a list of interfaces as a column type; QTest stores and fetches
// columns by their meta type.
Q_DECLARE_METATYPE(QList<TLocalInterface>)

namespace {

int openDescriptors()
{
    // Sockets and pipes show up here as links to names that do not exist as files, and QDir lists
    // such links only with the System flag. The descriptor opened to read the folder is counted
    // too, so a single result means little: compare two calls.
    return int(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// A port free on 127.0.0.1, for listeners on several addresses to share.
quint16 freePort()
{
    // Port 0 lets the kernel pick a free port. The probe ends with this function, so the tests can
    // bind the same number on addresses of their own. A return of 0 means failure, and the callers
    // check for it.
    LoopbackListener probe;
    QString error;
    if (!probe.start("127.0.0.1", 0, {}, error))
        return 0;
    return probe.port();
}

// A plain blocking connect, used to fill a listener's accept queue.
int connectTo(const QString &address, quint16 port)
{
    // The kernel finishes the handshake by itself, so connect() succeeds while the listener has
    // room in its queue, even if it has accepted nothing yet. The connection then takes up that
    // room until it is accepted. The caller owns the returned descriptor and closes it; -1 means
    // the connect failed.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target {};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    ::inet_pton(AF_INET, address.toLatin1().constData(), &target.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Answers exactly one connection with its greeting, then stops listening:
// whoever connects a second time is refused.
class OneShotServer
{
public:
    // Joining comes first because the thread itself closes the socket and sets m_fd to -1. If
    // nobody connected, the join can take until the 10-second poll runs out. The socket is still
    // open here only when start() failed after creating it, since no thread was launched then.
    ~OneShotServer()
    {
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool start(const QString &address, quint16 port, const QByteArray &greeting)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Allows the bind while an earlier connection on this address and port is still in
        // TIME_WAIT.
        const int yes = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        ::inet_pton(AF_INET, address.toLatin1().constData(), &local.sin_addr);
        // Listening starts before the thread does. Once start() has returned true a client can
        // connect at once, and waits in the queue until the thread gets to it.
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 || ::listen(m_fd, 8) != 0)
            return false;
        // The greeting is captured by value because the thread goes on after start() has returned
        // and its argument may be gone.
        m_thread = std::thread([this, greeting] {
            // Not for ever: a sweep that never comes must not hang the test.
            pollfd entry {m_fd, POLLIN, 0};
            // A poll result other than 1, so a time-out or an error, gives client -1: the listener
            // is closed all the same and no greeting is sent.
            const int client = ::poll(&entry, 1, 10000) == 1 ? ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
            ::close(m_fd);
            // Keeps the destructor from closing the same number again, which might by then belong
            // to another descriptor. The listener is closed before the greeting goes out, so a
            // client that has read the banner can no longer open a second connection.
            m_fd = -1;
            // MSG_NOSIGNAL turns a client that has already hung up into an error return instead of
            // a SIGPIPE that would end the test program. The result is dropped on purpose.
            if (client >= 0) {
                (void)!::send(client, greeting.constData(), size_t(greeting.size()), MSG_NOSIGNAL);
                ::close(client);
            }
        });
        return true;
    }

private:
    // Used without a lock: start() sets it before the thread exists, the thread alone touches it
    // while running, and the destructor reads it after the join.
    int m_fd = -1;
    std::thread m_thread;
};

} // namespace

// QTest runs the private slots in the order of their declaration. A slot ending in _data fills the
// table for the slot of the same name, which then runs once per row. The tests share no members;
// listeners, lists and clocks are local to each.
class DiscoveryTest : public QObject
{
    Q_OBJECT

private slots:
    void parseIPv4_data();
    void parseIPv4();
    void subnetBase();
    void seedPreference_data();
    void seedPreference();
    void localAddressesSkipLoopbackAndLinkLocal();
    void localInterfacesAsQtSeesThem();
    void usableAddresses_data();
    void usableAddresses();
    void softwareText_data();
    void softwareText();

    void sweepFindsListenersInOrder();
    void sweepReadsSilentHostsSideBySide();
    void sweepReadsBannersWhileConnectsArePending();
    void sweepOfInvalidSeedAddsNothing();
    void sweepOfUnreachableNetworkFindsNothing();
    void scanThreadCompletesOnGuiThread();
    void scanThreadWaitRunsTheCompletion();
};

void DiscoveryTest::parseIPv4_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<quint32>("value");
    // The value has the first part in the highest byte: 10, 1, 2, 3 become 0A, 01, 02, 03, so
    // 0x0A010203.
    QTest::newRow("plain") << "10.1.2.3" << true << quint32(0x0A010203);
    QTest::newRow("spaces") << " 192.168.1.20 " << true << quint32(0xC0A80114);
    QTest::newRow("zeros") << "0.0.0.0" << true << quint32(0);
    QTest::newRow("top") << "255.255.255.255" << true << quint32(0xFFFFFFFF);
    // From here on the value column is a filler, since parseIPv4() compares it for valid rows
    // only.
    QTest::newRow("part too big") << "256.1.1.1" << false << quint32(0);
    QTest::newRow("negative") << "1.-2.3.4" << false << quint32(0);
    QTest::newRow("three parts") << "1.2.3" << false << quint32(0);
    QTest::newRow("five parts") << "1.2.3.4.5" << false << quint32(0);
    QTest::newRow("empty part") << "1..3.4" << false << quint32(0);
    QTest::newRow("letters") << "a.b.c.d" << false << quint32(0);
    QTest::newRow("empty") << "" << false << quint32(0);
    // Blanks around the whole address are accepted, as in the "spaces" row, but not beside a dot.
    QTest::newRow("inner space") << "1.2 .3.4" << false << quint32(0);
}

void DiscoveryTest::parseIPv4()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(quint32, value);
    quint32 parsed = 0;
    QCOMPARE(TryParseIPv4(text, parsed), valid);
    if (valid) {
        QCOMPARE(parsed, value);
        // Going back to text works as a check because the valid rows are written without leading
        // zeros, which the number could not keep.
        QCOMPARE(FormatIPv4(parsed), text.trimmed());
    }
}

void DiscoveryTest::subnetBase()
{
    QCOMPARE(SubnetBaseAddress("10.1.2.3"), QStringLiteral("10.1.2.0"));
    QCOMPARE(SubnetBaseAddress(" 127.0.0.200"), QStringLiteral("127.0.0.0"));
    QCOMPARE(SubnetBaseAddress("10.1.2"), QString());
}

void DiscoveryTest::seedPreference_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("seed");
    // The same pair is listed in both orders, because a choice that simply took the first entry
    // would still pass one of them.
    QTest::newRow("10 after 192.168") << QStringList {"192.168.1.20", "10.0.0.5"} << "10.0.0.5";
    QTest::newRow("10 before 192.168") << QStringList {"10.0.0.5", "192.168.1.20"} << "10.0.0.5";
    QTest::newRow("only 192.168") << QStringList {"192.168.1.20"} << "192.168.1.20";
    QTest::newRow("empty") << QStringList {} << "";
}

void DiscoveryTest::seedPreference()
{
    QFETCH(QStringList, addresses);
    QFETCH(QString, seed);
    QCOMPARE(ChooseSeedAddress(addresses), seed);
}

void DiscoveryTest::localAddressesSkipLoopbackAndLinkLocal()
{
    // The result depends on the machine, so only what must be missing is checked. An empty list
    // passes the loop.
    const QStringList addresses = GetLocalIPv4Addresses();
    QVERIFY(!addresses.contains("127.0.0.1"));
    for (const QString &address : addresses)
        QVERIFY(!address.startsWith("169.254."));
    // Inside the suite's own network namespace only loopback exists: no seed at all.
    if (QNetworkInterface::allInterfaces().size() == 1)
        QCOMPARE(GetLocalIPv4Address(), QString());
}

void DiscoveryTest::localInterfacesAsQtSeesThem()
{
    // The program reads the interfaces itself; Qt's reading is the yardstick.
    QList<TLocalInterface> expected;
    for (const QNetworkInterface &network : QNetworkInterface::allInterfaces()) {
        TLocalInterface entry;
        entry.Up = network.flags().testFlag(QNetworkInterface::IsUp);
        entry.Running = network.flags().testFlag(QNetworkInterface::IsRunning);
        entry.Loopback = network.flags().testFlag(QNetworkInterface::IsLoopBack);
        for (const QNetworkAddressEntry &address : network.addressEntries()) {
            // IPv6 entries are left out, so an interface that has nothing else ends up with an
            // empty list and is dropped by withAddresses below.
            if (address.ip().protocol() == QAbstractSocket::IPv4Protocol)
                entry.Ipv4Addresses << address.ip().toString();
        }
        expected << entry;
    }
    const QList<TLocalInterface> found = LocalInterfaces();
    // Interfaces without an IPv4 address never give a seed; Qt may list some the system's list leaves out.
    const auto withAddresses = [](const QList<TLocalInterface> &all) {
        QStringList shown;
        for (const TLocalInterface &entry : all) {
            if (!entry.Ipv4Addresses.isEmpty())
                shown << QStringLiteral("%1%2%3 %4")
                             .arg(entry.Up ? "up" : "down", entry.Running ? ",running" : "",
                                  entry.Loopback ? ",loopback" : "", entry.Ipv4Addresses.join(','));
        }
        return shown;
    };
    QVERIFY(!withAddresses(found).isEmpty()); // loopback at least
    // Lists are compared in order, so the program has to report interfaces, and the addresses
    // within each, in the same sequence as Qt.
    QCOMPARE(withAddresses(found), withAddresses(expected));
}

void DiscoveryTest::usableAddresses_data()
{
    using Interfaces = QList<TLocalInterface>;
    QTest::addColumn<Interfaces>("interfaces");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("seed");
    // The three flags are up, running and loopback, in that order: {true, false, false} is an
    // interface that is up, without a carrier, and not loopback.
    const TLocalInterface loopback {true, true, true, {"127.0.0.1", "127.0.0.53"}};
    const TLocalInterface emptyBridge {true, false, false, {"172.17.0.1"}};
    const TLocalInterface lan {true, true, false, {"192.168.1.20"}};
    // Its second address is link-local and must go while the first stays, so the filter has to
    // work per address and not only per interface.
    const TLocalInterface office {true, true, false, {"10.0.0.5", "169.254.3.4"}};
    const TLocalInterface down {false, false, false, {"10.9.9.9"}};
    const TLocalInterface upNoCarrier {true, false, false, {"10.8.8.8"}};
    const TLocalInterface ipv6Only {true, true, false, {}};
    QTest::newRow("empty bridge listed before the connected LAN")
        << Interfaces {loopback, emptyBridge, lan} << QStringList {"192.168.1.20"} << "192.168.1.20";
    QTest::newRow("down and carrierless skipped") << Interfaces {down, upNoCarrier, ipv6Only, lan, office}
                                                  << QStringList {"192.168.1.20", "10.0.0.5"} << "10.0.0.5";
    QTest::newRow("only loopback and a bridge") << Interfaces {loopback, emptyBridge} << QStringList {} << "";
    QTest::newRow("running bridge counts") << Interfaces {{true, true, false, {"172.17.0.1"}}, lan}
                                           << QStringList {"172.17.0.1", "192.168.1.20"} << "172.17.0.1";
}

void DiscoveryTest::usableAddresses()
{
    QFETCH(QList<TLocalInterface>, interfaces);
    QFETCH(QStringList, addresses);
    QFETCH(QString, seed);
    QCOMPARE(UsableIPv4Addresses(interfaces), addresses);
    QCOMPARE(ChooseSeedAddress(UsableIPv4Addresses(interfaces)), seed);
}

void DiscoveryTest::softwareText_data()
{
    QTest::addColumn<QString>("banner");
    QTest::addColumn<QString>("text");
    QTest::newRow("ssh 2") << "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n"
                           << "OpenSSH_9.2p1 Debian-2";
    // The cut comes after the second dash, so later dashes belong to the software name:
    // "SSH-1.99-Cisco-1.25" leaves "Cisco-1.25".
    QTest::newRow("ssh 1.99") << "SSH-1.99-Cisco-1.25\r\n"
                              << "Cisco-1.25";
    // Text without the prefix is shown as it is, but only its first line and without the blanks
    // around it.
    QTest::newRow("other") << "  220 mail ready \r\nmore"
                           << "220 mail ready";
    QTest::newRow("lower case prefix") << "ssh-2.0-x"
                                       << "ssh-2.0-x";
    QTest::newRow("empty") << ""
                           << "SSH (no banner)";
    QTest::newRow("only line end") << "\r\n"
                                   << "SSH (no banner)";
    // A prefix with nothing behind it gives an empty text, not the words used for a missing
    // banner.
    QTest::newRow("prefix alone") << "SSH-2.0-"
                                  << "";
}

void DiscoveryTest::softwareText()
{
    QFETCH(QString, banner);
    QFETCH(QString, text);
    QCOMPARE(TDiscoveredHost("127.0.0.1", 22, banner).SoftwareText(), text);
}

void DiscoveryTest::sweepFindsListenersInOrder()
{
    QString error;
    const quint16 port = freePort();
    QVERIFY(port != 0);

    struct Host
    {
        QString address;
        LoopbackListener::Behaviour behaviour;
        QString software;
    };
    const Host hosts[] = {
        {"127.0.0.250", {"SSH-2.0-Last_Batch\r\n", 3000, 64, 0}, "Last_Batch"},
        {"127.0.0.5", {"SSH-2.0-OpenSSH_9.9 Test\r\n", 3000, 64, 0}, "OpenSSH_9.9 Test"},
        {"127.0.0.150", {"SSH-1.99-Old\r\n", 3000, 64, 0}, "Old"},
        {"127.0.0.7", {"", 3000, 64, 0}, "SSH (no banner)"},
        // Its queue is full until it starts accepting, so this connect completes late.
        {"127.0.0.9", {"SSH-2.0-Late\r\n", 3000, 0, 600}, "Late"},
    };
    // Taken before the first listener exists, so the comparison at the end covers every socket
    // opened in between.
    const int descriptorsBefore = openDescriptors();
    std::vector<std::unique_ptr<LoopbackListener>> listeners;
    for (const Host &host : hosts) {
        listeners.push_back(std::make_unique<LoopbackListener>());
        QVERIFY2(listeners.back()->start(host.address, port, host.behaviour, error), qPrintable(error));
    }
    // Takes the only place in the late host's queue. The sweep's first SYN to it is dropped, the
    // kernel sends another after about a second, and by then the listener has begun to accept (600
    // ms).
    const int queued = connectTo("127.0.0.9", port);
    QVERIFY(queued >= 0);

    // The network and broadcast addresses must never be tried.
    LoopbackListener zero;
    LoopbackListener broadcast;
    // The system may refuse to bind these two addresses. The check of their connection counts
    // further down runs only if both could be bound.
    const bool edgesBound = zero.start("127.0.0.0", port, {}, error) && broadcast.start("127.0.0.255", port, {}, error);

    TDiscoveredHostList found;
    found.push_back(std::make_unique<TDiscoveredHost>("earlier", 1, ""));
    // A generous connect time-out: the late host's retried SYN comes about a second in.
    QCOMPARE(ScanSubnet("127.0.0.77", port, 2500, 800, found), 5);
    ::close(queued);

    // One entry from before plus five new ones. The return value above counted the new ones alone.
    QCOMPARE(found.size(), std::size_t(6));
    QCOMPARE(found.front()->Address(), QStringLiteral("earlier")); // appended, never cleared
    const QStringList order {"127.0.0.5", "127.0.0.7", "127.0.0.9", "127.0.0.150", "127.0.0.250"};
    for (int i = 0; i < order.size(); ++i) {
        // The offset of 1 steps over the "earlier" entry.
        const TDiscoveredHost &host = *found[std::size_t(i) + 1];
        QCOMPARE(host.Address(), order.at(i));
        QCOMPARE(host.Port(), int(port));
        for (const Host &expected : hosts) {
            if (expected.address == host.Address())
                QCOMPARE(host.SoftwareText(), expected.software);
        }
    }
    QCOMPARE(found[2]->Banner(), QString());
    QCOMPARE(found[1]->Banner(), QStringLiteral("SSH-2.0-OpenSSH_9.9 Test"));
    if (edgesBound) {
        QCOMPARE(zero.acceptedCount(), 0);
        QCOMPARE(broadcast.acceptedCount(), 0);
    }

    // A second sweep into the same list appends.
    QCOMPARE(ScanSubnet("127.0.0.1", port, 2500, 800, found), 5);
    // 6 + 5 = 11: hosts already in the list are added again, not merged. The seed is .1 this time
    // instead of .77, which makes no difference within the same /24 network.
    QCOMPARE(found.size(), std::size_t(11));

    // Once the listeners are gone, the sweeps have left no descriptor open.
    listeners.clear();
    // These two live until the end of the function, so they are stopped by hand before the
    // descriptors are counted.
    zero.stop();
    broadcast.stop();
    QCOMPARE(openDescriptors(), descriptorsBefore);
}

void DiscoveryTest::sweepReadsSilentHostsSideBySide()
{
    QString error;
    const quint16 port = freePort();
    QVERIFY(port != 0);

    // Hosts that accept and never speak cost the banner time-out each; they
    // are waited for side by side, not one after another.
    const QStringList silent {"127.0.0.20", "127.0.0.21",  "127.0.0.22", "127.0.0.90",
                              "127.0.0.91", "127.0.0.180", "127.0.0.254"};
    std::vector<std::unique_ptr<LoopbackListener>> listeners;
    for (const QString &address : silent) {
        listeners.push_back(std::make_unique<LoopbackListener>());
        QVERIFY2(listeners.back()->start(address, port, {"", 3000, 64, 0}, error), qPrintable(error));
    }
    // The one host that speaks lies between silent neighbours, which shows that a banner is stored
    // with the right address.
    listeners.push_back(std::make_unique<LoopbackListener>());
    QVERIFY2(listeners.back()->start("127.0.0.23", port, {"SSH-2.0-Speaks\r\n", 3000, 64, 0}, error),
             qPrintable(error));

    TDiscoveredHostList found;
    QElapsedTimer clock;
    // Waiting once for connects and once for banners takes at most 1200 + 800 = 2000 ms. The limit
    // of 3000 ms leaves slack above that and is still well below the 5600 ms of waiting in turn.
    clock.start();
    QCOMPARE(ScanSubnet("127.0.0.1", port, 1200, 800, found), 8);
    // One after another, the seven silent hosts alone would take 5.6 seconds.
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));

    const QStringList order {"127.0.0.20", "127.0.0.21", "127.0.0.22",  "127.0.0.23",
                             "127.0.0.90", "127.0.0.91", "127.0.0.180", "127.0.0.254"};
    QCOMPARE(found.size(), std::size_t(order.size()));
    for (int i = 0; i < order.size(); ++i) {
        const TDiscoveredHost &host = *found[std::size_t(i)];
        QCOMPARE(host.Address(), order.at(i));
        QCOMPARE(host.Port(), int(port));
        if (host.Address() == QLatin1String("127.0.0.23")) {
            QCOMPARE(host.SoftwareText(), QStringLiteral("Speaks"));
        } else {
            QCOMPARE(host.Banner(), QString());
            QCOMPARE(host.SoftwareText(), QStringLiteral("SSH (no banner)"));
        }
    }
}

void DiscoveryTest::sweepReadsBannersWhileConnectsArePending()
{
    QString error;
    const quint16 port = freePort();
    QVERIFY(port != 0);

    // Its queue stays full for the whole sweep: the connect to it is pending to the end.
    LoopbackListener pending;
    QVERIFY2(pending.start("127.0.0.31", port, {"SSH-2.0-Never\r\n", 3000, 0, 60000}, error), qPrintable(error));
    // Holds the queue's only place. This listener would start to accept after 60 seconds, long
    // after the sweep has given up.
    const int filler = connectTo("127.0.0.31", port);
    QVERIFY(filler >= 0);
    // Its queue is full until it starts accepting: its connect completes about a second in.
    LoopbackListener late;
    QVERIFY2(late.start("127.0.0.32", port, {"SSH-2.0-Late\r\n", 3000, 0, 600}, error), qPrintable(error));
    const int lateFiller = connectTo("127.0.0.32", port);
    QVERIFY(lateFiller >= 0);
    // Only the first connection gets an answer: the banner must come from that one.
    OneShotServer once;
    QVERIFY(once.start("127.0.0.30", port, "SSH-2.0-Once\r\n"));

    TDiscoveredHostList found;
    // Two hosts, not three: the pending one never connects and is left out. The connect time-out
    // of 2500 ms leaves time for the late host's second SYN.
    QCOMPARE(ScanSubnet("127.0.0.1", port, 2500, 800, found), 2);
    ::close(filler);
    ::close(lateFiller);
    QCOMPARE(found[0]->Address(), QStringLiteral("127.0.0.30"));
    QCOMPARE(found[0]->SoftwareText(), QStringLiteral("Once"));
    QCOMPARE(found[1]->Address(), QStringLiteral("127.0.0.32"));
    QCOMPARE(found[1]->SoftwareText(), QStringLiteral("Late"));
    QCOMPARE(late.acceptedCount(), 2); // the filler and the sweep's one connection
    // The filler was not accepted either, so the queue did stay full during the whole sweep.
    QCOMPARE(pending.acceptedCount(), 0);
}

// Both seeds break the four-part rule that TryParseIPv4() applies. The caller gets 0, the same
// answer as from a sweep that found no host, and the list stays untouched.
void DiscoveryTest::sweepOfInvalidSeedAddsNothing()
{
    TDiscoveredHostList found;
    QCOMPARE(ScanSubnet("not an address", 22, 100, 100, found), 0);
    QCOMPARE(ScanSubnet("127.0.0", 22, 100, 100, found), 0);
    QVERIFY(found.empty());
}

void DiscoveryTest::sweepOfUnreachableNetworkFindsNothing()
{
    // Only where nothing but loopback exists (the suite's own network
    // namespace) does a connect to 10.1.2.x fail at once, without a packet.
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    const bool onlyLoopback = std::all_of(interfaces.begin(), interfaces.end(), [](const QNetworkInterface &i) {
        return i.flags().testFlag(QNetworkInterface::IsLoopBack);
    });
    VANTREL_REQUIRE(onlyLoopback, "a network namespace with loopback alone (scripts/test)");
    // Such sockets never connect, though poll may call them writable with no error pending.
    TDiscoveredHostList found;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(ScanSubnet("10.1.2.3", 22, 1200, 800, found), 0);
    QVERIFY(found.empty());
    // The limit lies below the connect time-out of 1200 ms, so the sweep passes only if it gives
    // up failed sockets at once instead of waiting for them.
    QVERIFY(clock.elapsed() < 1000);
}

void DiscoveryTest::scanThreadCompletesOnGuiThread()
{
    LoopbackListener first;
    LoopbackListener second;
    QString error;
    // TScanThread takes no port, so the listeners have to sit on port 22 itself, which normally
    // needs root.
    const bool bound = first.start("127.0.0.3", 22, {"SSH-2.0-Three\r\n", 3000, 64, 0}, error) &&
                       second.start("127.0.0.40", 22, {"SSH-2.0-Forty\r\n", 3000, 64, 0}, error);
    VANTREL_REQUIRE(bound, "listeners on 127.0.0.x port 22 (root, in the suite's own network namespace): " + error);

    // Declared before the thread and therefore destroyed after it: the sweep writes into this list
    // and the callback reads it.
    TDiscoveredHostList hosts;
    bool done = false;
    bool onGuiThread = false;
    std::size_t seenInCompletion = 0;
    TScanThread thread("127.0.0.99", hosts, [&] {
        done = true;
        onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        seenInCompletion = hosts.size();
    });
    QVERIFY(!thread.isRunning()); // created, not started
    thread.start();
    // This macro keeps the event loop turning while it waits, and the completion needs that to be
    // delivered to this thread. Plain variables are enough for the results because the callback
    // runs here as well.
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    QVERIFY(thread.wait(10000));
    QVERIFY(onGuiThread);
    // Both hosts were already in the list when the callback ran, so a completion may read the
    // result straight away.
    QCOMPARE(seenInCompletion, std::size_t(2));
    QCOMPARE(hosts[0]->SoftwareText(), QStringLiteral("Three"));
    QCOMPARE(hosts[1]->SoftwareText(), QStringLiteral("Forty"));
}

void DiscoveryTest::scanThreadWaitRunsTheCompletion()
{
    LoopbackListener listener;
    QString error;
    const bool bound = listener.start("127.0.0.21", 22, {"SSH-2.0-TwentyOne\r\n", 3000, 64, 0}, error);
    VANTREL_REQUIRE(bound, "a listener on 127.0.0.21 port 22 (root, in the suite's own network namespace): " + error);

    TDiscoveredHostList hosts;
    int completions = 0;
    std::size_t seenInCompletion = 0;
    // Allocated on the heap because the test itself decides when the thread is deleted, once after
    // its end and once in the middle of a sweep.
    auto *thread = new TScanThread("127.0.0.1", hosts, [&] {
        ++completions;
        seenInCompletion = hosts.size();
    });
    QElapsedTimer clock;
    clock.start();
    thread->start();
    // At once, without giving the event loop a chance: the completion runs inside the wait.
    thread->WaitFor();
    QCOMPARE(completions, 1);
    QVERIFY(thread->isFinished());
    QCOMPARE(seenInCompletion, std::size_t(1));
    QCOMPARE(hosts.front()->SoftwareText(), QStringLiteral("TwentyOne"));
    QVERIFY2(clock.elapsed() < 15000, "the wait stalled on the completion step");
    delete thread;
    // Gives a completion that might still be queued the chance to run a second time, now that its
    // thread object is gone.
    QCoreApplication::processEvents();
    QCOMPARE(completions, 1); // run once, never again from the event loop

    // Freeing a thread that still sweeps waits for it the same way.
    completions = 0;
    // Emptied so that the single host counted at the end can only come from the second sweep.
    hosts.clear();
    thread = new TScanThread("127.0.0.1", hosts, [&] { ++completions; });
    thread->start();
    // The destructor has to wait for the sweep and run the callback before it returns; the checks
    // that follow process no events.
    delete thread;
    QCOMPARE(completions, 1);
    QCOMPARE(hosts.size(), std::size_t(1));
}

// Sets up a QCoreApplication without a GUI, so no display is needed. Its thread is the one the
// completion has to run on.
QTEST_GUILESS_MAIN(DiscoveryTest)
#include "tst_discovery.moc"

#include "LanDiscovery.h"

#include "SubnetSweep.h"
#include "platform/TextLines.h"

#include <QRegularExpression>

#ifdef _WIN32
#include <QNetworkInterface>
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#endif

TDiscoveredHost::TDiscoveredHost(const QString &AAddress, int APort, const QString &ABanner)
    : FAddress(AAddress)
    , FPort(APort)
    , FBanner(ABanner)
{
}

QString TDiscoveredHost::SoftwareText() const
{
    QString text = FBanner.trimmed();
    const qsizetype lineEnd = text.indexOf(QRegularExpression(QStringLiteral("[\\r\\n]")));
    if (lineEnd >= 0)
        text = text.left(lineEnd).trimmed();
    if (text.isEmpty())
        return QStringLiteral("SSH (no banner)");
    if (text.startsWith(QLatin1String("SSH-2.0-")))
        text.remove(0, 8);
    else if (text.startsWith(QLatin1String("SSH-1.99-")))
        text.remove(0, 9);
    return text.trimmed();
}

#ifndef _WIN32
// From getifaddrs, one entry an interface in the order the kernel lists them,
// as QNetworkInterface gives them: the command line then needs no QtNetwork,
// whose libraries cost every start of vantrel-cli most of a millisecond.
QList<TLocalInterface> LocalInterfaces()
{
    QList<TLocalInterface> interfaces;
    QStringList names;
    ifaddrs *all = nullptr;
    if (::getifaddrs(&all) != 0)
        return interfaces;
    for (const ifaddrs *entry = all; entry; entry = entry->ifa_next) {
        const QString name = QString::fromLocal8Bit(entry->ifa_name);
        qsizetype at = names.indexOf(name);
        if (at < 0) {
            names << name;
            TLocalInterface added;
            added.Up = (entry->ifa_flags & IFF_UP) != 0;
            added.Running = (entry->ifa_flags & IFF_RUNNING) != 0;
            added.Loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
            interfaces << added;
            at = interfaces.size() - 1;
        }
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {};
            const auto *address = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
            if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
                interfaces[at].Ipv4Addresses << QString::fromLatin1(text);
        }
    }
    ::freeifaddrs(all);
    return interfaces;
}
#else
QList<TLocalInterface> LocalInterfaces()
{
    QList<TLocalInterface> interfaces;
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &network : all) {
        TLocalInterface entry;
        entry.Up = network.flags().testFlag(QNetworkInterface::IsUp);
        entry.Running = network.flags().testFlag(QNetworkInterface::IsRunning);
        entry.Loopback = network.flags().testFlag(QNetworkInterface::IsLoopBack);
        for (const QNetworkAddressEntry &address : network.addressEntries()) {
            if (address.ip().protocol() == QAbstractSocket::IPv4Protocol)
                entry.Ipv4Addresses << address.ip().toString();
        }
        interfaces << entry;
    }
    return interfaces;
}
#endif

QStringList UsableIPv4Addresses(const QList<TLocalInterface> &interfaces)
{
    // The interfaces, not the host name: on many Linux machines the name
    // resolves to 127.0.1.1, which says nothing about the network. An
    // interface without a carrier (a container bridge with nothing attached)
    // is up too, and would otherwise win over the connected network.
    QStringList addresses;
    for (const TLocalInterface &entry : interfaces) {
        if (!entry.Up || !entry.Running || entry.Loopback)
            continue;
        for (const QString &text : entry.Ipv4Addresses) {
            if (text == QLatin1String("127.0.0.1") || text.startsWith(QLatin1String("169.254.")))
                continue;
            addresses << text;
        }
    }
    return addresses;
}

QStringList GetLocalIPv4Addresses()
{
    return UsableIPv4Addresses(LocalInterfaces());
}

QString ChooseSeedAddress(const QStringList &addresses)
{
    for (const QString &address : addresses) {
        if (!address.startsWith(QLatin1String("192.168.")) && !address.startsWith(QLatin1String("169.254.")))
            return address;
    }
    return addresses.isEmpty() ? QString() : addresses.first();
}

QString GetLocalIPv4Address()
{
    return ChooseSeedAddress(GetLocalIPv4Addresses());
}

bool TryParseIPv4(const QString &text, quint32 &value)
{
    std::uint32_t parsed = 0;
    const bool ok = Sweep::TryParseIPv4(text.toStdString(), parsed);
    value = parsed;
    return ok;
}

QString FormatIPv4(quint32 value)
{
    return QString::fromStdString(Sweep::FormatIPv4(value));
}

QString SubnetBaseAddress(const QString &text)
{
    return QString::fromStdString(Sweep::SubnetBaseAddress(text.toStdString()));
}

int ScanSubnet(const QString &ASeedAddress, int APort, int AConnectTimeoutMs, int ABannerTimeoutMs,
               TDiscoveredHostList &AHosts)
{
    std::vector<Sweep::TSweepHit> hits;
    Sweep::SweepSubnet(ASeedAddress.toStdString(), APort, AConnectTimeoutMs, ABannerTimeoutMs, hits);
    for (const Sweep::TSweepHit &hit : hits) {
        // Bytes that are not UTF-8 are kept as what they were, so that they can be shown escaped.
        const QString banner =
            DecodeUtf8Lossless(QByteArray(hit.Banner.data(), qsizetype(hit.Banner.size()))).trimmed();
        AHosts.push_back(std::make_unique<TDiscoveredHost>(QString::fromStdString(hit.Address), hit.Port, banner));
    }
    return int(hits.size());
}

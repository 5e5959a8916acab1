#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// A host found by the sweep.
class TDiscoveredHost
{
public:
    TDiscoveredHost(const QString &AAddress, int APort, const QString &ABanner);

    const QString &Address() const { return FAddress; }
    int Port() const { return FPort; }
    const QString &Banner() const { return FBanner; }

    // The server software from the banner's first line ("OpenSSH_9.2p1 …"),
    // or "SSH (no banner)" when nothing came.
    QString SoftwareText() const;

private:
    QString FAddress;
    int FPort;
    QString FBanner;
};

using TDiscoveredHostList = std::vector<std::unique_ptr<TDiscoveredHost>>;

// A network interface as the choice of the seed address sees it.
struct TLocalInterface
{
    bool Up = false;
    bool Running = false; // it has a carrier: an empty bridge or an unplugged cable has none
    bool Loopback = false;
    QStringList Ipv4Addresses;
};

// The machine's interfaces with their IPv4 addresses.
QList<TLocalInterface> LocalInterfaces();

// The IPv4 addresses of the interfaces that are up and running and are not
// loopback, in interface order, without 127.0.0.1 and link-local 169.254.x.x.
QStringList UsableIPv4Addresses(const QList<TLocalInterface> &interfaces);

// UsableIPv4Addresses of this machine's interfaces.
QStringList GetLocalIPv4Addresses();
// The seed of a sweep: the first address outside 192.168.x.x and 169.254.x.x,
// else the first address at all, else empty.
QString GetLocalIPv4Address();
QString ChooseSeedAddress(const QStringList &addresses);

bool TryParseIPv4(const QString &text, quint32 &value);
QString FormatIPv4(quint32 value);
QString SubnetBaseAddress(const QString &text);

// Sweeps the /24 of the seed; appends one host per address that accepted a
// connection twice (the list is never cleared) and returns how many.
int ScanSubnet(const QString &ASeedAddress, int APort, int AConnectTimeoutMs, int ABannerTimeoutMs,
               TDiscoveredHostList &AHosts);

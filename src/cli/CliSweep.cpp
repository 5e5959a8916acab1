#include "CliCommon.h"
#include "CliOutput.h"

#include "discovery/LanDiscovery.h"

int SweepCommand(TCliContext &context)
{
    const TCliFormat format = TakeOutputFormat(context);
    QStringList &arguments = context.Arguments;
    const bool allowNetwork = TakeFlag(arguments, QStringLiteral("--allow-network"));
    int port = 22;
    const qsizetype portFlag = arguments.indexOf(QStringLiteral("--port"));
    if (portFlag >= 0) {
        bool ok = portFlag + 1 < arguments.size();
        if (ok)
            port = arguments.at(portFlag + 1).toInt(&ok);
        if (!ok || port < 1 || port > 65535) {
            context.Err << "The port must be between 1 and 65535.\n";
            return 2;
        }
        arguments.remove(portFlag, 2);
    }
    if (arguments.size() != 1 || HoldsUnknownOption(arguments))
        return UsageError(context, QStringLiteral("sweep [--json] SEED [--port P] [--allow-network]"));
    quint32 seed = 0;
    if (!TryParseIPv4(arguments.first(), seed)) {
        context.Err << "Not an IPv4 address: " << TerminalText(arguments.first());
        return 2;
    }
    // 254 connection attempts go to the seed's network: only loopback unless asked for.
    if ((seed >> 24) != 127 && !allowNetwork) {
        context.Err << "Refusing to sweep " << SubnetBaseAddress(arguments.first())
                    << "/24 outside 127.0.0.0/8 without --allow-network.\n";
        return 2;
    }
    // Rows go out as they come: the sweep answers for the whole /24 at once
    // (all connects, then all banners), a command that works host by host
    // would add each one as it finishes.
    TCliRows rows(context, format,
                 {{QStringLiteral("address"), QStringLiteral("ADDRESS"), false, 15},
                  {QStringLiteral("software"), QStringLiteral("SOFTWARE")},
                  {QStringLiteral("port"), QStringLiteral("PORT"), true}},
                 true);
    TDiscoveredHostList hosts;
    ScanSubnet(arguments.first(), port, 1200, 800, hosts);
    for (const auto &host : hosts)
        rows.Add({host->Address(), host->SoftwareText(), host->Port()});
    return 0;
}

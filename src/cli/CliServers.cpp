#include "CliCommon.h"

#include "servers/HostKeyScan.h"
#include "servers/HostProfiles.h"
#include "servers/TcpProbe.h"
#include "servers/TrustStore.h"

#include <QTextStream>

#include <cstdio>

namespace {

// HOST [PORT] from the arguments; false (with usage printed) when they do not fit.
bool hostAndPort(CliContext &context, const char *usage, QString &host, int &port)
{
    const QStringList &arguments = context.arguments;
    bool ok = arguments.size() == 1 || arguments.size() == 2;
    port = 22;
    if (ok && arguments.size() == 2)
        port = arguments.at(1).toInt(&ok);
    if (!ok) {
        context.err << "usage: vantrel-cli " << usage << '\n';
        return false;
    }
    host = arguments.at(0);
    return true;
}

QString trustStateText(THostTrustState state)
{
    switch (state) {
    case THostTrustState::htsTrusted:
        return QStringLiteral("trusted");
    case THostTrustState::htsChanged:
        return QStringLiteral("changed");
    case THostTrustState::htsNotTrusted:
        break;
    }
    return QStringLiteral("not trusted");
}

} // namespace

int HostsCommand(CliContext &context)
{
    if (!context.arguments.isEmpty()) {
        context.err << "usage: vantrel-cli hosts\n";
        return 2;
    }
    THostProfileList profiles;
    LoadHostProfiles(profiles);
    for (const auto &profile : profiles) {
        context.out << TabField(profile->Name) << '\t' << TabField(profile->HostName) << '\t' << profile->Port << '\t'
                    << TabField(profile->UserName) << '\t' << TabField(profile->IdentityFile) << '\n';
    }
    return 0;
}

int ScanCommand(CliContext &context)
{
    QString host;
    int port = 22;
    if (!hostAndPort(context, "scan HOST [PORT]", host, port))
        return 2;
    QStringList records;
    QString message;
    if (!ScanHostKeys(host, port, records, message))
        return Fail(context, message);
    for (const QString &record : records)
        context.out << record << '\n';
    context.out << '\n' << PlainLines(FormatTrustFingerprints(records)) << '\n';
    context.out << '\n' << "trust: " << trustStateText(CompareHostTrust(host, port, records)) << '\n';
    return 0;
}

int TrustCommand(CliContext &context)
{
    const bool yes = TakeFlag(context.arguments, QStringLiteral("--yes"));
    QString host;
    int port = 22;
    if (!hostAndPort(context, "trust [--yes] HOST [PORT]", host, port))
        return 2;
    QStringList records;
    QString message;
    if (!ScanHostKeys(host, port, records, message))
        return Fail(context, message);
    context.out << PlainLines(FormatTrustFingerprints(records)) << '\n';
    if (!yes && !AskYes(context, QStringLiteral("Trust these host keys for %1?").arg(KnownHostsPattern(host, port))))
        return Fail(context, QStringLiteral("Nothing was changed."));
    if (!ReplaceHostTrust(host, port, records, message))
        return Fail(context, message);
    return 0;
}

int UntrustCommand(CliContext &context)
{
    QString host;
    int port = 22;
    if (!hostAndPort(context, "untrust HOST [PORT]", host, port))
        return 2;
    QString message;
    if (!RemoveHostTrust(host, port, message))
        return Fail(context, message);
    return 0;
}

int ProbeCommand(CliContext &context)
{
    QString host;
    int port = 22;
    if (!hostAndPort(context, "probe HOST [PORT]", host, port))
        return 2;
    QString banner;
    QString message;
    if (!ProbeSshPort(host, port, 5000, banner, message))
        return Fail(context, message);
    context.out << (banner.isEmpty() ? QStringLiteral("(connected, no banner)") : banner) << '\n';
    return 0;
}

/*
 * Lists and changes the saved host profiles, and scans, trusts, untrusts or probes a single host.
 * The commands on one host read HOST [PORT] through HostAndPort, which prints the usage itself, so
 * they just return 2 when it fails. A change to the profiles is first checked for its shape and
 * then made inside the callback given to ChangeHostProfiles, on the list handed to it there.
 * Scanning and trusting begin with the same scan, and both add the host's certificates to its keys
 * before comparing or storing them.
 */
#include "CliCommon.h"
#include "CliOutput.h"

#include "keys/KeyParsing.h"
#include "servers/HostKeyScan.h"
#include "servers/HostProfiles.h"
#include "servers/TcpProbe.h"
#include "servers/TrustStore.h"

#include <QMap>
#include <QTextStream>

#include <cstdio>

namespace {

// HOST [PORT] from the arguments; false (with usage printed) when they do not fit.
bool HostAndPort(TCliContext &context, const char *usage, QString &host, int &port)
{
    const QStringList &arguments = context.Arguments;
    bool ok = (arguments.size() == 1 || arguments.size() == 2) && !HoldsUnknownOption(arguments);
    port = 22;
    // ok is used again for the number, so a port that is not an integer ends in the same usage
    // message as a wrong count of words.
    if (ok && arguments.size() == 2)
        port = arguments.at(1).toInt(&ok);
    if (!ok) {
        UsageError(context, QString::fromLatin1(usage));
        return false;
    }
    host = arguments.at(0);
    return true;
}

QString TrustStateText(THostTrustState state)
{
    // There is no default case, so a compiler can warn when a state is added. Until it has a case
    // of its own, such a state reads as "not trusted".
    switch (state) {
    case THostTrustState::htsTrusted:
        return QStringLiteral("trusted");
    case THostTrustState::htsChanged:
        return QStringLiteral("changed");
    case THostTrustState::htsRevoked:
        return QStringLiteral("revoked");
    case THostTrustState::htsTrustedByCA:
        return QStringLiteral("trusted by CA");
    case THostTrustState::htsNotTrusted:
        break;
    }
    return QStringLiteral("not trusted");
}

} // namespace

namespace {

const char kHostsUsage[] = "hosts [--json] | add NAME HOST [OPTIONS] | edit PROFILE [OPTIONS] | remove PROFILE | "
                           "import-ssh-config [--json] [--all | ALIAS...]";

// "--name VALUE" pairs from the arguments; false when one lacks its value or is unknown.
bool TakeProfileOptions(QStringList &arguments, QMap<QString, QString> &options)
{
    static const QStringList known {QStringLiteral("--name"), QStringLiteral("--host"), QStringLiteral("--port"),
                                    QStringLiteral("--user"), QStringLiteral("--identity")};
    // The index moves only past ordinary words. In "web --port 2222 --user ann", "web" moves it to
    // 1; removing the port pair brings "--user" to 1, so it must stay there.
    for (qsizetype i = 0; i < arguments.size();) {
        if (!arguments.at(i).startsWith(QLatin1String("--"))) {
            ++i;
            continue;
        }
        if (!known.contains(arguments.at(i)) || i + 1 >= arguments.size())
            return false;
        // The word after an option is its value whatever it looks like, and of an option given
        // twice the last value counts.
        options.insert(arguments.at(i), arguments.at(i + 1));
        arguments.remove(i, 2);
    }
    return true;
}

// The profile the words name: its number in the listing, or its name when no other has it.
int FindProfile(const THostProfileList &profiles, const QString &which)
{
    // Anything that reads as a number is a place in the list, counted from 1, so "3" gives index
    // 2. A profile whose name is itself a number can thus be reached only by its place. -1 stands
    // for no match, a number out of range and a name used twice.
    bool isNumber = false;
    const int number = which.toInt(&isNumber);
    if (isNumber)
        return number >= 1 && number <= int(profiles.size()) ? number - 1 : -1;
    int found = -1;
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        if (profiles[i]->Name.trimmed() != which.trimmed())
            continue;
        if (found >= 0)
            return -1; // two of that name: the number must say which
        found = int(i);
    }
    return found;
}

// Applies the editor's checks and writes the values back as the editor does
// (trimmed); false with the editor's message.
bool ApplyProfile(THostProfile &profile, const QString &name, const QString &host, const QString &portText,
                  const QString &user, const QString &identity, QString &message)
{
    int port = 0;
    THostProfileField field = THostProfileField::hpfName;
    // Nothing is written before the check has passed, so a refused edit leaves the profile as it
    // was. The check also turns the port text into the number stored below; the field it reports
    // is not needed here.
    if (!CheckHostProfileInput(name, host, portText, port, message, field))
        return false;
    profile.Name = name.trimmed();
    profile.HostName = host.trimmed();
    profile.Port = port;
    profile.UserName = user.trimmed();
    profile.IdentityFile = identity.trimmed();
    return true;
}

int ListProfiles(TCliContext &context, TCliFormat format)
{
    THostProfileList profiles;
    LoadHostProfiles(profiles);
    // FindProfile's numbers are the places of these rows, counted from 1, though no column shows
    // them.
    TCliRows rows(context, format,
                 {{QStringLiteral("name"), QStringLiteral("NAME")},
                  {QStringLiteral("hostName"), QStringLiteral("HOST")},
                  {QStringLiteral("port"), QStringLiteral("PORT")},
                  {QStringLiteral("user"), QStringLiteral("USER")},
                  {QStringLiteral("identityFile"), QStringLiteral("IDENTITY FILE")}});
    for (const auto &profile : profiles)
        rows.Add({profile->Name, profile->HostName, profile->Port, profile->UserName, profile->IdentityFile});
    // The rows print themselves here at the latest, when their destructor calls Finish.
    return 0;
}

} // namespace

int HostsCommand(TCliContext &context)
{
    QStringList &arguments = context.Arguments;
    // Handled before the output format is taken, so that --json is still among the arguments for
    // the import to read.
    if (arguments.value(0) == QLatin1String("import-ssh-config")) {
        arguments.removeFirst();
        return ImportSshConfigCommand(context);
    }
    const TCliFormat format = TakeOutputFormat(context);
    const QString action = arguments.isEmpty() ? QString() : arguments.takeFirst();
    if (action.isEmpty() && arguments.isEmpty())
        return ListProfiles(context, format);
    // Only the listing has a JSON form; a change asked for with --json is refused.
    if (format == TCliFormat::cfJson)
        return UsageError(context, QString::fromLatin1(kHostsUsage));
    QMap<QString, QString> options;
    // This must run before the shape is tested, since it removes the options and leaves only the
    // words that are counted: a name and a host for add, one profile for edit and remove.
    const bool optionsFine = TakeProfileOptions(arguments, options);
    const bool shapeFine = (action == QLatin1String("add") && arguments.size() == 2) ||
                           (action == QLatin1String("edit") && arguments.size() == 1) ||
                           (action == QLatin1String("remove") && arguments.size() == 1 && options.isEmpty());
    // Add takes its name and host as plain words, so options that would give them a second time
    // are refused.
    if (!optionsFine || !shapeFine || (action == QLatin1String("add") && options.contains(QStringLiteral("--name"))) ||
        (action == QLatin1String("add") && options.contains(QStringLiteral("--host"))))
        return UsageError(context, QString::fromLatin1(kHostsUsage));
    // The change is made to the profiles as stored at that moment, under the
    // store's lock, so parallel runs and an open window lose nothing.
    const auto change = [&](THostProfileList &profiles, QString &message) {
        if (action == QLatin1String("add")) {
            auto profile = std::make_unique<THostProfile>();
            if (!ApplyProfile(*profile, arguments.at(0), arguments.at(1),
                              options.value(QStringLiteral("--port"), QStringLiteral("22")),
                              options.value(QStringLiteral("--user")), options.value(QStringLiteral("--identity")),
                              message))
                return false;
            profiles.push_back(std::move(profile));
            return true;
        }
        // Looked up in the list the callback received, since a number found in an earlier copy
        // could point to another profile by now.
        const int index = FindProfile(profiles, arguments.at(0));
        if (index < 0) {
            message = QStringLiteral("No single host profile is called that: ") + arguments.at(0);
            return false;
        }
        if (action == QLatin1String("remove")) {
            profiles.erase(profiles.begin() + index);
            return true;
        }
        THostProfile &profile = *profiles[std::size_t(index)];
        // An option that was not given falls back to the stored value, so an edit changes only
        // what it names, yet the whole profile passes the check again. An option given with an
        // empty value counts as given: an empty --user clears the user.
        return ApplyProfile(profile, options.value(QStringLiteral("--name"), profile.Name),
                            options.value(QStringLiteral("--host"), profile.HostName),
                            options.value(QStringLiteral("--port"), QString::number(profile.Port)),
                            options.value(QStringLiteral("--user"), profile.UserName),
                            options.value(QStringLiteral("--identity"), profile.IdentityFile), message);
    };
    // Tells a change refused by the callback from a list that could not be stored: the first keeps
    // its own message, the second gets the words about saving in front.
    bool refused = false;
    QString message;
    if (!ChangeHostProfiles(
            [&](THostProfileList &profiles, QString &reason) {
                refused = !change(profiles, reason);
                return !refused;
            },
            message))
        return Fail(context, refused ? message : QStringLiteral("The host profiles could not be saved: ") + message);
    return 0;
}

int ScanCommand(TCliContext &context)
{
    // Taken before HostAndPort counts the words, or --json would be one of them.
    const TCliFormat format = TakeOutputFormat(context);
    QString host;
    int port = 22;
    if (!HostAndPort(context, "scan [--json] HOST [PORT]", host, port))
        return 2;
    QStringList records;
    QString message;
    if (!ScanHostKeys(host, port, records, message))
        return Fail(context, message);
    // Its certificates decide which key ssh is shown, and whether an authority vouches for it.
    const QString trust = TrustStateText(CompareHostTrust(host, port, records + ScanHostCertificates(host, port)));
    // The verdict is one for the host as a whole, so each row repeats it. The key itself is shown
    // in JSON only, being too long for a line.
    TCliRows rows(context, format,
                 {{QStringLiteral("host"), QStringLiteral("HOST")},
                  {QStringLiteral("type"), QStringLiteral("TYPE")},
                  {QStringLiteral("fingerprint"), QStringLiteral("FINGERPRINT")},
                  {QStringLiteral("trust"), QStringLiteral("TRUST")},
                  {QStringLiteral("key"), QStringLiteral("KEY"), true}});
    for (const QString &line : records) {
        // A record that can't be parsed gets no row, though it took part in the comparison above.
        const auto record = ParseKnownHostsRecord(line);
        if (record)
            rows.Add({record->Host, record->KeyType, ComputeFingerprint(record->KeyData), trust, record->KeyData});
    }
    return 0;
}

int TrustCommand(TCliContext &context)
{
    // Both flags are taken out first, so that only HOST and PORT are left to count.
    const bool yes = TakeFlag(context.Arguments, QStringLiteral("--yes"));
    const bool hashNames = TakeFlag(context.Arguments, QStringLiteral("--hash"));
    QString host;
    int port = 22;
    if (!HostAndPort(context, "trust [--yes] [--hash] HOST [PORT]", host, port))
        return 2;
    QStringList records;
    QString message;
    if (!ScanHostKeys(host, port, records, message))
        return Fail(context, message);
    // Printed before the question, so the user can compare the fingerprints before answering; with
    // --yes they are still shown, and no question follows.
    context.Out << TerminalText(FormatTrustFingerprints(records));
    if (!yes && !AskYes(context, QStringLiteral("Trust these host keys for %1?").arg(KnownHostsPattern(host, port))))
        return Fail(context, QStringLiteral("Nothing was changed."));
    QStringList report;
    // The keys handed over are those whose fingerprints were shown, not the result of a second
    // scan.
    if (!ReplaceHostTrust(host, port, records + ScanHostCertificates(host, port), hashNames, report, message))
        return Fail(context, message);
    context.Out << TerminalText(report.join(QLatin1Char('\n')));
    return 0;
}

int UntrustCommand(TCliContext &context)
{
    QString host;
    int port = 22;
    if (!HostAndPort(context, "untrust HOST [PORT]", host, port))
        return 2;
    QString message;
    QStringList report;
    // Unlike trust, this asks no question first. The report is printed on success, the message on
    // failure.
    if (!RemoveHostTrust(host, port, report, message))
        return Fail(context, message);
    context.Out << TerminalText(report.join(QLatin1Char('\n')));
    return 0;
}

int ProbeCommand(TCliContext &context)
{
    QString host;
    int port = 22;
    if (!HostAndPort(context, "probe HOST [PORT]", host, port))
        return 2;
    QString banner;
    QString message;
    if (!ProbeSshPort(host, port, 5000, banner, message))
        return Fail(context, message);
    // A connection without a banner still counts as success and says so, rather than printing an
    // empty line.
    context.Out << (banner.isEmpty() ? QStringLiteral("(connected, no banner)\n") : TerminalText(banner));
    return 0;
}

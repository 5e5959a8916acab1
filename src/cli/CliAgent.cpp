#include "CliCommon.h"
#include "CliOutput.h"

#include "keys/KeyPairing.h"
#include "servers/AgentDestinations.h"
#include "servers/KeyLocations.h"
#include "servers/SshOptions.h"
#include "tools/AgentDoctor.h"
#include "tools/AgentLoadOptions.h"
#include "tools/AgentService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace {

const QString kUsage = QStringLiteral(
    "agent [--json] | load PRIVATE_KEY [--confirm|--no-confirm] [--lifetime TIME] [--restrict|--no-restrict] "
    "[--unload-on-lock|--no-unload-on-lock] | unload PUBLIC_KEY | unload-all | doctor [--json]");

int Finish(TCliContext &context, bool ok, const QString &message)
{
    return ok ? 0 : Fail(context, message);
}

// A flag and its "--no-" form change a remembered choice; the last one given counts.
std::optional<bool> TakeSwitch(QStringList &arguments, const QString &name)
{
    std::optional<bool> value;
    for (int i = 0; i < arguments.size();) {
        if (arguments.at(i) == QStringLiteral("--") + name) {
            value = true;
            arguments.removeAt(i);
        } else if (arguments.at(i) == QStringLiteral("--no-") + name) {
            value = false;
            arguments.removeAt(i);
        } else {
            ++i;
        }
    }
    return value;
}

QString OptionsText(const TAgentLoadOptions &options)
{
    QStringList parts;
    if (options.Confirm)
        parts << QStringLiteral("confirm each use");
    parts << QStringLiteral("lifetime ") + AgentLifetimeText(options.LifetimeSeconds);
    if (options.UnloadOnLock)
        parts << QStringLiteral("unload when the screen locks");
    if (options.Restrict)
        parts << QStringLiteral("restricted to its servers");
    return parts.join(QStringLiteral(", "));
}

int LoadCommand(TCliContext &context, QStringList &arguments)
{
    QString lifetime;
    if (!TakeOption(arguments, QStringLiteral("--lifetime"), lifetime))
        return UsageError(context, kUsage);
    const std::optional<bool> confirm = TakeSwitch(arguments, QStringLiteral("confirm"));
    const std::optional<bool> restrict = TakeSwitch(arguments, QStringLiteral("restrict"));
    const std::optional<bool> unloadOnLock = TakeSwitch(arguments, QStringLiteral("unload-on-lock"));
    if (arguments.size() != 1 || HoldsUnknownOption(arguments))
        return UsageError(context, kUsage);
    // The key may be named by either half.
    const QString key = PrivateKeyFileOf(arguments.first());
    // What was chosen last time, with the changes given now.
    TAgentLoadOptions options = LookupAgentLoadOptions(FingerprintOfKeyFile(key));
    options.Confirm = confirm.value_or(options.Confirm);
    options.Restrict = restrict.value_or(options.Restrict);
    options.UnloadOnLock = unloadOnLock.value_or(options.UnloadOnLock);
    if (!lifetime.isEmpty() && !ParseAgentLifetime(lifetime, options.LifetimeSeconds))
        return Fail(context, QStringLiteral("The lifetime is not one ssh-add takes (for example 15m, 1h, 8h or logout): ") +
                                 lifetime);
    QString message;
    QStringList destinations;
    if (!LoadKeyWithOptions(key, options, message, CliConsoleRunner(), &destinations))
        return Fail(context, message);
    context.Out << TerminalText(QStringLiteral("Loaded ") + key + QStringLiteral(": ") + OptionsText(options) + '.');
    if (!destinations.isEmpty())
        context.Out << TerminalText(QStringLiteral("Only for: ") + destinations.join(QStringLiteral(", ")));
    if (options.Confirm)
        context.Out << TerminalText(ConfirmHelperAdvice());
    return 0;
}

int DoctorCommand(TCliContext &context, TCliFormat format)
{
    const TAgentDiagnosis diagnosis = DiagnoseAgents(ReadAgentPlaces());
    if (format == TCliFormat::cfJson) {
        QJsonArray findings;
        for (const TAgentFinding &finding : diagnosis.Findings) {
            const char *constraints[] = {"untested", "accepted", "refused"};
            findings.append(QJsonObject {{QStringLiteral("source"), finding.Source},
                                         {QStringLiteral("socket"), finding.SocketPath},
                                         {QStringLiteral("exists"), finding.SocketExists},
                                         {QStringLiteral("answers"), finding.Answers},
                                         {QStringLiteral("keys"), finding.KeyCount},
                                         {QStringLiteral("constraints"),
                                          QString::fromLatin1(constraints[int(finding.Constraints)])},
                                         {QStringLiteral("inUse"), finding.InUse},
                                         {QStringLiteral("note"), finding.Note},
                                         {QStringLiteral("sentence"), finding.Sentence()}});
        }
        const QJsonObject document {{QStringLiteral("findings"), findings},
                                    {QStringLiteral("alternative"), diagnosis.Alternative},
                                    {QStringLiteral("offerUnit"), diagnosis.OfferUnit}};
        context.Out << QJsonDocument(document).toJson(QJsonDocument::Indented);
        return 0;
    }
    for (const QString &sentence : diagnosis.Sentences())
        context.Out << TerminalText(sentence);
    if (!diagnosis.Alternative.isEmpty())
        context.Out << TerminalText(QStringLiteral("To use it in this shell: export SSH_AUTH_SOCK=") +
                                    ShellSingleQuote(diagnosis.Alternative));
    return 0;
}

} // namespace

int AgentCommand(TCliContext &context)
{
    const TCliFormat format = TakeOutputFormat(context);
    QStringList &arguments = context.Arguments;
    const QString action = arguments.isEmpty() ? QString() : arguments.takeFirst();
    QString message;
    if (action == QLatin1String("doctor") && arguments.isEmpty())
        return DoctorCommand(context, format);
    if (format == TCliFormat::cfJson && !action.isEmpty())
        return UsageError(context, kUsage);
    if (action == QLatin1String("load"))
        return LoadCommand(context, arguments);
    if (HoldsUnknownOption(arguments))
        return UsageError(context, kUsage);
    if (action.isEmpty() && arguments.isEmpty()) {
        QString listing;
        QString keyListing;
        if (!ListAgentKeys(listing, message) || !ListAgentPublicKeys(keyListing, message))
            return Fail(context, message);
        TCliRows rows(context, format,
                     {{QStringLiteral("fingerprint"), QStringLiteral("FINGERPRINT")},
                      {QStringLiteral("type"), QStringLiteral("TYPE")},
                      {QStringLiteral("bits"), QStringLiteral("BITS")},
                      {QStringLiteral("comment"), QStringLiteral("COMMENT")}});
        for (const TAgentIdentity &identity : ParseAgentListings(listing, keyListing))
            rows.Add({identity.Fingerprint, identity.KeyType, identity.Bits, identity.Comment});
        return 0;
    }
    if (action == QLatin1String("unload") && arguments.size() == 1) {
        const bool unloaded = UnloadKeyFromAgent(arguments.first(), message);
        QString note;
        if (unloaded)
            NoteKeyToUnloadOnLock(FingerprintOfKeyFile(arguments.first()), QString(), false, note);
        return Finish(context, unloaded, message);
    }
    if (action == QLatin1String("unload-all") && arguments.isEmpty())
        return Finish(context, UnloadAllAgentKeys(message), message);
    return UsageError(context, kUsage);
}

#include "CliCommon.h"
#include "CliOutput.h"

#include "tools/AgentService.h"

namespace {

int finish(CliContext &context, bool ok, const QString &message)
{
    return ok ? 0 : Fail(context, message);
}

} // namespace

int AgentCommand(CliContext &context)
{
    const CliFormat format = TakeOutputFormat(context);
    QStringList &arguments = context.arguments;
    const QString action = arguments.isEmpty() ? QString() : arguments.takeFirst();
    QString message;
    if (HoldsUnknownOption(arguments) || (format == CliFormat::cfJson && !action.isEmpty()))
        return UsageError(context,
                          QStringLiteral("agent [--json] | load PRIVATE_KEY | unload PUBLIC_KEY | unload-all"));
    if (action.isEmpty() && arguments.isEmpty()) {
        QString listing;
        if (!ListAgentKeys(listing, message))
            return Fail(context, message);
        CliRows rows(context, format,
                     {{QStringLiteral("fingerprint"), QStringLiteral("FINGERPRINT")},
                      {QStringLiteral("type"), QStringLiteral("TYPE")},
                      {QStringLiteral("bits"), QStringLiteral("BITS")},
                      {QStringLiteral("comment"), QStringLiteral("COMMENT")}});
        for (const TAgentIdentity &identity : ParseAgentListing(listing))
            rows.add({identity.Fingerprint, identity.KeyType, identity.Bits, identity.Comment});
        return 0;
    }
    if (action == QLatin1String("load") && arguments.size() == 1)
        return finish(context, LoadKeyIntoAgent(arguments.first(), message, CliConsoleRunner()), message);
    if (action == QLatin1String("unload") && arguments.size() == 1)
        return finish(context, UnloadKeyFromAgent(arguments.first(), message), message);
    if (action == QLatin1String("unload-all") && arguments.isEmpty())
        return finish(context, UnloadAllAgentKeys(message), message);
    return UsageError(context, QStringLiteral("agent [--json] | load PRIVATE_KEY | unload PUBLIC_KEY | unload-all"));
}

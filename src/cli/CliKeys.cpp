#include "CliCommon.h"
#include "CliOutput.h"

#include "keys/KeyDiscovery.h"

int KeysListCommand(CliContext &context)
{
    const CliFormat format = TakeOutputFormat(context);
    if (context.arguments.size() > 1 || HoldsUnknownOption(context.arguments))
        return UsageError(context, QStringLiteral("list [--json] [FOLDER]"));
    const QString folder = context.arguments.isEmpty() ? GetSshDirectory() : context.arguments.first();
    TSSHKeyList keys;
    QStringList unreadable;
    DiscoverKeys(folder, keys, &unreadable);
    if (!unreadable.isEmpty())
        context.err << TerminalText(UnreadableNamesText(unreadable));
    CliRows rows(context, format,
                 {{QStringLiteral("fingerprint"), QStringLiteral("FINGERPRINT")},
                  {QStringLiteral("kind"), QStringLiteral("KIND")},
                  {QStringLiteral("strength"), QStringLiteral("STRENGTH")},
                  {QStringLiteral("status"), QStringLiteral("STATUS")},
                  {QStringLiteral("name"), QStringLiteral("NAME")},
                  {QStringLiteral("comment"), QStringLiteral("COMMENT")},
                  {QStringLiteral("location"), QStringLiteral("LOCATION"), true}});
    for (const auto &key : keys) {
        rows.add({key->Fingerprint(), key->KindText(), key->Strength(), key->Status(), key->Name(), key->Comment(),
                  key->Location()});
    }
    return 0;
}

#include "CliCommon.h"

#include "tools/AgentService.h"

namespace {

int finish(CliContext &context, bool ok, const QString &message)
{
    return ok ? 0 : Fail(context, message);
}

} // namespace

int AgentCommand(CliContext &context)
{
    QStringList &arguments = context.arguments;
    const QString action = arguments.isEmpty() ? QString() : arguments.takeFirst();
    QString message;
    if (action.isEmpty() && arguments.isEmpty()) {
        const TAgentStatus status = QueryAgentStatus();
        switch (status.state) {
        case TAgentState::agsAvailable:
        case TAgentState::agsEmpty:
            context.out << TerminalText(status.listing);
            return 0;
        case TAgentState::agsUnavailable:
        case TAgentState::agsFailed:
            break;
        }
        return Fail(context, status.text);
    }
    if (action == QLatin1String("load") && arguments.size() == 1)
        return finish(context, LoadKeyIntoAgent(arguments.first(), message, CliConsoleRunner()), message);
    if (action == QLatin1String("unload") && arguments.size() == 1)
        return finish(context, UnloadKeyFromAgent(arguments.first(), message), message);
    if (action == QLatin1String("unload-all") && arguments.isEmpty())
        return finish(context, UnloadAllAgentKeys(message), message);
    context.err << "usage: vantrel-cli agent [load PRIVATE_KEY | unload PUBLIC_KEY | unload-all]\n";
    return 2;
}

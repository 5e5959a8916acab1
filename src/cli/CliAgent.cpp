#include "CliCommon.h"

#include "platform/ProcessRunner.h"
#include "tools/AgentService.h"

#include <unistd.h>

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
        QString listing;
        const bool ok = ListAgentKeys(listing, message);
        if (ok)
            context.out << TerminalText(listing);
        return finish(context, ok, message);
    }
    if (action == QLatin1String("load") && arguments.size() == 1) {
        // On a terminal ssh-add asks right here; otherwise it gets a window of its own.
        const ConsoleRunner runner =
            ::isatty(STDIN_FILENO) ? ConsoleRunner(RunOnCurrentTerminal) : ConsoleRunner(RunInConsole);
        return finish(context, LoadKeyIntoAgent(arguments.first(), message, runner), message);
    }
    if (action == QLatin1String("unload") && arguments.size() == 1)
        return finish(context, UnloadKeyFromAgent(arguments.first(), message), message);
    if (action == QLatin1String("unload-all") && arguments.isEmpty())
        return finish(context, UnloadAllAgentKeys(message), message);
    context.err << "usage: vantrel-cli agent [load PRIVATE_KEY | unload PUBLIC_KEY | unload-all]\n";
    return 2;
}

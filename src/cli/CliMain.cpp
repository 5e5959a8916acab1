// vantrel-cli: the key manager's services for scripts and headless checks.

#include "CliCommon.h"
#include "CliHelp.h"

#include "platform/Paths.h"
#include "platform/ProcessRunner.h"
#include "servers/VantrelSshConfig.h"

#include <QCoreApplication>

#include <unistd.h>

namespace {

// Shown when no command is given and again after an unknown one, so it ends its own line.
const QString kNoCommand = QStringLiteral("usage: vantrel-cli COMMAND [ARGUMENTS]   (vantrel-cli --help lists them)\n");

} // namespace

int main(int argc, char *argv[])
{
    DropRelativeXdgVariables();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantrel-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VANTREL_VERSION));
    // Stopped by a signal (Ctrl-C, a closed terminal, kill), the program takes
    // the ssh it runs down with it rather than leaving it signed in.
    EndChildrenOnTerminationSignals();
    KeepVantrelSshConfigCurrent();
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    // The argument list stays empty until a command is about to run. The terminal test on standard
    // output later decides between an aligned table and tab-separated lines.
    TCliContext context {out, err, {}, ::isatty(STDOUT_FILENO) == 1};
    // The exit code for wrong usage. It stands when the command is missing or unknown; the other
    // branches overwrite it.
    int code = 2;
    if (arguments.isEmpty()) {
        err << kNoCommand;
    } else if (arguments.first() == QLatin1String("--help") || arguments.first() == QLatin1String("-h")) {
        // "--help install" shows the page of install, and further words are ignored, while "help"
        // with more than one word is a usage error.
        code = arguments.size() == 1 ? PrintHelp(context, QString()) : PrintHelp(context, arguments.at(1));
    } else if (arguments.first() == QLatin1String("help")) {
        code = arguments.size() > 2 ? UsageError(context, QStringLiteral("help [COMMAND]"))
                                    : PrintHelp(context, arguments.value(1));
    } else if (arguments.first() == QLatin1String("--version") || arguments.first() == QLatin1String("-V")) {
        out << "vantrel-cli " << QCoreApplication::applicationVersion() << '\n';
        code = 0;
    } else {
        const QString name = arguments.takeFirst();
        const TCliCommandInfo *command = FindCommand(name);
        if (!command) {
            err << "vantrel-cli: unknown command '" << TabField(name) << "'\n" << kNoCommand;
        } else if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
            // A help flag anywhere after the command wins over running it, so "install --help"
            // with other words contacts no server.
            code = PrintHelp(context, name);
        } else {
            // The command's own name is already taken off, so a command counts only the words
            // after it.
            context.Arguments = arguments;
            code = command->Run(context);
        }
    }
    out.flush();
    err.flush();
    return code;
}

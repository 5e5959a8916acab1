#include "CliCommon.h"

#include "platform/AtomicFile.h"
#include "servers/VantrelSshConfig.h"

namespace {

const QString kUsage = QStringLiteral("ssh-config write|show|include [--yes]|uninclude");

} // namespace

int SshConfigCommand(TCliContext &context)
{
    QStringList &arguments = context.Arguments;
    const bool yes = TakeFlag(arguments, QStringLiteral("--yes"));
    if (arguments.size() != 1)
        return UsageError(context, kUsage);
    const QString action = arguments.first();
    QString message;
    if (action == QLatin1String("write")) {
        TSshConfigPlan plan;
        if (!WriteVantrelSshConfig(plan, message))
            return Fail(context, message);
        context.Out << TerminalText(QStringLiteral("Wrote %1 with %2 host(s).")
                                        .arg(VantrelSshConfigPath())
                                        .arg(plan.Hosts.size()));
        for (const TSshConfigBlock &host : plan.Hosts)
            context.Out << TerminalText(QStringLiteral("  ") + host.Alias + QStringLiteral(" -> ") + host.IdentityFile);
        for (const QString &skipped : plan.Skipped)
            context.Out << TerminalText(QStringLiteral("Left out: ") + skipped);
        if (!IsVantrelSshConfigIncluded())
            context.Out << TerminalText(QStringLiteral("ssh reads it once ~/.ssh/config includes it: "
                                                       "vantrel-cli ssh-config include"));
        return 0;
    }
    if (action == QLatin1String("show")) {
        QByteArray contents;
        if (!ReadWholeFile(VantrelSshConfigPath(), contents, message))
            contents = RenderVantrelSshConfig(PlanVantrelSshConfig());
        context.Out << TerminalText(QString::fromUtf8(contents));
        return 0;
    }
    if (action == QLatin1String("include")) {
        const QString line = VantrelSshConfigIncludeLine(message);
        if (line.isEmpty())
            return Fail(context, message);
        if (IsVantrelSshConfigIncluded()) {
            context.Out << TerminalText(UserSshConfigPath() + QStringLiteral(" includes it already."));
            return 0;
        }
        if (!yes && !AskYes(context, QStringLiteral("Add this line at the top of %1?\n  %2\n")
                                         .arg(UserSshConfigPath(), line)
                                         .trimmed()))
            return Fail(context, QStringLiteral("Nothing was changed."));
        if (!IncludeVantrelSshConfig(message))
            return Fail(context, message);
        context.Out << TerminalText(QStringLiteral("Added to the top of %1 (the old file is %1.vantrel-backup): %2")
                                        .arg(UserSshConfigPath(), line));
        return 0;
    }
    if (action == QLatin1String("uninclude")) {
        if (!UnincludeVantrelSshConfig(message))
            return Fail(context, message);
        return 0;
    }
    return UsageError(context, kUsage);
}

/*
 * Lists the Host aliases of the user's ssh configuration with a state for each, and saves the
 * chosen ones as host profiles. The command reads the configuration, has its aliases resolved, and
 * takes the choice from --all, from the arguments or from an answer typed after the listing. The
 * resolved list is shared by the listing and the choice, so a row's number stays valid as a way to
 * name it. One named host that cannot be imported stops the command before the save.
 */
#include "CliCommon.h"
#include "CliOutput.h"

#include "servers/SshConfigImport.h"

#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>

#include <cstdio>
#include <unistd.h>

namespace {

const QString kUsage = QStringLiteral("hosts import-ssh-config [--json] [--all | ALIAS...]");

// The same word goes into the table and into the JSON, so changing one also changes what a script
// reads.
QString StateWord(TSshConfigHostState state)
{
    // Without a default case, schNotResolved and any value outside the enumeration both reach the
    // return below.
    switch (state) {
    case TSshConfigHostState::schNew:
        return QStringLiteral("new");
    case TSshConfigHostState::schAlreadyPresent:
        return QStringLiteral("present");
    case TSshConfigHostState::schRefused:
        return QStringLiteral("refused");
    case TSshConfigHostState::schNeedsJumpHost:
        return QStringLiteral("needs-jump-host");
    case TSshConfigHostState::schNotResolved:
        break;
    }
    return QStringLiteral("unresolved");
}

// Every host gets a row, whatever its state: PickHosts counts over the same list, so leaving one
// out would shift the numbers the user types.
void PrintHosts(TCliContext &context, TCliFormat format, const TSshConfigHostList &hosts)
{
    TCliRows rows(context, format,
                 {{QStringLiteral("number"), QStringLiteral("#")},
                  {QStringLiteral("alias"), QStringLiteral("ALIAS")},
                  {QStringLiteral("hostName"), QStringLiteral("HOST")},
                  {QStringLiteral("port"), QStringLiteral("PORT")},
                  {QStringLiteral("user"), QStringLiteral("USER")},
                  {QStringLiteral("identityFile"), QStringLiteral("IDENTITY FILE")},
                  {QStringLiteral("state"), QStringLiteral("STATE")},
                  {QStringLiteral("detail"), QStringLiteral("DETAIL")}});
    int number = 0;
    for (const TSshConfigHost &host : hosts) {
        const THostProfile &profile = host.Profile;
        // ssh was not asked about a refused alias: it has no port.
        const QVariant port = host.State == TSshConfigHostState::schRefused ? QVariant() : QVariant(profile.Port);
        // The values follow the column order above. The number is raised before use: the third
        // host prints 3, and typing 3 picks hosts[2].
        rows.Add({++number, host.Alias, profile.HostName, port, profile.UserName, profile.IdentityFile,
                  StateWord(host.State), host.Detail});
    }
}

// The hosts the words name (numbers of the listing or aliases); false with
// the message when one names nothing or cannot be imported.
bool PickHosts(const TSshConfigHostList &hosts, const QStringList &words, TSshConfigHostList &picked, QString &message)
{
    for (const QString &word : words) {
        bool isNumber = false;
        const int number = word.toInt(&isNumber);
        const TSshConfigHost *found = nullptr;
        for (std::size_t i = 0; i < hosts.size() && !found; ++i) {
            // A word that parses as an int is only ever a position, so an alias made of digits has
            // to be picked by its number. With the hosts web and db, "2" and "db" both find db,
            // while "0" and "3" find nothing.
            if (isNumber ? number == int(i) + 1 : hosts[i].Alias == word)
                found = &hosts[i];
        }
        if (!found) {
            message = QStringLiteral("The ssh configuration has no Host alias \"%1\".").arg(word);
            return false;
        }
        if (found->State == TSshConfigHostState::schNeedsJumpHost) {
            message = QStringLiteral("%1: needs a jump host - not imported: %2").arg(found->Alias, found->Detail);
            return false;
        }
        // Present, refused and unresolved hosts end here. Naming such a host is an error, whereas
        // --all passes over it silently.
        if (found->State != TSshConfigHostState::schNew) {
            message = QStringLiteral("%1: %2").arg(found->Alias, found->Detail);
            return false;
        }
        picked.push_back(*found);
    }
    return true;
}

// The question goes to Err, which keeps Out to the listing, and is flushed because the read below
// blocks. "1, web 3" gives three words; an empty line or the end of input gives none, which the
// caller takes as saving nothing.
QStringList AskWhich(TCliContext &context)
{
    context.Err << "Save which as host profiles? Numbers or aliases, \"all\", or nothing to save none: ";
    context.Err.flush();
    QTextStream in(stdin);
    return in.readLine().split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
}

} // namespace

int ImportSshConfigCommand(TCliContext &context)
{
    const TCliFormat format = TakeOutputFormat(context);
    QStringList &arguments = context.Arguments;
    bool all = TakeFlag(arguments, QStringLiteral("--all"));
    // The options are taken out first, so what remains should be aliases. --json only lists, and
    // is refused together with any choice.
    if (HoldsUnknownOption(arguments) || (all && !arguments.isEmpty()) ||
        (format == TCliFormat::cfJson && (all || !arguments.isEmpty())))
        return UsageError(context, kUsage);
    const QString configPath = UserSshConfigPath();
    const TSshConfigRead read = ReadSshConfig(configPath);
    if (!read.Problem.isEmpty())
        return Fail(context, read.Problem);
    if (read.RunsMatchExec)
        context.Err << TerminalText(MatchExecNote());
    if (!read.Note.isEmpty())
        context.Err << TerminalText(read.Note);
    // Said before ssh runs anything, not after.
    context.Err.flush();
    TSshConfigHostList hosts;
    QString message;
    if (!ResolveSshConfigHosts(read, configPath, hosts, message))
        return Fail(context, message);
    QStringList words = arguments;
    if (!all && words.isEmpty()) {
        // Nothing is saved before the user has seen the list and picked.
        PrintHosts(context, format, hosts);
        const bool anyNew = std::any_of(hosts.begin(), hosts.end(), [](const TSshConfigHost &host) {
            return host.State == TSshConfigHostState::schNew;
        });
        // Standard input is tested because the answer is read from it; without a terminal there,
        // the listing is the whole result.
        if (format == TCliFormat::cfJson || !anyNew || !::isatty(STDIN_FILENO))
            return 0;
        words = AskWhich(context);
        if (words.isEmpty()) {
            context.Err << "Nothing was saved.\n";
            return 0;
        }
        // "all" counts only as the sole word typed. In "all web" it is looked up as an alias, as
        // it is when given as an argument without dashes.
        all = words.size() == 1 && words.first() == QLatin1String("all");
    }
    TSshConfigHostList picked;
    if (all) {
        for (const TSshConfigHost &host : hosts) {
            if (host.State == TSshConfigHostState::schNew)
                picked.push_back(host);
        }
    } else if (!PickHosts(hosts, words, picked, message)) {
        return Fail(context, message + QStringLiteral("\nNothing was saved."));
    }
    int added = 0;
    if (!ImportSshConfigHosts(picked, added, message))
        return Fail(context, QStringLiteral("The host profiles could not be saved: ") + message);
    context.Out << TerminalText(QStringLiteral("%1 host profile(s) saved.").arg(added));
    return 0;
}

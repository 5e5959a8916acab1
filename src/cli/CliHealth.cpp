// The health check of the keys, and changing a key's passphrase.

#include "CliCommon.h"
#include "CliOutput.h"

#include "keys/KeyDiscovery.h"
#include "servers/KeyLocations.h"
#include "tools/KeyHealth.h"
#include "tools/KeyRepairs.h"

namespace {

const QString kAuditUsage = QStringLiteral("audit [--json] [KEY...]");
const QString kPassphraseUsage = QStringLiteral("passphrase [--rounds N] KEY");

} // namespace

int AuditCommand(TCliContext &context)
{
    const TCliFormat format = TakeOutputFormat(context);
    if (HoldsUnknownOption(context.Arguments))
        return UsageError(context, kAuditUsage);
    TKeyHealthContext health;
    health.Installations = InstallationTimesByKey();
    TKeyHealthReport report;
    QStringList unreadable;
    if (context.Arguments.isEmpty()) {
        const QString folder = GetSshDirectory();
        std::vector<TSSHKeyInfo> keys;
        DiscoverKeys(
            folder, [&keys](std::unique_ptr<TSSHKeyInfo> key) { keys.push_back(*key); }, nullptr);
        report = CheckKeyFolderHealth(folder, keys, health);
    } else {
        report = CheckKeyFilesHealth(context.Arguments, health, unreadable);
    }
    {
        TCliRows rows(context, format,
                     {{QStringLiteral("severity"), QStringLiteral("SEVERITY")},
                      {QStringLiteral("finding"), QStringLiteral("FINDING")},
                      {QStringLiteral("key"), QStringLiteral("KEY")},
                      {QStringLiteral("file"), QStringLiteral("FILE")},
                      {QStringLiteral("repair"), QStringLiteral("REPAIR")},
                      {QStringLiteral("text"), QStringLiteral("TEXT")},
                      {QStringLiteral("fingerprint"), QStringLiteral("FINGERPRINT"), true}});
        for (const TKeyHealthFinding &finding : report) {
            const QString file = finding.PublicKeyFile.isEmpty() ? finding.Target : finding.PublicKeyFile;
            rows.Add({SeverityText(finding.Severity), FindingName(finding.Kind), finding.KeyName, file,
                      RepairName(finding.Repair), finding.Text, finding.Fingerprint});
        }
    }
    // At a terminal an empty listing says so; a script gets nothing to read.
    if (report.empty() && format == TCliFormat::cfTable)
        context.Out << "Nothing found: the keys look healthy.\n";
    // A key that could not be looked at is a failure of the check, not a clean bill.
    for (const QString &line : unreadable)
        context.Err << TerminalText(line);
    return HoldsProblem(report) || !unreadable.isEmpty() ? 1 : 0;
}

int PassphraseCommand(TCliContext &context)
{
    QString roundsText = QString::number(kPassphraseRounds);
    if (!TakeOption(context.Arguments, QStringLiteral("--rounds"), roundsText) || context.Arguments.size() != 1 ||
        HoldsUnknownOption(context.Arguments))
        return UsageError(context, kPassphraseUsage);
    bool number = false;
    const int rounds = roundsText.toInt(&number);
    if (!number || rounds < 1)
        return UsageError(context, kPassphraseUsage);
    QString message;
    if (!ChangeKeyPassphrase(PrivateKeyOf(context.Arguments.first()), message, CliConsoleRunner(), rounds))
        return Fail(context, message);
    context.Out << "The passphrase was changed.\n";
    return 0;
}

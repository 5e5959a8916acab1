// The main window's part of the key health check: the check after every
// listing, the badges on the rows, the Key Health view and its repairs, and
// Change Passphrase.

#include "MainForm.h"

#include "KeyHealthWatcher.h"
#include "KeyListModel.h"
#include "dialogs/HealthFindingList.h"
#include "dialogs/KeyHealthActions.h"
#include "servers/KeyLocations.h"
#include "widgets/Prompts.h"

#include <QLabel>
#include <QLocale>
#include <QTableView>
#include <QTime>

namespace {

const QString kKeyListHint = QStringLiteral("Select a key to inspect its fingerprint and file location.");
const QString kHealthHint = QStringLiteral(
    "What the health check found, worst first. Repair puts a finding right where that can be done here.");

} // namespace

// A listing still to come counts as checking, because the report at hand would describe the keys
// of the previous one.
bool TMainForm::HealthChecking() const
{
    return FListingPending || FHealthWatcher->Checking();
}

const TKeyHealthReport &TMainForm::HealthReport() const
{
    return FHealthWatcher->Report();
}

// Hands the watcher copies of the records, not pointers into FKeys, so the list can be refilled
// while a check is under way.
void TMainForm::StartHealthCheck()
{
    std::vector<TSSHKeyInfo> keys;
    keys.reserve(FKeys.size());
    for (const auto &key : FKeys)
        keys.push_back(*key);
    TKeyHealthContext context;
    context.Installations = InstallationTimesByKey();
    FHealthWatcher->Start(FKeyFolder, std::move(keys), std::move(context));
    // Written in the Key Health view only; elsewhere the line keeps the message of the command
    // that led here.
    if (FViewMode == TViewMode::vmKeyHealth)
        SetStatusText(QStringLiteral("Checking the keys..."));
}

// Folds the findings into one entry per public-key file for the badges. Flags are only ever
// switched on, so order does not matter: a problem and an expired certificate for the same file
// give one entry with both set.
void TMainForm::HealthCheckFinished()
{
    const TKeyHealthReport &report = HealthReport();
    QHash<QString, TKeyListModel::THealth> health;
    for (const TKeyHealthFinding &finding : report) {
        // Without a public-key file there is no row to mark, but the finding still reaches the
        // health list below.
        if (finding.PublicKeyFile.isEmpty())
            continue;
        TKeyListModel::THealth &entry = health[finding.PublicKeyFile];
        if (finding.Severity == TFindingSeverity::fsProblem)
            entry.Problem = true;
        if (finding.Kind == TKeyFinding::kfCertificateExpired)
            entry.ExpiredCertificate = true;
    }
    FKeyModel->SetHealth(std::move(health));
    FHealthList->SetFindings(report);
    if (FViewMode == TViewMode::vmKeyHealth)
        ShowHealthView(true);
}

void TMainForm::ShowHealthView(bool AShown)
{
    FKeyList->setVisible(!AShown);
    FHealthList->setVisible(AShown);
    FHint->setText(AShown ? kHealthHint : kKeyListHint);
    if (!AShown)
        return;
    ResetDetails();
    // Also reached from HealthCheckFinished: if another listing is pending by then, the line goes
    // on saying that the keys are being checked.
    if (HealthChecking()) {
        SetStatusText(QStringLiteral("Checking the keys..."));
        return;
    }
    // The C locale keeps the form the same on every system: 14:05:09 is shown as 2:05:09 pm.
    const QString time = QLocale::c().toString(QTime::currentTime(), QStringLiteral("h:mm:ss ap"));
    SetStatusText(QStringLiteral("Key health: %1 - checked at %2.").arg(FindingCountsText(HealthReport()), time));
}

void TMainForm::ShowFindingDetails()
{
    const int row = FHealthList->SelectedRow();
    if (row < 0)
        return;
    const TKeyHealthFinding &finding = FHealthList->Finding(row);
    FDetailName->setText(finding.KeyName + QStringLiteral("  -  ") + SeverityCaption(finding.Severity));
    FDetailFingerprint->setText(finding.Fingerprint.isEmpty() ? QString()
                                                              : QStringLiteral("Fingerprint:  ") + finding.Fingerprint);
    // A finding that belongs to no public key shows its target instead.
    const QString file = finding.PublicKeyFile.isEmpty() ? finding.Target : finding.PublicKeyFile;
    FDetailLocation->setText(QStringLiteral("Location:  ") + file);
    for (QLabel *label : {FDetailName, FDetailFingerprint, FDetailLocation})
        label->adjustSize();
}

void TMainForm::HealthRepairClick(const TKeyHealthFinding &AFinding)
{
    // A copy: the list may be filled anew while the repair waits for the user.
    const TKeyHealthFinding finding = AFinding;
    QString status;
    if (!RunKeyRepair(this, finding, FPrompts, status, &FKeys))
        return;
    // The status is set after the refresh, so the repair's own words are the last ones written.
    RefreshKeys();
    if (!status.isEmpty())
        SetStatusText(status);
}

void TMainForm::ChangePassphraseClick()
{
    const TSSHKeyInfo *key = RequireSelection();
    if (!key)
        return;
    const QString privateKey = PrivateKeyForPassphrase(this, key->Location(), FPrompts);
    if (privateKey.isEmpty())
        return;
    QString status;
    if (!ChangePassphraseInConsole(this, privateKey, FPrompts, status))
        return;
    // Key points into the old list and is not used after this.
    RefreshKeys();
    SetStatusText(status);
}

/*
 * Drives the removal of one key from the server accounts recorded for it. The constructor builds
 * the widgets, fills the sign-in choices and the server list, then sets the buttons. A removal
 * passes two confirmations and a dry run none; both then go through RunOverServers, which hands
 * the list a job for the checked accounts. The tally comes back to ShowSummary, which writes the
 * status line and may offer to drop accounts from the record. The run view holds the running
 * state, which decides what is enabled and whether the dialog may close.
 */
#include "RevokeKeyDialog.h"

#include "ServerDialogParts.h"
#include "ServerResultList.h"
#include "ServerRunView.h"
#include "keys/KeyDiscovery.h"
#include "platform/PlatformTexts.h"
#include "servers/KeyLocations.h"
#include "servers/KeyRotation.h"
#include "servers/SshOptions.h"
#include "widgets/BusyState.h"
#include "widgets/DesktopNotifications.h"
#include "widgets/FormParts.h"
#include "widgets/Prompts.h"
#include "widgets/Theme.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>

namespace {

// The window size is fixed and the widgets are placed at absolute positions, so a change here
// means moving them too. A full-width widget starts at 22 and is 716 wide: it ends at 738 and
// leaves the same 22 on the right of 760.
constexpr int kWidth = 760;
constexpr int kHeight = 600;

const QString kEmptyLine = QStringLiteral("\r\n\r\n");
// Given to the list both when it is filled and when a server is verified, so that the two wordings
// stay equal.
const QString kNotRemoved = QStringLiteral("Not removed");
const QString kUntrusted = QStringLiteral("Host key not trusted - verify it to include this server");
// The confirmation lists this many accounts, then how many more there are.
constexpr int kListedAccounts = 8;

} // namespace

TRevokeKeyDialog::TRevokeKeyDialog(QWidget *AOwner, const TSSHKeyInfo &AKey, TPrompts &prompts, const TSSHKeyList *AKeys)
    : QDialog(AOwner)
    , FKey(AKey)
    , FPrompts(prompts)
{
    setWindowTitle(QStringLiteral("Remove Key from All Servers"));
    setFixedSize(kWidth, kHeight);
    ApplyUIFont(this, 9);

    MakeHeaderBand(this, QStringLiteral("Remove Key from All Servers"), 58, 15);
    QLabel *intro = MakeLabel(this,
                              QStringLiteral("Remove this public key from every server account it is recorded for. "
                                             "Future logins using this key will stop working there. The local key "
                                             "files are not deleted."),
                              QRect(22, 68, 716, 40), QStringLiteral("IntroLabel"));
    intro->setWordWrap(true);
    StyleLabel(intro, 0, false, QColor(128, 0, 0));

    AddKeyLines(this, FKey, 116, 140, 716);

    MakeLabel(this, QStringLiteral("Sign in with"), QRect(22, 182, 110, 20));
    FIdentityBox = new QComboBox(this);
    FIdentityBox->setObjectName(QStringLiteral("FIdentityBox"));
    FIdentityBox->setGeometry(140, 178, 598, 25);

    MakeFieldLabel(this, QStringLiteral("Servers recorded for this key"), QRect(22, 216, 400, 20));
    FServers = new TServerResultList(this, false, QStringLiteral("FServerList"));
    FServers->setGeometry(22, 240, 716, 156);
    FDetail = MakeLabel(this, QString(), QRect(22, 400, 716, 46), QStringLiteral("FDetail"));
    FDetail->setWordWrap(true);
    FDetail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    FServers->SetDetailLabel(FDetail);
    connect(FServers, &QTableWidget::itemSelectionChanged, this, &TRevokeKeyDialog::UpdateButtons);

    FRun = new TServerRunView(this, QRect(22, 448, 716, 28), QStringLiteral("FStatus"));
    // The status label comes from the run view and is not made here, so the dialog and the view
    // share one line of text.
    FStatus = FRun->Status();
    connect(FRun, &TServerRunView::RunningChanged, this, &TRevokeKeyDialog::UpdateButtons);
    QLabel *backup = MakeLabel(this,
                               QStringLiteral("A timestamped backup is created on each server before authorized_keys "
                                              "is replaced. Local key files are never changed."),
                               QRect(22, 494, 716, 36));
    backup->setWordWrap(true);
    StyleLabel(backup, 0, false, Theme::SubtleText);

    auto *bar = MakeButtonBar(this, 56);
    FVerifyButton = MakeButton(bar, QStringLiteral("Verify Server Identity..."), QRect(16, 12, 168, 30),
                               QStringLiteral("FVerifyButton"));
    connect(FVerifyButton, &QPushButton::clicked, this, &TRevokeKeyDialog::VerifyClick);
    FDryRunButton = MakeButton(bar, QStringLiteral("Dry Run"), QRect(192, 12, 96, 30), QStringLiteral("FDryRunButton"));
    connect(FDryRunButton, &QPushButton::clicked, this, &TRevokeKeyDialog::DryRunClick);
    FRemoveButton = MakeButton(bar, QStringLiteral("Remove from All Servers..."), QRect(296, 12, 188, 30),
                               QStringLiteral("FRemoveButton"));
    connect(FRemoveButton, &QPushButton::clicked, this, &TRevokeKeyDialog::RemoveClick);
    FCloseButton = MakeButton(bar, QStringLiteral("Close"), QRect(652, 12, 92, 30), QStringLiteral("FCloseButton"));
    connect(FCloseButton, &QPushButton::clicked, this, &QDialog::reject);

    // Filling comes after all widgets are made: UpdateButtons dereferences the list, the run view,
    // the identity box and the buttons without a null test.
    LoadIdentities(AKeys);
    FServers->SetLocations(LocationsOfKey(FKey.Fingerprint()), kNotRemoved);
    FServers->MarkUntrusted(kUntrusted);
    if (FServers->Count() == 0)
        FStatus->setText(QStringLiteral("No server is recorded for this key. Key Properties can find it on the saved "
                                        "hosts."));
    else
        FStatus->setText(QStringLiteral("%1 server account(s) recorded for this key.").arg(FServers->Count()));
    UpdateButtons();
}

// Fills the box and FIdentities in step: each addItem is paired with one append, because
// SelectedIdentity uses the box index to look up the file. An entry added to one alone would make
// the dialog sign in with a different key from the one shown.
void TRevokeKeyDialog::LoadIdentities(const TSSHKeyList *AKeys)
{
    FIdentityBox->clear();
    FIdentities.clear();
    const QString own = ExistingPrivateKeyFile(FKey);
    if (!own.isEmpty()) {
        FIdentityBox->addItem(QStringLiteral("The key itself"));
        FIdentities << own;
    }
    for (const auto &key : ListedKeysOrKeyFolder(AKeys)) {
        const QString privateKey = ExistingPrivateKeyFile(*key);
        // Keys without a private file cannot be used to sign in. The key being removed is left out
        // by fingerprint, since it has its own entry above when its private file exists.
        if (privateKey.isEmpty() || key->Fingerprint() == FKey.Fingerprint())
            continue;
        FIdentityBox->addItem(QStringLiteral("%1  (%2)").arg(MessageLine(key->Name()), key->Fingerprint()));
        FIdentities << privateKey;
    }
    FIdentityBox->addItem(Text(TPlatformText::AgentSignInMethod));
    // The empty string stands for the agent. This entry is added in every case, so the box is
    // never left without a choice.
    FIdentities << QString();
    // The key itself when it can sign in; otherwise the agent, which may hold a key the server takes.
    FIdentityBox->setCurrentIndex(own.isEmpty() ? FIdentityBox->count() - 1 : 0);
}

// An index outside the list also gives an empty string, which the callers cannot tell from the
// agent.
QString TRevokeKeyDialog::SelectedIdentity() const
{
    const int index = FIdentityBox->currentIndex();
    return index >= 0 && index < FIdentities.size() ? FIdentities.at(index) : QString();
}

// Derives the enabled states afresh from the run and the list, so it can be called at any time
// once the constructor has made the widgets. The identity box is locked during a run because the
// run has already taken its identity.
void TRevokeKeyDialog::UpdateButtons()
{
    const bool ready = !IsRunning() && FServers->CheckedCount() > 0;
    FRemoveButton->setEnabled(ready);
    FDryRunButton->setEnabled(ready);
    FIdentityBox->setEnabled(!IsRunning());
    FVerifyButton->setEnabled(!IsRunning() && FServers->NeedsTrust(FServers->SelectedRow()));
}

void TRevokeKeyDialog::VerifyClick()
{
    if (IsRunning())
        return;
    FServers->VerifySelectedServer(FPrompts, kNotRemoved);
    UpdateButtons();
}

// Asks for no confirmation, as the run is only planned. The count is tested here as well as in
// UpdateButtons because the slot is public and can be called without the button.
void TRevokeKeyDialog::DryRunClick()
{
    if (FServers->CheckedCount() > 0)
        RunOverServers(true);
}

// Any return before the last line leaves the servers untouched. The number of checked accounts is
// taken once and used in the question, in the word to type and in the prompt, so the three agree.
void TRevokeKeyDialog::RemoveClick()
{
    const int count = FServers->CheckedCount();
    if (count == 0)
        return;
    QString accounts;
    int listed = 0;
    for (int row = 0; row < FServers->Count(); ++row) {
        if (!FServers->IsChecked(row))
            continue;
        // The test reads the counter before raising it. With 11 accounts checked, eight are
        // listed, the ninth finds the counter at 8, adds "(and 3 more)" and ends the loop. With
        // exactly eight, no such line appears.
        if (listed++ == kListedAccounts) {
            accounts += QStringLiteral("\r\n  (and %1 more)").arg(count - kListedAccounts);
            break;
        }
        accounts += QStringLiteral("\r\n  ") + LocationAccountText(FServers->Location(row));
    }
    const QString question =
        QStringLiteral("Remove this public key from %1 server account(s)?").arg(count) + kEmptyLine +
        QStringLiteral("Key:  ") + MessageLine(FKey.Name()) + QStringLiteral("\r\nFingerprint:  ") +
        FKey.Fingerprint() + QStringLiteral("\r\nSign in with:  ") + MessageLine(FIdentityBox->currentText()) +
        QStringLiteral("\r\nServer accounts:") + accounts + kEmptyLine +
        QStringLiteral("Only entries containing this exact public-key material will be removed. A timestamped backup "
                       "will be created first on each server. The local key will remain unchanged.") +
        kEmptyLine + QStringLiteral("WARNING: Future access may be lost where this is the account's only working key.");
    // The default answer is No, so a hasty key press does not go on to the removal.
    if (!FPrompts.ConfirmWarning(this, question, TDefaultAnswer::No))
        return;
    const QString word = QStringLiteral("REMOVE %1").arg(count);
    QString typed;
    if (!FPrompts.InputText(this, QStringLiteral("Confirm Remote Key Removal"),
                            QStringLiteral("Type %1 to confirm removal of %2 from %3 server(s):")
                                .arg(word, MessageLine(FKey.Name()), QString::number(count)),
                            typed))
        return;
    // Spaces around the word and its case do not matter, but the number does: for three accounts "
    // remove 3 " is accepted, while "REMOVE" or "REMOVE 2" is not.
    if (typed.trimmed().compare(word, Qt::CaseInsensitive) != 0) {
        FPrompts.Information(this, QStringLiteral("Confirmation did not match. No server change was made."));
        return;
    }
    RunOverServers(false);
}

// Shared by the dry run and the real removal, which differ in the flag passed on and in the texts.
// Confirmations belong to the callers; nothing is asked here.
void TRevokeKeyDialog::RunOverServers(bool ADryRun)
{
    const QString identity = SelectedIdentity();
    // The key to remove, with its own private file or an empty path when there is none. It is
    // separate from the identity, which is what the user chose to sign in with.
    const TKeyForServers key {FKey.PublicKey(), ExistingPrivateKeyFile(FKey)};
    FStatus->setText((ADryRun ? QStringLiteral("Planning for %1 server(s)...")
                              : QStringLiteral("Removing the key from %1 server(s)..."))
                         .arg(FServers->CheckedCount()));
    FServers->RunOverChecked(
        FRun, ADryRun ? QStringLiteral("Planning...") : QStringLiteral("Removing..."),
        [=](const TKeyLocation &server) { return RevokeKeyOnServer(server, key, identity, ADryRun); },
        [this, ADryRun](const TServerRunTally &tally) { ShowSummary(tally, ADryRun); });
}

void TRevokeKeyDialog::ShowSummary(const TServerRunTally &tally, bool ADryRun)
{
    // Partial results count as failures here: one partial and one failed account give "2 failed".
    const int failed = tally.Partial + tally.Failed;
    QStringList parts;
    // The first part is shown even when it is zero; the others appear only when they have
    // something to report. Three done, one failed and two skipped read "Removal finished: 3
    // removed, 1 failed, 2 skipped - host key not trusted."
    parts << (ADryRun ? QStringLiteral("%1 would be removed") : QStringLiteral("%1 removed")).arg(tally.Done);
    if (tally.NotInstalled > 0)
        parts << QStringLiteral("%1 not installed").arg(tally.NotInstalled);
    if (!tally.NoLongerSignsInRows.isEmpty())
        parts << QStringLiteral("%1 no longer signs in").arg(tally.NoLongerSignsInRows.size());
    if (failed > 0)
        parts << QStringLiteral("%1 failed").arg(failed);
    if (tally.Skipped > 0)
        parts << QStringLiteral("%1 skipped - host key not trusted").arg(tally.Skipped);
    if (tally.Cancelled > 0)
        parts << QStringLiteral("%1 cancelled").arg(tally.Cancelled);
    FStatus->setText(
        (ADryRun ? QStringLiteral("Dry run, nothing was contacted: ") : QStringLiteral("Removal finished: ")) +
        parts.join(QStringLiteral(", ")) + QLatin1Char('.') +
        (tally.NotRecorded.isEmpty() ? QString() : QLatin1Char(' ') + tally.NotRecorded));
    if (!ADryRun)
        NotifyRunFinished(windowTitle(), FStatus->text());
    // Comes last because it may open a question: the summary is already on screen by then, and a
    // failed save adds its message to that text.
    OfferToDropRecords(tally.NoLongerSignsInRows);
}

// The rows are row numbers of FServers, so the list must not be refilled between the run and this
// call.
void TRevokeKeyDialog::OfferToDropRecords(const QList<int> &ARows)
{
    if (ARows.isEmpty())
        return;
    QString accounts;
    for (const int row : ARows)
        accounts += QStringLiteral("\r\n  ") + LocationAccountText(FServers->Location(row));
    const QString question =
        QStringLiteral("The key no longer signs in on %1 server account(s):").arg(ARows.size()) + accounts +
        kEmptyLine +
        QStringLiteral("The server refused a sign-in with the key itself, so nothing was removed there. Remove these "
                       "accounts from the record of where this key is installed?");
    if (!FPrompts.Confirm(this, question, TDefaultAnswer::No))
        return;
    // The batch is created before the entries are dropped and saved once after the loop, so a
    // single outcome applies to all the rows below.
    TKeyLocationBatch record;
    for (const int row : ARows) {
        const TKeyLocation &server = FServers->Location(row);
        RecordKeyRemoved(server.Fingerprint, server.HostName, server.Port, server.UserName);
    }
    QString notSaved;
    const bool saved = record.Save(notSaved);
    for (const int row : ARows) {
        FServers->SetResult(row, saved ? QStringLiteral("No longer signs in - removed from the record")
                                       : QStringLiteral("No longer signs in - the record could not be changed"));
        FServers->SetDone(row);
    }
    // Appended to the summary, so that the result of the run stays readable next to the reason the
    // record was not saved.
    if (!saved)
        FStatus->setText(FStatus->text() + QLatin1Char(' ') + notSaved);
    UpdateButtons();
}

bool TRevokeKeyDialog::IsRunning() const
{
    return FRun->IsRunning();
}

// QDialog's accept and reject both end in done, so this one override covers the Close button,
// Escape and the window's own close box. Returning without the base call keeps the dialog open.
void TRevokeKeyDialog::done(int result)
{
    if (!FRun->MayClose(FPrompts))
        return;
    QDialog::done(result);
}

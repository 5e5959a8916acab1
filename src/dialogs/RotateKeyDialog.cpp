/*
 * Lets the user pick or generate a new key and put it in the place of an old one on the checked
 * servers. LoadNewKeys builds the list of candidates, and the combo box index points into that
 * list. Rotate, after one confirmation, and Dry Run both go through RunOverServers, which gives
 * the server list a job holding both keys and receives a tally for ShowSummary. UpdateButtons
 * brings the controls in line with the chosen key, the checked servers and the running state, and
 * done keeps the dialog open when the run view does not allow closing.
 */
#include "RotateKeyDialog.h"

#include "GenerateKeyWizard.h"
#include "ServerDialogParts.h"
#include "ServerResultList.h"
#include "ServerRunView.h"
#include "keys/KeyDiscovery.h"
#include "keys/KeyPairing.h"
#include "servers/KeyLocations.h"
#include "servers/KeyRotation.h"
#include "servers/SshOptions.h"
#include "tools/KeyGeneration.h"
#include "widgets/BusyState.h"
#include "widgets/DesktopNotifications.h"
#include "widgets/FormParts.h"
#include "widgets/Prompts.h"
#include "widgets/Theme.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalBlocker>

#include <algorithm>

namespace {

// The children are placed by fixed coordinates inside this fixed size. Vertically, the status line
// starts at 488 and is 28 high, so it ends at 516, and the button bar of 56 takes up 544 to 600 if
// it sits at the bottom edge.
constexpr int kWidth = 760;
constexpr int kHeight = 600;

const QString kNotRotated = QStringLiteral("Not rotated");
const QString kUntrusted = QStringLiteral("Host key not trusted - verify it to include this server");

// Relative paths are resolved against the current directory before comparing: in /home/u,
// "keys/a.pub" equals "/home/u/keys/a.pub". Symbolic links are not followed and case counts, so
// two spellings of one file can still differ.
bool SamePath(const QString &a, const QString &b)
{
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

} // namespace

TRotateKeyDialog::TRotateKeyDialog(QWidget *AOwner, const TSSHKeyInfo &AOldKey, TPrompts &prompts,
                                   const TSSHKeyList *AKeys)
    : QDialog(AOwner)
    , FOldKey(AOldKey)
    , FPrompts(prompts)
    , FKnownKeys(ListedKeysOrKeyFolder(AKeys))
{
    setWindowTitle(QStringLiteral("Rotate Key on Servers"));
    setFixedSize(kWidth, kHeight);
    ApplyUIFont(this, 9);

    MakeHeaderBand(this, QStringLiteral("Rotate Key on Servers"), 58, 15);
    QLabel *intro = MakeLabel(
        this,
        QStringLiteral("Replace the old key by a new one on the servers the old key is recorded for. On each server "
                       "the new key is installed signing in with the old key, a sign-in with the new key is verified, "
                       "and only then is the old key removed. Where the new key does not verify, the old key stays."),
        QRect(22, 68, 716, 40), QStringLiteral("IntroLabel"));
    intro->setWordWrap(true);
    StyleLabel(intro, 0, false, Theme::SubtleText);

    MakeFieldLabel(this, QStringLiteral("Old key"), QRect(22, 118, 96, 20));
    QLabel *oldName = MakeLabel(this,
                                MessageLine(FOldKey.Name(), 200) + QStringLiteral("  -  ") + FOldKey.KindText() +
                                    QLatin1Char(' ') + FOldKey.Strength(),
                                QRect(124, 118, 614, 20), QStringLiteral("OldKeyLabel"));
    StyleLabel(oldName, 0, true);
    QLabel *oldFingerprint = MakeLabel(this, QStringLiteral("Fingerprint:  ") + FOldKey.Fingerprint(),
                                       QRect(124, 140, 614, 20), QStringLiteral("OldKeyFingerprintLabel"));
    StyleLabel(oldFingerprint, 0, false, Theme::SubtleText);

    MakeFieldLabel(this, QStringLiteral("New key"), QRect(22, 178, 96, 20));
    FNewKeyBox = new QComboBox(this);
    FNewKeyBox->setObjectName(QStringLiteral("FNewKeyBox"));
    FNewKeyBox->setGeometry(124, 174, 482, 25);
    // Reacts to choices made by the user. LoadNewKeys blocks this signal while it refills the box
    // and calls UpdateButtons itself.
    connect(FNewKeyBox, &QComboBox::currentIndexChanged, this, &TRotateKeyDialog::UpdateButtons);
    FNewKeyButton =
        MakeButton(this, QStringLiteral("New Key..."), QRect(614, 172, 124, 28), QStringLiteral("FNewKeyButton"));
    connect(FNewKeyButton, &QPushButton::clicked, this, &TRotateKeyDialog::NewKeyClick);

    MakeFieldLabel(this, QStringLiteral("Servers recorded for the old key"), QRect(22, 216, 400, 20));
    FServers = new TServerResultList(this, true, QStringLiteral("FServerList"));
    FServers->setGeometry(22, 240, 716, 196);
    FDetail = MakeLabel(this, QString(), QRect(22, 440, 716, 46), QStringLiteral("FDetail"));
    FDetail->setWordWrap(true);
    FDetail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    FServers->SetDetailLabel(FDetail);
    // Checks decide whether Rotate and Dry Run are offered, while the selected row decides whether
    // Verify is, so both signals are needed.
    connect(FServers, &TServerResultList::CheckedChanged, this, &TRotateKeyDialog::UpdateButtons);
    connect(FServers, &QTableWidget::itemSelectionChanged, this, &TRotateKeyDialog::UpdateButtons);

    FRun = new TServerRunView(this, QRect(22, 488, 716, 28), QStringLiteral("FStatus"));
    FStatus = FRun->Status();
    connect(FRun, &TServerRunView::RunningChanged, this, &TRotateKeyDialog::UpdateButtons);

    auto *bar = MakeButtonBar(this, 56);
    FVerifyButton = MakeButton(bar, QStringLiteral("Verify Server Identity..."), QRect(16, 12, 168, 30),
                               QStringLiteral("FVerifyButton"));
    connect(FVerifyButton, &QPushButton::clicked, this, &TRotateKeyDialog::VerifyClick);
    FDryRunButton = MakeButton(bar, QStringLiteral("Dry Run"), QRect(192, 12, 96, 30), QStringLiteral("FDryRunButton"));
    connect(FDryRunButton, &QPushButton::clicked, this, &TRotateKeyDialog::DryRunClick);
    FRotateButton = MakeButton(bar, QStringLiteral("Rotate"), QRect(296, 12, 96, 30), QStringLiteral("FRotateButton"));
    connect(FRotateButton, &QPushButton::clicked, this, &TRotateKeyDialog::RotateClick);
    FCloseButton = MakeButton(bar, QStringLiteral("Close"), QRect(652, 12, 92, 30), QStringLiteral("FCloseButton"));
    connect(FCloseButton, &QPushButton::clicked, this, &QDialog::reject);

    // Filled after the buttons and the run view exist, because signals of the list lead to
    // UpdateButtons, which dereferences them.
    FServers->SetLocations(LocationsOfKey(FOldKey.Fingerprint()), kNotRotated);
    FServers->MarkUntrusted(kUntrusted);
    if (FServers->Count() == 0)
        FStatus->setText(QStringLiteral("No server is recorded for this key. Key Properties can find it on the saved "
                                        "hosts."));
    else
        FStatus->setText(QStringLiteral("%1 server account(s) recorded for the old key.").arg(FServers->Count()));
    // The empty path means that no key is preselected. The call also ends in UpdateButtons, which
    // sets the first state of the buttons.
    LoadNewKeys(QString());
}

// Rebuilds FNewKeys first and the box from it afterwards. The old contents of FNewKeys are
// replaced, so a pointer obtained from SelectedNewKey must not be kept across this call.
void TRotateKeyDialog::LoadNewKeys(const QString &ASelectLocation)
{
    FNewKeys = ListedKeysOrKeyFolder(&FKnownKeys);
    // A key made outside the key folder is offered too, once it was made here.
    if (!ASelectLocation.isEmpty() && std::none_of(FNewKeys.begin(), FNewKeys.end(), [&](const auto &key) {
            return SamePath(key->Location(), ASelectLocation);
        })) {
        std::unique_ptr<TSSHKeyInfo> made;
        QString ignored;
        // A file that cannot be loaded is left out without a message; the box then ends up with no
        // key chosen.
        if (LoadPublicKeyFile(ASelectLocation, made, ignored))
            FNewKeys.push_back(std::move(made));
    }
    // The new key signs in by itself (for its verification and for the old key's removal): it needs its private file.
    FNewKeys.erase(std::remove_if(FNewKeys.begin(), FNewKeys.end(),
                                  [this](const auto &key) {
                                      // The old key is no candidate: the last step of a rotation
                                      // removes it, which would take away the key just installed.
                                      // Comparing fingerprints also catches a copy of it under
                                      // another name.
                                      return key->Fingerprint() == FOldKey.Fingerprint() ||
                                             ExistingPrivateKeyFile(*key).isEmpty();
                                  }),
                   FNewKeys.end());
    // Clearing and filling the box would otherwise send index changes while it is half filled, and
    // UpdateButtons would run on each of them.
    const QSignalBlocker blocker(FNewKeyBox);
    FNewKeyBox->clear();
    int selected = -1;
    // Entries are added in the order of FNewKeys, with none left out, so box index and list index
    // are equal. SelectedNewKey relies on this, which is why unusable keys are filtered out before
    // the loop and not inside it.
    for (std::size_t i = 0; i < FNewKeys.size(); ++i) {
        const TSSHKeyInfo &key = *FNewKeys[i];
        FNewKeyBox->addItem(QStringLiteral("%1  (%2)").arg(MessageLine(key.Name()), key.Fingerprint()));
        if (!ASelectLocation.isEmpty() && SamePath(key.Location(), ASelectLocation))
            selected = int(i);
    }
    // Qt selects the first item added to an empty box by itself. Setting -1 here undoes that and
    // lets the placeholder text show.
    FNewKeyBox->setCurrentIndex(selected);
    // Nothing is chosen for the user: the new key is a decision of its own.
    FNewKeyBox->setPlaceholderText(
        FNewKeys.empty() ? QStringLiteral("(No other key with a private-key file - make one with New Key...)")
                         : QStringLiteral("(Choose the new key)"));
    UpdateButtons();
}

// The result points into FNewKeys, which keeps ownership. It is null when the index is -1, as it
// is after opening the dialog.
const TSSHKeyInfo *TRotateKeyDialog::SelectedNewKey() const
{
    const int index = FNewKeyBox->currentIndex();
    return index >= 0 && index < int(FNewKeys.size()) ? FNewKeys[std::size_t(index)].get() : nullptr;
}

// A run needs three things at once: none in progress, a chosen new key and at least one checked
// server. The key controls are locked during a run, so the key shown stays the one being
// installed.
void TRotateKeyDialog::UpdateButtons()
{
    const bool ready = !IsRunning() && SelectedNewKey() && FServers->CheckedCount() > 0;
    FRotateButton->setEnabled(ready);
    FDryRunButton->setEnabled(ready);
    FNewKeyButton->setEnabled(!IsRunning());
    FNewKeyBox->setEnabled(!IsRunning());
    FVerifyButton->setEnabled(!IsRunning() && FServers->NeedsTrust(FServers->SelectedRow()));
}

// Leaving the wizard changes nothing, and a failed generation keeps the earlier choice, since the
// list is reloaded after success alone.
void TRotateKeyDialog::NewKeyClick()
{
    TGenerateKeyWizard wizard(FPrompts, this);
    TKeyGenerationRequest request;
    if (!wizard.Execute(request))
        return;
    bool generated = false;
    QString message;
    QString warning;
    {
        // The inner scope ends the busy state before a message box can open.
        const TBusyState busy({this}, TBusyState::NoRepaint);
        generated = GenerateNamedKeyPair(request, message, warning);
    }
    if (!generated) {
        FPrompts.Error(this, message);
        return;
    }
    // Tells the caller through GeneratedKey that its own key list is out of date, whether or not a
    // rotation follows.
    FGenerated = true;
    // The request names the private file, but keys are matched by the path of their public file,
    // so the path is converted first.
    LoadNewKeys(PublicKeyFileOf(request.OutputFile));
    FStatus->setText(QStringLiteral("Key generated successfully by OpenSSH."));
    // A warning comes with a successful generation, so it is shown after the new key has been
    // loaded and offered.
    if (!warning.isEmpty())
        FPrompts.Warning(this, warning);
}

void TRotateKeyDialog::VerifyClick()
{
    if (IsRunning())
        return;
    FServers->VerifySelectedServer(FPrompts, kNotRotated);
    UpdateButtons();
}

// Returns silently when something is missing, unlike RotateClick, which tells the user what to
// choose. The tests also protect RunOverServers, which needs a new key.
void TRotateKeyDialog::DryRunClick()
{
    if (!SelectedNewKey() || FServers->CheckedCount() == 0)
        return;
    RunOverServers(true);
}

// The slot is public, so it checks the key and the servers itself and does not rely on the button
// being disabled.
void TRotateKeyDialog::RotateClick()
{
    const TSSHKeyInfo *newKey = SelectedNewKey();
    if (!newKey) {
        FPrompts.Warning(this, QStringLiteral("Choose the new key."));
        return;
    }
    const int checked = FServers->CheckedCount();
    if (checked == 0) {
        FPrompts.Warning(this, QStringLiteral("Check at least one server."));
        return;
    }
    const QString question =
        QStringLiteral("Rotate \"%1\" to \"%2\" on %3 server(s)?")
            .arg(MessageLine(FOldKey.Name()), MessageLine(newKey->Name()), QString::number(checked)) +
        QStringLiteral("\r\n\r\nOn each server the new key is installed (signing in with the old key), a sign-in with "
                       "the new key is verified, and only then is the old key removed. Where the new key does not "
                       "verify, the old key stays.");
    if (!FPrompts.Confirm(this, question, TDefaultAnswer::No))
        return;
    RunOverServers(false);
}

// The caller must have made sure that a new key is chosen: the pointer is used below without a
// null test, and both click handlers check it first.
void TRotateKeyDialog::RunOverServers(bool ADryRun)
{
    const TSSHKeyInfo *newKey = SelectedNewKey();
    // Both sides carry a private file because both sign in: the old key to install the new one,
    // the new key for its verification and for the removal of the old.
    const TKeyForServers oldSide {FOldKey.PublicKey(), ExistingPrivateKeyFile(FOldKey)};
    const TKeyForServers newSide {newKey->PublicKey(), ExistingPrivateKeyFile(*newKey)};
    FStatus->setText((ADryRun ? QStringLiteral("Planning for %1 server(s)...")
                              : QStringLiteral("Rotating the key on %1 server(s)..."))
                         .arg(FServers->CheckedCount()));
    FServers->RunOverChecked(
        FRun, ADryRun ? QStringLiteral("Planning...") : QStringLiteral("Rotating..."),
        [=](const TKeyLocation &server) { return RotateKeyOnServer(server, oldSide, newSide, ADryRun); },
        [this, ADryRun](const TServerRunTally &tally) { ShowSummary(tally, ADryRun); });
}

// Partial results get their own wording here, as the old key is still in place on those servers.
// With three done, one partial and one cancelled, the line reads "Rotation finished: 3 rotated, 1
// kept the old key, 1 cancelled."
void TRotateKeyDialog::ShowSummary(const TServerRunTally &tally, bool ADryRun)
{
    QStringList parts;
    if (ADryRun) {
        parts << QStringLiteral("%1 would be rotated").arg(tally.Done);
    } else {
        parts << QStringLiteral("%1 rotated").arg(tally.Done);
        if (tally.Partial > 0)
            parts << QStringLiteral("%1 kept the old key").arg(tally.Partial);
        if (tally.Failed > 0)
            parts << QStringLiteral("%1 failed").arg(tally.Failed);
    }
    if (tally.Skipped > 0)
        parts << QStringLiteral("%1 skipped - host key not trusted").arg(tally.Skipped);
    if (tally.Cancelled > 0)
        parts << QStringLiteral("%1 cancelled").arg(tally.Cancelled);
    FStatus->setText(
        (ADryRun ? QStringLiteral("Dry run, nothing was contacted: ") : QStringLiteral("Rotation finished: ")) +
        parts.join(QStringLiteral(", ")) + QLatin1Char('.') +
        (tally.NotRecorded.isEmpty() ? QString() : QLatin1Char(' ') + tally.NotRecorded));
    if (!ADryRun)
        NotifyRunFinished(windowTitle(), FStatus->text());
}

bool TRotateKeyDialog::IsRunning() const
{
    return FRun->IsRunning();
}

// Reached from accept as well as reject, so the question about a running rotation cannot be
// bypassed by Escape or the window's close box.
void TRotateKeyDialog::done(int result)
{
    if (!FRun->MayClose(FPrompts))
        return;
    QDialog::done(result);
}

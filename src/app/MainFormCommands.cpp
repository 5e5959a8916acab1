// The commands of the main window: keys, the agent, and the entries to the dialogs.

#include "MainForm.h"
#include "KeyHealthWatcher.h"

#include "dialogs/AboutDialog.h"
#include "dialogs/AgentKeysDialog.h"
#include "dialogs/AgentLoadDialogs.h"
#include "dialogs/ConnectionTestDialog.h"
#include "dialogs/DeployToLanDialog.h"
#include "dialogs/GenerateKeyWizard.h"
#include "dialogs/HostProfilesDialog.h"
#include "dialogs/InstallPublicKeyDialog.h"
#include "dialogs/KeyPropertiesDialog.h"
#include "dialogs/RemovePublicKeyDialog.h"
#include "dialogs/RevokeKeyDialog.h"
#include "dialogs/RotateKeyDialog.h"
#include "discovery/LanDiscovery.h"
#include "keys/DisplayNames.h"
#include "keys/KeyDiscovery.h"
#include "platform/AtomicFile.h"
#include "platform/PlatformTexts.h"
#include "platform/ProcessRunner.h"
#include "platform/TextLines.h"
#include "servers/AgentDestinations.h"
#include "servers/VantrelSshConfig.h"
#include "tools/AgentLoadOptions.h"
#include "tools/AgentService.h"
#include "tools/KeyDeletion.h"
#include "tools/KeyGeneration.h"
#include "widgets/BusyState.h"
#include "widgets/FormParts.h"
#include "widgets/Prompts.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QSystemTrayIcon>

namespace {

// Caption and pattern alternate between bars, giving two choices: *.pub first, then everything.
// QFileDialog itself separates its filters with two semicolons, so this form belongs in a
// TFileDialogRequest and not in a direct Qt call.
const QString kKeyFileFilter = QStringLiteral("OpenSSH public keys (*.pub)|*.pub|All files (*.*)|*.*");
const QString kEmptyLine = QStringLiteral("\r\n\r\n");

QString FileNameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

} // namespace

// Runs the wizard to fill the request, then generates the pair and rereads the list. The busy
// state is created only after the wizard has closed, since it disables this window, the wizard's
// parent.
void TMainForm::NewKeyClick()
{
    TGenerateKeyWizard wizard(FPrompts, this);
    TKeyGenerationRequest request;
    if (!wizard.Execute(request))
        return;
    // The window stays disabled, under the wait cursor, until the last box of the command is answered.
    const TBusyState busy({this}, TBusyState::NoRepaint);
    QString message;
    QString warning;
    if (!GenerateNamedKeyPair(request, message, warning)) {
        FPrompts.Error(this, message);
        return;
    }
    // Comes before the boxes below, because the success text states that the list has already been
    // refreshed.
    RefreshKeys();
    SetStatusText(QStringLiteral("Key generated successfully by OpenSSH."));
    // A warning comes with success, not instead of it: the pair exists by now, so the list and the
    // status line are updated either way and only the box differs.
    if (!warning.isEmpty())
        FPrompts.Warning(this, warning);
    else
        FPrompts.Information(this, QStringLiteral("The key pair was generated successfully. The public-key list has "
                                                  "been refreshed."));
}

// Adds a key file from anywhere to the list in memory. RefreshKeys is not called at the end, as it
// is in the other commands that change the list, because the new record is in FKeys only and no
// listing of the key folder would bring it back.
void TMainForm::ImportKeyClick()
{
    TFileDialogRequest request;
    request.Title = QStringLiteral("Import an OpenSSH public key for this session");
    request.Filter = kKeyFileFilter;
    const QString path = FPrompts.OpenFileName(this, request);
    if (path.isEmpty())
        return;
    std::unique_ptr<TSSHKeyInfo> record;
    QString message;
    if (!LoadPublicKeyFile(path, record, message)) {
        FPrompts.Error(this, message);
        return;
    }
    // Joins the folder's keys, which a listing still to come would drop it for.
    EnsureKeysListed();
    // Ownership passes to FKeys here, and record is null afterwards.
    FKeys.push_back(std::move(record));
    FDataSourceText = QStringLiteral("local public keys plus a session-only import");
    RefreshAgentRows();
    SetStatusText(QStringLiteral("Public key imported for this session; no files were copied."));
}

void TMainForm::ExportKeyClick()
{
    const TSSHKeyInfo *key = RequireSelection();
    if (!key)
        return;
    TFileDialogRequest request;
    request.Title = QStringLiteral("Export OpenSSH public key");
    request.Filter = kKeyFileFilter;
    request.DefaultSuffix = QStringLiteral("pub");
    // Only the file name is suggested, without its folder: a key at /home/me/.ssh/id_ed25519.pub
    // is offered as id_ed25519.pub, so the proposal does not point straight back at the source
    // file.
    request.InitialPath = FileNameOf(key->Location());
    request.ConfirmOverwrite = true;
    const QString path = FPrompts.SaveFileName(this, request);
    if (path.isEmpty())
        return;
    QString error;
    // The key line as the file held it, bytes in another encoding included.
    if (!WriteFileAtomically(path, EncodeUtf8Lossless(key->PublicKey() + QStringLiteral("\r\n")), error)) {
        FPrompts.Error(this, QStringLiteral("The public key could not be exported: ") + error);
        return;
    }
    SetStatusText(QStringLiteral("Public key exported to ") + path);
}

void TMainForm::CopyPublicKeyClick()
{
    const TSSHKeyInfo *key = RequireSelection();
    if (!key)
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        FPrompts.Error(this, QStringLiteral("The public key could not be copied: no clipboard is available."));
        return;
    }
    // Trimmed, so that a paste into a terminal or an authorized_keys file brings no line break or
    // stray space of its own. The export above adds a line ending instead, since it writes a whole
    // file.
    clipboard->setText(key->PublicKey().trimmed());
    SetStatusText(Text(TPlatformText::ClipboardCopied));
}

// Changes the name shown in the list and nothing on disk beside the keys. The name is saved under
// the fingerprint rather than the path, which is why an unreadable file is turned away before the
// user is asked for one.
void TMainForm::RenameKeyClick()
{
    const TSSHKeyInfo *key = RequireSelection();
    if (!key)
        return;
    // A display name follows a key's fingerprint; a file no key was read from has none.
    if (!key->IsReadable()) {
        FPrompts.Information(this, QStringLiteral("No key could be read from this file, so it cannot be given a "
                                                  "display name.") +
                                       QStringLiteral("\r\n\r\n") + key->Problem());
        return;
    }
    // Goes into the prompt as the current name and comes out as the typed one.
    QString name = key->Name();
    if (!FPrompts.InputText(this, QStringLiteral("Rename Key"),
                            QStringLiteral("Display name (the key files will not be renamed):"), name))
        return;
    // Trimming comes before the test for empty, so three blanks are refused like no input at all,
    // while "  web  " is saved as "web".
    name = name.trimmed();
    if (name.isEmpty()) {
        FPrompts.Information(this, QStringLiteral("Enter a key name."));
        return;
    }
    QString message;
    if (!SaveDisplayName(key->Fingerprint(), name, message)) {
        FPrompts.Error(this, message);
        return;
    }
    // The list is rebuilt here, so key must not be used from this point on.
    RefreshKeys();
    SetStatusText(QStringLiteral("Key display name updated. Key files were not renamed."));
}

void TMainForm::KeyPropertiesClick()
{
    const TSSHKeyInfo *key = RequireSelection();
    if (!key)
        return;
    // The answer is carried out of the block in a local variable, because the dialog holds a
    // reference to the selected record. It has to be destroyed before RefreshKeys replaces the
    // records.
    bool changed = false;
    {
        TKeyPropertiesDialog dialog(*key, FPrompts, this);
        dialog.exec();
        changed = dialog.KeyFilesChanged();
    }
    // A repair made there changed the key's files (the selected record stays valid until then).
    if (changed)
        RefreshKeys();
}

void TMainForm::LoadIntoAgentClick()
{
    LoadSelectedKey(false);
}

void TMainForm::KeysUnloadedOnLock(int ACount)
{
    RefreshAgentRows();
    SetStatusText(QStringLiteral("%1 key(s) unloaded from the agent when the session locked.").arg(ACount));
}

void TMainForm::LoadWithOptionsClick()
{
    LoadSelectedKey(true);
}

// Shared body of the two load commands; AAskOptions decides whether the options dialog appears.
// The checks for a private key, a running agent and a key already loaded come first, so the user
// is asked for options only when a load can be tried.
void TMainForm::LoadSelectedKey(bool AAskOptions)
{
    const TSSHKeyInfo *key = RequireSelection();
    if (!key)
        return;
    const QString privateKey = key->PrivateKeyPath();
    if (privateKey.isEmpty()) {
        FPrompts.Information(this, QStringLiteral("The selected item does not identify a matching private-key path."));
        return;
    }
    // Asked afresh for each load instead of relying on what the rows show. Only the two states
    // tested below end the command; with any other, the list of fingerprints decides.
    const TAgentStatus agent = QueryAgentStatus();
    if (agent.State == TAgentState::agsUnavailable || agent.State == TAgentState::agsFailed) {
        FPrompts.Information(this, Text(TPlatformText::AgentServiceNotRunning));
        return;
    }
    // The parsed fingerprints, never the raw listing: a comment may hold another key's fingerprint.
    if (agent.Fingerprints.contains(key->Fingerprint(), Qt::CaseSensitive)) {
        // The rows may still show the key as not loaded, for example after it was added from a
        // terminal, so they are brought up to date before the message. The comparison above minds
        // case because OpenSSH's SHA256 fingerprints are Base64, where "a" and "A" are different
        // values.
        RefreshAgentRows();
        FPrompts.Information(this, QStringLiteral("This key is already loaded in the OpenSSH agent."));
        return;
    }
    // The plain command loads the key as it was loaded last time.
    TAgentLoadOptions options = LookupAgentLoadOptions(key->Fingerprint());
    if (AAskOptions) {
        // Starts from the remembered options, so accepting without a change loads the key just as
        // the plain command would. Cancelling ends the command with the agent untouched.
        TAgentLoadOptionsDialog dialog(key->Name(), options, this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        options = dialog.Options();
    }
    QString message;
    bool loaded = false;
    {
        // Lasts for the load alone. The block ends before any box is shown, so the window is
        // enabled again by then, unlike in NewKeyClick, where the busy state covers the boxes too.
        const TBusyState busy({this}, TBusyState::NoRepaint);
        loaded = LoadKeyWithOptions(privateKey, options, message, RunInConsole);
    }
    if (!loaded) {
        FPrompts.Error(this, message);
        return;
    }
    RefreshAgentRows();
    SetStatusText(QStringLiteral("Key loaded into the OpenSSH agent."));
    FPrompts.Information(this, QStringLiteral("The selected key was loaded into the OpenSSH agent."));
}

// Works in two stages: Vantrel's own config file is written first, then the user is offered an
// Include line in their personal ssh config. Leaving at a later step, by declining or on an error,
// does not undo the first stage.
void TMainForm::WriteSshConfigClick()
{
    TSshConfigPlan plan;
    QString message;
    if (!WriteVantrelSshConfig(plan, message)) {
        FPrompts.Error(this, message);
        return;
    }
    QString summary = QStringLiteral("%1 now holds %2 server(s), each with its own key only.")
                          .arg(VantrelSshConfigPath())
                          .arg(plan.Hosts.size());
    for (const TSshConfigBlock &host : plan.Hosts)
        summary += QStringLiteral("\r\n  ssh ") + MessageLine(host.Alias);
    for (const QString &skipped : plan.Skipped)
        summary += QStringLiteral("\r\nLeft out: ") + MessageLine(skipped);
    SetStatusText(QStringLiteral("SSH config written."));
    if (IsVantrelSshConfigIncluded()) {
        FPrompts.Information(this, summary);
        return;
    }
    // An empty line means that none can be offered. The message filled by the call then takes the
    // place of the question, below the same summary.
    const QString line = VantrelSshConfigIncludeLine(message);
    if (line.isEmpty()) {
        FPrompts.Information(this, summary + QStringLiteral("\r\n\r\n") + message);
        return;
    }
    // The arg call binds to the literal and not to the summary before it, so a percent sign in a
    // host alias is left alone. Both values go in with one call, which fills each %1 with the path
    // and does not search the inserted text for further markers.
    if (!FPrompts.Confirm(this, summary + QStringLiteral("\r\n\r\nssh reads it once your ssh config includes it. "
                                                         "Add this line at the top of %1?\r\n\r\n%2\r\n\r\n"
                                                         "The rest of the file stays as it is; the old file is kept "
                                                         "as %1.vantrel-backup.")
                                              .arg(UserSshConfigPath(), line)))
        return;
    if (!IncludeVantrelSshConfig(message)) {
        FPrompts.Error(this, message);
        return;
    }
    SetStatusText(QStringLiteral("Your ssh config now includes Vantrel's."));
}

void TMainForm::UnincludeSshConfigClick()
{
    QString message;
    if (!IsVantrelSshConfigIncluded()) {
        FPrompts.Information(this, QStringLiteral("Your ssh config does not include Vantrel's."));
        return;
    }
    if (!UnincludeVantrelSshConfig(message)) {
        FPrompts.Error(this, message);
        return;
    }
    SetStatusText(QStringLiteral("The Include line was removed from your ssh config."));
}

// Takes the one selected key out of the agent after asking. No private-key path is required, in
// contrast to loading: the listed file's location is what is passed on.
void TMainForm::UnloadFromAgentClick()
{
    const TSSHKeyInfo *key = RequireSelection();
    if (!key)
        return;
    // IsKeyLoaded relies on fingerprints fetched earlier, so they are renewed first. Otherwise a
    // key added or removed outside this window would be judged by an old state.
    RefreshAgentFingerprints();
    if (!IsKeyLoaded(key)) {
        FPrompts.Information(this, QStringLiteral("The selected key is not currently loaded in the agent."));
        return;
    }
    if (!FPrompts.Confirm(this,
                          QStringLiteral("Unload the selected identity from the OpenSSH agent?") + kEmptyLine +
                              QStringLiteral("The key files will not be deleted."),
                          TDefaultAnswer::No))
        return;
    QString message;
    if (!UnloadKeyFromAgent(key->Location(), message)) {
        FPrompts.Error(this, message);
        return;
    }
    RefreshAgentRows();
    SetStatusText(QStringLiteral("Selected identity unloaded from the OpenSSH agent."));
}

void TMainForm::UnloadAllClick()
{
    // The question is part of this call. On false, neither the rows nor the status line change.
    if (!ConfirmAndUnloadAllAgentKeys(FPrompts, this))
        return;
    RefreshAgentRows();
    SetStatusText(QStringLiteral("All identities unloaded from the OpenSSH agent."));
}

void TMainForm::ShowAgentKeysClick()
{
    {
        TAgentKeysDialog dialog(FPrompts, this);
        dialog.exec();
    }
    // Runs however the dialog was closed, since the agent's contents may have changed while it was
    // open.
    RefreshAgentRows();
}

// Plans the deletion, asks, then carries it out. The plan is made before the question because the
// question's text is built from it, and a key that cannot be planned for is reported without
// asking.
void TMainForm::DeleteKeyClick()
{
    const TSSHKeyInfo *key = RequireSelection();
    if (!key)
        return;
    TKeyDeletionPlan plan;
    QString message;
    if (!PlanKeyDeletion(*key, plan, message)) {
        FPrompts.Information(this, message);
        return;
    }
    if (!FPrompts.ConfirmWarning(this, KeyDeletionQuestion(plan), TDefaultAnswer::No))
        return;
    // The health check reads the key files; on Windows a file it has open cannot go to the Recycle Bin.
    FHealthWatcher->Stop();
    // The health check was stopped above, so each outcome has to see to a new one. After a
    // deletion it follows the fresh listing, while the two failures keep the old list and start it
    // themselves. A new result value needs the same care.
    switch (DeleteKeyFiles(plan, FKeys, message)) {
    case TKeyDeletionResult::kdrDeleted:
        RefreshKeys();
        ResetDetails();
        SetStatusText(Text(TPlatformText::DeleteDone));
        return;
    case TKeyDeletionResult::kdrStillLoaded:
        StartHealthCheck();
        FPrompts.Error(this, message);
        return;
    case TKeyDeletionResult::kdrNotMoved:
        // The key may have left the agent on the way.
        RefreshAgentRows();
        StartHealthCheck();
        FPrompts.Error(this, message);
        return;
    }
}

void TMainForm::HostProfilesClick()
{
    THostProfilesDialog dialog(this, FPrompts);
    dialog.exec();
}

void TMainForm::TestConnectionClick()
{
    ShowConnectionTestDialog(this, nullptr, QString(), QString(), QString(), FPrompts);
}

void TMainForm::InstallKeyClick()
{
    // The selected record and the whole list are only lent to the dialog; FKeys stays the owner of
    // both.
    if (const TSSHKeyInfo *key = RequireSelection())
        ShowInstallPublicKeyDialog(this, key, FPrompts, &FKeys);
}

// Needs no selected key, unlike install and remove. The dialog gets the list as a whole, so the
// listing must have been done before it opens.
void TMainForm::DeployKeyClick()
{
    // The sweep starts from this machine's own network, never from a fixed address.
    EnsureKeysListed();
    // The address function itself is passed, not its result, so it is not called at this point.
    ShowDeployToLanDialog(this, GetLocalIPv4Address, FPrompts, &FKeys);
}

void TMainForm::RemoveKeyClick()
{
    if (const TSSHKeyInfo *key = RequireSelection())
        ShowRemovePublicKeyDialog(this, key, FPrompts, &FKeys);
}

void TMainForm::RotateKeyClick()
{
    const TSSHKeyInfo *key = RequireSelection();
    if (!key)
        return;
    // Set from what the dialog did and not from how it was closed: a key generated before the user
    // cancelled is on disk and still has to appear in the list.
    bool generated = false;
    {
        TRotateKeyDialog dialog(this, *key, FPrompts, &FKeys);
        dialog.exec();
        generated = dialog.GeneratedKey();
    }
    // A key made in the dialog belongs in the list (the selected record stays valid until then).
    if (generated)
        RefreshKeys();
}

void TMainForm::RevokeKeyClick()
{
    if (const TSSHKeyInfo *key = RequireSelection()) {
        TRevokeKeyDialog dialog(this, *key, FPrompts, &FKeys);
        dialog.exec();
    }
}

void TMainForm::AboutClick()
{
    ShowAboutDialog(this);
}

void TMainForm::ExitClick()
{
    // Hidden before close(), so that whatever handles the close already finds the icon gone. The
    // pointer may be null, in which case the window is simply closed.
    if (FTrayIcon)
        FTrayIcon->hide();
    close();
}

void TMainForm::TrayExitClick()
{
    ExitClick();
}

void TMainForm::TrayOpenClick()
{
    BringToFront();
}

// Brings the window back from any state. showNormal is kept for a minimized window, because
// calling it on a maximized one would shrink it. show() covers a window hidden altogether, raise()
// puts it above the others, and activateWindow() asks for the keyboard focus.
void TMainForm::BringToFront()
{
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

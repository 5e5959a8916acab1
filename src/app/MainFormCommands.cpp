// The commands of the main window: keys, the agent, and the entries to the dialogs.

#include "MainForm.h"

#include "dialogs/AboutDialog.h"
#include "dialogs/AgentKeysDialog.h"
#include "dialogs/GenerateKeyWizard.h"
#include "dialogs/KeyPropertiesDialog.h"
#include "keys/DisplayNames.h"
#include "keys/KeyDiscovery.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/PlatformTexts.h"
#include "platform/Trash.h"
#include "tools/AgentService.h"
#include "tools/KeyGeneration.h"
#include "widgets/Prompts.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSystemTrayIcon>

namespace {

const QString kKeyFileFilter = QStringLiteral("OpenSSH public keys (*.pub)|*.pub|All files (*.*)|*.*");
const QString kEmptyLine = QStringLiteral("\r\n\r\n");

// The window is disabled and the wait cursor shown while a console tool waits
// for the user; both come back however the command ends.
class BusyWindow
{
public:
    explicit BusyWindow(QWidget *window)
        : m_window(window)
    {
        m_window->setEnabled(false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~BusyWindow()
    {
        QApplication::restoreOverrideCursor();
        m_window->setEnabled(true);
    }
    BusyWindow(const BusyWindow &) = delete;
    BusyWindow &operator=(const BusyWindow &) = delete;

private:
    QWidget *m_window;
};

QString fileNameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

} // namespace

bool IsDirectlyInSshDirectory(const QString &APath)
{
    QString folder = QDir::cleanPath(QFileInfo(GetSshDirectory()).absoluteFilePath());
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    const QString candidate = QDir::cleanPath(QFileInfo(APath).absoluteFilePath());
    if (!candidate.startsWith(folder, Qt::CaseInsensitive))
        return false;
    const QString rest = candidate.mid(folder.size());
    return !rest.isEmpty() && !rest.contains(QLatin1Char('/')) && !rest.contains(QLatin1Char('\\'));
}

bool MoveFilesToRecycleBin(const QStringList &AFiles, QString &message)
{
    message.clear();
    QString error;
    if (MoveFilesToTrash(AFiles, error))
        return true;
    message = Text(PlatformText::TrashFailedPrefix) + error;
    return false;
}

void TMainForm::NewKeyClick()
{
    TGenerateKeyWizard wizard(m_prompts, this);
    TKeyGenerationRequest request;
    if (!wizard.Execute(request))
        return;
    BusyWindow busy(this);
    QString message;
    if (!GenerateKeyPair(request, message)) {
        m_prompts.error(this, message);
        return;
    }
    QString warning;
    std::unique_ptr<TSSHKeyInfo> record;
    if (LoadPublicKeyFile(request.OutputFile + QStringLiteral(".pub"), record, message)) {
        if (!SaveDisplayName(record->Fingerprint(), request.Name, message))
            warning = QStringLiteral("The key was generated, but its display name could not be saved. ") + message;
    } else {
        warning = QStringLiteral("The key was generated, but its display name could not be linked: ") + message;
    }
    RefreshKeys();
    SetStatusText(QStringLiteral("Key generated successfully by OpenSSH."));
    if (!warning.isEmpty())
        m_prompts.warning(this, warning);
    else
        m_prompts.information(this, QStringLiteral("The key pair was generated successfully. The public-key list has "
                                                   "been refreshed."));
}

void TMainForm::ImportKeyClick()
{
    FileDialogRequest request;
    request.title = QStringLiteral("Import an OpenSSH public key for this session");
    request.filter = kKeyFileFilter;
    const QString path = m_prompts.openFileName(this, request);
    if (path.isEmpty())
        return;
    std::unique_ptr<TSSHKeyInfo> record;
    QString message;
    if (!LoadPublicKeyFile(path, record, message)) {
        m_prompts.error(this, message);
        return;
    }
    FKeys.push_back(std::move(record));
    FDataSourceText = QStringLiteral("local public keys plus a session-only import");
    RefreshAgentFingerprints();
    PopulateKeyList(FSearchEdit->text());
    SetStatusText(QStringLiteral("Public key imported for this session; no files were copied."));
}

void TMainForm::ExportKeyClick()
{
    const TSSHKeyInfo *key = RequireSelection();
    if (!key)
        return;
    FileDialogRequest request;
    request.title = QStringLiteral("Export OpenSSH public key");
    request.filter = kKeyFileFilter;
    request.defaultSuffix = QStringLiteral("pub");
    request.initialPath = fileNameOf(key->Location());
    request.confirmOverwrite = true;
    const QString path = m_prompts.saveFileName(this, request);
    if (path.isEmpty())
        return;
    QString error;
    if (!WriteFileAtomically(path, (key->PublicKey() + QStringLiteral("\r\n")).toUtf8(), error)) {
        m_prompts.error(this, QStringLiteral("The public key could not be exported: ") + error);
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
        m_prompts.error(this, QStringLiteral("The public key could not be copied: no clipboard is available."));
        return;
    }
    clipboard->setText(key->PublicKey().trimmed());
    SetStatusText(Text(PlatformText::ClipboardCopied));
}

void TMainForm::RenameKeyClick()
{
    const TSSHKeyInfo *key = RequireSelection();
    if (!key)
        return;
    QString name = key->Name();
    if (!m_prompts.inputText(this, QStringLiteral("Rename Key"),
                             QStringLiteral("Display name (the key files will not be renamed):"), name))
        return;
    name = name.trimmed();
    if (name.isEmpty()) {
        m_prompts.information(this, QStringLiteral("Enter a key name."));
        return;
    }
    QString message;
    if (!SaveDisplayName(key->Fingerprint(), name, message)) {
        m_prompts.error(this, message);
        return;
    }
    RefreshKeys();
    SetStatusText(QStringLiteral("Key display name updated. Key files were not renamed."));
}

void TMainForm::KeyPropertiesClick()
{
    const TSSHKeyInfo *key = RequireSelection();
    if (!key)
        return;
    TKeyPropertiesDialog dialog(*key, this);
    dialog.exec();
}

void TMainForm::LoadIntoAgentClick()
{
    const TSSHKeyInfo *key = RequireSelection();
    if (!key)
        return;
    if (!key->Location().endsWith(QLatin1String(".pub"), Qt::CaseInsensitive)) {
        m_prompts.information(this, QStringLiteral("The selected item does not identify a matching private-key path."));
        return;
    }
    const QString privateKey = PathWithoutExtension(key->Location());
    QString listing;
    QString message;
    if (!ListAgentKeys(listing, message)) {
        m_prompts.information(this, Text(PlatformText::AgentServiceNotRunning));
        return;
    }
    if (listing.contains(key->Fingerprint())) {
        RefreshAgentFingerprints();
        PopulateKeyList(FSearchEdit->text());
        m_prompts.information(this, QStringLiteral("This key is already loaded in the OpenSSH agent."));
        return;
    }
    bool loaded = false;
    {
        BusyWindow busy(this);
        loaded = LoadKeyIntoAgent(privateKey, message);
    }
    if (!loaded) {
        m_prompts.error(this, message);
        return;
    }
    RefreshAgentFingerprints();
    PopulateKeyList(FSearchEdit->text());
    SetStatusText(QStringLiteral("Key loaded into the OpenSSH agent."));
    m_prompts.information(this, QStringLiteral("The selected key was loaded into the OpenSSH agent."));
}

void TMainForm::UnloadFromAgentClick()
{
    const TSSHKeyInfo *key = RequireSelection();
    if (!key)
        return;
    RefreshAgentFingerprints();
    if (!IsKeyLoaded(key)) {
        m_prompts.information(this, QStringLiteral("The selected key is not currently loaded in the agent."));
        return;
    }
    if (!m_prompts.confirm(this, QStringLiteral("Unload the selected identity from the OpenSSH agent?") + kEmptyLine +
                                     QStringLiteral("The key files will not be deleted.")))
        return;
    QString message;
    if (!UnloadKeyFromAgent(key->Location(), message)) {
        m_prompts.error(this, message);
        return;
    }
    RefreshAgentFingerprints();
    PopulateKeyList(FSearchEdit->text());
    SetStatusText(QStringLiteral("Selected identity unloaded from the OpenSSH agent."));
}

void TMainForm::UnloadAllClick()
{
    if (!m_prompts.confirm(this, QStringLiteral("Unload every identity from the running OpenSSH agent?") + kEmptyLine +
                                     QStringLiteral("No key files will be deleted.")))
        return;
    QString message;
    if (!UnloadAllAgentKeys(message)) {
        m_prompts.error(this, message);
        return;
    }
    RefreshAgentFingerprints();
    PopulateKeyList(FSearchEdit->text());
    SetStatusText(QStringLiteral("All identities unloaded from the OpenSSH agent."));
}

void TMainForm::ShowAgentKeysClick()
{
    {
        TAgentKeysDialog dialog(m_prompts, this);
        dialog.exec();
    }
    RefreshAgentFingerprints();
    PopulateKeyList(FSearchEdit->text());
}

void TMainForm::DeleteKeyClick()
{
    const TSSHKeyInfo *key = RequireSelection();
    if (!key)
        return;
    if (!key->Location().endsWith(QLatin1String(".pub"), Qt::CaseInsensitive) || !FileExists(key->Location())) {
        m_prompts.information(this, QStringLiteral("The selected item is not a deletable public-key file."));
        return;
    }
    const QString fullPath = QDir::cleanPath(QFileInfo(key->Location()).absoluteFilePath());
    if (!IsDirectlyInSshDirectory(fullPath)) {
        m_prompts.information(this, QStringLiteral("For safety, Vantrel only deletes keys stored directly in ") +
                                        GetSshDirectory() + QLatin1Char('.') + kEmptyLine +
                                        QStringLiteral("Session-only imports must be removed from their original "
                                                       "location manually."));
        return;
    }
    const QString privateKey = PathWithoutExtension(fullPath);
    QStringList files {fullPath};
    QString fileText = QStringLiteral("Public key:\r\n") + fullPath;
    if (FileExists(privateKey)) {
        files << privateKey;
        fileText += kEmptyLine + QStringLiteral("Private key:\r\n") + privateKey;
    }
    const QString question =
        QStringLiteral("Are you sure you want to delete \"") + key->Name() + QStringLiteral("\"?") + kEmptyLine +
        QStringLiteral("Deleting the private key can remove your only usable credential for systems that depend on "
                       "it.") +
        kEmptyLine + fileText + kEmptyLine + Text(PlatformText::DeleteGoesToTrash) + kEmptyLine +
        QStringLiteral("Copies already installed in a server's authorized_keys file will remain there.");
    if (!m_prompts.confirmWarning(this, question))
        return;

    // The record goes away with the refresh below; keep what is still needed of it.
    const QString fingerprint = key->Fingerprint();
    RefreshAgentFingerprints();
    QString message;
    if (IsKeyLoaded(key) && !UnloadKeyFromAgent(fullPath, message)) {
        m_prompts.error(this, Text(PlatformText::KeyStillLoaded) + kEmptyLine + message);
        return;
    }
    if (!MoveFilesToRecycleBin(files, message)) {
        RefreshAgentFingerprints();
        PopulateKeyList(FSearchEdit->text());
        m_prompts.error(this, message);
        return;
    }
    RemoveDisplayName(fingerprint);
    RefreshKeys();
    ResetDetails();
    SetStatusText(Text(PlatformText::DeleteDone));
}

// The server dialogs come with their own windows; until then these keep the
// selection rule and do nothing more.
void TMainForm::HostProfilesClick() {}

void TMainForm::TestConnectionClick() {}

void TMainForm::InstallKeyClick()
{
    RequireSelection();
}

void TMainForm::DeployKeyClick() {}

void TMainForm::RemoveKeyClick()
{
    RequireSelection();
}

void TMainForm::AboutClick()
{
    ShowAboutDialog(this);
}

void TMainForm::ExitClick()
{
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
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

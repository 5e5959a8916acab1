/*
 * Moves a key's files to the trash in three steps that callers run in order: PlanKeyDeletion
 * checks the key and records what would go, KeyDeletionQuestion words that plan for the user, and
 * DeleteKeyFiles carries it out. The plan is the only thing passed between the steps. The last
 * step unloads the key from the agent, moves the files and then forgets the display name, stopping
 * at the first refusal.
 */
#include "KeyDeletion.h"

#include "AgentService.h"
#include "keys/DisplayNames.h"
#include "keys/KeyDiscovery.h"
#include "keys/KeyPairing.h"
#include "platform/Paths.h"
#include "platform/PlatformTexts.h"
#include "platform/Trash.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

const QString kEmptyLine = QStringLiteral("\r\n\r\n");

} // namespace

bool IsDirectlyInSshDirectory(const QString &APath)
{
    QString folder = FullPath(GetSshDirectory());
    // Without the closing slash a sibling such as "/home/u/.ssh2/id.pub" would pass as a path
    // beginning with "/home/u/.ssh".
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    const QString candidate = FullPath(APath);
    // On Linux ~/.SSH is another folder: a key there is no key of the key folder.
    if (!candidate.startsWith(folder, PathCaseSensitivity()))
        return false;
    const QString rest = candidate.mid(folder.size());
    // What follows the folder must be a bare file name: "id.pub" passes, "old/id.pub" does not,
    // and neither does the folder itself.
    return !rest.isEmpty() && !rest.contains(QLatin1Char('/')) && !rest.contains(QLatin1Char('\\'));
}

bool MoveFilesToRecycleBin(const QStringList &AFiles, QString &message)
{
    return MoveFilesToTrash(AFiles, message);
}

bool PlanKeyDeletion(const TSSHKeyInfo &key, TKeyDeletionPlan &plan, QString &message)
{
    plan = TKeyDeletionPlan();
    message.clear();
    if (!IsPublicKeyFileName(key.Location()) || !FileExists(key.Location())) {
        message = QStringLiteral("The selected item is not a deletable public-key file.");
        return false;
    }
    const QString publicKeyPath = FullPath(key.Location());
    if (!IsDirectlyInSshDirectory(publicKeyPath)) {
        message = QStringLiteral("For safety, Vantrel only deletes keys stored directly in ") + GetSshDirectory() +
                  QLatin1Char('.') + kEmptyLine +
                  QStringLiteral("Session-only imports must be removed from their original location manually.");
        return false;
    }
    plan.Name = key.Name();
    plan.Fingerprint = key.Fingerprint();
    plan.PublicKeyPath = publicKeyPath;
    plan.Files << publicKeyPath;
    const QString privateKeyPath = PrivateKeyPathOf(publicKeyPath);
    // A missing private key is no refusal; PrivateKeyPath then stays empty and the question leaves
    // that part out.
    if (FileExists(privateKeyPath)) {
        plan.PrivateKeyPath = privateKeyPath;
        plan.Files << privateKeyPath;
    }
    return true;
}

QString KeyDeletionQuestion(const TKeyDeletionPlan &plan)
{
    // The paths as the system writes them (backslashes on Windows), as the key list shows them.
    QString fileText = QStringLiteral("Public key:\r\n") + QDir::toNativeSeparators(plan.PublicKeyPath);
    if (!plan.PrivateKeyPath.isEmpty())
        fileText += kEmptyLine + QStringLiteral("Private key:\r\n") + QDir::toNativeSeparators(plan.PrivateKeyPath);
    return QStringLiteral("Are you sure you want to delete \"") + plan.Name + QStringLiteral("\"?") + kEmptyLine +
           QStringLiteral("Deleting the private key can remove your only usable credential for systems that depend on "
                          "it.") +
           kEmptyLine + fileText + kEmptyLine + Text(TPlatformText::DeleteGoesToTrash) + kEmptyLine +
           QStringLiteral("Copies already installed in a server's authorized_keys file will remain there.");
}

bool FingerprintListedElsewhere(const TKeyDeletionPlan &plan, const TSSHKeyList &listedKeys)
{
    for (const auto &key : listedKeys) {
        // Empty entries in the list are skipped before the fingerprint is read.
        if (!key || key->Fingerprint() != plan.Fingerprint)
            continue;
        // The deleted file itself, listed once more (a session import of it), does not keep the name.
        const QString location = FullPath(key->Location());
        // Both sides went through FullPath, so the same file compares equal however the list wrote
        // its path.
        const bool deletedFile = std::any_of(plan.Files.cbegin(), plan.Files.cend(), [&location](const QString &file) {
            return location.compare(file, PathCaseSensitivity()) == 0;
        });
        if (!deletedFile)
            return true;
    }
    return false;
}

TKeyDeletionResult DeleteKeyFiles(const TKeyDeletionPlan &plan, const TSSHKeyList &listedKeys, QString &message)
{
    message.clear();
    // Unloading comes first, so that a refused unload leaves every file where it was.
    QString unloadMessage;
    // An agent that cannot be reached gives no fingerprints, so the unload is skipped and deletion
    // goes on. ssh-add -d is given the public-key file, another reason to unload before the files
    // move.
    if (QueryAgentStatus().Fingerprints.contains(plan.Fingerprint, Qt::CaseSensitive) &&
        !UnloadKeyFromAgent(plan.PublicKeyPath, unloadMessage)) {
        message = Text(TPlatformText::KeyStillLoaded) + kEmptyLine + unloadMessage;
        return TKeyDeletionResult::kdrStillLoaded;
    }
    if (!MoveFilesToRecycleBin(plan.Files, message))
        return TKeyDeletionResult::kdrNotMoved;
    // Done only after the move succeeded, so a key whose files stayed keeps its name. If id.pub
    // goes but id-cert.pub with the same fingerprint is still listed, the name stays.
    if (!FingerprintListedElsewhere(plan, listedKeys))
        RemoveDisplayName(plan.Fingerprint);
    return TKeyDeletionResult::kdrDeleted;
}

/*
 * Carries out the repairs that the key health check proposes and turns their outcome into a
 * message box or a status line. RunKeyRepair sorts the findings: passphrase and format go to
 * ChangePassphraseInConsole, a rotation opens its own window, and the rest go to RepairFinding.
 * AStatus is emptied first, so a caller never sees the text of an earlier repair.
 */
#include "KeyHealthActions.h"

#include "RotateKeyDialog.h"
#include "keys/KeyDiscovery.h"
#include "keys/KeyPairing.h"
#include "platform/FileFacts.h"
#include "platform/ProcessRunner.h"
#include "tools/KeyRepairs.h"
#include "widgets/BusyState.h"
#include "widgets/Prompts.h"

bool ChangePassphraseInConsole(QWidget *AOwner, const QString &APrivateKey, TPrompts &prompts, QString &AStatus)
{
    AStatus.clear();
    QString message;
    bool changed = false;
    {
        // Disabled under the wait cursor until ssh-keygen is done in its window.
        const TBusyState busy({AOwner}, TBusyState::NoRepaint);
        changed = ChangeKeyPassphrase(APrivateKey, message, RunInConsole);
    }
    if (!changed) {
        prompts.Error(AOwner, message);
        return false;
    }
    AStatus = QStringLiteral("Passphrase changed by OpenSSH.");
    prompts.Information(AOwner, QStringLiteral("ssh-keygen saved the key with the new passphrase."));
    return true;
}

QString PrivateKeyForPassphrase(QWidget *AOwner, const QString &APublicKeyFile, TPrompts &prompts)
{
    const QString privateKey = PrivateKeyPathOf(APublicKeyFile);
    // The path is derived from the public file's name, so it can be present while the file itself
    // is missing; both cases end in the same message.
    if (privateKey.isEmpty() || LookAtFile(privateKey).Type == TFileType::ftMissing) {
        prompts.Information(AOwner, QStringLiteral("The selected key has no private-key file beside it, so it has no "
                                                   "passphrase to change."));
        return QString();
    }
    return privateKey;
}

bool RunKeyRepair(QWidget *AOwner, const TKeyHealthFinding &AFinding, TPrompts &prompts, QString &AStatus,
                  const TSSHKeyList *AKeys)
{
    AStatus.clear();
    switch (AFinding.Repair) {
    case TKeyRepair::krNone:
        return false;
    // Both repairs are one operation, a passphrase change on the target private key.
    case TKeyRepair::krAddPassphrase:
    case TKeyRepair::krConvertFormat:
        return ChangePassphraseInConsole(AOwner, AFinding.Target, prompts, AStatus);
    case TKeyRepair::krRotateKey: {
        std::unique_ptr<TSSHKeyInfo> key;
        QString message;
        if (!LoadPublicKeyFile(AFinding.PublicKeyFile, key, message)) {
            prompts.Error(AOwner, message);
            return false;
        }
        // Declared after the key and so destroyed before it, which keeps the key valid for the
        // dialog's whole life.
        TRotateKeyDialog dialog(AOwner, *key, prompts, AKeys);
        dialog.exec();
        // The dialog may have made a new key pair.
        return true;
    }
    // These three share the call, the error box and the status texts below the switch.
    case TKeyRepair::krSetFileMode:
    case TKeyRepair::krSetFolderMode:
    case TKeyRepair::krMakePublicKey:
        break;
    }
    QString message;
    if (!RepairFinding(AFinding, message, RunInConsole)) {
        prompts.Error(AOwner, message);
        return false;
    }
    // A file mode is reported as 0600 and a folder mode as 0700, the folder needing its execute
    // bit to be entered.
    if (AFinding.Repair == TKeyRepair::krMakePublicKey)
        AStatus = QStringLiteral("Public key written to %1.pub.").arg(AFinding.Target);
    else
        AStatus =
            QStringLiteral("Mode %1 set on %2.")
                .arg(AFinding.Repair == TKeyRepair::krSetFileMode ? QStringLiteral("0600") : QStringLiteral("0700"),
                     AFinding.Target);
    return true;
}

#include "KeyHealthActions.h"

#include "RotateKeyDialog.h"
#include "keys/KeyDiscovery.h"
#include "keys/KeyPairing.h"
#include "platform/FileFacts.h"
#include "platform/ProcessRunner.h"
#include "tools/KeyRepairs.h"
#include "widgets/BusyState.h"
#include "widgets/Prompts.h"

bool ChangePassphraseInConsole(QWidget *AOwner, const QString &APrivateKey, Prompts &prompts, QString &AStatus)
{
    AStatus.clear();
    QString message;
    bool changed = false;
    {
        // Disabled under the wait cursor until ssh-keygen is done in its window.
        const BusyState busy({AOwner}, BusyState::NoRepaint);
        changed = ChangeKeyPassphrase(APrivateKey, message, RunInConsole);
    }
    if (!changed) {
        prompts.error(AOwner, message);
        return false;
    }
    AStatus = QStringLiteral("Passphrase changed by OpenSSH.");
    prompts.information(AOwner, QStringLiteral("ssh-keygen saved the key with the new passphrase."));
    return true;
}

QString PrivateKeyForPassphrase(QWidget *AOwner, const QString &APublicKeyFile, Prompts &prompts)
{
    const QString privateKey = PrivateKeyPathOf(APublicKeyFile);
    if (privateKey.isEmpty() || LookAtFile(privateKey).type == TFileType::ftMissing) {
        prompts.information(AOwner, QStringLiteral("The selected key has no private-key file beside it, so it has no "
                                                   "passphrase to change."));
        return QString();
    }
    return privateKey;
}

bool RunKeyRepair(QWidget *AOwner, const TKeyHealthFinding &AFinding, Prompts &prompts, QString &AStatus,
                  const TSSHKeyList *AKeys)
{
    AStatus.clear();
    switch (AFinding.repair) {
    case TKeyRepair::krNone:
        return false;
    case TKeyRepair::krAddPassphrase:
    case TKeyRepair::krConvertFormat:
        return ChangePassphraseInConsole(AOwner, AFinding.target, prompts, AStatus);
    case TKeyRepair::krRotateKey: {
        std::unique_ptr<TSSHKeyInfo> key;
        QString message;
        if (!LoadPublicKeyFile(AFinding.publicKeyFile, key, message)) {
            prompts.error(AOwner, message);
            return false;
        }
        TRotateKeyDialog dialog(AOwner, *key, prompts, AKeys);
        dialog.exec();
        // The dialog may have made a new key pair.
        return true;
    }
    case TKeyRepair::krSetFileMode:
    case TKeyRepair::krSetFolderMode:
    case TKeyRepair::krMakePublicKey:
        break;
    }
    QString message;
    if (!RepairFinding(AFinding, message, RunInConsole)) {
        prompts.error(AOwner, message);
        return false;
    }
    if (AFinding.repair == TKeyRepair::krMakePublicKey)
        AStatus = QStringLiteral("Public key written to %1.pub.").arg(AFinding.target);
    else
        AStatus =
            QStringLiteral("Mode %1 set on %2.")
                .arg(AFinding.repair == TKeyRepair::krSetFileMode ? QStringLiteral("0600") : QStringLiteral("0700"),
                     AFinding.target);
    return true;
}

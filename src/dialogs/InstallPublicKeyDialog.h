#pragma once

#include "keys/KeyInfo.h"
#include "servers/HostProfiles.h"

#include <QDialog>
#include <QStringList>

class TPrompts;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

// Installs one public key into ~/.ssh/authorized_keys of a server account,
// signing in with the agent, a key file or the account password once, and
// then verifies it by signing in with the installed key itself.
class TInstallPublicKeyDialog : public QDialog
{
    Q_OBJECT

public:
    // The key is borrowed and must outlive the dialog. The sign-in methods are
    // the keys listed (those of the key folder when there is no list).
    TInstallPublicKeyDialog(QWidget *AOwner, const TSSHKeyInfo &AKey, TPrompts &prompts,
                            const TSSHKeyList *AKeys = nullptr);

    // True while a typed change waits for its trust lookup.
    bool TrustCheckPending() const;

public slots:
    void ProfileChange();
    void VerifyClick();
    void InstallClick();
    void UpdateTrustStatus();

private:
    void LoadProfileList();
    void LoadMethodList(const TSSHKeyList *AKeys);
    void SelectSignInForAccount();
    void ClearResult();
    QString SelectedIdentity() const;
    bool TryGetPort(int &APort) const;
    bool IsReady(int &APort) const;
    void EditChange();

    TPrompts &FPrompts;
    const TSSHKeyInfo &FKey;
    THostProfileList FProfiles;
    QComboBox *FProfileBox = nullptr;
    QComboBox *FMethodBox = nullptr;
    QString FSignInAccount; // the account the sign-in was last chosen for
    QLineEdit *FPasswordEdit = nullptr;
    QLineEdit *FHostEdit = nullptr;
    QLineEdit *FPortEdit = nullptr;
    QLineEdit *FUserEdit = nullptr;
    QLabel *FTrustStatus = nullptr;
    QPlainTextEdit *FResult = nullptr;
    QPushButton *FVerifyButton = nullptr;
    QPushButton *FInstallButton = nullptr;
    // Typing re-evaluates the trust after a short pause: a lookup in the
    // user's own known_hosts starts ssh-keygen, too slow for every keystroke.
    QTimer *FTrustTimer = nullptr;
};

// Shows the dialog modally for the key and frees it when it closes; nothing without a key.
void ShowInstallPublicKeyDialog(QWidget *AOwner, const TSSHKeyInfo *AKey, TPrompts &prompts,
                                const TSSHKeyList *AKeys = nullptr);

#pragma once

#include "keys/KeyInfo.h"
#include "servers/HostProfiles.h"

#include <QDialog>

class TPrompts;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// Removes one public key from ~/.ssh/authorized_keys of a saved server
// account, after a Yes/No question and the typed word REMOVE. The server keeps
// a timestamped backup; the local key files are never touched.
class TRemovePublicKeyDialog : public QDialog
{
    Q_OBJECT

public:
    // The key is borrowed and must outlive the dialog. The sign-in methods are
    // the keys listed (those of the key folder when there is no list).
    TRemovePublicKeyDialog(QWidget *AOwner, const TSSHKeyInfo &AKey, TPrompts &prompts,
                           const TSSHKeyList *AKeys = nullptr);

public slots:
    void ProfileChange();
    void VerifyClick();
    void RemoveClick();
    void UpdateTrustStatus();

private:
    void LoadProfileList();
    bool TryGetPort(int &APort) const;
    void ClearResult();

    TPrompts &FPrompts;
    const TSSHKeyInfo &FKey;
    THostProfileList FProfiles;
    QComboBox *FProfileBox = nullptr;
    QLineEdit *FHostEdit = nullptr;
    QLineEdit *FPortEdit = nullptr;
    QLineEdit *FUserEdit = nullptr;
    QComboBox *FMethodBox = nullptr;
    QLabel *FTrustStatus = nullptr;
    QPlainTextEdit *FResult = nullptr;
    QPushButton *FVerifyButton = nullptr;
    QPushButton *FRemoveButton = nullptr;
};

// Shows the dialog modally for the key and frees it when it closes; nothing without a key.
void ShowRemovePublicKeyDialog(QWidget *AOwner, const TSSHKeyInfo *AKey, TPrompts &prompts,
                               const TSSHKeyList *AKeys = nullptr);

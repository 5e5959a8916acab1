#pragma once

#include "keys/KeyInfo.h"

#include <QDialog>

class TPrompts;
class QComboBox;
class QLabel;
class QPushButton;
class TServerResultList;
class TServerRunView;
struct TServerRunTally;

// Replaces one key (the old key) by another (the new key) on the servers the
// old key is recorded for: on each checked server the new key is installed
// signing in with the old one, a sign-in with the new key is verified, and only
// then is the old key removed, signing in with the new one. The old key stays
// wherever the new key did not verify. A dry run says what would happen and
// contacts nothing. The new key can be made first with the generate wizard.
class TRotateKeyDialog : public QDialog
{
    Q_OBJECT

public:
    // The old key is borrowed from the caller; the prompts must outlive the
    // dialog. The new key is chosen from those listed (those of the key folder
    // when there is no list) and any made here.
    TRotateKeyDialog(QWidget *AOwner, const TSSHKeyInfo &AOldKey, TPrompts &prompts, const TSSHKeyList *AKeys = nullptr);

    // True when a key pair was generated here (the caller's key list is out of date).
    bool GeneratedKey() const { return FGenerated; }
    // True while a rotation or dry run goes over the servers.
    bool IsRunning() const;
    // The chosen new key, or null.
    const TSSHKeyInfo *SelectedNewKey() const;

public slots:
    void NewKeyClick();
    void VerifyClick();
    void DryRunClick();
    void RotateClick();
    void UpdateButtons();

    // Closing while the servers are being worked on asks whether to cancel the run.
    void done(int result) override;

private:
    // The known keys that have a private-key file, except the old key, and the
    // key at that public-key path, which is chosen.
    void LoadNewKeys(const QString &ASelectLocation);
    void RunOverServers(bool ADryRun);
    void ShowSummary(const TServerRunTally &tally, bool ADryRun);

    const TSSHKeyInfo &FOldKey;
    TPrompts &FPrompts;
    TSSHKeyList FKnownKeys; // those listed when the dialog opened
    TSSHKeyList FNewKeys;
    QComboBox *FNewKeyBox = nullptr;
    QPushButton *FNewKeyButton = nullptr;
    TServerResultList *FServers = nullptr;
    QLabel *FDetail = nullptr;
    TServerRunView *FRun = nullptr;
    QLabel *FStatus = nullptr;
    QPushButton *FVerifyButton = nullptr;
    QPushButton *FDryRunButton = nullptr;
    QPushButton *FRotateButton = nullptr;
    QPushButton *FCloseButton = nullptr;
    bool FGenerated = false;
};

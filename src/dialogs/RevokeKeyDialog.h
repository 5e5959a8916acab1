#pragma once

#include "keys/KeyInfo.h"

#include <QDialog>
#include <QStringList>

class TPrompts;
class QComboBox;
class QLabel;
class QPushButton;
class TServerResultList;
class TServerRunView;
struct TServerRunTally;

// Removes one key from every server account it is recorded for, with the
// removal service (its backup on the server and its exact-key rule), signing
// in with the key itself, another key or the agent's keys: a lost key cannot
// sign in for its own removal. Two confirmations, as for a single removal; the
// typed word names the number of servers. Where the key itself no longer signs
// in, it offers to drop the account from the record.
class TRevokeKeyDialog : public QDialog
{
    Q_OBJECT

public:
    // The key is borrowed from the caller; the prompts must outlive the dialog.
    // The other keys to sign in with are those listed (those of the key folder
    // when there is no list).
    TRevokeKeyDialog(QWidget *AOwner, const TSSHKeyInfo &AKey, TPrompts &prompts, const TSSHKeyList *AKeys = nullptr);

    // True while a removal or dry run goes over the servers.
    bool IsRunning() const;
    // The key file to sign in with; empty for the agent's keys.
    QString SelectedIdentity() const;

public slots:
    void VerifyClick();
    void DryRunClick();
    void RemoveClick();
    void UpdateButtons();

    // Closing while the servers are being worked on asks whether to cancel the run.
    void done(int result) override;

private:
    void LoadIdentities(const TSSHKeyList *AKeys);
    void RunOverServers(bool ADryRun);
    void ShowSummary(const TServerRunTally &tally, bool ADryRun);
    // Where the key itself was refused, offers to drop those accounts from the record.
    void OfferToDropRecords(const QList<int> &ARows);

    const TSSHKeyInfo &FKey;
    TPrompts &FPrompts;
    QComboBox *FIdentityBox = nullptr;
    QStringList FIdentities; // parallel to FIdentityBox; empty for the agent
    TServerResultList *FServers = nullptr;
    QLabel *FDetail = nullptr;
    TServerRunView *FRun = nullptr;
    QLabel *FStatus = nullptr;
    QPushButton *FVerifyButton = nullptr;
    QPushButton *FDryRunButton = nullptr;
    QPushButton *FRemoveButton = nullptr;
    QPushButton *FCloseButton = nullptr;
};

#pragma once

#include "keys/KeyInfo.h"
#include "servers/KeyLocations.h"
#include "servers/ServerRun.h"
#include "tools/KeyHealth.h"

#include <QDialog>

#include <functional>

class TPrompts;
class QLabel;
class QPushButton;
class QTabWidget;
class THealthFindingList;
class TServerResultList;
class TServerRunView;

// Everything the program knows about one public key, with copy buttons, and
// the server accounts it is recorded for, which it can check (a sign-in with
// the key's private-key file on each) or look for among the saved host
// profiles. It borrows the record from the caller and never reads a private
// key: only ssh does, for a sign-in.
class TKeyPropertiesDialog : public QDialog
{
    Q_OBJECT

public:
    // The prompts (for the connection test it opens) must outlive the dialog.
    TKeyPropertiesDialog(const TSSHKeyInfo &AKey, TPrompts &prompts, QWidget *AOwner = nullptr);

public slots:
    void CopyPublicKeyClick();
    void CopyFingerprintClick();
    void TestAuthenticationClick();
    void ConvertClick();
    void CheckNowClick();
    void FindOnSavedHostsClick();
    void VerifyServerClick();

    void ChangePassphraseClick();
    void RepairClick(const TKeyHealthFinding &AFinding);

    // True when a repair here changed the key's files: the caller's list is out of date.
    bool KeyFilesChanged() const { return FKeyFilesChanged; }

    // True while a check or search runs over the servers.
    bool IsRunning() const;
    // Closing while a check or search runs asks whether to cancel it.
    void done(int result) override;

protected:
    // The dialog has no cancel button, so Esc does not close it.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void AddPropertyRow(QWidget *parent, const QString &caption, const QString &value, int top);
    void AddServersSection(QWidget *parent);
    // The key's entries of the record again, each with its last verification.
    void LoadServers();
    void UpdateServerButtons();
    // What a Check Now or a Find on Saved Hosts run found, shown once it has ended.
    void ShowCheckSummary(const QList<TServerResult> &results, const QString &notRecorded);
    void ShowFindSummary(const TKeyLocationList &accounts, const QList<TServerResult> &results,
                         const QString &notRecorded);
    // The key's health: its findings, with a repair button each, and Change Passphrase.
    void AddHealthPage();
    // What ssh-keygen -L says of a certificate; only for certificates.
    void AddCertificatePage();
    // The key's findings again, after a repair.
    void LoadHealth();

    const TSSHKeyInfo &FKey;
    TPrompts &FPrompts;
    QString FPrivateKey; // empty when the key has no private-key file beside it
    TServerResultList *FServers = nullptr;
    TServerRunView *FRun = nullptr;
    QLabel *FServerStatus = nullptr;
    QPushButton *FCheckNowButton = nullptr;
    QPushButton *FFindButton = nullptr;
    QPushButton *FVerifyServerButton = nullptr;
    QPushButton *FCloseButton = nullptr;
    QPushButton *FTestButton = nullptr;
    QTabWidget *FTabs = nullptr;
    THealthFindingList *FFindings = nullptr;
    QLabel *FHealthStatus = nullptr;
    QPushButton *FChangePassphraseButton = nullptr;
    bool FKeyFilesChanged = false;
    // The last check's or search's summary for the number of servers still
    // skipped as not trusted, so that it is counted again after a verification.
    std::function<QString(int AStillSkipped)> FSummary;
};

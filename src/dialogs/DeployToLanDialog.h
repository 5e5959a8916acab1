#pragma once

#include "discovery/LanDiscovery.h"
#include "keys/KeyInfo.h"
#include "servers/ServerRun.h"

#include <QDialog>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TPrompts;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QWidget;
class TScanThread;
class TServerRunView;

// What a deployment works with, copied from the window when it starts.
struct TDeployInputs
{
    QList<int> Rows; // the host list's rows, in order
    QStringList Addresses;
    int Port = 22;
    QString User;
    QString Password;
    QString Identity; // the sign-in key file; empty for the agent
    QString KeyLine;
    QString KeyPath; // the deployed key's private file, for the verification
};

// Gives the address whose /24 the sweep probes; empty when there is none.
// The program passes GetLocalIPv4Address; tests pass a loopback address.
using TSeedProvider = std::function<QString()>;

// Sweeps the local /24 for SSH servers on a worker thread, then installs one
// public key on every host the user checks and verifies each by signing in
// with the key itself.
class TDeployToLanDialog : public QDialog
{
    Q_OBJECT

public:
    // The keys to deploy and to sign in with are those listed (those of the key
    // folder when there is no list).
    TDeployToLanDialog(QWidget *AOwner, TSeedProvider seedProvider, TPrompts &prompts,
                       const TSSHKeyList *AKeys = nullptr);
    // Waits for a sweep still running: its completion step runs before anything is freed.
    ~TDeployToLanDialog() override;

    // True from the start of a sweep until its completion step has run.
    bool IsScanning() const { return FScanning; }

public slots:
    void KeyChange();
    void ScanClick();
    void CheckOpenSSHClick();
    void DeployClick();
    void CloseClick();
    void UpdateDeployState();

    // Closing while a sweep runs keeps the window, painted, until the sweep has
    // ended; closing while the deployment runs is refused.
    void done(int result) override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void ArrangeControls();
    void LoadKeys(const TSSHKeyList *AKeys);
    void LoadMethodList();
    const TSSHKeyInfo *SelectedKey() const;
    QString SelectedIdentity() const;
    int CheckedCount() const;
    bool TryGetPort(int &APort);
    // A deployment: the host keys of unknown hosts read (when they may be
    // accepted), one question for all of them, then the installations.
    void StartHostKeyReads(const std::shared_ptr<TDeployInputs> &AInputs, const QList<int> &AUnknown);
    void AskToTrust(const std::shared_ptr<TDeployInputs> &AInputs, const QList<int> &AUnknown,
                    const std::vector<QStringList> &ARecords, const QList<TServerResult> &AResults);
    void StartInstalls(const std::shared_ptr<TDeployInputs> &AInputs);
    void FinishDeployment(const QString &ASummary);
    void ScanDone();
    void SetResult(int row, const QString &text);
    void WaitForSweep();

    TPrompts &FPrompts;
    TSeedProvider FSeedProvider;
    TSSHKeyList FKeys;
    TDiscoveredHostList FScanResult;
    TScanThread *FScanThread = nullptr;
    QWidget *FHeader = nullptr;
    QComboBox *FKeyBox = nullptr;
    QComboBox *FMethodBox = nullptr;
    QLineEdit *FPasswordEdit = nullptr;
    QLabel *FLocationLabel = nullptr;
    QLineEdit *FUserEdit = nullptr;
    QLineEdit *FPortEdit = nullptr;
    QPushButton *FScanButton = nullptr;
    QPushButton *FCheckOpenSSHButton = nullptr;
    QCheckBox *FAcceptUnknown = nullptr;
    QPushButton *FDeployButton = nullptr;
    QPushButton *FCloseButton = nullptr;
    QTableWidget *FHostList = nullptr;
    QWidget *FBottomPanel = nullptr;
    TServerRunView *FRun = nullptr;
    QLabel *FStatus = nullptr;
    bool FScanning = false;
    bool FDeploying = false;
    bool FClosing = false;
    bool FFillingList = false;
};

// Shows the dialog modally and frees it when it closes.
void ShowDeployToLanDialog(QWidget *AOwner, const TSeedProvider &seedProvider, TPrompts &prompts,
                           const TSSHKeyList *AKeys = nullptr);

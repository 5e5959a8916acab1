#pragma once

#include "servers/SshConfigImport.h"

#include <QDialog>

#include <atomic>

class QLabel;
class QPushButton;
class QTableWidget;
class QThread;

// The Host entries of the user's ssh client configuration as they would become
// host profiles, for the user to pick from. It opens at once with the aliases
// and asks ssh about them on a thread of its own (ssh -G, a few at a time), with
// the progress in its status line; Cancel, Esc or the close box end those runs
// at once. It saves nothing: the caller saves the picked hosts once the user has
// chosen Import.
class TSshConfigImportDialog : public QDialog
{
    Q_OBJECT

public:
    TSshConfigImportDialog(QWidget *AOwner, const TSshConfigRead &ARead, const QString &AConfigPath);
    ~TSshConfigImportDialog() override;

    // The checked hosts, in the order listed.
    TSshConfigHostList PickedHosts() const;
    // True while ssh is being asked.
    bool IsResolving() const;

public slots:
    void UpdateState();
    void reject() override;

private:
    void ShowProgress(int ADone, int ATotal);
    void ResolutionDone();
    void FillRows();
    void StopResolving();

    TSshConfigRead FRead;
    QString FConfigPath;
    TSshConfigHostList FHosts;
    QString FProblem;
    bool FResolved = false;
    std::atomic_bool FCancel {false};
    QThread *FThread = nullptr;
    QTableWidget *FHostList = nullptr;
    QLabel *FStatus = nullptr;
    QPushButton *FImportButton = nullptr;
};

#pragma once

#include "servers/SshConfigImport.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QTableWidget;

// The Host entries of the user's ssh client configuration as they would become
// host profiles, for the user to pick from. It saves nothing: the caller saves
// the picked hosts once the user has chosen Import.
class TSshConfigImportDialog : public QDialog
{
    Q_OBJECT

public:
    TSshConfigImportDialog(QWidget *AOwner, const TSshConfigHostList &AHosts, const QString &AConfigPath);

    // The checked hosts, in the order listed.
    TSshConfigHostList PickedHosts() const;

public slots:
    void UpdateState();

private:
    TSshConfigHostList FHosts;
    QTableWidget *FHostList = nullptr;
    QLabel *FStatus = nullptr;
    QPushButton *FImportButton = nullptr;
};

#pragma once

#include "tools/AgentLoadOptions.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QPushButton;

// Asks whether the agent may use a key now. Shown by VantrelConfirm, which the
// agent starts for each use of a key loaded with confirmation. Deny is the
// default button; Esc and closing the window deny as well.
class TConfirmKeyUseDialog : public QDialog
{
    Q_OBJECT

public:
    // displayName: the key's name in Vantrel, or the comment when it has none.
    TConfirmKeyUseDialog(const TAgentConfirmRequest &request, const QString &displayName, QWidget *AOwner = nullptr);

private:
    QPushButton *FAllow = nullptr;
    QPushButton *FDeny = nullptr;
};

// The choices for loading one key: confirmation on each use, a lifetime,
// unloading when the session locks, and the servers it is recorded for only.
class TAgentLoadOptionsDialog : public QDialog
{
    Q_OBJECT

public:
    TAgentLoadOptionsDialog(const QString &keyName, const TAgentLoadOptions &options, QWidget *AOwner = nullptr);

    TAgentLoadOptions Options() const;

private:
    QCheckBox *FConfirm = nullptr;
    QComboBox *FLifetime = nullptr;
    QCheckBox *FUnloadOnLock = nullptr;
    QCheckBox *FRestrict = nullptr;
};

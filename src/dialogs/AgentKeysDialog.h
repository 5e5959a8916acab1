#pragma once

#include <QDialog>

class TPrompts;
class QLabel;
class QPlainTextEdit;

// What the OpenSSH agent holds (ssh-add -l), with Refresh and Unload All.
class TAgentKeysDialog : public QDialog
{
    Q_OBJECT

public:
    TAgentKeysDialog(TPrompts &prompts, QWidget *AOwner = nullptr);

public slots:
    void RefreshClick();
    void UnloadAllClick();
    // Looks at every place an agent may be and lists the findings, a sentence
    // each; offers the agent that answers when the one in use does not, and
    // the ssh-agent.service unit when none runs.
    void DiagnoseClick();

protected:
    // Close is not a cancel button, so Esc does not close the dialog.
    void keyPressEvent(QKeyEvent *event) override;

private:
    TPrompts &FPrompts;
    QPlainTextEdit *FOutput = nullptr;
    QLabel *FStatus = nullptr;
};

// Asks whether to unload every identity and, on Yes, unloads them; a failure
// is shown as an error. True when the agent was emptied.
bool ConfirmAndUnloadAllAgentKeys(TPrompts &prompts, QWidget *parent);

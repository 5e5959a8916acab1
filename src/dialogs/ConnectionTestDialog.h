#pragma once

#include "servers/HostProfiles.h"

#include <QDialog>

class TPrompts;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// Three separate checks against one SSH server, none of which opens a shell:
// the TCP port and its banner, the server's host keys, and a public-key login.
// Given a key file, the dialog tests that key whatever profile is chosen
// (selected-key mode); otherwise the profile's key file or the agent.
class TConnectionTestDialog : public QDialog
{
    Q_OBJECT

public:
    // AProfile (may be null) stays the caller's; the dialog selects the
    // matching entry of its own list. The prompts must outlive the dialog.
    TConnectionTestDialog(QWidget *AOwner, const THostProfile *AProfile, const QString &AIdentityFile,
                          const QString &AIdentityName, const QString &AIdentityFingerprint, TPrompts &prompts);

    bool SelectedKeyMode() const { return !FForcedIdentityFile.isEmpty(); }
    // The key file the authentication test uses; empty means the agent.
    QString IdentityFile() const { return FIdentityFile; }

public slots:
    void ProfileChange();
    void RunTestClick();
    void VerifyClick();
    void AuthClick();

private:
    // "Enter a port from 1 through 65535." unless the port box holds one.
    bool ValidatePort(int &APort);

    TPrompts &FPrompts;
    THostProfileList FProfiles;
    QComboBox *FProfileBox = nullptr;
    QLineEdit *FHostEdit = nullptr;
    QLineEdit *FPortEdit = nullptr;
    QLineEdit *FUserEdit = nullptr;
    QString FIdentityFile;
    QString FForcedIdentityFile;
    QString FIdentityName;
    QString FIdentityFingerprint;
    QPlainTextEdit *FResult = nullptr;
    QPushButton *FTestButton = nullptr;
    QPushButton *FVerifyButton = nullptr;
    QPushButton *FAuthButton = nullptr;
};

// Shows the dialog modally and frees it when it closes.
void ShowConnectionTestDialog(QWidget *AOwner, const THostProfile *AProfile, const QString &AIdentityFile,
                              const QString &AIdentityName, const QString &AIdentityFingerprint, TPrompts &prompts);

// The text trimmed, with ".pub" appended unless it already ends so (in any
// case); an empty text stays empty. Key files always name the public half.
QString NormalizePublicKeyPath(const QString &APath);

#pragma once

#include "keys/KeyInfo.h"

#include <QDialog>

class Prompts;

// Everything the program knows about one public key, with copy buttons. It
// borrows the record from the caller and never reads a private key.
class TKeyPropertiesDialog : public QDialog
{
    Q_OBJECT

public:
    // The prompts (for the connection test it opens) must outlive the dialog.
    TKeyPropertiesDialog(const TSSHKeyInfo &AKey, Prompts &prompts, QWidget *AOwner = nullptr);

public slots:
    void CopyPublicKeyClick();
    void CopyFingerprintClick();
    void TestAuthenticationClick();

protected:
    // The dialog has no cancel button, so Esc does not close it.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void AddPropertyRow(QWidget *parent, const QString &caption, const QString &value, int top);

    const TSSHKeyInfo &FKey;
    Prompts &FPrompts;
};

#pragma once

#include "tools/KeyHealth.h"

#include <QString>

class TPrompts;
class QWidget;

// The repairs of the key health check as the windows offer them. Each says
// what went wrong in a box of its own, and gives the status line to show
// when it worked; true when key files may have changed, so the caller lists
// and checks the keys again.

// Sets, changes or removes the passphrase of the private key: ssh-keygen runs
// in a terminal window, where the user types it, while the owner waits
// disabled under the wait cursor.
bool ChangePassphraseInConsole(QWidget *AOwner, const QString &APrivateKey, TPrompts &prompts, QString &AStatus);

// Carries out the finding's repair; a rotation opens the rotation window for
// the finding's key, offering the keys listed as its new key (those of the key
// folder when there is no list).
bool RunKeyRepair(QWidget *AOwner, const TKeyHealthFinding &AFinding, TPrompts &prompts, QString &AStatus,
                  const TSSHKeyList *AKeys = nullptr);

// The private-key file of a listed public key, or empty (with the reason
// shown in an information box) when there is none to work on.
QString PrivateKeyForPassphrase(QWidget *AOwner, const QString &APublicKeyFile, TPrompts &prompts);

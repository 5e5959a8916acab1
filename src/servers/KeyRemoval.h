#pragma once

#include <QString>

// Removes every line of the remote authorized_keys that carries the key's
// blob, after a timestamped backup on the server; a symbolic-link file is
// never replaced. Logs in with a key file or the agent's keys, never a password.
bool RemovePublicKeyFromServer(const QString &AHostName, int APort, const QString &AUserName, const QString &AKeyLine,
                               QString &message, QString &details, const QString &AIdentityFile = QString());

// "This public key is not installed for the selected server account. No change was made."
QString KeyNotInstalledText();

// The number after the removal script's "VANTREL_REMOVED:" marker: its decimal
// digits, or 1 when there are none or they do not form a number.
int RemovedEntryCount(const QString &output);

// The remote removal script for a key blob.
QString BuildRemovalScript(const QString &AKeyBlob);

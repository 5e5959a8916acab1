#pragma once

#include <QString>

// Removes every line of the remote authorized_keys that carries the key's
// blob, after a timestamped backup on the server; a symbolic-link file is
// never replaced. Logs in with a key file or the agent's keys, never a password.
// A key that was not there is a success too; wasInstalled, when given, tells
// the two apart.
bool RemovePublicKeyFromServer(const QString &AHostName, int APort, const QString &AUserName, const QString &AKeyLine,
                               QString &message, QString &details, const QString &AIdentityFile = QString(),
                               bool *wasInstalled = nullptr);

// The number after the removal script's "VANTREL_REMOVED:" marker: its decimal
// digits, or 1 when there are none or they do not form a number.
int RemovedEntryCount(const QString &output);

// The remote removal script for a key blob.
QString BuildRemovalScript(const QString &AKeyBlob);

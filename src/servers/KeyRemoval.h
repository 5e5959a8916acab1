#pragma once

#include <QString>

// Removes every line of the remote authorized_keys that carries the key's
// blob, after a timestamped backup on the server; a symbolic-link file is
// never replaced. Logs in with a key file or the agent's keys, never a password.
bool RemovePublicKeyFromServer(const QString &AHostName, int APort, const QString &AUserName, const QString &AKeyLine,
                               QString &message, QString &details, const QString &AIdentityFile = QString());

// The remote removal script for a key blob.
QString BuildRemovalScript(const QString &AKeyBlob);

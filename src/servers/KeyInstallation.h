#pragma once

#include "AskPassRun.h"

#include <QString>
#include <QStringList>

// Installs a public key into a remote account's ~/.ssh/authorized_keys with a
// fixed shell script run by ssh. True means the key is in the file afterwards
// (installed now, or already there).

// The remote script for a key line and its blob; both travel as single-quoted words.
QString BuildInstallScript(const QString &AKeyLine, const QString &AKeyBlob);

// Logs in with a key file, or with the agent's keys when the identity file is empty.
// ASignInRefused, when given, tells whether ssh's own log shows that the server
// refused every key offered (and nothing else went wrong): the one failure
// after which another way of signing in may be tried on the same server.
bool InstallPublicKeyWithIdentity(const QString &AHostName, int APort, const QString &AUserName,
                                  const QString &AKeyLine, QString &message, QString &details,
                                  const QString &AIdentityFile = QString(), bool *ASignInRefused = nullptr);

// Logs in once with the account's password, which reaches ssh only through
// VantrelAskPass in the environment of that one ssh process.
bool InstallPublicKeyWithPassword(const QString &AHostName, int APort, const QString &AUserName,
                                  const QString &AKeyLine, const QString &APassword, QString &message,
                                  QString &details);

#pragma once

#include <QString>
#include <QStringList>

// Does the account accept public-key login with this key file (or, without
// one, with the agent's keys)? Runs ssh without a shell or password fallback
// and stops it the moment it reports "Authenticated to ".
bool TestKeyAuthentication(const QString &AHostName, int APort, const QString &AUserName, const QString &AIdentityFile,
                           QString &message, QString &details);

// The argument list of the test, for the given port, identity file and target.
QStringList AuthenticationTestArguments(int APort, const QString &AIdentityFile, const QString &ATarget);

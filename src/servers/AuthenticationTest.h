#pragma once

#include <QString>
#include <QStringList>

class SshPathCarrier;

// Does the account accept public-key login with this key file (or, without
// one, with the agent's keys)? Runs ssh without a shell or password fallback
// and stops it the moment a line of its own begins "Authenticated to ".
bool TestKeyAuthentication(const QString &AHostName, int APort, const QString &AUserName, const QString &AIdentityFile,
                           QString &message, QString &details);

// The argument list of the test, for the given port, identity file and target;
// the carrier must outlive the run.
QStringList AuthenticationTestArguments(int APort, const QString &AIdentityFile, const QString &ATarget,
                                        SshPathCarrier &paths);

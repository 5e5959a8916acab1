#pragma once

#include <QString>
#include <QStringList>

// What the authentication test, installation and removal share: the checks
// before anything starts, the login options and the reading of ssh's output.

// "user@host", both trimmed.
QString SshTarget(const QString &AUserName, const QString &AHostName);

// Known in the trust store or in the user's own known_hosts.
bool HostIsKnown(const QString &AHostName, int APort);

// The key line trimmed and its blob (second field); false with the message
// when the line is not one valid OpenSSH public-key line.
bool CheckPublicKeyLine(const QString &AKeyLine, QString &trimmedLine, QString &blob, QString &message);

// "OpenSSH ssh.exe was not found." (the platform's file name of ssh).
QString SshNotFoundMessage();

// -o pairs for each "Name=value".
QStringList SshOptions(const QStringList &settings);

// Every option of a script run that logs in with a key file or the agent's
// keys, in order, from "-F NUL -T -p PORT" to NumberOfPasswordPrompts=0.
QStringList KeyLoginArguments(int APort, const QString &AIdentityFile);

// Output that says the server's host key did not match.
bool HostKeyVerificationFailed(const QString &output);
// Output that says the agent's socket was not there.
bool AgentUnavailable(const QString &output);

#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// What the authentication test, installation and removal share: the checks
// before anything starts, the login options and the reading of ssh's output.

// "Enter a host name or IP address." or "The port must be between 1 and 65535.";
// true when neither applies.
bool CheckHostAndPort(const QString &AHostName, int APort, QString &message);
// "Enter the remote user name.", then the host and port checks.
bool CheckUserHostAndPort(const QString &AUserName, const QString &AHostName, int APort, QString &message);

// The messages of one operation for the ssh failures that every remote run can meet.
struct SshFailureTexts
{
    QString hostKeyChanged;
    QString permissionDenied;
    bool agentCanBeMissing; // the run may rely on the agent's keys
    QString timedOut;
    QString otherwise;
};

// The message for a failed ssh run, by the first rule that holds: changed host
// key, permission denied, missing agent, time-out, refused connection,
// unresolvable name, anything else.
QString ClassifySshFailure(const QString &output, bool timedOut, const SshFailureTexts &texts);

// What one ssh run of a remote script left behind.
struct ScriptRunResult
{
    QString output;
    quint32 exitCode = 0xFFFFFFFFu;
    bool timedOut = false;
};

// The run that installation and removal share when they log in with a key file
// or the agent's keys: the checks in order (user, host, port, trust, key line,
// ssh), then ssh with the key-login options and the script built from the key
// line and its blob, for at most 20 seconds. False with the message when a
// check fails or ssh cannot start; details are the trimmed output when it ran.
bool RunKeyLoginScript(const QString &AHostName, int APort, const QString &AUserName, const QString &AKeyLine,
                       const QString &AIdentityFile,
                       const std::function<QString(const QString &keyLine, const QString &blob)> &buildScript,
                       ScriptRunResult &result, QString &message, QString &details);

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

// From BatchMode=yes to PreferredAuthentications=publickey: a strict, public-key-only
// login against the trust store and the user's known_hosts.
QStringList PublicKeyOnlyOptions();
// From AddKeysToAgent=no to NumberOfPasswordPrompts=0: nothing forwarded, run or asked.
QStringList NoSideEffectOptions();

// Every option of a script run that logs in with a key file or the agent's
// keys, in order, from "-F NUL -T -p PORT" to NumberOfPasswordPrompts=0.
QStringList KeyLoginArguments(int APort, const QString &AIdentityFile);

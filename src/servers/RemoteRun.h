#pragma once

#include "HostChecks.h"
#include "SshOptions.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// What the authentication test, installation and removal share: the checks
// before anything starts, the login options and the reading of ssh's output.

// The fixed texts of the remote operations, each written once.
namespace RemoteTexts {
extern const QString EnterUserName;         // "Enter the remote user name."
extern const QString EnterPassword;         // "Enter the account password."
extern const QString HostNotTrusted;        // authentication test
extern const QString ServerNotTrusted;      // installation with a key and removal
extern const QString ServerNotTrustedShort; // installation with the password
extern const QString KeyNotOneLine;
extern const QString KeyNotOpenSshFormat;
extern const QString KeyTooLong;
extern const QString NotStarted;          // "OpenSSH could not be started."
extern const QString ServerKeyChanged;    // installation and removal
extern const QString AgentKeyNotAccepted; // installation and removal with a key or the agent
extern const QString InstallTimedOut;
extern const QString NotInstalled;
extern const QString ScriptFailed;        // signed in, but authorized_keys could not be changed
extern const QString TooManyAuthFailures; // the agent offered more keys than the server allows tries
extern const QString ConnectionRefused;
extern const QString NameNotResolved;
} // namespace RemoteTexts

// "OpenSSH ssh.exe was not found." (the platform's file name of ssh).
QString SshNotFoundMessage();

// What one remote operation asks of the checks, in the order they run: user,
// host, port (unless skipped), password (when given), trust, key line, ssh.
struct RemoteRunRequest
{
    QString hostName;
    int port = 22;
    QString userName;
    bool checkPort = true;
    const QString *password = nullptr; // checked for emptiness when given
    QString notTrustedText;
    const QString *keyLine = nullptr; // checked and split when given
};

// What the checks hand on to the run. The path carrier must outlive the ssh run.
struct PreparedRemoteRun
{
    QString ssh;     // the tool's path
    QString target;  // "user@host", both trimmed
    QString keyLine; // trimmed
    QString blob;    // the key line's second field
    SshPathCarrier paths;
};

// Runs the checks; false with the first failure's message.
bool PrepareRemoteRun(const RemoteRunRequest &request, PreparedRemoteRun &prepared, QString &message);

// Known in the trust store or in the user's own known_hosts.
bool HostIsKnown(const QString &AHostName, int APort);

// The key line trimmed and its blob (second field); false with the message
// when the line is not one OpenSSH public-key line whose blob is a key of the
// type the line names.
bool CheckPublicKeyLine(const QString &AKeyLine, QString &trimmedLine, QString &blob, QString &message);

// True when a line of ssh's output is ssh's own refusal of the login:
// "user@host: Permission denied (publickey,password)." Text a remote command
// prints ("touch: …: Permission denied") is not.
bool HoldsLoginRefusal(const QString &output);

// True when ssh reports that the server ended the login after too many failed
// attempts ("Received disconnect from …: Too many authentication failures"),
// on a line of ssh's own.
bool HoldsTooManyAuthFailures(const QString &output);

// The messages of one operation for the ssh failures that every remote run can meet.
struct SshFailureTexts
{
    QString hostKeyChanged;
    QString permissionDenied;
    bool agentCanBeMissing; // the run may rely on the agent's keys
    QString timedOut;
    QString otherwise;
    bool ranScript = false; // ssh ran a remote script whose exit status it passes on
};

// The message for a failed ssh run, by the first rule that holds: a script
// that ran and failed (ssh passes its status 1..254 on; ssh's own failures end
// with 255), changed host key, refused login, missing agent, time-out, refused
// connection, unresolvable name, too many authentication failures (for a run
// that may rely on the agent's keys), anything else.
QString ClassifySshFailure(const QString &output, quint32 exitCode, bool timedOut, const SshFailureTexts &texts);

// What one ssh run of a remote script left behind.
struct ScriptRunResult
{
    QString output;
    quint32 exitCode = 0xFFFFFFFFu;
    bool timedOut = false;
    QString keyBlob; // of the key line the script was made for, once it was checked
};

// Markers count only when the script, and so ssh, ended with exit code 0.
bool MarkerSeen(const ScriptRunResult &run, const QString &marker);

// The key line as one word of the remote shell. A line holding bytes that
// were not UTF-8 travels as a printf format of octal escapes, so the server
// gets the file's own bytes.
QString ShellKeyLineWord(const QString &AKeyLine);

// The run that installation and removal share when they log in with a key file
// or the agent's keys: the checks in order (user, host, port, trust, key line,
// ssh), then ssh with the key-login options and the script built from the key
// line and its blob, for at most 20 seconds. False with the message when a
// check fails or ssh cannot start; details are the trimmed output when it ran.
bool RunKeyLoginScript(const QString &AHostName, int APort, const QString &AUserName, const QString &AKeyLine,
                       const QString &AIdentityFile,
                       const std::function<QString(const QString &keyLine, const QString &blob)> &buildScript,
                       ScriptRunResult &result, QString &message, QString &details);

// Starts ssh with the arguments, target and script (refused when the script
// is longer than one command-line argument may be), signing in with the
// password through VantrelAskPass when one is given. False with the message
// when it cannot start.
bool RunRemoteScript(const PreparedRemoteRun &prepared, QStringList arguments, const QString &script,
                     quint32 timeLimitMs, const QString *password, ScriptRunResult &result, QString &message,
                     QString &details);

// -o pairs for each "Name=value".
QStringList SshOptions(const QStringList &settings);

// From BatchMode=yes to PreferredAuthentications=publickey: a strict, public-key-only
// login against the trust store and the user's known_hosts.
QStringList PublicKeyOnlyOptions(SshPathCarrier &paths);
// From AddKeysToAgent=no to NumberOfPasswordPrompts=0: nothing forwarded, run or asked.
QStringList NoSideEffectOptions();

// Every option of a script run that logs in with a key file or the agent's
// keys, in order, from "-F NUL -T -p PORT" to NumberOfPasswordPrompts=0.
QStringList KeyLoginArguments(int APort, const QString &AIdentityFile, SshPathCarrier &paths);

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
extern const QString NotStarted;            // "OpenSSH could not be started."
extern const QString ServerKeyChanged;      // installation and removal
extern const QString HostKeyRevoked;        // every remote run: the server shows a key the trust store revokes
extern const QString AgentKeyNotAccepted;   // installation and removal with the agent's keys
extern const QString KeyFileNotAccepted;    // installation and removal with a key file
extern const QString KeyNotAcceptedForUser; // the authentication test with a key file; the user name follows
extern const QString NoMutualSignatureKeyFile;
extern const QString NoMutualSignatureAgent;
extern const QString NoPasswordSignIn; // "%1": the methods the server offers
extern const QString FixedCommand;     // signed in, but the account runs a command of its own instead
extern const QString StillSignsIn;     // the removed key still gets in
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
struct TRemoteRunRequest
{
    QString HostName;
    int Port = 22;
    QString UserName;
    bool CheckPort = true;
    const QString *Password = nullptr; // checked for emptiness when given
    QString NotTrustedText;
    const QString *KeyLine = nullptr; // checked and split when given
};

// What the checks hand on to the run. The path carrier must outlive the ssh run.
struct TPreparedRemoteRun
{
    QString Ssh;     // the tool's path
    QString Target;  // "user@host", both trimmed
    QString KeyLine; // trimmed
    QString Blob;    // the key line's second field
    TSshPathCarrier Paths;
};

// Runs the checks; false with the first failure's message.
bool PrepareRemoteRun(const TRemoteRunRequest &request, TPreparedRemoteRun &prepared, QString &message);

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

// How a run signs in: the words of its messages follow it.
enum class TSignIn
{
    siKeyFile, // one chosen key file
    siAgent,   // whatever keys the agent holds
    siPassword
};

// The messages of one operation for the ssh failures that every remote run can meet.
struct TSshFailureTexts
{
    QString HostKeyChanged;
    QString PermissionDenied;
    TSignIn SignIn;
    QString TimedOut;
    QString Otherwise;
    bool RanScript = false; // ssh ran a remote script whose exit status it passes on
};

// The methods ssh's refusal line names ("publickey,password"), or empty when
// the log holds no refusal.
QString RefusedLoginMethods(const QString &sshLog);

// The message for a failed ssh run, read from ssh's own log (never from what
// the server printed), by the first rule that holds: a script that ran and
// failed (ssh passes its exit status 1..254 on; ssh's own failures end with
// 255), revoked host key, changed host key, refused login (for a password login on a server
// that offers no password sign-in, that; for keys that the server takes no
// signature algorithm of, that), missing agent (agent runs), time-out,
// refused connection, unresolvable name, too many authentication failures
// (agent runs), anything else.
QString ClassifySshFailure(const QString &sshLog, quint32 exitCode, bool timedOut, const TSshFailureTexts &texts);

// True when ssh's own log says it signed in: a line that begins "Authenticated to ".
bool LogShowsSignIn(const QString &sshLog);

// A remote script reports through lines "vantrel-<nonce>-<word>", with a
// random nonce for each run. The script holds the nonce and the words apart
// and its shell puts them together as it runs, so no complete marker stands
// in the script's text: neither an echo of the script (a forced command, a
// shell that cannot run it), a login banner nor any other text the server
// chose can pass for a result. A line counts only when it is a whole marker.
class TScriptMarkers
{
public:
    TScriptMarkers();
    explicit TScriptMarkers(const QString &nonce);

    // The script's opening: the nonce, the "say WORD" function that prints a
    // marker, and the report that the script has started.
    QString Prelude() const;
    // The words of the output's whole marker lines, in order.
    QStringList Reported(const QString &output) const;
    // The output without those lines: the rest is the server's to say.
    QString Unmarked(const QString &output) const;

private:
    QString FNonce;
};

// What one ssh run of a remote script left behind.
struct TScriptRunResult
{
    QString Output; // what the server sent: the script's output, banners
    QString Log;    // ssh's own log, which the server cannot write into
    quint32 ExitCode = 0xFFFFFFFFu;
    bool TimedOut = false;
    QStringList Reported; // the script's words, from whole marker lines
    QString KeyBlob;      // of the key line the script was made for, once it was checked
};

// A result word counts only when the script, and so ssh, ended with exit code 0.
bool ScriptReported(const TScriptRunResult &run, const QString &word);

// The message for a script run that reported no result: signed in but the
// script never started (the account runs a command of its own), else the
// ssh failure rules.
QString ScriptRunFailure(const TScriptRunResult &run, const TSshFailureTexts &texts);

// The script as the command for the account's login shell: "exec sh -c '…'",
// so that it runs under sh whatever that shell is (fish, tcsh). The script
// must not hold "!" (csh history), nor a backslash before a backslash or a
// single quote (fish reads those inside single quotes).
QString LoginShellCommand(const QString &script);

// The key line as one word of the remote shell. A line holding bytes that
// were not UTF-8, a backslash or "!" travels as a printf format of octal
// escapes, so the server gets the file's own bytes through any login shell.
QString ShellKeyLineWord(const QString &AKeyLine);

// Shell pieces the install and removal scripts share; each ends with "; ".
namespace RemoteScriptPieces {
// kf: an awk function keyfield(line) giving a line's key blob as sshd finds
// it (behind any options, quoted blanks in them included), or "" for a
// comment, an empty line or a line that holds no key.
QString KeyField();
// lk: takes the lock of the account's ~/.ssh ("$dir") for the script's
// read-change-write: flock on the folder where flock exists, else a lock
// folder beside authorized_keys holding the holder's process number, broken
// when that process is gone (or, naming none, when it is over a minute old).
// It waits about 15 seconds at most. take: lk, or a line on standard error
// and exit status 1.
QString Lock();
} // namespace RemoteScriptPieces

// The failure texts of an installation or removal that signs in with the key
// file (or, when it is empty, the agent's keys).
TSshFailureTexts KeyLoginFailureTexts(const QString &AIdentityFile, const QString &timedOut, const QString &otherwise);

// The server's output and ssh's log as one text for the details: what the
// server answered first, where it is seen without scrolling through the log.
QString RunDetails(const QString &sshLog, const QString &output);

// The run that installation and removal share when they log in with a key file
// or the agent's keys: the checks in order (user, host, port, trust, key line,
// ssh), then ssh with the key-login options and the script built from the key
// line and its blob, for at most 20 seconds. False with the message when a
// check fails or ssh cannot start; details are ssh's log and the server's
// output when it ran.
bool RunKeyLoginScript(const QString &AHostName, int APort, const QString &AUserName, const QString &AKeyLine,
                       const QString &AIdentityFile,
                       const std::function<QString(const QString &keyLine, const QString &blob)> &buildScript,
                       TScriptRunResult &result, QString &message, QString &details);

// Starts ssh with the arguments, target and script (refused when the script
// is longer than one command-line argument may be), signing in with the
// password through VantrelAskPass when one is given. The script gets the
// markers' opening and runs under sh through the login shell; ssh logs into a
// private file of its own. False with the message when it cannot start.
bool RunRemoteScript(const TPreparedRemoteRun &prepared, QStringList arguments, const QString &script,
                     quint32 timeLimitMs, const QString *password, TScriptRunResult &result, QString &message,
                     QString &details);

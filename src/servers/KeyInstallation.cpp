#include "KeyInstallation.h"

#include "KeyLocations.h"
#include "RemoteRun.h"
#include "SshOptions.h"
#include "keys/KeyParsing.h"
#include "platform/Paths.h"

namespace {

// The key counts as present only on a line whose key field (found as sshd
// finds it, behind any options) is the blob: a commented-out copy, or the blob
// in another key's comment or option, is a key the server will not accept.
// The lock keeps a removal running at the same time from writing back a file
// without the new line. A file that does not end in a line end gets one before
// the new line, so the last key is not glued to the new one.
QString InstallScriptBody()
{
    return QStringLiteral("; dir=\"$HOME/.ssh\"; file=\"$dir/authorized_keys\"; ") + RemoteScriptPieces::KeyField() +
           RemoteScriptPieces::Lock() +
           QStringLiteral(
               "mkdir -p \"$dir\" && chmod 700 \"$dir\" && touch \"$file\" && chmod 600 \"$file\" || exit 1; "
               "take || exit 1; "
               "if key=\"$keyblob\" awk \"$kf\"'BEGIN { key = ENVIRON[\"key\"] } "
               "keyfield($0) == key { found = 1; exit } END { exit 1 - found }' \"$file\" 2>/dev/null; then "
               "say present; else "
               "{ if [ -s \"$file\" ] && [ -n \"$(tail -c 1 \"$file\")\" ]; then printf '\\n' >> \"$file\"; fi; } && "
               "printf '%s\\n' \"$keyline\" >> \"$file\" && say installed; fi");
}

QStringList PasswordLoginArguments(int port, TSshPathCarrier &paths)
{
    QStringList arguments {QStringLiteral("-F"), NullDevicePath(), QStringLiteral("-T"), QStringLiteral("-p"),
                           QString::number(port)};
    arguments << SshOptions({QStringLiteral("ConnectTimeout=10"), QStringLiteral("ConnectionAttempts=1"),
                             QStringLiteral("StrictHostKeyChecking=yes")});
    arguments << KnownHostsOptions(paths);
    arguments << SshOptions({QStringLiteral("GlobalKnownHostsFile=") + NullDevicePath(),
                             QStringLiteral("UpdateHostKeys=no"), QStringLiteral("PubkeyAuthentication=no"),
                             QStringLiteral("KbdInteractiveAuthentication=no"),
                             QStringLiteral("GSSAPIAuthentication=no"), QStringLiteral("HostbasedAuthentication=no"),
                             QStringLiteral("PreferredAuthentications=password"),
                             QStringLiteral("NumberOfPasswordPrompts=1"), QStringLiteral("AddKeysToAgent=no"),
                             QStringLiteral("ForwardAgent=no"), QStringLiteral("ClearAllForwardings=yes"),
                             QStringLiteral("PermitLocalCommand=no"), QStringLiteral("RequestTTY=no")});
    return arguments;
}

} // namespace

QString BuildInstallScript(const QString &AKeyLine, const QString &AKeyBlob)
{
    return QStringLiteral("umask 077; keyline=") + ShellKeyLineWord(AKeyLine) + QStringLiteral("; keyblob=") +
           ShellSingleQuote(AKeyBlob) + InstallScriptBody();
}

bool InstallPublicKeyWithPassword(const QString &AHostName, int APort, const QString &AUserName,
                                  const QString &AKeyLine, const QString &APassword, QString &message, QString &details)
{
    message.clear();
    details.clear();
    TRemoteRunRequest request;
    request.HostName = AHostName;
    request.Port = APort;
    request.UserName = AUserName;
    request.Password = &APassword;
    request.NotTrustedText = RemoteTexts::ServerNotTrustedShort;
    request.KeyLine = &AKeyLine;
    TPreparedRemoteRun prepared;
    if (!PrepareRemoteRun(request, prepared, message))
        return false;
    TScriptRunResult run;
    if (!RunRemoteScript(prepared, PasswordLoginArguments(APort, prepared.Paths),
                         BuildInstallScript(prepared.KeyLine, prepared.Blob), 25000, &APassword, run, message, details))
        return false;
    if (ScriptReported(run, QStringLiteral("present"))) {
        message = QStringLiteral("This public key is already installed for the selected account. No change was made.");
        RecordKeyInstalled(KeyFingerprint(prepared.Blob), AHostName, APort, AUserName, KeyLocationMethod::Password);
        return true;
    }
    if (ScriptReported(run, QStringLiteral("installed"))) {
        message = QStringLiteral("The public key was installed successfully using the account password.");
        RecordKeyInstalled(KeyFingerprint(prepared.Blob), AHostName, APort, AUserName, KeyLocationMethod::Password);
        return true;
    }
    TSshFailureTexts texts {
        RemoteTexts::ServerKeyChanged,
        QStringLiteral("The server rejected the password for user \"") + AUserName.trimmed() + QStringLiteral("\"."),
        TSignIn::siPassword,
        RemoteTexts::InstallTimedOut,
        RemoteTexts::NotInstalled,
    };
    texts.RanScript = true;
    message = ScriptRunFailure(run, texts);
    return false;
}

bool InstallPublicKeyWithIdentity(const QString &AHostName, int APort, const QString &AUserName,
                                  const QString &AKeyLine, QString &message, QString &details,
                                  const QString &AIdentityFile, bool *ASignInRefused)
{
    if (ASignInRefused)
        *ASignInRefused = false;
    TScriptRunResult run;
    if (!RunKeyLoginScript(AHostName, APort, AUserName, AKeyLine, AIdentityFile, BuildInstallScript, run, message,
                           details))
        return false;
    const bool withKeyFile = !ResolvedIdentityFile(AIdentityFile).isEmpty();
    const QString method = withKeyFile ? KeyLocationMethod::KeyFile : KeyLocationMethod::Agent;
    if (ScriptReported(run, QStringLiteral("present"))) {
        message = QStringLiteral("This public key is already installed for the selected server account. No change "
                                 "was made.");
        RecordKeyInstalled(KeyFingerprint(run.KeyBlob), AHostName, APort, AUserName, method);
        return true;
    }
    if (ScriptReported(run, QStringLiteral("installed"))) {
        message = QStringLiteral("The public key was installed successfully.");
        RecordKeyInstalled(KeyFingerprint(run.KeyBlob), AHostName, APort, AUserName, method);
        return true;
    }
    message = ScriptRunFailure(
        run, KeyLoginFailureTexts(AIdentityFile, RemoteTexts::InstallTimedOut, RemoteTexts::NotInstalled));
    if (ASignInRefused)
        *ASignInRefused = !run.TimedOut && !LogShowsSignIn(run.Log) &&
                          (HoldsLoginRefusal(run.Log) || HoldsTooManyAuthFailures(run.Log));
    return false;
}

#include "KeyInstallation.h"

#include "KeyLocations.h"
#include "RemoteRun.h"
#include "SshOptions.h"
#include "keys/KeyParsing.h"
#include "platform/Paths.h"

namespace {

const QString kAlreadyPresent = QStringLiteral("VANTREL_ALREADY_PRESENT");
const QString kInstalled = QStringLiteral("VANTREL_INSTALLED");

// The key counts as present only on a line that is not a comment and has a
// field equal to the blob (a CR at the line's end ignored): a commented-out
// copy or the blob inside a longer field is a key the server will not accept.
// awk gets the blob from its environment, where no escape is processed.
// A file that does not end in a line end gets one before the new line, so the
// last key is not glued to the new one.
const QString kInstallScriptBody =
    QStringLiteral("; dir=\"$HOME/.ssh\"; file=\"$dir/authorized_keys\"; "
                   "mkdir -p \"$dir\" && chmod 700 \"$dir\" && touch \"$file\" && chmod 600 \"$file\" && "
                   "if key=\"$keyblob\" awk 'BEGIN{key=ENVIRON[\"key\"]} {sub(/\\r$/, \"\")} /^[ \\t]*#/ {next} "
                   "{for(i=1;i<=NF;i++) if($i==key){found=1; exit}} END{exit !found}' \"$file\" 2>/dev/null; then "
                   "printf VANTREL_ALREADY_PRESENT; else "
                   "{ [ ! -s \"$file\" ] || [ -z \"$(tail -c 1 \"$file\")\" ] || printf '\\n' >> \"$file\"; } && "
                   "printf '%s\\n' \"$keyline\" >> \"$file\" && printf VANTREL_INSTALLED; fi");

QStringList passwordLoginArguments(int port, SshPathCarrier &paths)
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
           ShellSingleQuote(AKeyBlob) + kInstallScriptBody;
}

bool InstallPublicKeyWithPassword(const QString &AHostName, int APort, const QString &AUserName,
                                  const QString &AKeyLine, const QString &APassword, QString &message, QString &details)
{
    message.clear();
    details.clear();
    RemoteRunRequest request;
    request.hostName = AHostName;
    request.port = APort;
    request.userName = AUserName;
    request.password = &APassword;
    request.notTrustedText = RemoteTexts::ServerNotTrustedShort;
    request.keyLine = &AKeyLine;
    PreparedRemoteRun prepared;
    if (!PrepareRemoteRun(request, prepared, message))
        return false;
    ScriptRunResult run;
    if (!RunRemoteScript(prepared, passwordLoginArguments(APort, prepared.paths),
                         BuildInstallScript(prepared.keyLine, prepared.blob), 25000, &APassword, run, message, details))
        return false;
    if (MarkerSeen(run, kAlreadyPresent)) {
        message = QStringLiteral("This public key is already installed for the selected account. No change was made.");
        RecordKeyInstalled(KeyFingerprint(prepared.blob), AHostName, APort, AUserName, KeyLocationMethod::Password);
        return true;
    }
    if (MarkerSeen(run, kInstalled)) {
        message = QStringLiteral("The public key was installed successfully using the account password.");
        RecordKeyInstalled(KeyFingerprint(prepared.blob), AHostName, APort, AUserName, KeyLocationMethod::Password);
        return true;
    }
    SshFailureTexts texts {
        RemoteTexts::ServerKeyChanged,
        QStringLiteral("The server rejected the password for user \"") + AUserName.trimmed() + QStringLiteral("\"."),
        false,
        RemoteTexts::InstallTimedOut,
        RemoteTexts::NotInstalled,
    };
    texts.ranScript = true;
    message = ClassifySshFailure(run.output, run.exitCode, run.timedOut, texts);
    return false;
}

bool InstallPublicKeyWithIdentity(const QString &AHostName, int APort, const QString &AUserName,
                                  const QString &AKeyLine, QString &message, QString &details,
                                  const QString &AIdentityFile)
{
    ScriptRunResult run;
    if (!RunKeyLoginScript(AHostName, APort, AUserName, AKeyLine, AIdentityFile, BuildInstallScript, run, message,
                           details))
        return false;
    const QString method =
        ResolvedIdentityFile(AIdentityFile).isEmpty() ? KeyLocationMethod::Agent : KeyLocationMethod::KeyFile;
    if (MarkerSeen(run, kAlreadyPresent)) {
        message = QStringLiteral("This public key is already installed for the selected server account. No change "
                                 "was made.");
        RecordKeyInstalled(KeyFingerprint(run.keyBlob), AHostName, APort, AUserName, method);
        return true;
    }
    if (MarkerSeen(run, kInstalled)) {
        message = QStringLiteral("The public key was installed successfully.");
        RecordKeyInstalled(KeyFingerprint(run.keyBlob), AHostName, APort, AUserName, method);
        return true;
    }
    SshFailureTexts texts {
        RemoteTexts::ServerKeyChanged, RemoteTexts::AgentKeyNotAccepted, true,
        RemoteTexts::InstallTimedOut,  RemoteTexts::NotInstalled,
    };
    texts.ranScript = true;
    message = ClassifySshFailure(run.output, run.exitCode, run.timedOut, texts);
    return false;
}

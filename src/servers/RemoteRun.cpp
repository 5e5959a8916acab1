#include "RemoteRun.h"

#include "SshOptions.h"
#include "TrustStore.h"
#include "keys/KeyParsing.h"
#include "platform/Paths.h"
#include "platform/PlatformTexts.h"
#include "platform/ProcessRunner.h"
#include "platform/ToolFinder.h"

bool CheckHostAndPort(const QString &AHostName, int APort, QString &message)
{
    if (AHostName.trimmed().isEmpty()) {
        message = QStringLiteral("Enter a host name or IP address.");
        return false;
    }
    if (APort < 1 || APort > 65535) {
        message = QStringLiteral("The port must be between 1 and 65535.");
        return false;
    }
    return true;
}

bool CheckUserHostAndPort(const QString &AUserName, const QString &AHostName, int APort, QString &message)
{
    if (AUserName.trimmed().isEmpty()) {
        message = QStringLiteral("Enter the remote user name.");
        return false;
    }
    return CheckHostAndPort(AHostName, APort, message);
}

QString ClassifySshFailure(const QString &output, bool timedOut, const SshFailureTexts &texts)
{
    if (output.contains(QLatin1String("Host key verification failed")) ||
        output.contains(QLatin1String("REMOTE HOST IDENTIFICATION HAS CHANGED")))
        return texts.hostKeyChanged;
    if (output.contains(QLatin1String("Permission denied")))
        return texts.permissionDenied;
    if (texts.agentCanBeMissing && output.contains(QLatin1String("No such file or directory")) &&
        output.contains(QLatin1String("agent")))
        return Text(PlatformText::AgentNotAvailable);
    if (timedOut)
        return texts.timedOut;
    if (output.contains(QLatin1String("Connection refused")))
        return QStringLiteral("The SSH connection was refused.");
    if (output.contains(QLatin1String("Could not resolve hostname")))
        return QStringLiteral("The host name could not be resolved.");
    return texts.otherwise;
}

QString SshTarget(const QString &AUserName, const QString &AHostName)
{
    return AUserName.trimmed() + QLatin1Char('@') + AHostName.trimmed();
}

bool HostIsKnown(const QString &AHostName, int APort)
{
    return IsHostTrusted(AHostName, APort) || IsHostInUserKnownHosts(AHostName, APort);
}

bool CheckPublicKeyLine(const QString &AKeyLine, QString &trimmedLine, QString &blob, QString &message)
{
    trimmedLine = AKeyLine.trimmed();
    blob.clear();
    if (trimmedLine.contains(QLatin1Char('\r')) || trimmedLine.contains(QLatin1Char('\n'))) {
        message = QStringLiteral("The selected public key is not a single valid OpenSSH line.");
        return false;
    }
    const QStringList fields = SplitKeyFields(trimmedLine);
    if (fields.size() < 2) {
        message = QStringLiteral("The selected public key is not in OpenSSH public-key format.");
        return false;
    }
    blob = fields.at(1);
    return true;
}

QString SshNotFoundMessage()
{
    return QStringLiteral("OpenSSH %1 was not found.").arg(ToolFileName(QStringLiteral("ssh")));
}

QStringList SshOptions(const QStringList &settings)
{
    QStringList arguments;
    for (const QString &setting : settings)
        arguments << QStringLiteral("-o") << setting;
    return arguments;
}

QStringList PublicKeyOnlyOptions()
{
    QStringList options =
        SshOptions({QStringLiteral("BatchMode=yes"), QStringLiteral("ConnectTimeout=8"),
                    QStringLiteral("ConnectionAttempts=1"), QStringLiteral("StrictHostKeyChecking=yes")});
    options << KnownHostsOptions();
    options << SshOptions({QStringLiteral("GlobalKnownHostsFile=") + NullDevicePath(),
                           QStringLiteral("UpdateHostKeys=no"), QStringLiteral("PasswordAuthentication=no"),
                           QStringLiteral("KbdInteractiveAuthentication=no"), QStringLiteral("GSSAPIAuthentication=no"),
                           QStringLiteral("HostbasedAuthentication=no"),
                           QStringLiteral("PreferredAuthentications=publickey")});
    return options;
}

QStringList NoSideEffectOptions()
{
    return SshOptions({QStringLiteral("AddKeysToAgent=no"), QStringLiteral("ForwardAgent=no"),
                       QStringLiteral("ClearAllForwardings=yes"), QStringLiteral("PermitLocalCommand=no"),
                       QStringLiteral("RequestTTY=no"), QStringLiteral("NumberOfPasswordPrompts=0")});
}

QStringList KeyLoginArguments(int APort, const QString &AIdentityFile)
{
    QStringList arguments {QStringLiteral("-F"), NullDevicePath(), QStringLiteral("-T"), QStringLiteral("-p"),
                           QString::number(APort)};
    arguments << PublicKeyOnlyOptions() << IdentityOptions(AIdentityFile) << NoSideEffectOptions();
    return arguments;
}

bool RunKeyLoginScript(const QString &AHostName, int APort, const QString &AUserName, const QString &AKeyLine,
                       const QString &AIdentityFile,
                       const std::function<QString(const QString &keyLine, const QString &blob)> &buildScript,
                       ScriptRunResult &result, QString &message, QString &details)
{
    message.clear();
    details.clear();
    result = ScriptRunResult();
    if (!CheckUserHostAndPort(AUserName, AHostName, APort, message))
        return false;
    if (!HostIsKnown(AHostName, APort)) {
        message = QStringLiteral("This server is not trusted yet. Verify its host key first, or connect once with "
                                 "the normal ssh client.");
        return false;
    }
    QString keyLine;
    QString blob;
    if (!CheckPublicKeyLine(AKeyLine, keyLine, blob, message))
        return false;
    const QString ssh = FindOpenSSHTool(QStringLiteral("ssh"));
    if (ssh.isEmpty()) {
        message = SshNotFoundMessage();
        return false;
    }
    QStringList arguments = KeyLoginArguments(APort, AIdentityFile);
    // "--": a target that begins with "-" stays a target and never becomes an option.
    arguments << QStringLiteral("--") << SshTarget(AUserName, AHostName) << buildScript(keyLine, blob);
    bool authenticated = false;
    if (!RunToolWithTimeout(ssh, arguments, 20000, false, result.output, result.exitCode, result.timedOut,
                            authenticated)) {
        message = QStringLiteral("OpenSSH could not be started.");
        return false;
    }
    details = result.output.trimmed();
    return true;
}

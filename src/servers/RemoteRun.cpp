#include "RemoteRun.h"

#include "SshOptions.h"
#include "TrustStore.h"
#include "keys/KeyParsing.h"
#include "platform/Paths.h"
#include "platform/ToolFinder.h"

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

QStringList KeyLoginArguments(int APort, const QString &AIdentityFile)
{
    QStringList arguments {QStringLiteral("-F"), NullDevicePath(), QStringLiteral("-T"), QStringLiteral("-p"),
                           QString::number(APort)};
    arguments << SshOptions({QStringLiteral("BatchMode=yes"), QStringLiteral("ConnectTimeout=8"),
                             QStringLiteral("ConnectionAttempts=1"), QStringLiteral("StrictHostKeyChecking=yes")});
    arguments << KnownHostsOptions();
    arguments << SshOptions({QStringLiteral("GlobalKnownHostsFile=") + NullDevicePath(),
                             QStringLiteral("UpdateHostKeys=no"), QStringLiteral("PasswordAuthentication=no"),
                             QStringLiteral("KbdInteractiveAuthentication=no"), QStringLiteral("GSSAPIAuthentication=no"),
                             QStringLiteral("HostbasedAuthentication=no"),
                             QStringLiteral("PreferredAuthentications=publickey")});
    arguments << IdentityOptions(AIdentityFile);
    arguments << SshOptions({QStringLiteral("AddKeysToAgent=no"), QStringLiteral("ForwardAgent=no"),
                             QStringLiteral("ClearAllForwardings=yes"), QStringLiteral("PermitLocalCommand=no"),
                             QStringLiteral("RequestTTY=no"), QStringLiteral("NumberOfPasswordPrompts=0")});
    return arguments;
}

bool HostKeyVerificationFailed(const QString &output)
{
    return output.contains(QLatin1String("Host key verification failed")) ||
           output.contains(QLatin1String("REMOTE HOST IDENTIFICATION HAS CHANGED"));
}

bool AgentUnavailable(const QString &output)
{
    return output.contains(QLatin1String("No such file or directory")) && output.contains(QLatin1String("agent"));
}

#include "AuthenticationTest.h"

#include "RemoteRun.h"
#include "SshOptions.h"
#include "platform/Paths.h"
#include "platform/PlatformTexts.h"
#include "platform/ProcessRunner.h"
#include "platform/ToolFinder.h"

namespace {

// Unlike IdentityOptions, no key file means the agent's keys only: ssh must not
// fall back on its default key files and report them as the agent's.
QStringList identityGroup(const QString &identityFile)
{
    QString identity = PrivateKeyForPublicKey(identityFile);
    if (identity.isEmpty())
        identity = identityFile.trimmed();
    if (!identity.isEmpty() && FileExists(identity))
        return SshOptions(
            {QStringLiteral("IdentitiesOnly=yes"), QStringLiteral("IdentityFile=") + SshOptionPath(identity)});
    return SshOptions({QStringLiteral("IdentitiesOnly=no"), QStringLiteral("IdentityFile=none")});
}

} // namespace

QStringList AuthenticationTestArguments(int APort, const QString &AIdentityFile, const QString &ATarget)
{
    QStringList arguments {QStringLiteral("-F"), NullDevicePath(),     QStringLiteral("-vv"),
                           QStringLiteral("-N"), QStringLiteral("-p"), QString::number(APort)};
    arguments << PublicKeyOnlyOptions() << NoSideEffectOptions();
    arguments << identityGroup(AIdentityFile);
    // "--": a target that begins with "-" stays a target and never becomes an option.
    arguments << QStringLiteral("--") << ATarget;
    return arguments;
}

bool TestKeyAuthentication(const QString &AHostName, int APort, const QString &AUserName, const QString &AIdentityFile,
                           QString &message, QString &details)
{
    message.clear();
    details.clear();
    // The callers pass a checked port; only the names are checked here.
    if (AUserName.trimmed().isEmpty()) {
        message = QStringLiteral("Enter the remote user name.");
        return false;
    }
    if (AHostName.trimmed().isEmpty()) {
        message = QStringLiteral("Enter a host name or IP address.");
        return false;
    }
    if (!HostIsKnown(AHostName, APort)) {
        message = QStringLiteral("This host is not trusted yet. Verify its host key first, or connect once with the "
                                 "normal ssh client.");
        return false;
    }
    const QString ssh = FindOpenSSHTool(QStringLiteral("ssh"));
    if (ssh.isEmpty()) {
        message = SshNotFoundMessage();
        return false;
    }
    QString output;
    quint32 exitCode = kNoExitCode;
    bool timedOut = false;
    bool authenticated = false;
    if (!RunToolWithTimeout(ssh, AuthenticationTestArguments(APort, AIdentityFile, SshTarget(AUserName, AHostName)),
                            15000, true, output, exitCode, timedOut, authenticated)) {
        message = QStringLiteral("OpenSSH could not be started.");
        return false;
    }
    details = output.trimmed();
    if (authenticated) {
        message = QStringLiteral("Authentication successful. The server accepted a public key.");
        return true;
    }
    const SshFailureTexts texts {
        QStringLiteral("Host-key verification failed. The server key does not match the trusted fingerprint."),
        Text(PlatformText::AgentKeyNotAcceptedForUser) + QLatin1Char('"') + AUserName.trimmed() +
            QStringLiteral("\". Confirm that the matching public key is in this account's ~/.ssh/authorized_keys "
                           "file."),
        true,
        QStringLiteral("The authentication test timed out."),
        QStringLiteral("Authentication did not complete successfully."),
    };
    message = ClassifySshFailure(output, timedOut, texts);
    return false;
}

#include "AuthenticationTest.h"

#include "KeyLocations.h"
#include "RemoteRun.h"
#include "SshOptions.h"
#include "platform/Paths.h"
#include "platform/PlatformTexts.h"
#include "platform/ProcessRunner.h"

namespace {

// Unlike IdentityOptions, no key file means the agent's keys only: ssh must not
// fall back on its default key files and report them as the agent's.
QStringList identityGroup(const QString &identityFile, SshPathCarrier &paths)
{
    const QString identity = ResolvedIdentityFile(identityFile);
    if (!identity.isEmpty())
        return SshOptions(
            {QStringLiteral("IdentitiesOnly=yes"), QStringLiteral("IdentityFile=") + paths.OptionPath(identity)});
    return SshOptions({QStringLiteral("IdentitiesOnly=no"), QStringLiteral("IdentityFile=none")});
}

} // namespace

QStringList AuthenticationTestArguments(int APort, const QString &AIdentityFile, const QString &ATarget,
                                        SshPathCarrier &paths)
{
    QStringList arguments {QStringLiteral("-F"), NullDevicePath(),     QStringLiteral("-vv"),
                           QStringLiteral("-N"), QStringLiteral("-p"), QString::number(APort)};
    arguments << PublicKeyOnlyOptions(paths) << NoSideEffectOptions();
    arguments << identityGroup(AIdentityFile, paths);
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
    RemoteRunRequest request;
    request.hostName = AHostName;
    request.port = APort;
    request.userName = AUserName;
    request.checkPort = false;
    request.notTrustedText = RemoteTexts::HostNotTrusted;
    PreparedRemoteRun prepared;
    if (!PrepareRemoteRun(request, prepared, message))
        return false;
    QString output;
    quint32 exitCode = kNoExitCode;
    bool timedOut = false;
    bool authenticated = false;
    if (!RunToolWithTimeout(prepared.ssh,
                            AuthenticationTestArguments(APort, AIdentityFile, prepared.target, prepared.paths), 15000,
                            true, output, exitCode, timedOut, authenticated)) {
        message = RemoteTexts::NotStarted;
        return false;
    }
    details = output.trimmed();
    // A sign-in with a key file is also the latest verification of where that key is installed.
    const QString fingerprint = FingerprintOfKeyFile(ResolvedIdentityFile(AIdentityFile));
    if (authenticated) {
        message = QStringLiteral("Authentication successful. The server accepted a public key.");
        if (!fingerprint.isEmpty())
            RecordKeyVerified(fingerprint, AHostName, APort, AUserName, true, message);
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
    message = ClassifySshFailure(output, exitCode, timedOut, texts);
    if (!fingerprint.isEmpty())
        RecordKeyVerified(fingerprint, AHostName, APort, AUserName, false, message);
    return false;
}

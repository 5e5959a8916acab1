#include "KeyAuthentication.h"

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

struct AuthenticationRun
{
    QString output; // what the server sent (a login banner among it)
    QString log;    // ssh's own
    quint32 exitCode = kNoExitCode;
    bool timedOut = false;
    bool authenticated = false;
};

// The checks, then the test's ssh run with its log in a private file. False
// with the message when a check fails or ssh cannot start.
bool runAuthentication(const QString &AHostName, int APort, const QString &AUserName, const QString &AIdentityFile,
                       AuthenticationRun &run, QString &message, QString &details)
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
    ToolLog log;
    QStringList arguments {QStringLiteral("-E"), log.Path()};
    arguments << AuthenticationTestArguments(APort, AIdentityFile, prepared.target, prepared.paths);
    if (!log.IsValid() || !RunToolWithTimeout(prepared.ssh, arguments, 15000, true, run.output, run.exitCode,
                                              run.timedOut, run.authenticated, {}, &log)) {
        message = RemoteTexts::NotStarted;
        return false;
    }
    run.log = log.Text();
    details = RunDetails(run.log, run.output);
    return true;
}

} // namespace

QStringList AuthenticationTestArguments(int APort, const QString &AIdentityFile, const QString &ATarget,
                                        SshPathCarrier &paths)
{
    QStringList arguments {QStringLiteral("-F"), NullDevicePath(),     QStringLiteral("-vv"),
                           QStringLiteral("-N"), QStringLiteral("-p"), QString::number(APort)};
    arguments << PublicKeyOnlyOptions(paths) << NoSideEffectOptions();
    // A test sign-in carries nothing but the user name and the keys it offers,
    // and ends at once, so a post-quantum key exchange, which guards a
    // session's contents against later decryption, guards nothing here. Its
    // key generation costs ssh about 45 ms of processor time, most of what a
    // sign-in costs it, and many-server runs make several a server. Preferred,
    // not required ("^"): a server that offers only other exchanges still
    // gets one it takes.
    arguments << SshOptions({QStringLiteral("KexAlgorithms=^curve25519-sha256,curve25519-sha256@libssh.org")});
    arguments << identityGroup(AIdentityFile, paths);
    // "--": a target that begins with "-" stays a target and never becomes an option.
    arguments << QStringLiteral("--") << ATarget;
    return arguments;
}

bool TestKeyAuthentication(const QString &AHostName, int APort, const QString &AUserName, const QString &AIdentityFile,
                           QString &message, QString &details)
{
    AuthenticationRun run;
    if (!runAuthentication(AHostName, APort, AUserName, AIdentityFile, run, message, details))
        return false;
    // A sign-in with a key file is also the latest verification of where that key is installed.
    const QString keyFile = ResolvedIdentityFile(AIdentityFile);
    const QString fingerprint = FingerprintOfKeyFile(keyFile);
    if (run.authenticated) {
        message = QStringLiteral("Authentication successful. The server accepted a public key.");
        if (!fingerprint.isEmpty())
            RecordKeyVerified(fingerprint, AHostName, APort, AUserName, true, message);
        return true;
    }
    const bool withKeyFile = !keyFile.isEmpty();
    const SshFailureTexts texts {
        QStringLiteral("Host-key verification failed. The server key does not match the trusted fingerprint."),
        (withKeyFile ? RemoteTexts::KeyNotAcceptedForUser : Text(PlatformText::AgentKeyNotAcceptedForUser)) +
            QLatin1Char('"') + AUserName.trimmed() +
            QStringLiteral("\". Confirm that the matching public key is in this account's ~/.ssh/authorized_keys "
                           "file."),
        withKeyFile ? TSignIn::siKeyFile : TSignIn::siAgent,
        QStringLiteral("The authentication test timed out."),
        QStringLiteral("Authentication did not complete successfully."),
    };
    message = ClassifySshFailure(run.log, run.exitCode, run.timedOut, texts);
    if (!fingerprint.isEmpty())
        RecordKeyVerified(fingerprint, AHostName, APort, AUserName, false, message);
    return false;
}

TSignInProbe ProbeKeySignIn(const QString &AHostName, int APort, const QString &AUserName, const QString &AKeyFile,
                            QString &details)
{
    if (ResolvedIdentityFile(AKeyFile).isEmpty())
        return TSignInProbe::spUnknown;
    AuthenticationRun run;
    QString message;
    if (!runAuthentication(AHostName, APort, AUserName, AKeyFile, run, message, details))
        return TSignInProbe::spUnknown;
    // The server's answer to the key itself counts even when ssh then cannot
    // sign with it (a passphrase it may not ask for).
    if (run.authenticated || HoldsLineStartingWith(run.log.toLocal8Bit(), "debug1: Server accepts key: "))
        return TSignInProbe::spSignsIn;
    return HoldsLoginRefusal(run.log) ? TSignInProbe::spRefused : TSignInProbe::spUnknown;
}

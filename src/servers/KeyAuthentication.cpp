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
QStringList IdentityGroup(const QString &identityFile, TSshPathCarrier &paths)
{
    const QString identity = ResolvedIdentityFile(identityFile);
    if (!identity.isEmpty())
        return SshOptions(
            {QStringLiteral("IdentitiesOnly=yes"), QStringLiteral("IdentityFile=") + paths.OptionPath(identity)});
    return SshOptions({QStringLiteral("IdentitiesOnly=no"), QStringLiteral("IdentityFile=none")});
}

struct TAuthenticationRun
{
    QString Output; // what the server sent (a login banner among it)
    QString Log;    // ssh's own
    quint32 ExitCode = kNoExitCode;
    bool TimedOut = false;
    bool Authenticated = false;
};

// The checks, then the test's ssh run with its log in a private file. False
// with the message when a check fails or ssh cannot start.
bool RunAuthentication(const QString &AHostName, int APort, const QString &AUserName, const QString &AIdentityFile,
                       TAuthenticationRun &run, QString &message, QString &details)
{
    message.clear();
    details.clear();
    // The callers pass a checked port; only the names are checked here.
    TRemoteRunRequest request;
    request.HostName = AHostName;
    request.Port = APort;
    request.UserName = AUserName;
    request.CheckPort = false;
    request.NotTrustedText = RemoteTexts::HostNotTrusted;
    TPreparedRemoteRun prepared;
    if (!PrepareRemoteRun(request, prepared, message))
        return false;
    TToolLog log;
    QStringList arguments {QStringLiteral("-E"), log.Path()};
    arguments << AuthenticationTestArguments(APort, AIdentityFile, prepared.Target, prepared.Paths);
    if (!log.IsValid() || !RunToolWithTimeout(prepared.Ssh, arguments, 15000, true, run.Output, run.ExitCode,
                                              run.TimedOut, run.Authenticated, {}, &log)) {
        message = RemoteTexts::NotStarted;
        return false;
    }
    run.Log = log.Text();
    details = RunDetails(run.Log, run.Output);
    return true;
}

// ssh's own log line for the server's acceptance of an offered key, written
// before ssh signs with it: an encrypted key that a test cannot unlock still
// earns it.
TSignInProbe VerdictOf(const TAuthenticationRun &run)
{
    if (run.Authenticated)
        return TSignInProbe::spSignsIn;
    if (HoldsLineStartingWith(run.Log.toLocal8Bit(), "debug1: Server accepts key: "))
        return TSignInProbe::spAccepted;
    return HoldsLoginRefusal(run.Log) ? TSignInProbe::spRefused : TSignInProbe::spUnknown;
}

} // namespace

QStringList AuthenticationTestArguments(int APort, const QString &AIdentityFile, const QString &ATarget,
                                        TSshPathCarrier &paths)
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
    arguments << IdentityGroup(AIdentityFile, paths);
    // "--": a target that begins with "-" stays a target and never becomes an option.
    arguments << QStringLiteral("--") << ATarget;
    return arguments;
}

bool TestKeyAuthentication(const QString &AHostName, int APort, const QString &AUserName, const QString &AIdentityFile,
                           QString &message, QString &details, TSignInProbe *verdict)
{
    TSignInProbe unused = TSignInProbe::spUnknown;
    TSignInProbe &outcome = verdict ? *verdict : unused;
    outcome = TSignInProbe::spUnknown;
    TAuthenticationRun run;
    if (!RunAuthentication(AHostName, APort, AUserName, AIdentityFile, run, message, details))
        return false;
    // A sign-in with a key file is also the latest verification of where that key is installed.
    const QString keyFile = ResolvedIdentityFile(AIdentityFile);
    const QString fingerprint = FingerprintOfKeyFile(keyFile);
    const bool withKeyFile = !keyFile.isEmpty();
    outcome = VerdictOf(run);
    if (!withKeyFile && outcome == TSignInProbe::spAccepted)
        outcome = TSignInProbe::spUnknown; // one of the agent's keys, which the test cannot name
    if (outcome == TSignInProbe::spSignsIn) {
        message = QStringLiteral("Authentication successful. The server accepted a public key.");
        if (!fingerprint.isEmpty())
            RecordKeyVerified(fingerprint, AHostName, APort, AUserName, true, message);
        return true;
    }
    if (outcome == TSignInProbe::spAccepted) {
        // The server holds the key for this account; only signing with it was left undone.
        message = QStringLiteral("The server accepts this key for user \"") + AUserName.trimmed() +
                  QStringLiteral("\", but the sign-in did not complete: the private key needs its passphrase, which "
                                 "a test never asks for. Load the key into the agent, then test again.");
        if (!fingerprint.isEmpty())
            RecordKeyVerified(fingerprint, AHostName, APort, AUserName, true, message);
        return false;
    }
    const TSshFailureTexts texts {
        QStringLiteral("Host-key verification failed. The server key does not match the trusted fingerprint."),
        (withKeyFile ? RemoteTexts::KeyNotAcceptedForUser : Text(TPlatformText::AgentKeyNotAcceptedForUser)) +
            QLatin1Char('"') + AUserName.trimmed() +
            QStringLiteral("\". Confirm that the matching public key is in this account's ~/.ssh/authorized_keys "
                           "file."),
        withKeyFile ? TSignIn::siKeyFile : TSignIn::siAgent,
        QStringLiteral("The authentication test timed out."),
        QStringLiteral("Authentication did not complete successfully."),
    };
    message = ClassifySshFailure(run.Log, run.ExitCode, run.TimedOut, texts);
    if (!fingerprint.isEmpty())
        RecordKeyVerified(fingerprint, AHostName, APort, AUserName, false, message);
    return false;
}

TSignInProbe ProbeKeySignIn(const QString &AHostName, int APort, const QString &AUserName, const QString &AKeyFile,
                            QString &details)
{
    if (ResolvedIdentityFile(AKeyFile).isEmpty())
        return TSignInProbe::spUnknown;
    TAuthenticationRun run;
    QString message;
    if (!RunAuthentication(AHostName, APort, AUserName, AKeyFile, run, message, details))
        return TSignInProbe::spUnknown;
    return VerdictOf(run);
}

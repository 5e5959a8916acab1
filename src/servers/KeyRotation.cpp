/*
 * Carries out key rotation, revocation and installation for one server account and turns each
 * ending into a TServerResult, an outcome plus a text to show. All three operations first ask
 * IsHostKnown and stop there for an unknown host; rotation and revocation then answer a dry run
 * before any service is called. The real work is done by the installation and removal services,
 * whose success flag, TRemovalResult and message are mapped to outcomes here. Nothing is kept
 * between calls except what RecordKeyVerified stores during a rotation.
 */
#include "KeyRotation.h"

#include "KeyInstallation.h"
#include "KeyRemoval.h"
#include "RemoteRun.h"
#include "TrustStore.h"

namespace {

const QString kUntrusted = QStringLiteral("Skipped - host key not trusted");

TServerResult Result(TServerOutcome outcome, const QString &text)
{
    return TServerResult {outcome, text};
}

// For display only: the services are given the empty file name itself, not this text.
QString SignInText(const QString &file)
{
    return file.isEmpty() ? QStringLiteral("the agent") : file;
}

} // namespace

TServerResult RotateKeyOnServer(const TKeyLocation &AServer, const TKeyForServers &AOld, const TKeyForServers &ANew,
                                bool ADryRun)
{
    // A server whose identity is not known is not contacted at all; a known one
    // whose key changed is refused by ssh's strict check in every step below.
    if (!IsHostKnown(AServer.HostName, AServer.Port))
        return Result(TServerOutcome::soSkippedUntrusted, kUntrusted);
    // Tested after the trust check, so a dry run reports an unknown host as skipped, just as a
    // real run would.
    if (ADryRun)
        return Result(TServerOutcome::soWouldRun,
                      QStringLiteral("Would install the new key signing in with %1, verify it, then remove the old key")
                          .arg(SignInText(AOld.SignInFile)));
    QString message;
    QString details;
    // A failure here returns before the removal is attempted, so the old key's lines are not
    // touched.
    if (!InstallPublicKeyWithIdentity(AServer.HostName, AServer.Port, AServer.UserName, ANew.KeyLine, message, details,
                                      AOld.SignInFile))
        return Result(TServerOutcome::soFailed, QStringLiteral("Failed - ") + message);
    // The removal signs in with the new key alone, so its sign-in is the proof
    // that the new key works: the old key goes only once the new one got in.
    TRemovalResult removal = TRemovalResult::rrFailed;
    // The old key's file goes in last, as the removed key's own file, so that a sign-in with the
    // old key is tried afterwards.
    const bool removed = RemovePublicKeyFromServer(AServer.HostName, AServer.Port, AServer.UserName, AOld.KeyLine,
                                                   message, details, ANew.SignInFile, &removal, AOld.SignInFile);
    const QString newFingerprint = FingerprintOfKeyFile(ANew.SignInFile);
    // Only a refused sign-in is recorded as a failed verification. rrFailed may have other causes
    // and says nothing certain about the new key, so it records neither success nor failure.
    if (removal == TRemovalResult::rrLoginRefused) {
        RecordKeyVerified(newFingerprint, AServer.HostName, AServer.Port, AServer.UserName, false, message);
        return Result(TServerOutcome::soPartial,
                      QStringLiteral("New key installed; old key kept - verification failed: ") + message);
    }
    // With rrStillSignsIn the call returns false, yet the new key did get in to edit the files, so
    // it counts as verified.
    if (removed || removal == TRemovalResult::rrStillSignsIn)
        RecordKeyVerified(newFingerprint, AServer.HostName, AServer.Port, AServer.UserName, true,
                          QStringLiteral("Authentication successful. The server accepted a public key."));
    if (!removed)
        return Result(TServerOutcome::soPartial,
                      (removal == TRemovalResult::rrStillSignsIn
                           ? QStringLiteral("New key installed and verified; old key not removed - ")
                           : QStringLiteral("New key installed; old key kept - ")) +
                          message);
    // Reached for rrNotInstalled as well as rrRemoved: an old key that was already absent still
    // makes a complete rotation.
    return Result(TServerOutcome::soDone, QStringLiteral("Rotated"));
}

TServerResult RevokeKeyOnServer(const TKeyLocation &AServer, const TKeyForServers &AKey, const QString &AIdentity,
                                bool ADryRun)
{
    if (!IsHostKnown(AServer.HostName, AServer.Port))
        return Result(TServerOutcome::soSkippedUntrusted, kUntrusted);
    if (ADryRun)
        return Result(TServerOutcome::soWouldRun,
                      QStringLiteral("Would remove the key signing in with %1").arg(SignInText(AIdentity)));
    QString message;
    QString details;
    TRemovalResult removal = TRemovalResult::rrFailed;
    // True covers two endings, so the removal result decides between "Removed" and "Not
    // installed".
    if (RemovePublicKeyFromServer(AServer.HostName, AServer.Port, AServer.UserName, AKey.KeyLine, message, details,
                                  AIdentity, &removal, AKey.SignInFile))
        return removal == TRemovalResult::rrRemoved
                   ? Result(TServerOutcome::soDone, QStringLiteral("Removed"))
                   : Result(TServerOutcome::soNotInstalled, QStringLiteral("Not installed"));
    // The key itself was refused: whatever the files say, it no longer gets in there.
    if (removal == TRemovalResult::rrLoginRefused && FingerprintOfKeyFile(AIdentity) == AServer.Fingerprint)
        return Result(TServerOutcome::soNoLongerSignsIn, QStringLiteral("No longer signs in"));
    // rrStillSignsIn ends here too, as does a refused sign-in with a key other than the one being
    // revoked.
    return Result(TServerOutcome::soFailed, QStringLiteral("Failed - ") + message);
}

TServerResult InstallKeyOnServer(const QString &AHostName, int APort, const QString &AUserName, const QString &AKeyLine,
                                 const QString &ASignIn, bool AWithPassword, const QString &APassword)
{
    if (!IsHostKnown(AHostName, APort))
        return Result(TServerOutcome::soSkippedUntrusted, kUntrusted);
    QString message;
    QString details;
    // With a password, ASignIn is ignored; without one, APassword is.
    const bool ok =
        AWithPassword ? InstallPublicKeyWithPassword(AHostName, APort, AUserName, AKeyLine, APassword, message, details)
                      : InstallPublicKeyWithIdentity(AHostName, APort, AUserName, AKeyLine, message, details, ASignIn);
    return ok ? Result(TServerOutcome::soDone, message)
              : Result(TServerOutcome::soFailed, QStringLiteral("Failed - ") + message);
}

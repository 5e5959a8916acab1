// Where a key is installed, and rotating or revoking it across those servers.

#include "CliCommon.h"
#include "CliOutput.h"
#include "CliServerRun.h"

#include "keys/KeyDiscovery.h"
#include "servers/HostProfiles.h"
#include "servers/KeyAuthentication.h"
#include "servers/KeyFinding.h"
#include "servers/KeyLocationTexts.h"
#include "servers/KeyLocations.h"
#include "servers/KeyRotation.h"
#include "servers/RemoteRun.h"
#include "servers/SshOptions.h"

namespace {

// Reports the failure itself, so callers only return 1 and must not print a second message.
bool LoadKey(TCliContext &context, const QString &path, std::unique_ptr<TSSHKeyInfo> &key)
{
    QString message;
    if (LoadPublicKeyFile(path, key, message))
        return true;
    Fail(context, message);
    return false;
}

// One text per location, in the order of the list: the index a run hands to its callback, and the
// position of a result, both refer back to that same list.
QStringList AccountTexts(const TKeyLocationList &locations)
{
    QStringList texts;
    for (const TKeyLocation &location : locations)
        texts << AccountText(location);
    return texts;
}

// The values of each row must keep the order of the columns declared here.
void PrintLocations(TCliContext &context, TCliFormat format, const TKeyLocationList &locations)
{
    TCliRows rows(context, format,
                 {{QStringLiteral("host"), QStringLiteral("HOST")},
                  {QStringLiteral("port"), QStringLiteral("PORT")},
                  {QStringLiteral("user"), QStringLiteral("USER")},
                  {QStringLiteral("installed"), QStringLiteral("INSTALLED")},
                  {QStringLiteral("method"), QStringLiteral("METHOD")},
                  {QStringLiteral("checked"), QStringLiteral("LAST CHECK")},
                  {QStringLiteral("result"), QStringLiteral("RESULT")}});
    for (const TKeyLocation &location : locations) {
        rows.Add({location.HostName, location.Port, location.UserName, RecordTimeText(location.InstalledAt),
                  location.Method, RecordTimeText(location.VerifiedAt),
                  VerificationText(location, TRecordTextUse::rtuCommandLine)});
    }
}

// Tries the key on every saved profile and records the accounts that take it.
void ProbeProfiles(TCliContext &progress, TCliFormat format, const TSSHKeyInfo &key, int jobs)
{
    // Looked up once, since the same file serves every profile. When it is empty, each account is
    // reported as failed without being contacted.
    const QString signIn = ExistingPrivateKeyFile(key);
    THostProfileList profiles;
    LoadHostProfiles(profiles);
    QStringList accounts;
    // Built in the order of the profiles, because the callback below uses its index to find the
    // profile behind an account.
    for (const auto &profile : profiles)
        accounts << AccountText(profile->UserName.trimmed(), profile->HostName.trimmed(), profile->Port);
    const QString fingerprint = key.Fingerprint();
    // The results are dropped on purpose of the listing that follows: a profile that does not take
    // the key leaves the exit code of "where" alone.
    RunOverAccounts(
        progress, format, accounts,
        [&](int index) {
            const THostProfile &profile = *profiles.at(std::size_t(index));
            if (signIn.isEmpty())
                return TServerResult {TServerOutcome::soFailed,
                                      QStringLiteral("not found - The matching private-key file was not found.")};
            QString message;
            // An accepted key counts as found even when it could not sign in for want of its
            // passphrase. Refused and unknown both end as soFailed, and only the text tells a
            // server that said no from one that was never really searched.
            switch (FindKeyOnServer(fingerprint, signIn, profile.HostName, profile.Port, profile.UserName, message)) {
            case TSignInProbe::spSignsIn:
                return TServerResult {TServerOutcome::soDone, QStringLiteral("found")};
            case TSignInProbe::spAccepted:
                return TServerResult {TServerOutcome::soDone, QStringLiteral("found - needs its passphrase to sign in")};
            case TSignInProbe::spRefused:
                return TServerResult {TServerOutcome::soFailed, QStringLiteral("not found - ") + message};
            case TSignInProbe::spUnknown:
                break;
            }
            // No answer, or a changed host key: the key may well be there.
            return TServerResult {TServerOutcome::soFailed, QStringLiteral("not searched - ") + message};
        },
        jobs);
}

// Runs the authentication test on every recorded account; the service notes each outcome.
void CheckLocations(TCliContext &progress, TCliFormat format, const TSSHKeyInfo &key, int jobs)
{
    // The locations are read when the check starts, so accounts that a probe has just recorded in
    // the same command are checked too.
    const QString signIn = ExistingPrivateKeyFile(key);
    const TKeyLocationList locations = LocationsOfKey(key.Fingerprint());
    RunOverAccounts(
        progress, format, AccountTexts(locations),
        [&](int index) {
            // Without the private key no test is run for the account, so this run has no new
            // outcome to note for it.
            if (signIn.isEmpty())
                return TServerResult {TServerOutcome::soSkippedUntrusted,
                                      QStringLiteral("not checked - the private-key file was not found")};
            const TKeyLocation &location = locations.at(std::size_t(index));
            QString message;
            QString details;
            // The row is worded from this test's own result and message, not from the location
            // read before the run, which still holds the earlier check.
            const bool signedIn =
                TestKeyAuthentication(location.HostName, location.Port, location.UserName, signIn, message, details);
            return TServerResult {signedIn ? TServerOutcome::soDone : TServerOutcome::soFailed,
                                  VerificationText(signedIn, message, TRecordTextUse::rtuCommandLine)};
        },
        jobs);
}

// 0 when every server account ended as it should: done, a dry run's plan, or
// (for a removal) the key is not there or no longer signs in there.
int ReportResults(const QList<TServerResult> &results)
{
    // The first outcome outside the accepted ones settles the code: done, no longer signs in,
    // failed gives 1. Skipped accounts fall under the default as well, and an empty list gives 0.
    // A new outcome counts as a failure until it is added here.
    for (const TServerResult &result : results) {
        switch (result.Outcome) {
        case TServerOutcome::soDone:
        case TServerOutcome::soWouldRun:
        case TServerOutcome::soNotInstalled:
        case TServerOutcome::soNoLongerSignsIn:
            break;
        default:
            return 1;
        }
    }
    return 0;
}

// Writes what a run noted, once; the exit code to give when that failed. What
// the run says it did to the record (whenSaved) is said only once it is saved.
int SaveRecord(TCliContext &context, TKeyLocationBatch &record, int code, const QString &whenSaved = QString())
{
    QString message;
    if (record.Save(message)) {
        context.Out << whenSaved;
        return code;
    }
    context.Err << TerminalText(NotRecordedWarning(message));
    // A failure of the run outranks the failed save: code 1 stays 1, and only 0 turns into
    // kRecordNotSaved.
    return code == 0 ? kRecordNotSaved : code;
}

// Accounts where the key itself was refused stay recorded until the user says
// otherwise. The removals go into the run's record; what to say once it is saved.
QString OfferToDropRecords(TCliContext &context, const TKeyLocationList &servers, const QList<TServerResult> &results,
                           bool yes)
{
    // Results and servers are matched by position, so both must come from the same run, unsorted
    // and unfiltered.
    TKeyLocationList gone;
    for (int i = 0; i < results.size(); ++i) {
        if (results.at(i).Outcome == TServerOutcome::soNoLongerSignsIn)
            gone.push_back(servers.at(std::size_t(i)));
    }
    if (gone.empty())
        return QString();
    // With --yes the question is skipped and the records are dropped. Declining leaves them in
    // place, and the empty text returned makes SaveRecord print nothing extra.
    if (!yes && !AskYes(context, QStringLiteral("The key no longer signs in on %1 server account(s). Remove them from "
                                                "the record of where this key is installed?")
                                     .arg(gone.size())))
        return QString();
    // These calls name no batch, so the caller's TKeyLocationBatch must still be open here and be
    // saved afterwards.
    for (const TKeyLocation &server : gone)
        RecordKeyRemoved(server.Fingerprint, server.HostName, server.Port, server.UserName);
    // Returned rather than printed, because the save that makes it true comes later and can fail.
    return QStringLiteral("Removed %1 server account(s) from the record.\n").arg(gone.size());
}

} // namespace

// Prints where the key is recorded as installed. --probe-profiles and --check first bring the
// record up to date, in that order, and the listing is then read afresh, so it shows what they
// noted.
int WhereCommand(TCliContext &context)
{
    const TCliFormat format = TakeOutputFormat(context);
    QStringList &arguments = context.Arguments;
    const bool check = TakeFlag(arguments, QStringLiteral("--check"));
    const bool probe = TakeFlag(arguments, QStringLiteral("--probe-profiles"));
    int jobs = 0;
    // The flags and --jobs are taken out before the count, so exactly one argument, the public key
    // file, may remain.
    if (!TakeJobs(arguments, jobs) || arguments.size() != 1 || HoldsUnknownOption(arguments))
        return UsageError(context, QStringLiteral("where [--json] KEY.pub [--check] [--probe-profiles] [--jobs N]"));
    std::unique_ptr<TSSHKeyInfo> key;
    if (!LoadKey(context, arguments.first(), key))
        return 1;
    int code = 0;
    if (probe || check) {
        // Progress goes to standard error, line by line; the listing that follows is the answer.
        TCliContext progress {context.Err, context.Err, {}, context.OutputIsTerminal};
        // With --json the progress falls back to tabs, so that JSON is written for the final
        // listing alone.
        const TCliFormat progressFormat = format == TCliFormat::cfJson ? TCliFormat::cfTabs : format;
        // The notes of a run are written once, not once per server.
        TKeyLocationBatch record;
        if (probe) {
            ProbeProfiles(progress, progressFormat, *key, jobs);
            code = SaveRecord(context, record, code);
        }
        if (check) {
            CheckLocations(progress, progressFormat, *key, jobs);
            // The code of the probe's save is passed in again, so a failure there is not lost when
            // this save succeeds.
            code = SaveRecord(context, record, code);
        }
    }
    // The listing is printed even after a failed save; the exit code and the warning then tell
    // that the notes were not kept.
    PrintLocations(context, format, LocationsOfKey(key->Fingerprint()));
    return code;
}

// Puts the new key in place of the old one on every server account recorded for the old key. The
// accounts come from the record alone; no saved profile is searched.
int RotateCommand(TCliContext &context)
{
    QStringList &arguments = context.Arguments;
    const bool dryRun = TakeFlag(arguments, QStringLiteral("--dry-run"));
    int jobs = 0;
    if (!TakeJobs(arguments, jobs) || arguments.size() != 2 || HoldsUnknownOption(arguments))
        return UsageError(context, QStringLiteral("rotate OLD.pub NEW.pub [--dry-run] [--jobs N]"));
    std::unique_ptr<TSSHKeyInfo> oldKey;
    std::unique_ptr<TSSHKeyInfo> newKey;
    // The new key is loaded only if the old one could be, so a single message appears however many
    // files are bad.
    if (!LoadKey(context, arguments.at(0), oldKey) || !LoadKey(context, arguments.at(1), newKey))
        return 1;
    // Compared by fingerprint, so two files holding the same key are caught. Going on would mean
    // removing the very key that was just installed and verified.
    if (oldKey->Fingerprint() == newKey->Fingerprint())
        return Fail(context, QStringLiteral("The old and the new key are the same key."));
    // The old key's private file may be missing, leaving its SignInFile empty; only the new key's
    // is required below.
    const TKeyForServers oldSide {oldKey->PublicKey(), ExistingPrivateKeyFile(*oldKey)};
    const TKeyForServers newSide {newKey->PublicKey(), ExistingPrivateKeyFile(*newKey)};
    // The new key must be able to sign in by itself: it is verified, then used to remove the old one.
    if (newSide.SignInFile.isEmpty())
        return Fail(context, QStringLiteral("The new key's private-key file was not found."));
    const TKeyLocationList servers = LocationsOfKey(oldKey->Fingerprint());
    if (servers.empty())
        return Fail(context, QStringLiteral("No server is recorded for the old key."));
    // Opened before the run and saved after it, so that what the servers' callbacks note is
    // written together.
    TKeyLocationBatch record;
    const QList<TServerResult> results = RunOverAccounts(
        context, PlainOutputFormat(context), AccountTexts(servers),
        [&](int index) { return RotateKeyOnServer(servers.at(std::size_t(index)), oldSide, newSide, dryRun); }, jobs);
    // A dry run's soWouldRun counts as success in ReportResults, so a plan alone gives 0.
    return SaveRecord(context, record, ReportResults(results));
}

// Removes the key from every server account recorded for it, then offers to drop the records of
// accounts where it no longer signs in. The order is confirmation, run, offer, save.
int RevokeCommand(TCliContext &context)
{
    QStringList &arguments = context.Arguments;
    const bool dryRun = TakeFlag(arguments, QStringLiteral("--dry-run"));
    const bool yes = TakeFlag(arguments, QStringLiteral("--yes"));
    QString identity;
    int jobs = 0;
    if (!TakeOption(arguments, QStringLiteral("--identity"), identity) || !TakeJobs(arguments, jobs) ||
        arguments.size() != 1 || HoldsUnknownOption(arguments))
        return UsageError(context,
                          QStringLiteral("revoke KEY.pub [--identity OTHER_KEY] [--yes] [--dry-run] [--jobs N]"));
    // An omitted --identity has to pass this check, because its default is only filled in once the
    // key has been loaded.
    if (!KeyFileGiven(context, identity))
        return 1;
    std::unique_ptr<TSSHKeyInfo> key;
    if (!LoadKey(context, arguments.first(), key))
        return 1;
    // Looked up even when --identity is given: the revoked key's own file goes to
    // RevokeKeyOnServer next to the identity.
    const TKeyForServers revoked {key->PublicKey(), ExistingPrivateKeyFile(*key)};
    // A lost key cannot sign in for its own removal: another key, or the agent's.
    if (identity.isEmpty())
        identity = revoked.SignInFile;
    const TKeyLocationList servers = LocationsOfKey(key->Fingerprint());
    if (servers.empty())
        return Fail(context, QStringLiteral("No server is recorded for this key."));
    // The count is part of the word, so three recorded accounts ask for "REMOVE 3" and a habitual
    // answer does not fit another number.
    const QString word = QStringLiteral("REMOVE %1").arg(servers.size());
    // A dry run asks nothing, since it only plans. The question comes before the run starts, so a
    // wrong word ends the command with no server contacted by it.
    if (!dryRun && !yes &&
        !AskWord(context,
                 QStringLiteral("Remove this key from %1 server account(s)? Type %2 to confirm:")
                     .arg(QString::number(servers.size()), word),
                 word))
        return Fail(context, QStringLiteral("Confirmation did not match. No server change was made."));
    TKeyLocationBatch record;
    const QList<TServerResult> results = RunOverAccounts(
        context, PlainOutputFormat(context), AccountTexts(servers),
        [&](int index) { return RevokeKeyOnServer(servers.at(std::size_t(index)), revoked, identity, dryRun); }, jobs);
    // Must come before SaveRecord, or the dropped accounts would miss the write. The exit code
    // does not depend on the answer, as soNoLongerSignsIn counts as success either way.
    const QString dropped = OfferToDropRecords(context, servers, results, yes);
    return SaveRecord(context, record, ReportResults(results), dropped);
}

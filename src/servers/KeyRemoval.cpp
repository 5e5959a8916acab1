#include "KeyRemoval.h"

#include "KeyAuthentication.h"
#include "KeyLocations.h"
#include "RemoteRun.h"
#include "SshOptions.h"
#include "keys/KeyParsing.h"

#include <algorithm>

namespace {

// Both files sshd reads by default are cleaned, each with a backup of its own;
// an authorized_keys2 that is a link (often to authorized_keys) is left to the
// file it points to. Lines are compared by their key field only (a key whose
// comment or options mention the blob stays); every kept line is written back
// exactly as it was. After the move the file is read again: the change counts
// only when the key is really gone. awk gets the blob from its environment,
// where no escape is processed.
QString RemovalScriptBody()
{
    return QStringLiteral("; dir=\"$HOME/.ssh\"; file=\"$dir/authorized_keys\"; second=\"$dir/authorized_keys2\"; ") +
           RemoteScriptPieces::KeyField() + RemoteScriptPieces::Lock() +
           QStringLiteral("count() { key=\"$keyblob\" awk \"$kf\"'BEGIN { key = ENVIRON[\"key\"] } "
                          "keyfield($0) == key { n++ } END { print n + 0 }' \"$1\"; }; "
                          "if [ -f \"$file\" ] || [ -f \"$second\" ]; then :; else say absent; exit 0; fi; "
                          "if [ -f \"$file\" ] && [ -L \"$file\" ]; then say symlink; exit 1; fi; "
                          "take || exit 1; stamp=$(date +%Y%m%d-%H%M%S); total=0; "
                          "for f in \"$file\" \"$second\"; do "
                          "if [ -f \"$f\" ] && [ -L \"$f\" ]; then continue; fi; [ -f \"$f\" ] || continue; "
                          "c=$(count \"$f\"); [ \"$c\" -gt 0 ] || continue; "
                          "backup=\"$f.vantrel.bak.$stamp.$$\"; tmp=\"$f.vantrel.tmp.$$\"; "
                          "if cp -p \"$f\" \"$backup\" && chmod 600 \"$backup\" && "
                          "key=\"$keyblob\" awk \"$kf\"'BEGIN { key = ENVIRON[\"key\"] } keyfield($0) == key { next } "
                          "{ print }' \"$f\" > \"$tmp\" && chmod 600 \"$tmp\" && mv \"$tmp\" \"$f\" && "
                          "[ \"$(count \"$f\")\" -eq 0 ]; then total=$((total + c)); "
                          "else rm -f \"$tmp\"; say failed; exit 1; fi; done; "
                          "if [ \"$total\" -eq 0 ]; then say absent; else say \"removed:$total\"; fi");
}

const QString kRemovedWord = QStringLiteral("removed:");

} // namespace

int RemovedEntryCount(const QStringList &reported)
{
    for (const QString &word : reported) {
        if (!word.startsWith(kRemovedWord))
            continue;
        bool ok = false;
        const int count = word.mid(kRemovedWord.size()).toInt(&ok);
        return ok && count >= 0 ? count : 1;
    }
    return 1;
}

QString BuildRemovalScript(const QString &AKeyBlob)
{
    return QStringLiteral("umask 077; keyblob=") + ShellSingleQuote(AKeyBlob) + RemovalScriptBody();
}

bool RemovePublicKeyFromServer(const QString &AHostName, int APort, const QString &AUserName, const QString &AKeyLine,
                               QString &message, QString &details, const QString &AIdentityFile, TRemovalResult *result,
                               const QString &ARemovedKeyFile)
{
    TRemovalResult unused = TRemovalResult::rrFailed;
    TRemovalResult &outcome = result ? *result : unused;
    outcome = TRemovalResult::rrFailed;
    TScriptRunResult run;
    const auto script = [](const QString &, const QString &keyBlob) { return BuildRemovalScript(keyBlob); };
    if (!RunKeyLoginScript(AHostName, APort, AUserName, AKeyLine, AIdentityFile, script, run, message, details))
        return false;
    const bool absent = ScriptReported(run, QStringLiteral("absent"));
    const bool removed =
        run.ExitCode == 0 && std::any_of(run.Reported.cbegin(), run.Reported.cend(),
                                         [](const QString &word) { return word.startsWith(kRemovedWord); });
    if (absent || removed) {
        // The files Vantrel changes no longer hold the key; whether it still gets
        // in is for the server to say.
        QString probeDetails;
        if (!ARemovedKeyFile.isEmpty() &&
            GetsIn(ProbeKeySignIn(AHostName, APort, AUserName, ARemovedKeyFile, probeDetails))) {
            outcome = TRemovalResult::rrStillSignsIn;
            message = RemoteTexts::StillSignsIn;
            // The removal's run, then the sign-in that followed it.
            details = details.trimmed() + QLatin1Char('\n') + probeDetails.trimmed();
            return false;
        }
        RecordKeyRemoved(KeyFingerprint(run.KeyBlob), AHostName, APort, AUserName);
        if (absent) {
            outcome = TRemovalResult::rrNotInstalled;
            message =
                QStringLiteral("This public key is not installed for the selected server account. No change was made.");
            return true;
        }
        outcome = TRemovalResult::rrRemoved;
        const int count = RemovedEntryCount(run.Reported);
        if (count == 1)
            message = QStringLiteral("The public key was removed from the server successfully. One authorized_keys "
                                     "entry was removed. A timestamped backup was created on the server.");
        else
            message = QStringLiteral("The public key was removed from the server successfully. %1 matching "
                                     "authorized_keys entries were removed. A timestamped backup was created on the "
                                     "server.")
                          .arg(count);
        return true;
    }
    if (run.Reported.contains(QLatin1String("symlink"))) {
        message =
            QStringLiteral("For safety, Vantrel will not replace an authorized_keys file that is a symbolic link.");
        return false;
    }
    message = ScriptRunFailure(
        run,
        KeyLoginFailureTexts(
            AIdentityFile, QStringLiteral("The removal attempt timed out."),
            QStringLiteral("The public key could not be removed. The server did not return a success confirmation.")));
    if (HoldsLoginRefusal(run.Log))
        outcome = TRemovalResult::rrLoginRefused;
    return false;
}

#include "KeyRemoval.h"

#include "KeyLocations.h"
#include "RemoteRun.h"
#include "SshOptions.h"
#include "keys/KeyParsing.h"

namespace {

// Fields are compared with a CR at the line's end ignored (a file edited on
// Windows); every kept line is written back exactly as it was. awk gets the
// blob from its environment, where no escape is processed.
const QString kRemovalScriptBody =
    QStringLiteral("; dir=\"$HOME/.ssh\"; file=\"$dir/authorized_keys\"; "
                   "if [ ! -f \"$file\" ]; then printf VANTREL_NOT_PRESENT; exit 0; fi; "
                   "if [ -L \"$file\" ]; then printf VANTREL_SYMLINK_REFUSED; exit 1; fi; "
                   "count=$(key=\"$keyblob\" awk 'BEGIN{key=ENVIRON[\"key\"]} {sub(/\\r$/, \"\"); "
                   "for(i=1;i<=NF;i++) if($i==key){count++; break}} END{print count+0}' \"$file\"); "
                   "if [ \"$count\" -eq 0 ]; then printf VANTREL_NOT_PRESENT; exit 0; fi; "
                   "stamp=$(date +%Y%m%d-%H%M%S); backup=\"$file.vantrel.bak.$stamp.$$\"; "
                   "tmp=\"$file.vantrel.tmp.$$\"; "
                   "if cp -p \"$file\" \"$backup\" && chmod 600 \"$backup\" && "
                   "key=\"$keyblob\" awk 'BEGIN{key=ENVIRON[\"key\"]} {line=$0; sub(/\\r$/, \"\"); found=0; "
                   "for(i=1;i<=NF;i++) if($i==key){found=1; break} if(!found) print line}' \"$file\" > \"$tmp\" && "
                   "chmod 600 \"$tmp\" && mv \"$tmp\" \"$file\"; then "
                   "printf 'VANTREL_REMOVED:%s' \"$count\"; else "
                   "rm -f \"$tmp\"; printf VANTREL_REMOVE_FAILED; exit 1; fi");

const QString kRemovedMarker = QStringLiteral("VANTREL_REMOVED:");

} // namespace

int RemovedEntryCount(const QString &output)
{
    const qsizetype marker = output.indexOf(kRemovedMarker);
    if (marker < 0)
        return 1;
    const qsizetype at = marker + kRemovedMarker.size();
    qsizetype end = at;
    while (end < output.size() && output.at(end).isDigit() && output.at(end).unicode() < 128)
        ++end;
    bool ok = false;
    const int count = output.mid(at, end - at).toInt(&ok);
    return ok ? count : 1;
}

QString BuildRemovalScript(const QString &AKeyBlob)
{
    return QStringLiteral("umask 077; keyblob=") + ShellSingleQuote(AKeyBlob) + kRemovalScriptBody;
}

bool RemovePublicKeyFromServer(const QString &AHostName, int APort, const QString &AUserName, const QString &AKeyLine,
                               QString &message, QString &details, const QString &AIdentityFile, bool *wasInstalled)
{
    ScriptRunResult run;
    const auto script = [](const QString &, const QString &keyBlob) { return BuildRemovalScript(keyBlob); };
    if (!RunKeyLoginScript(AHostName, APort, AUserName, AKeyLine, AIdentityFile, script, run, message, details))
        return false;
    const QString &output = run.output;
    if (MarkerSeen(run, QStringLiteral("VANTREL_NOT_PRESENT"))) {
        RecordKeyRemoved(KeyFingerprint(run.keyBlob), AHostName, APort, AUserName);
        message =
            QStringLiteral("This public key is not installed for the selected server account. No change was made.");
        if (wasInstalled)
            *wasInstalled = false;
        return true;
    }
    if (MarkerSeen(run, kRemovedMarker)) {
        RecordKeyRemoved(KeyFingerprint(run.keyBlob), AHostName, APort, AUserName);
        if (wasInstalled)
            *wasInstalled = true;
        const int count = RemovedEntryCount(output);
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
    if (output.contains(QLatin1String("VANTREL_SYMLINK_REFUSED"))) {
        message =
            QStringLiteral("For safety, Vantrel will not replace an authorized_keys file that is a symbolic link.");
        return false;
    }
    SshFailureTexts texts {
        RemoteTexts::ServerKeyChanged,
        RemoteTexts::AgentKeyNotAccepted,
        true,
        QStringLiteral("The removal attempt timed out."),
        QStringLiteral("The public key could not be removed. The server did not return a success confirmation."),
    };
    texts.ranScript = true;
    message = ClassifySshFailure(output, run.exitCode, run.timedOut, texts);
    return false;
}

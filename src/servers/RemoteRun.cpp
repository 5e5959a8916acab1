#include "RemoteRun.h"

#include "AskPassRun.h"
#include "TrustStore.h"
#include "keys/KeyParsing.h"
#include "platform/Paths.h"
#include "platform/PlatformTexts.h"
#include "platform/ProcessRunner.h"
#include "platform/TextLines.h"
#include "platform/ToolFinder.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <optional>

namespace RemoteTexts {
const QString EnterUserName = QStringLiteral("Enter the remote user name.");
const QString EnterPassword = QStringLiteral("Enter the account password.");
const QString HostNotTrusted = QStringLiteral(
    "This host is not trusted yet. Verify its host key first, or connect once with the normal ssh client.");
const QString ServerNotTrusted = QStringLiteral(
    "This server is not trusted yet. Verify its host key first, or connect once with the normal ssh client.");
const QString ServerNotTrustedShort = QStringLiteral("This server is not trusted yet. Verify its host key first.");
const QString KeyNotOneLine = QStringLiteral("The selected public key is not a single valid OpenSSH line.");
const QString KeyNotOpenSshFormat = QStringLiteral("The selected public key is not in OpenSSH public-key format.");
const QString KeyTooLong = QStringLiteral("The selected public key is too long to be sent to the server.");
const QString NotStarted = QStringLiteral("OpenSSH could not be started.");
const QString ServerKeyChanged =
    QStringLiteral("Server-identity verification failed. The server key no longer matches the trusted fingerprint.");
const QString HostKeyRevoked =
    QStringLiteral("The server presents a host key that is revoked in Vantrel's trust store: someone may be using a "
                   "stolen key to impersonate this server. ssh refused it before signing in.");
const QString AgentKeyNotAccepted =
    QStringLiteral("The server did not accept any currently loaded agent key for this account.");
const QString KeyFileNotAccepted = QStringLiteral("The server did not accept the selected key file for this account.");
const QString KeyNotAcceptedForUser =
    QStringLiteral("Authentication reached the server, but it did not accept the selected key for user ");
const QString NoMutualSignatureKeyFile =
    QStringLiteral("The server accepts no signature this key can make (no mutual signature algorithm). Sign in with "
                   "a key of another type, such as Ed25519.");
const QString NoMutualSignatureAgent =
    QStringLiteral("The server accepts no signature the agent's keys can make (no mutual signature algorithm). Sign "
                   "in with a key of another type, such as Ed25519.");
const QString NoPasswordSignIn =
    QStringLiteral("This server does not accept password sign-in for this account (it offers: %1).");
const QString FixedCommand = QStringLiteral("This account runs a fixed command; keys cannot be changed through it.");
const QString StillSignsIn = QStringLiteral("The key still signs in: it is authorized somewhere Vantrel does not "
                                            "change, such as authorized_keys2 or a system-wide file.");
const QString InstallTimedOut = QStringLiteral("The installation attempt timed out.");
const QString NotInstalled =
    QStringLiteral("The public key could not be installed. No success confirmation was returned by the server.");
const QString ScriptFailed = QStringLiteral("Signed in to the server, but its authorized_keys file could not be "
                                            "changed. The server's answer is in the details.");
const QString TooManyAuthFailures = QStringLiteral(
    "The server ended the login after too many authentication failures: the agent offered more keys than the server "
    "allows attempts (MaxAuthTries). Choose the key file to sign in with instead of the agent, or load fewer keys "
    "into the agent.");
const QString ConnectionRefused = QStringLiteral("The SSH connection was refused.");
const QString NameNotResolved = QStringLiteral("The host name could not be resolved.");
} // namespace RemoteTexts

namespace RemoteScriptPieces {
// Written without "!" and without a backslash before a backslash or a quote:
// the scripts pass through the account's login shell (see LoginShellCommand).
QString KeyField()
{
    return QStringLiteral(
        R"sh(kf='function keyfield(s, f, i, c, q) { sub(/\r$/, "", s); sub(/^[ \t]+/, "", s); )sh"
        R"sh(if (s == "" || substr(s, 1, 1) == "#") return ""; split(s, f, /[ \t]+/); )sh"
        R"sh(if (f[1] ~ /^(ssh|ecdsa|sk)-/) return f[2]; q = 0; )sh"
        R"sh(for (i = 1; i <= length(s); i++) { c = substr(s, i, 1); if (q == 0 && (c == " " || c == "\t")) break; )sh"
        R"sh(if (c == "\134" && substr(s, i + 1, 1) == "\"") i++; else if (c == "\"") q = 1 - q } )sh"
        R"sh(if (q == 1) return ""; s = substr(s, i); sub(/^[ \t]+/, "", s); split(s, f, /[ \t]+/); return f[2] } '; )sh");
}

QString Lock()
{
    // A lock folder whose holder is gone is broken only under a second folder
    // ("$l.break"), and only when it still names the same dead holder (or,
    // naming none, is over a minute old): two runs that saw the same stale
    // lock can never break a fresh one between them.
    return QStringLiteral(
        R"sh(pz() { if sleep 0.1 2>/dev/null; then w=$((w + 1)); else sleep 1; w=$((w + 10)); fi; [ "$w" -lt 150 ]; }; )sh"
        R"sh(lk() { w=0; if command -v flock >/dev/null 2>&1; then exec 9<"$dir" || return 1; )sh"
        R"sh(until flock -n 9; do pz || return 1; done; return 0; fi; )sh"
        R"sh(l="$dir/authorized_keys.vantrel.lock"; until mkdir "$l" 2>/dev/null; do p=$(cat "$l/pid" 2>/dev/null); r=; )sh"
        R"sh(if [ -n "$p" ] && kill -0 "$p" 2>/dev/null; then :; elif mkdir "$l.break" 2>/dev/null; then )sh"
        R"sh(q=$(cat "$l/pid" 2>/dev/null); if [ -n "$q" ] && [ "$q" = "$p" ]; then r=1; )sh"
        R"sh(elif [ -z "$q" ] && [ -n "$(find "$l" -prune -mmin +1 2>/dev/null)" ]; then r=1; fi; )sh"
        R"sh(if [ -n "$r" ]; then rm -rf "$l"; fi; rmdir "$l.break"; fi; [ -n "$r" ] || pz || return 1; done; )sh"
        R"sh(echo "$$" > "$l/pid"; trap 'rm -rf "$l"' EXIT; trap 'exit 1' HUP INT TERM; }; )sh"
        R"sh(take() { lk && return 0; echo 'Another change to authorized_keys did not finish in time.' >&2; exit 1; }; )sh");
}
} // namespace RemoteScriptPieces

namespace {

// ssh's exit status for a failure of its own; any other non-zero status is the remote command's.
constexpr quint32 kSshOwnFailure = 255;

// The longest single argument a child process may be given. Linux refuses
// longer ones outright (MAX_ARG_STRLEN); Windows limits the whole command line.
#ifdef Q_OS_WIN
constexpr qsizetype kMaxArgumentBytes = 30000;
#else
constexpr qsizetype kMaxArgumentBytes = 128 * 1024 - 1;
#endif

// A printf format that writes exactly the given bytes. Only octal escapes
// carry what a login shell could read on its own way: the backslash, "!" (csh
// history), the single quote, control and non-ASCII bytes.
QString PrintfFormatFor(const QByteArray &bytes)
{
    QString format;
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        if (byte == '%')
            format += QLatin1String("%%");
        else if (value < 0x20 || value >= 0x7F || byte == '\\' || byte == '!' || byte == '\'')
            format += QStringLiteral("\\%1").arg(int(value), 3, 8, QLatin1Char('0'));
        else
            format += QLatin1Char(byte);
    }
    return format;
}

// ssh's line that ends a login without success, and the methods it names.
const QRegularExpression &LoginRefusal()
{
    static const QRegularExpression refusal(QStringLiteral("(^|: )Permission denied \\(([A-Za-z0-9@.,-]*)\\)\\.?$"));
    return refusal;
}

int LinesStartingWith(const QString &text, const QString &prefix)
{
    int count = 0;
    for (const QString &line : SplitLines(text))
        count += line.startsWith(prefix) ? 1 : 0;
    return count;
}

int LinesEndingWith(const QString &text, const QString &suffix)
{
    int count = 0;
    for (const QString &line : SplitLines(text))
        count += line.endsWith(suffix) ? 1 : 0;
    return count;
}

// The keys offered were all keys the server takes no signature algorithm of
// (ssh: "send_pubkey_test: no mutual signature algorithm"), for example an RSA
// key on a server that does not say which RSA signatures it takes.
bool NoMutualSignature(const QString &sshLog, TSignIn signIn)
{
    const int without = LinesEndingWith(sshLog, QStringLiteral(": no mutual signature algorithm"));
    if (without == 0)
        return false;
    return signIn == TSignIn::siKeyFile ||
           without >= LinesStartingWith(sshLog, QStringLiteral("debug1: Offering public key: "));
}

} // namespace

QString SshNotFoundMessage()
{
    return QStringLiteral("OpenSSH %1 was not found.").arg(ToolFileName(QStringLiteral("ssh")));
}

bool CheckPublicKeyLine(const QString &AKeyLine, QString &trimmedLine, QString &blob, QString &message)
{
    trimmedLine = AKeyLine.trimmed();
    blob.clear();
    if (trimmedLine.contains(QLatin1Char('\r')) || trimmedLine.contains(QLatin1Char('\n'))) {
        message = RemoteTexts::KeyNotOneLine;
        return false;
    }
    const QStringList fields = SplitKeyFields(trimmedLine);
    // The second field must really be the key the first names: a line with
    // options in front ("restrict ssh-ed25519 AAAA…") would otherwise take the
    // key type for the blob and match every key of that type on the server.
    if (fields.size() < 2 || !BlobNamesKeyType(fields.at(1), fields.at(0))) {
        message = RemoteTexts::KeyNotOpenSshFormat;
        return false;
    }
    blob = fields.at(1);
    return true;
}

bool PrepareRemoteRun(const TRemoteRunRequest &request, TPreparedRemoteRun &prepared, QString &message)
{
    if (request.UserName.trimmed().isEmpty()) {
        message = RemoteTexts::EnterUserName;
        return false;
    }
    const bool hostAndPortFine = request.CheckPort ? CheckHostAndPort(request.HostName, request.Port, message)
                                                   : CheckHost(request.HostName, message);
    if (!hostAndPortFine)
        return false;
    if (request.Password && request.Password->isEmpty()) {
        message = RemoteTexts::EnterPassword;
        return false;
    }
    if (!IsHostKnown(request.HostName, request.Port)) {
        message = request.NotTrustedText;
        return false;
    }
    if (request.KeyLine && !CheckPublicKeyLine(*request.KeyLine, prepared.KeyLine, prepared.Blob, message))
        return false;
    prepared.Ssh = FindOpenSSHTool(QStringLiteral("ssh"));
    if (prepared.Ssh.isEmpty()) {
        message = SshNotFoundMessage();
        return false;
    }
    prepared.Target = request.UserName.trimmed() + QLatin1Char('@') + request.HostName.trimmed();
    return true;
}

bool HoldsLoginRefusal(const QString &output)
{
    for (const QString &line : SplitLines(output)) {
        if (LoginRefusal().match(line).hasMatch())
            return true;
    }
    return false;
}

QString RefusedLoginMethods(const QString &sshLog)
{
    for (const QString &line : SplitLines(sshLog)) {
        const QRegularExpressionMatch match = LoginRefusal().match(line);
        if (match.hasMatch())
            return match.captured(2);
    }
    return QString();
}

bool LogShowsSignIn(const QString &sshLog)
{
    return HoldsLineStartingWith(sshLog.toLocal8Bit(), "Authenticated to ");
}

bool HoldsTooManyAuthFailures(const QString &output)
{
    // ssh writes this line itself; the reason after the colon is the server's.
    for (const QString &line : SplitLines(output)) {
        if (line.startsWith(QLatin1String("Received disconnect from ")) &&
            line.contains(QLatin1String(": Too many authentication failures")))
            return true;
    }
    return false;
}

QString ClassifySshFailure(const QString &sshLog, quint32 exitCode, bool timedOut, const TSshFailureTexts &texts)
{
    const bool agent = texts.SignIn == TSignIn::siAgent;
    if (texts.RanScript && !timedOut && exitCode != 0 && exitCode != kSshOwnFailure)
        return RemoteTexts::ScriptFailed;
    // ssh ends a revoked key with "Host key verification failed" as well; the
    // revocation comes first, or a stolen key would read as a mere key change.
    if (sshLog.contains(QLatin1String("REVOKED HOST KEY DETECTED")))
        return RemoteTexts::HostKeyRevoked;
    if (sshLog.contains(QLatin1String("Host key verification failed")) ||
        sshLog.contains(QLatin1String("REMOTE HOST IDENTIFICATION HAS CHANGED")))
        return texts.HostKeyChanged;
    if (HoldsLoginRefusal(sshLog)) {
        if (texts.SignIn == TSignIn::siPassword) {
            // No password was even tried where the server offers none.
            const QStringList methods = RefusedLoginMethods(sshLog).split(QLatin1Char(','), Qt::SkipEmptyParts);
            if (!methods.contains(QLatin1String("password")))
                return RemoteTexts::NoPasswordSignIn.arg(methods.join(QLatin1String(", ")));
        } else if (NoMutualSignature(sshLog, texts.SignIn)) {
            return agent ? RemoteTexts::NoMutualSignatureAgent : RemoteTexts::NoMutualSignatureKeyFile;
        }
        return texts.PermissionDenied;
    }
    if (agent && sshLog.contains(QLatin1String("No such file or directory")) && sshLog.contains(QLatin1String("agent")))
        return Text(TPlatformText::AgentNotAvailable);
    if (timedOut)
        return texts.TimedOut;
    if (sshLog.contains(QLatin1String("Connection refused")))
        return RemoteTexts::ConnectionRefused;
    if (sshLog.contains(QLatin1String("Could not resolve hostname")))
        return RemoteTexts::NameNotResolved;
    // Each key the agent offers uses up one of the server's tries; with more
    // keys than tries the server hangs up before the right one is offered.
    if (agent && HoldsTooManyAuthFailures(sshLog))
        return RemoteTexts::TooManyAuthFailures;
    return texts.Otherwise;
}

TScriptMarkers::TScriptMarkers()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    for (const quint32 word : words)
        FNonce += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
}

TScriptMarkers::TScriptMarkers(const QString &nonce)
    : FNonce(nonce)
{
}

QString TScriptMarkers::Prelude() const
{
    return QStringLiteral("n=") + FNonce +
           QStringLiteral("; say() { printf 'vantrel-%s-%s\\n' \"$n\" \"$1\"; }; say started; ");
}

namespace {

// The word of a whole marker line of this run, or nothing.
std::optional<QString> MarkerWord(const QString &line, const QString &nonce)
{
    static const QRegularExpression word(QStringLiteral("^[a-z0-9:]+$"));
    const QString prefix = QStringLiteral("vantrel-") + nonce + QLatin1Char('-');
    if (line.startsWith(prefix) && word.match(QStringView(line).mid(prefix.size())).hasMatch())
        return line.mid(prefix.size());
    return std::nullopt;
}

} // namespace

QStringList TScriptMarkers::Reported(const QString &output) const
{
    QStringList words;
    for (const QString &line : SplitLines(output)) {
        if (const std::optional<QString> word = MarkerWord(line, FNonce))
            words << *word;
    }
    return words;
}

QString TScriptMarkers::Unmarked(const QString &output) const
{
    QStringList kept;
    for (const QString &line : SplitLines(output)) {
        if (!MarkerWord(line, FNonce))
            kept << line;
    }
    return kept.join(QLatin1Char('\n'));
}

bool ScriptReported(const TScriptRunResult &run, const QString &word)
{
    return run.ExitCode == 0 && run.Reported.contains(word);
}

QString ScriptRunFailure(const TScriptRunResult &run, const TSshFailureTexts &texts)
{
    // Signed in, yet the script never said it started: the server ran something
    // else in its place (a forced command, a login shell that runs no commands).
    if (!run.Reported.contains(QLatin1String("started")) && !run.TimedOut && run.ExitCode != kSshOwnFailure &&
        LogShowsSignIn(run.Log))
        return RemoteTexts::FixedCommand;
    return ClassifySshFailure(run.Log, run.ExitCode, run.TimedOut, texts);
}

QString LoginShellCommand(const QString &script)
{
    Q_ASSERT(!script.contains(QLatin1Char('!')) && !script.contains(QLatin1String("\\\\")) &&
             !script.contains(QLatin1String("\\'")));
    QString quoted = script;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\"'\"'"));
    return QStringLiteral("exec sh -c '") + quoted + QLatin1Char('\'');
}

QString ShellKeyLineWord(const QString &AKeyLine)
{
    if (!HoldsUndecodedBytes(AKeyLine) && !AKeyLine.contains(QLatin1Char('\\')) && !AKeyLine.contains(QLatin1Char('!')))
        return ShellSingleQuote(AKeyLine);
    return QStringLiteral("\"$(printf ") + ShellSingleQuote(PrintfFormatFor(EncodeUtf8Lossless(AKeyLine))) +
           QStringLiteral(")\"");
}

TSshFailureTexts KeyLoginFailureTexts(const QString &AIdentityFile, const QString &timedOut, const QString &otherwise)
{
    const bool keyFile = !ResolvedIdentityFile(AIdentityFile).isEmpty();
    TSshFailureTexts texts {RemoteTexts::ServerKeyChanged,
                           keyFile ? RemoteTexts::KeyFileNotAccepted : RemoteTexts::AgentKeyNotAccepted,
                           keyFile ? TSignIn::siKeyFile : TSignIn::siAgent, timedOut, otherwise};
    texts.RanScript = true;
    return texts;
}

QString RunDetails(const QString &sshLog, const QString &output)
{
    const QString log = sshLog.trimmed();
    const QString server = output.trimmed();
    if (log.isEmpty() || server.isEmpty())
        return server + log;
    return server + QLatin1Char('\n') + log;
}

bool RunRemoteScript(const TPreparedRemoteRun &prepared, QStringList arguments, const QString &script,
                     quint32 timeLimitMs, const QString *password, TScriptRunResult &result, QString &message,
                     QString &details)
{
    result = TScriptRunResult();
    const TScriptMarkers markers;
    const QString command = LoginShellCommand(markers.Prelude() + script);
    if (command.toUtf8().size() > kMaxArgumentBytes) {
        message = RemoteTexts::KeyTooLong;
        return false;
    }
    TToolLog log;
    if (!log.IsValid()) {
        message = RemoteTexts::NotStarted;
        return false;
    }
    // "--": a target that begins with "-" stays a target and never becomes an option.
    arguments << QStringLiteral("-v") << QStringLiteral("-E") << log.Path() << QStringLiteral("--") << prepared.Target
              << command;
    bool authenticated = false;
    const bool started = password ? RunToolWithAskPass(prepared.Ssh, arguments, *password, timeLimitMs, result.Output,
                                                       result.ExitCode, result.TimedOut, &log)
                                  : RunToolWithTimeout(prepared.Ssh, arguments, timeLimitMs, false, result.Output,
                                                       result.ExitCode, result.TimedOut, authenticated, {}, &log);
    if (!started) {
        // The password helper says itself when it is missing.
        message = result.Output.trimmed().isEmpty() ? RemoteTexts::NotStarted : result.Output.trimmed();
        result.Output.clear();
        return false;
    }
    result.Log = log.Text();
    result.Reported = markers.Reported(result.Output);
    details = RunDetails(result.Log, markers.Unmarked(result.Output));
    return true;
}

bool RunKeyLoginScript(const QString &AHostName, int APort, const QString &AUserName, const QString &AKeyLine,
                       const QString &AIdentityFile,
                       const std::function<QString(const QString &keyLine, const QString &blob)> &buildScript,
                       TScriptRunResult &result, QString &message, QString &details)
{
    message.clear();
    details.clear();
    result = TScriptRunResult();
    TRemoteRunRequest request;
    request.HostName = AHostName;
    request.Port = APort;
    request.UserName = AUserName;
    request.NotTrustedText = RemoteTexts::ServerNotTrusted;
    request.KeyLine = &AKeyLine;
    TPreparedRemoteRun prepared;
    if (!PrepareRemoteRun(request, prepared, message))
        return false;
    const bool ran =
        RunRemoteScript(prepared, KeyLoginArguments(APort, AIdentityFile, prepared.Paths),
                        buildScript(prepared.KeyLine, prepared.Blob), 20000, nullptr, result, message, details);
    result.KeyBlob = prepared.Blob;
    return ran;
}

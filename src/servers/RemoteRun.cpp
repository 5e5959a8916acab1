#include "RemoteRun.h"

#include "AskPassRun.h"
#include "TrustStore.h"
#include "keys/KeyParsing.h"
#include "platform/Paths.h"
#include "platform/PlatformTexts.h"
#include "platform/ProcessRunner.h"
#include "platform/TextLines.h"
#include "platform/ToolFinder.h"

#include <QRegularExpression>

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
const QString AgentKeyNotAccepted =
    QStringLiteral("The server did not accept any currently loaded agent key for this account.");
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

// A printf format that writes exactly the given bytes.
QString printfFormatFor(const QByteArray &bytes)
{
    QString format;
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        if (byte == '\\')
            format += QLatin1String("\\\\");
        else if (byte == '%')
            format += QLatin1String("%%");
        else if (value < 0x20 || value >= 0x7F)
            format += QStringLiteral("\\%1").arg(int(value), 3, 8, QLatin1Char('0'));
        else
            format += QLatin1Char(byte);
    }
    return format;
}

} // namespace

QString SshNotFoundMessage()
{
    return QStringLiteral("OpenSSH %1 was not found.").arg(ToolFileName(QStringLiteral("ssh")));
}

bool HostIsKnown(const QString &AHostName, int APort)
{
    return IsHostKnown(AHostName, APort);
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

bool PrepareRemoteRun(const RemoteRunRequest &request, PreparedRemoteRun &prepared, QString &message)
{
    if (request.userName.trimmed().isEmpty()) {
        message = RemoteTexts::EnterUserName;
        return false;
    }
    const bool hostAndPortFine = request.checkPort ? CheckHostAndPort(request.hostName, request.port, message)
                                                   : CheckHost(request.hostName, message);
    if (!hostAndPortFine)
        return false;
    if (request.password && request.password->isEmpty()) {
        message = RemoteTexts::EnterPassword;
        return false;
    }
    if (!HostIsKnown(request.hostName, request.port)) {
        message = request.notTrustedText;
        return false;
    }
    if (request.keyLine && !CheckPublicKeyLine(*request.keyLine, prepared.keyLine, prepared.blob, message))
        return false;
    prepared.ssh = FindOpenSSHTool(QStringLiteral("ssh"));
    if (prepared.ssh.isEmpty()) {
        message = SshNotFoundMessage();
        return false;
    }
    prepared.target = request.userName.trimmed() + QLatin1Char('@') + request.hostName.trimmed();
    return true;
}

bool HoldsLoginRefusal(const QString &output)
{
    static const QRegularExpression refusal(QStringLiteral("(^|: )Permission denied \\([A-Za-z0-9@.,-]*\\)\\.?$"));
    for (const QString &line : SplitLines(output)) {
        if (refusal.match(line).hasMatch())
            return true;
    }
    return false;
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

QString ClassifySshFailure(const QString &output, quint32 exitCode, bool timedOut, const SshFailureTexts &texts)
{
    if (texts.ranScript && !timedOut && exitCode != 0 && exitCode != kSshOwnFailure)
        return RemoteTexts::ScriptFailed;
    if (output.contains(QLatin1String("Host key verification failed")) ||
        output.contains(QLatin1String("REMOTE HOST IDENTIFICATION HAS CHANGED")))
        return texts.hostKeyChanged;
    if (HoldsLoginRefusal(output))
        return texts.permissionDenied;
    if (texts.agentCanBeMissing && output.contains(QLatin1String("No such file or directory")) &&
        output.contains(QLatin1String("agent")))
        return Text(PlatformText::AgentNotAvailable);
    if (timedOut)
        return texts.timedOut;
    if (output.contains(QLatin1String("Connection refused")))
        return RemoteTexts::ConnectionRefused;
    if (output.contains(QLatin1String("Could not resolve hostname")))
        return RemoteTexts::NameNotResolved;
    // Each key the agent offers uses up one of the server's tries; with more
    // keys than tries the server hangs up before the right one is offered.
    if (texts.agentCanBeMissing && HoldsTooManyAuthFailures(output))
        return RemoteTexts::TooManyAuthFailures;
    return texts.otherwise;
}

bool MarkerSeen(const ScriptRunResult &run, const QString &marker)
{
    return run.exitCode == 0 && run.output.contains(marker);
}

QString ShellKeyLineWord(const QString &AKeyLine)
{
    if (!HoldsUndecodedBytes(AKeyLine))
        return ShellSingleQuote(AKeyLine);
    return QStringLiteral("\"$(printf ") + ShellSingleQuote(printfFormatFor(EncodeUtf8Lossless(AKeyLine))) +
           QStringLiteral(")\"");
}

QStringList SshOptions(const QStringList &settings)
{
    QStringList arguments;
    for (const QString &setting : settings)
        arguments << QStringLiteral("-o") << setting;
    return arguments;
}

QStringList PublicKeyOnlyOptions(SshPathCarrier &paths)
{
    QStringList options =
        SshOptions({QStringLiteral("BatchMode=yes"), QStringLiteral("ConnectTimeout=8"),
                    QStringLiteral("ConnectionAttempts=1"), QStringLiteral("StrictHostKeyChecking=yes")});
    options << KnownHostsOptions(paths);
    options << SshOptions({QStringLiteral("GlobalKnownHostsFile=") + NullDevicePath(),
                           QStringLiteral("UpdateHostKeys=no"), QStringLiteral("PasswordAuthentication=no"),
                           QStringLiteral("KbdInteractiveAuthentication=no"), QStringLiteral("GSSAPIAuthentication=no"),
                           QStringLiteral("HostbasedAuthentication=no"),
                           QStringLiteral("PreferredAuthentications=publickey")});
    return options;
}

QStringList NoSideEffectOptions()
{
    return SshOptions({QStringLiteral("AddKeysToAgent=no"), QStringLiteral("ForwardAgent=no"),
                       QStringLiteral("ClearAllForwardings=yes"), QStringLiteral("PermitLocalCommand=no"),
                       QStringLiteral("RequestTTY=no"), QStringLiteral("NumberOfPasswordPrompts=0")});
}

QStringList KeyLoginArguments(int APort, const QString &AIdentityFile, SshPathCarrier &paths)
{
    QStringList arguments {QStringLiteral("-F"), NullDevicePath(), QStringLiteral("-T"), QStringLiteral("-p"),
                           QString::number(APort)};
    arguments << PublicKeyOnlyOptions(paths) << IdentityOptions(AIdentityFile, paths) << NoSideEffectOptions();
    return arguments;
}

bool RunRemoteScript(const PreparedRemoteRun &prepared, QStringList arguments, const QString &script,
                     quint32 timeLimitMs, const QString *password, ScriptRunResult &result, QString &message,
                     QString &details)
{
    result = ScriptRunResult();
    if (script.toUtf8().size() > kMaxArgumentBytes) {
        message = RemoteTexts::KeyTooLong;
        return false;
    }
    // "--": a target that begins with "-" stays a target and never becomes an option.
    arguments << QStringLiteral("--") << prepared.target << script;
    bool authenticated = false;
    const bool started = password ? RunToolWithAskPass(prepared.ssh, arguments, *password, timeLimitMs, result.output,
                                                       result.exitCode, result.timedOut)
                                  : RunToolWithTimeout(prepared.ssh, arguments, timeLimitMs, false, result.output,
                                                       result.exitCode, result.timedOut, authenticated);
    if (!started) {
        // The password helper says itself when it is missing.
        message = result.output.trimmed().isEmpty() ? RemoteTexts::NotStarted : result.output.trimmed();
        result.output.clear();
        return false;
    }
    details = result.output.trimmed();
    return true;
}

bool RunKeyLoginScript(const QString &AHostName, int APort, const QString &AUserName, const QString &AKeyLine,
                       const QString &AIdentityFile,
                       const std::function<QString(const QString &keyLine, const QString &blob)> &buildScript,
                       ScriptRunResult &result, QString &message, QString &details)
{
    message.clear();
    details.clear();
    result = ScriptRunResult();
    RemoteRunRequest request;
    request.hostName = AHostName;
    request.port = APort;
    request.userName = AUserName;
    request.notTrustedText = RemoteTexts::ServerNotTrusted;
    request.keyLine = &AKeyLine;
    PreparedRemoteRun prepared;
    if (!PrepareRemoteRun(request, prepared, message))
        return false;
    const bool ran =
        RunRemoteScript(prepared, KeyLoginArguments(APort, AIdentityFile, prepared.paths),
                        buildScript(prepared.keyLine, prepared.blob), 20000, nullptr, result, message, details);
    result.keyBlob = prepared.blob;
    return ran;
}

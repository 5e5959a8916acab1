// Reading what ssh printed. The first input byte carries the run's flags (bit 0:
// the run hit its time limit, bit 1: the run signs in with the agent's keys, bit
// 5: else with a password, else with a key file; bit 2: ssh ran a remote
// script, bits 3-4: the exit code, one of 255, 0, 1, 127), the rest is ssh's
// log, decoded as the runner decodes it, and stands for a script's output too.
//
// Much of this output is chosen by the server (its version banner, lines before
// it), so the properties checked here are the ones that matter when the text is
// hostile: the answer is always one of the operation's own messages, a changed
// host key is never reported as something milder (unless the script ran, so
// ssh had verified the host), more complete lines never turn a failure into a
// milder one, and only a line that begins "Authenticated to " is a success.
// ssh-keygen's descriptions of certificates and keys are read here too.

#include "FuzzSupport.h"

#include "keys/KeyParsing.h"
#include "platform/PlatformTexts.h"
#include "platform/ProcessRunner.h"
#include "platform/TextLines.h"
#include "servers/KeyRemoval.h"
#include "servers/RemoteRun.h"
#include "tools/Certificates.h"
#include "tools/PrivateKeyProbe.h"

#include <cstddef>
#include <cstdint>

namespace {

struct SshRun
{
    QString output;
    quint32 exitCode = 255;
    bool timedOut = false;
    TSignIn signIn = TSignIn::siKeyFile;
    bool ranScript = false;
};

// The single place that knows how the code classifies a failed run; when the
// classifiers change shape, only this function follows them.
QString classify(const SshRun &run, const TSshFailureTexts &texts)
{
    return ClassifySshFailure(run.output, run.exitCode, run.timedOut, texts);
}

TSshFailureTexts textsFor(const SshRun &run)
{
    TSshFailureTexts texts {QStringLiteral("host key changed"), QStringLiteral("permission denied"), run.signIn,
                           QStringLiteral("timed out"), QStringLiteral("otherwise")};
    texts.RanScript = run.ranScript;
    return texts;
}

bool scriptFailed(const SshRun &run)
{
    return run.ranScript && !run.timedOut && run.exitCode != 0 && run.exitCode != 255;
}

// The messages ordered from the gravest to the mildest, as the rules are tried.
// What a refused login says depends on the sign-in and on what ssh logged about it.
int severity(const QString &message, const TSshFailureTexts &texts)
{
    const QString noPassword = RemoteTexts::NoPasswordSignIn.section(QLatin1Char('%'), 0, 0);
    if (message == RemoteTexts::NoMutualSignatureKeyFile || message == RemoteTexts::NoMutualSignatureAgent ||
        (texts.SignIn == TSignIn::siPassword && message.startsWith(noPassword)))
        return severity(texts.PermissionDenied, texts);
    const QStringList order {RemoteTexts::ScriptFailed,
                             texts.HostKeyChanged,
                             texts.PermissionDenied,
                             Text(TPlatformText::AgentNotAvailable),
                             texts.TimedOut,
                             QStringLiteral("The SSH connection was refused."),
                             QStringLiteral("The host name could not be resolved."),
                             RemoteTexts::TooManyAuthFailures,
                             texts.Otherwise};
    return int(order.indexOf(message));
}

bool showsChangedHostKey(const QString &output)
{
    return output.contains(QLatin1String("Host key verification failed")) ||
           output.contains(QLatin1String("REMOTE HOST IDENTIFICATION HAS CHANGED"));
}

void checkFailure(const SshRun &run, const QString &tail)
{
    const TSshFailureTexts texts = textsFor(run);
    const QString message = classify(run, texts);
    const QString detail = Shown(run.output) + QStringLiteral(" gave ") + Shown(message);
    const int rank = severity(message, texts);
    FUZZ_CHECK(rank >= 0, detail);
    FUZZ_CHECK(classify(run, texts) == message, detail);
    if (message == Text(TPlatformText::AgentNotAvailable) || message == RemoteTexts::TooManyAuthFailures ||
        message == RemoteTexts::NoMutualSignatureAgent)
        FUZZ_CHECK(run.signIn == TSignIn::siAgent, detail);
    if (message == RemoteTexts::NoMutualSignatureKeyFile)
        FUZZ_CHECK(run.signIn == TSignIn::siKeyFile, detail);
    if (message == texts.TimedOut)
        FUZZ_CHECK(run.timedOut, detail);
    FUZZ_CHECK((message == RemoteTexts::ScriptFailed) == scriptFailed(run), detail);
    if (showsChangedHostKey(run.output) && !scriptFailed(run))
        FUZZ_CHECK(message == texts.HostKeyChanged, detail);

    // Output that goes on with more whole lines can only make the answer graver or leave it.
    SshRun longer = run;
    longer.output += QLatin1Char('\n') + tail;
    const QString after = classify(longer, texts);
    FUZZ_CHECK(severity(after, texts) >= 0 && severity(after, texts) <= rank,
               detail + QStringLiteral(", then with ") + Shown(tail) + QStringLiteral(" gave ") + Shown(after));
}

// The key line that install and removal send: one line, its blob the second field.
void checkKeyLine(const QString &text)
{
    QString trimmed;
    QString blob;
    QString message;
    if (CheckPublicKeyLine(text, trimmed, blob, message)) {
        FUZZ_CHECK(!trimmed.contains(QLatin1Char('\r')) && !trimmed.contains(QLatin1Char('\n')), Shown(text));
        FUZZ_CHECK(!blob.isEmpty() && !blob.contains(QLatin1Char(' ')) && !blob.contains(QLatin1Char('\t')),
                   Shown(text));
        FUZZ_CHECK(trimmed.contains(blob), Shown(text));
        // The blob is a key of exactly the type the line names.
        QByteArray decoded;
        FUZZ_CHECK(DecodeBlobStrict(blob, decoded), Shown(text));
        qsizetype offset = 0;
        QByteArray type;
        FUZZ_CHECK(ReadSshString(decoded, offset, type) && QString::fromLatin1(type) == SplitKeyFields(trimmed).at(0),
                   Shown(text));
    } else {
        FUZZ_CHECK(message == QLatin1String("The selected public key is not a single valid OpenSSH line.") ||
                       message == QLatin1String("The selected public key is not in OpenSSH public-key format."),
                   Shown(message));
        FUZZ_CHECK(blob.isEmpty(), Shown(text));
    }
}

// Success is decided on ssh's own line only: the server's words never start a line.
void checkSuccessLine(const QString &output)
{
    bool expected = false;
    for (const QString &line : output.split(QLatin1Char('\n')))
        expected |= line.startsWith(QLatin1String("Authenticated to "));
    const QByteArray bytes = output.toLocal8Bit();
    FUZZ_CHECK(HoldsLineStartingWith(bytes, "Authenticated to ") == expected, Shown(output));
    if (expected)
        FUZZ_CHECK(HoldsLineStartingWith(bytes + "\nmore", "Authenticated to "), Shown(output));
}

// A script's words come only from whole marker lines of this run's nonce.
void checkReportedWords(const QString &output)
{
    const QString nonce = QStringLiteral("0f1e2d3c");
    const QStringList words = TScriptMarkers(nonce).Reported(output);
    const QStringList lines = SplitLines(output);
    for (const QString &word : words)
        FUZZ_CHECK(lines.contains(QStringLiteral("vantrel-") + nonce + QLatin1Char('-') + word), Shown(output));
    FUZZ_CHECK(TScriptMarkers(QStringLiteral("99")).Reported(output).isEmpty() || output.contains(QLatin1String("-99-")),
               Shown(output));
    const int count = RemovedEntryCount(words);
    FUZZ_CHECK(count >= 0, Shown(output));
    if (!output.contains(QLatin1String("removed:")))
        FUZZ_CHECK(count == 1, Shown(output));
}

// What ssh-keygen prints about a certificate, a private key's public half or
// an exported key. A certificate's texts are the certificate maker's, printed
// as they are: a listing is taken only when every line is where ssh-keygen
// puts it, so a line more at its end is refused, and no field spans lines.
void checkKeygenOutput(const QString &output)
{
    TCertificateInfo info;
    if (ParseCertificateListing(output, QStringLiteral("c"), info)) {
        QStringList texts {info.KeyId, info.Serial, info.CaFingerprint, info.PublicKeyFingerprint};
        texts += info.Principals + info.CriticalOptions + info.Extensions;
        for (const QString &text : texts)
            FUZZ_CHECK(!text.contains(QLatin1Char('\n')), Shown(output));
        FUZZ_CHECK(info.CaFingerprint.startsWith(QLatin1String("SHA256:")), Shown(output));
        const QString longer = output + (output.endsWith(QLatin1Char('\n')) ? QString() : QStringLiteral("\n")) +
                               QStringLiteral("        Valid: forever\n");
        TCertificateInfo again;
        FUZZ_CHECK(!ParseCertificateListing(longer, QStringLiteral("c"), again), Shown(output));
    }
    QByteArray blob;
    QString comment;
    qsizetype offset = 0;
    QByteArray type;
    if (ParsePublicKeyOutput(output, blob, comment)) {
        FUZZ_CHECK(ReadSshString(blob, offset, type) && !type.isEmpty(), Shown(output));
        FUZZ_CHECK(!comment.contains(QLatin1Char('\n')), Shown(output));
    }
    offset = 0;
    if (ParseRfc4716PublicKey(output, blob))
        FUZZ_CHECK(ReadSshString(blob, offset, type) && !type.isEmpty(), Shown(output));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    SshRun run;
    run.timedOut = (data[0] & 1) != 0;
    run.signIn = (data[0] & 2) != 0 ? TSignIn::siAgent : (data[0] & 32) != 0 ? TSignIn::siPassword : TSignIn::siKeyFile;
    run.ranScript = (data[0] & 4) != 0;
    static const quint32 exitCodes[] = {255, 0, 1, 127};
    run.exitCode = exitCodes[(data[0] >> 3) & 3];
    const QByteArray rest(reinterpret_cast<const char *>(data) + 1, static_cast<qsizetype>(size - 1));
    run.output = QString::fromLocal8Bit(rest);

    // The second half of the output, appended again, stands for more of the same run.
    checkFailure(run, run.output.mid(run.output.size() / 2));
    checkKeyLine(run.output);
    checkSuccessLine(run.output);
    checkReportedWords(run.output);
    checkKeygenOutput(run.output);
    return 0;
}

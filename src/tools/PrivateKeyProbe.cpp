#include "PrivateKeyProbe.h"

#include "keys/KeyParsing.h"
#include "platform/FileFacts.h"
#include "platform/ProcessRunner.h"
#include "platform/TextLines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// Reading a key file is quick; a tool that takes longer is stuck, whatever on.
constexpr quint32 kProbeTimeLimitMs = 10000;

const char *const kOpenSshHeader = "-----BEGIN OPENSSH PRIVATE KEY-----";
const char *const kOldPemHeaders[] = {
    "-----BEGIN RSA PRIVATE KEY-----", "-----BEGIN DSA PRIVATE KEY-----",       "-----BEGIN EC PRIVATE KEY-----",
    "-----BEGIN PRIVATE KEY-----",     "-----BEGIN ENCRYPTED PRIVATE KEY-----",
};

} // namespace

bool RunKeygenQuietly(const QString &keygenPath, const QStringList &arguments, QString &output, quint32 &exitCode)
{
    bool timedOut = false;
    bool authenticated = false;
    // Asked for a passphrase after all, ssh-keygen would start the desktop's
    // password program whenever there is a display: it must read its empty
    // standard input instead and give up.
    const ChildEnvironment environment {{QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("never")}};
    return RunToolWithTimeout(keygenPath, arguments, kProbeTimeLimitMs, false, output, exitCode, timedOut,
                              authenticated, environment);
}

namespace {

// The public half through "ssh-keygen -e". ssh-keygen looks for "KEY.pub" before
// it reads KEY itself, so it is given a link in a private folder of its own,
// with nothing beside it.
bool ExportPublicHalf(const QString &keygenPath, const QString &privateKey, QByteArray &blob, bool &started)
{
    started = true;
    QString path = privateKey;
#ifndef Q_OS_WIN
    QTemporaryDir folder;
    if (!folder.isValid())
        return false;
    path = folder.filePath(QStringLiteral("key"));
    if (!QFile::link(QFileInfo(privateKey).absoluteFilePath(), path))
        return false;
#else
    // Without links, only a key that has no public-key file beside it can be asked.
    if (QFileInfo::exists(privateKey + QStringLiteral(".pub")))
        return false;
#endif
    QString output;
    quint32 exitCode = kNoExitCode;
    if (!RunKeygenQuietly(keygenPath, {QStringLiteral("-e"), QStringLiteral("-f"), path}, output, exitCode)) {
        started = false;
        return false;
    }
    return exitCode == 0 && ParseRfc4716PublicKey(output, blob);
}

} // namespace

TPrivateKeyFormat PrivateKeyFormatOfHeader(const QByteArray &firstLine)
{
    const QByteArray line = firstLine.trimmed();
    if (line == kOpenSshHeader)
        return TPrivateKeyFormat::pkfOpenSSH;
    for (const char *header : kOldPemHeaders) {
        if (line == header)
            return TPrivateKeyFormat::pkfOldPem;
    }
    return TPrivateKeyFormat::pkfNotAKey;
}

TPrivateKeyFormat PrivateKeyFormatOfFile(const QString &path)
{
    QByteArray line;
    QString error;
    if (!ReadFirstLine(path, kPrivateKeyHeaderLimit, line, error))
        return TPrivateKeyFormat::pkfNotAKey;
    return PrivateKeyFormatOfHeader(line);
}

bool ProbePrivateKey(const QString &keygenPath, const QString &privateKey, TPrivateKeyProbe &probe)
{
    probe = TPrivateKeyProbe();
    QString output;
    quint32 exitCode = kNoExitCode;
    // The path is the value of -f, never an option of its own, whatever it begins with.
    const QStringList arguments {QStringLiteral("-y"), QStringLiteral("-P"), QString(), QStringLiteral("-f"),
                                 privateKey};
    if (!RunKeygenQuietly(keygenPath, arguments, output, exitCode))
        return false;
    if (exitCode == 0 && ParsePublicKeyOutput(output, probe.PublicBlob, probe.Comment)) {
        probe.Unprotected = true;
        probe.PublicKnown = true;
        return true;
    }
    bool started = true;
    probe.PublicKnown = ExportPublicHalf(keygenPath, privateKey, probe.PublicBlob, started);
    return started;
}

bool ParsePublicKeyOutput(const QString &text, QByteArray &blob, QString &comment)
{
    blob.clear();
    comment.clear();
    const QStringList lines = SplitLines(text);
    if (lines.isEmpty())
        return false;
    TKeyLine line;
    // Only the first line counts: a comment cannot pose as a key of its own on a later one.
    if (!ParseKeyLine(lines.first(), line) ||
        !BlobNamesKeyType(SplitKeyFields(line.PublicKey).value(1), line.Algorithm))
        return false;
    blob = line.Blob;
    comment = line.Comment;
    return true;
}

bool ParseRfc4716PublicKey(const QString &text, QByteArray &blob)
{
    blob.clear();
    const QStringList lines = SplitLines(text);
    const qsizetype begin = lines.indexOf(QStringLiteral("---- BEGIN SSH2 PUBLIC KEY ----"));
    const qsizetype end = lines.indexOf(QStringLiteral("---- END SSH2 PUBLIC KEY ----"));
    if (begin < 0 || end <= begin)
        return false;
    QString body;
    bool continued = false; // a header line ending in a backslash goes on on the next line
    for (qsizetype i = begin + 1; i < end; ++i) {
        const QString &line = lines.at(i);
        if (continued || line.contains(QLatin1Char(':'))) {
            continued = line.endsWith(QLatin1Char('\\'));
            continue;
        }
        body += line.trimmed();
    }
    QByteArray decoded;
    if (!DecodeBlobStrict(body, decoded))
        return false;
    qsizetype offset = 0;
    QByteArray type;
    if (!ReadSshString(decoded, offset, type) || type.isEmpty())
        return false;
    blob = decoded;
    return true;
}

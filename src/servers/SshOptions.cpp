/*
 * Turns key files, known_hosts files and settings into the arguments of an ssh run.
 * KeyLoginArguments joins the smaller builders, which share one TSshPathCarrier: key and
 * known_hosts paths pass through it and come out escaped, or as a link that ssh can read. The
 * links vanish with the carrier, so it has to live until ssh has ended. For most options ssh keeps
 * the first value it is given, so a setting appended later does not override an earlier one.
 */
#include "SshOptions.h"

#include "TrustStore.h"
#include "keys/KeyPairing.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

#ifndef Q_OS_WIN
// The folder for links: the temporary folder when ssh can carry its path, else /tmp.
QString LinkFolderBase()
{
    // The environment can set the temporary folder, so its path may itself hold "${" or a control
    // character; a link in there would be as unreadable to ssh as the path it stands for.
    const QString temporary = QDir::tempPath();
    return SshCanCarryPath(temporary + QLatin1Char('/')) ? temporary : QStringLiteral("/tmp");
}
#endif

} // namespace

QString SshOptionPath(const QString &path)
{
    QString escaped;
    escaped.reserve(path.size() + 8);
    for (const QChar c : path) {
        if (c == QLatin1Char('%')) {
            escaped += QLatin1String("%%");
            continue;
        }
#ifdef Q_OS_WIN
        // ssh reads a quote in an option value as the start of a quoted word:
        // a profile folder such as C:\Users\o'brien would leave it unclosed.
        if (c == QLatin1Char('\\'))
            escaped += QLatin1Char('/');
        else if (c == QLatin1Char(' ') || c == QLatin1Char('\''))
            escaped += QLatin1Char('\\') + c;
        else
            escaped += c;
#else
        if (c == QLatin1Char('\\') || c == QLatin1Char(' ') || c == QLatin1Char('\'') || c == QLatin1Char('"'))
            escaped += QLatin1Char('\\');
        escaped += c;
#endif
    }
    return escaped;
}

bool SshCanCarryPath(const QString &path)
{
    // "~" matters only in front, "${" anywhere: "/a/~b" passes, "/a/${b" does not.
    if (path.startsWith(QLatin1Char('~')) || path.contains(QLatin1String("${")))
        return false;
    for (const QChar c : path) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    }
    return true;
}

TSshPathCarrier::TSshPathCarrier() = default;
TSshPathCarrier::~TSshPathCarrier() = default;

QString TSshPathCarrier::OptionPath(const QString &path)
{
#ifndef Q_OS_WIN
    if (!SshCanCarryPath(path)) {
        // Made for the first path that needs a link and shared by the later ones; a run with plain
        // paths leaves no folder behind.
        if (!FFolder)
            FFolder = std::make_unique<QTemporaryDir>(LinkFolderBase() + QStringLiteral("/vantrel-XXXXXX"));
        // The count goes up even when linking fails, so no two links of one carrier share a name.
        const QString link = FFolder->filePath(QStringLiteral("path%1").arg(FLinkCount++));
        // An absolute target: the link must not depend on the folder it sits in.
        if (FFolder->isValid() && QFile::link(QFileInfo(path).absoluteFilePath(), link))
            return SshOptionPath(link);
    }
#endif
    return SshOptionPath(path);
}

QString ShellSingleQuote(const QString &value)
{
    QString quoted = value;
    // Within single quotes a POSIX shell treats only the quote itself as special. Each one closes
    // the word, adds a quote inside double quotes and opens the word again. An empty value still
    // yields '' and stays one word.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\"'\"'"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString PrivateKeyForPublicKey(const QString &keyPath)
{
    const QString path = PrivateKeyFileOf(keyPath.trimmed());
    return FileExists(path) ? path : QString();
}

QString ResolvedIdentityFile(const QString &keyPath)
{
    const QString identity = PrivateKeyForPublicKey(keyPath);
    // A public key file is of use on its own: given as IdentityFile, it makes ssh pick the
    // matching private key from the agent.
    if (identity.isEmpty() && FileExists(keyPath.trimmed()))
        return keyPath.trimmed();
    return identity;
}

QStringList IdentityOptions(const QString &keyPath, TSshPathCarrier &paths)
{
    const QString identity = ResolvedIdentityFile(keyPath);
    if (identity.isEmpty())
        return {QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=no")};
    // IdentitiesOnly=yes keeps ssh from offering the agent's other keys as well, which could use
    // up the attempts a server allows before the right key is tried.
    return {QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes"), QStringLiteral("-o"),
            QStringLiteral("IdentityFile=") + paths.OptionPath(identity)};
}

QStringList KnownHostsOptions(TSshPathCarrier &paths)
{
    QString files = paths.OptionPath(TrustStorePath());
    const QString userFile = UserKnownHostsPath();
    // The space between the two files stays unescaped while spaces inside each path are escaped,
    // so ssh splits the value exactly here.
    if (QFile::exists(userFile))
        files += QLatin1Char(' ') + paths.OptionPath(userFile);
    return {QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + files};
}

QStringList SshOptions(const QStringList &settings)
{
    QStringList arguments;
    for (const QString &setting : settings)
        arguments << QStringLiteral("-o") << setting;
    return arguments;
}

QStringList PublicKeyOnlyOptions(TSshPathCarrier &paths)
{
    QStringList options =
        SshOptions({QStringLiteral("BatchMode=yes"), QStringLiteral("ConnectTimeout=8"),
                    QStringLiteral("ConnectionAttempts=1"), QStringLiteral("StrictHostKeyChecking=yes")});
    options << KnownHostsOptions(paths);
    // With the global file pointed at the null device and strict checking on, only the files named
    // above can vouch for a server. UpdateHostKeys=no stops ssh from adding keys to them by
    // itself.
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

QStringList KeyLoginArguments(int APort, const QString &AIdentityFile, TSshPathCarrier &paths)
{
    // "-F" with the null device makes ssh skip the user's and the system's configuration, so
    // neither can change this login. The list names no destination.
    QStringList arguments {QStringLiteral("-F"), NullDevicePath(), QStringLiteral("-T"), QStringLiteral("-p"),
                           QString::number(APort)};
    arguments << PublicKeyOnlyOptions(paths) << IdentityOptions(AIdentityFile, paths) << NoSideEffectOptions();
    return arguments;
}

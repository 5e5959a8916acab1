#include "SshOptions.h"

#include "TrustStore.h"
#include "platform/Paths.h"

#include <QFile>

QString SshOptionPath(const QString &path)
{
    QString escaped;
    escaped.reserve(path.size() + 8);
    for (const QChar c : path) {
#ifdef Q_OS_WIN
        if (c == QLatin1Char('\\'))
            escaped += QLatin1Char('/');
        else if (c == QLatin1Char(' '))
            escaped += QLatin1String("\\ ");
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

QString ShellSingleQuote(const QString &value)
{
    QString quoted = value;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\"'\"'"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString PrivateKeyForPublicKey(const QString &keyPath)
{
    QString path = keyPath.trimmed();
    if (path.isEmpty())
        return QString();
    if (path.endsWith(QLatin1String(".pub"), Qt::CaseInsensitive))
        path.chop(4);
    return FileExists(path) ? path : QString();
}

QStringList IdentityOptions(const QString &keyPath)
{
    QString identity = PrivateKeyForPublicKey(keyPath);
    if (identity.isEmpty() && FileExists(keyPath.trimmed()))
        identity = keyPath.trimmed();
    if (identity.isEmpty())
        return {QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=no")};
    return {QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes"), QStringLiteral("-o"),
            QStringLiteral("IdentityFile=") + SshOptionPath(identity)};
}

QStringList KnownHostsOptions()
{
    QString files = SshOptionPath(TrustStorePath());
    const QString userFile = UserKnownHostsPath();
    if (QFile::exists(userFile))
        files += QLatin1Char(' ') + SshOptionPath(userFile);
    return {QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + files};
}

QString UserKnownHostsPath()
{
    QString profile = UserProfileFolder();
#ifdef Q_OS_WIN
    if (profile.isEmpty())
        profile = qEnvironmentVariable("APPDATA");
#endif
    return JoinPath(JoinPath(profile, QStringLiteral(".ssh")), QStringLiteral("known_hosts"));
}

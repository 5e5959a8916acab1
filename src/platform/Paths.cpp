/*
 * Works out the user's folders from environment variables and gives helpers to join, test and
 * create paths by the platform's rules. DataFolder takes an absolute LOCALAPPDATA on every
 * platform and otherwise falls back to APPDATA on Windows or XdgDataHome elsewhere.
 * DropRelativeXdgVariables changes the environment of the process, so it helps only code that
 * reads the variables after it.
 */
#include "Paths.h"

#include "PlatformTexts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <sys/types.h>
#endif

namespace {

QString EnvironmentValue(const char *name)
{
    return qEnvironmentVariable(name);
}

} // namespace

QString UserProfileFolder()
{
    QString profile = EnvironmentValue("USERPROFILE");
#ifndef Q_OS_WIN
    // USERPROFILE wins here as well when it is set. The result is empty if neither variable has a
    // value.
    if (profile.isEmpty())
        profile = EnvironmentValue("HOME");
#endif
    return profile;
}

// Treats a relative value like an unset one, so that a folder never depends on the current
// directory.
QString AbsoluteFolderVariable(const char *name)
{
    const QString value = EnvironmentValue(name);
    return !value.isEmpty() && QDir::isAbsolutePath(value) ? value : QString();
}

QString XdgDataHome()
{
    const QString base = AbsoluteFolderVariable("XDG_DATA_HOME");
    if (!base.isEmpty())
        return base;
    const QString home = EnvironmentValue("HOME");
    return JoinPath(home.isEmpty() ? QDir::homePath() : home, QStringLiteral(".local/share"));
}

QString DataFolder()
{
    const QString local = AbsoluteFolderVariable("LOCALAPPDATA");
    if (!local.isEmpty())
        return JoinPath(local, QStringLiteral("Vantrel"));
#ifdef Q_OS_WIN
    return JoinPath(EnvironmentValue("APPDATA"), QStringLiteral("Vantrel"));
#else
    return JoinPath(XdgDataHome(), QStringLiteral("Vantrel"));
#endif
}

void DropRelativeXdgVariables()
{
#ifndef Q_OS_WIN
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        // A variable that is set but empty is removed as well, since it gives no absolute folder.
        if (qEnvironmentVariableIsSet(name) && AbsoluteFolderVariable(name).isEmpty())
            qunsetenv(name);
    }
    for (const char *name : {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) {
        if (!qEnvironmentVariableIsSet(name))
            continue;
        // Empty parts are split off too and are not absolute: "/a::/b" has three entries, two are
        // kept, and "/a:/b" is written back.
        const QStringList entries = EnvironmentValue(name).split(QLatin1Char(':'));
        QStringList kept;
        for (const QString &entry : entries) {
            if (QDir::isAbsolutePath(entry))
                kept << entry;
        }
        if (kept.size() == entries.size())
            continue;
        // No absolute entry left: unset, so that the rules' defaults apply.
        if (kept.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(kept.join(QLatin1Char(':'))));
    }
#endif
}

QChar PathDelimiter()
{
#ifdef Q_OS_WIN
    return QLatin1Char('\\');
#else
    return QLatin1Char('/');
#endif
}

bool IsPathDelimiter(QChar c)
{
#ifdef Q_OS_WIN
    // The colon counts because of drives: JoinPath makes "C:x" from "C:" and "x", with no
    // backslash put in.
    return c == QLatin1Char('\\') || c == QLatin1Char('/') || c == QLatin1Char(':');
#else
    return c == QLatin1Char('/');
#endif
}

// Adds a delimiter only where the folder lacks one: "/a" and "b" give "/a/b", "/" and "b" give
// "/b".
QString JoinPath(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return name;
    if (IsPathDelimiter(folder.back()))
        return folder + name;
    // Built in place: a listing joins a path for every key it reads.
    QString path;
    path.reserve(folder.size() + 1 + name.size());
    path.append(folder).append(PathDelimiter()).append(name);
    return path;
}

QString NullDevicePath()
{
#ifdef Q_OS_WIN
    return QStringLiteral("NUL");
#else
    return QStringLiteral("/dev/null");
#endif
}

bool FileExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    // Whatever exists and is not a folder passes, devices included.
    return info.exists() && !info.isDir();
}

bool FolderExists(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

QString FullPath(const QString &path)
{
    // Works on the text of the path, so symbolic links are not resolved.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

Qt::CaseSensitivity PathCaseSensitivity()
{
#ifdef Q_OS_WIN
    return Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}

// Makes the last folder only; it fails when the parent is missing or the folder is already there.
bool CreatePrivateFolder(const QString &path, QString &message)
{
    message.clear();
#ifdef Q_OS_WIN
    if (QDir().mkdir(path))
        return true;
    message = QStringLiteral("The folder \"%1\" could not be created.").arg(path);
    return false;
#else
    // The mode is given at creation, so there is no moment when other users could open the folder.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0)
        return true;
    message = SystemReason(errno);
    return false;
#endif
}

bool ForceFolders(const QString &path, QString &message)
{
    message.clear();
    if (FolderExists(path))
        return true;
    // mkpath also creates the missing parents.
    if (QDir().mkpath(path))
        return true;
    // QDir does not say why; the closest honest reason is errno of the last step.
    const int code = errno;
    message = code ? SystemReason(code)
                 : QStringLiteral("The folder \"%1\" could not be created.").arg(path);
    return false;
}

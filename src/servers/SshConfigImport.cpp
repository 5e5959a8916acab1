#include "SshConfigImport.h"

#include "RemoteRun.h"
#include "TrustStore.h"
#include "platform/Paths.h"
#include "platform/ProcessRunner.h"
#include "platform/TextLines.h"
#include "platform/ToolFinder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

namespace {

// ssh gives up on deeper Include chains as well.
constexpr int kMaxIncludeDepth = 16;
// ssh -G never connects; only a Match exec command of the user's could keep it waiting.
constexpr quint32 kResolveLimitMs = 10000;

// The words of a configuration line as ssh splits them: white space between
// words, double or single quotes around a word with spaces, a backslash
// before a quote, a backslash or (outside quotes) a space; an unquoted word that begins with "#" starts a
// comment that runs to the line's end.
QStringList configWords(const QString &text)
{
    QStringList words;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && text.at(i).isSpace())
            ++i;
        if (i >= n || text.at(i) == QLatin1Char('#'))
            break;
        QString word;
        QChar quote;
        for (; i < n; ++i) {
            const QChar c = text.at(i);
            if (quote.isNull() && c.isSpace())
                break;
            if (c == QLatin1Char('\\') && i + 1 < n &&
                (text.at(i + 1) == QLatin1Char('"') || text.at(i + 1) == QLatin1Char('\'') ||
                 text.at(i + 1) == QLatin1Char('\\') || (quote.isNull() && text.at(i + 1) == QLatin1Char(' ')))) {
                word += text.at(++i);
            } else if (quote.isNull() && (c == QLatin1Char('"') || c == QLatin1Char('\''))) {
                quote = c;
            } else if (!quote.isNull() && c == quote) {
                quote = QChar();
            } else {
                word += c;
            }
        }
        words << word;
    }
    return words;
}

// A line's keyword (in lower case) and its arguments; keyword and arguments
// may be parted by white space or one "=".
bool splitConfigLine(const QString &line, QString &keyword, QString &arguments)
{
    static const QRegularExpression shape(QStringLiteral("^\\s*([A-Za-z]+)(?:\\s*=\\s*|\\s+)(.*)$"));
    const QRegularExpressionMatch match = shape.match(line);
    if (!match.hasMatch())
        return false;
    keyword = match.captured(1).toLower();
    arguments = match.captured(2);
    return true;
}

bool hasWildcard(const QString &part)
{
    return part.contains(QLatin1Char('*')) || part.contains(QLatin1Char('?')) || part.contains(QLatin1Char('['));
}

// The files a path with shell wildcards names, sorted as glob sorts them.
QStringList expandWildcards(const QString &path)
{
    const QString normal = QDir::fromNativeSeparators(path);
    QStringList parts = normal.split(QLatin1Char('/'));
    QStringList found {parts.first().isEmpty() ? QStringLiteral("/") : parts.first()};
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        if (part.isEmpty())
            continue;
        QStringList next;
        for (const QString &base : found) {
            if (!hasWildcard(part)) {
                next << JoinPath(base, part);
                continue;
            }
            const QStringList names =
                QDir(base).entryList({part}, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
            for (const QString &name : names)
                next << JoinPath(base, name);
        }
        found = next;
    }
    QStringList files;
    for (const QString &candidate : found) {
        if (QFileInfo(candidate).isFile())
            files << candidate;
    }
    return files;
}

// An Include argument as ssh reads it in the user's configuration: "~/" is the
// home folder, a relative path lies in the user's .ssh folder.
QString includePath(const QString &word, const QString &sshFolder)
{
    if (word.startsWith(QLatin1String("~/")))
        return JoinPath(UserProfileFolder(), word.mid(2));
    if (QDir::isAbsolutePath(word))
        return word;
    return JoinPath(sshFolder, word);
}

void collectAliases(const QString &path, const QString &sshFolder, int depth, QStringList &aliases)
{
    if (depth > kMaxIncludeDepth)
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    for (const QString &line : SplitLines(DecodeUtf8Lossless(file.readAll()))) {
        QString keyword;
        QString arguments;
        if (!splitConfigLine(line, keyword, arguments))
            continue;
        const QStringList words = configWords(arguments);
        if (keyword == QLatin1String("host")) {
            for (const QString &word : words) {
                if (word.isEmpty() || hasWildcard(word) || word.startsWith(QLatin1Char('!')) || aliases.contains(word))
                    continue;
                aliases << word;
            }
        } else if (keyword == QLatin1String("include")) {
            for (const QString &word : words) {
                const QString target = includePath(word, sshFolder);
                const QStringList files = hasWildcard(target) ? expandWildcards(target) : QStringList {target};
                for (const QString &included : files)
                    collectAliases(included, sshFolder, depth + 1, aliases);
            }
        }
    }
}

// ssh -G for one name; false when ssh could not start.
bool resolveWithSsh(const QString &ssh, const QString &configPath, const QString &alias, QString &output,
                    quint32 &exitCode, bool &timedOut)
{
    // No canonicalisation: it would look the name up in the DNS, and an import
    // asks nothing of any other machine.
    const QStringList arguments {QStringLiteral("-G"),
                                 QStringLiteral("-F"),
                                 configPath,
                                 QStringLiteral("-o"),
                                 QStringLiteral("CanonicalizeHostname=no"),
                                 QStringLiteral("--"),
                                 alias};
    bool authenticated = false;
    return RunToolWithTimeout(ssh, arguments, kResolveLimitMs, false, output, exitCode, timedOut, authenticated);
}

bool sameEndpoint(const THostProfile &a, const THostProfile &b)
{
    return a.HostName.trimmed().compare(b.HostName.trimmed(), Qt::CaseInsensitive) == 0 && a.Port == b.Port &&
           a.UserName.trimmed() == b.UserName.trimmed();
}

QString firstLine(const QString &output)
{
    for (const QString &line : SplitLines(output)) {
        if (!line.trimmed().isEmpty())
            return line.trimmed();
    }
    return QString();
}

const THostProfile *findSameEndpoint(const THostProfileList &profiles, const THostProfile &profile)
{
    for (const auto &saved : profiles) {
        if (sameEndpoint(*saved, profile))
            return saved.get();
    }
    return nullptr;
}

} // namespace

QString UserSshConfigPath()
{
    const QString home = UserProfileFolder();
    return home.isEmpty() ? QString() : JoinPath(JoinPath(home, QStringLiteral(".ssh")), QStringLiteral("config"));
}

QStringList ReadSshConfigAliases(const QString &configPath)
{
    QStringList aliases;
    collectAliases(configPath, JoinPath(UserProfileFolder(), QStringLiteral(".ssh")), 0, aliases);
    return aliases;
}

bool IsSafeSshAlias(const QString &alias)
{
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9._-]*$"));
    return alias.size() <= 253 && safe.match(alias).hasMatch();
}

TSshResolvedHost ParseSshResolvedHost(const QString &output)
{
    TSshResolvedHost host;
    bool portSeen = false;
    for (const QString &line : SplitLines(output)) {
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        if (space <= 0)
            continue;
        const QString keyword = line.left(space);
        const QString value = line.mid(space + 1);
        if (keyword == QLatin1String("hostname") && host.HostName.isEmpty()) {
            host.HostName = value;
        } else if (keyword == QLatin1String("port") && !portSeen) {
            portSeen = true;
            bool ok = false;
            const int port = value.toInt(&ok);
            host.Port = ok ? port : 0;
        } else if (keyword == QLatin1String("user") && host.UserName.isEmpty()) {
            host.UserName = value;
        } else if (keyword == QLatin1String("identityfile")) {
            host.IdentityFiles << value;
        }
    }
    return host;
}

QString ExpandSshIdentityPath(const QString &value, const QString &alias, const TSshResolvedHost &host,
                              const QString &localUser)
{
    if (value.isEmpty() || value.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return QString();
    QString text = value;
    if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/")))
        text = UserProfileFolder() + text.mid(1);
    else if (text.startsWith(QLatin1Char('~')))
        return QString(); // another user's home: not ours to work out
    // ${NAME} from the environment; a name that is not set makes ssh give up on the file too.
    static const QRegularExpression variable(QStringLiteral("\\$\\{([A-Za-z_][A-Za-z0-9_]*)\\}"));
    QString withVariables;
    qsizetype last = 0;
    for (auto it = variable.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QByteArray name = match.captured(1).toLatin1();
        if (!qEnvironmentVariableIsSet(name.constData()))
            return QString();
        withVariables += text.mid(last, match.capturedStart() - last) + qEnvironmentVariable(name.constData());
        last = match.capturedEnd();
    }
    withVariables += text.mid(last);
    if (withVariables.contains(QLatin1String("${")))
        return QString();
    const QString machine = QSysInfo::machineHostName();
    QString path;
    for (qsizetype i = 0; i < withVariables.size(); ++i) {
        const QChar c = withVariables.at(i);
        if (c != QLatin1Char('%')) {
            path += c;
            continue;
        }
        if (++i >= withVariables.size())
            return QString();
        switch (withVariables.at(i).unicode()) {
        case '%':
            path += QLatin1Char('%');
            break;
        case 'd':
            path += UserProfileFolder();
            break;
        case 'h':
            path += host.HostName;
            break;
        case 'l':
            path += machine;
            break;
        case 'L':
            path += machine.section(QLatin1Char('.'), 0, 0);
            break;
        case 'n':
            path += alias;
            break;
        case 'p':
            path += QString::number(host.Port);
            break;
        case 'r':
            path += host.UserName;
            break;
        case 'u':
            path += localUser;
            break;
        default:
            return QString(); // %C, %i, %k, …: values only ssh knows
        }
    }
    return QDir::toNativeSeparators(path);
}

bool ListSshConfigHosts(TSshConfigHostList &hosts, QString &message, const QString &configPath)
{
    hosts.clear();
    message.clear();
    if (configPath.isEmpty() || !QFileInfo(configPath).isFile()) {
        message = QStringLiteral("There is no ssh configuration file at %1.").arg(configPath);
        return false;
    }
    const QString ssh = FindOpenSSHTool(QStringLiteral("ssh"));
    if (ssh.isEmpty()) {
        message = SshNotFoundMessage();
        return false;
    }
    // ssh's answer for a name that no configuration mentions: its default key
    // files and the local user. An alias with exactly those key files has none of its own.
    QString output;
    quint32 exitCode = kNoExitCode;
    bool timedOut = false;
    if (!resolveWithSsh(ssh, NullDevicePath(), QStringLiteral("localhost"), output, exitCode, timedOut)) {
        message = RemoteTexts::NotStarted;
        return false;
    }
    const TSshResolvedHost defaults = ParseSshResolvedHost(output);
    THostProfileList saved;
    LoadHostProfiles(saved);
    for (const QString &alias : ReadSshConfigAliases(configPath)) {
        TSshConfigHost entry;
        entry.Alias = alias;
        entry.Profile.Name = alias;
        if (!IsSafeSshAlias(alias)) {
            entry.State = TSshConfigHostState::schRefused;
            entry.Detail = QStringLiteral("The alias holds characters that ssh could take for an option, a user name "
                                          "or a pattern.");
            hosts.push_back(entry);
            continue;
        }
        if (!resolveWithSsh(ssh, configPath, alias, output, exitCode, timedOut)) {
            message = RemoteTexts::NotStarted;
            return false;
        }
        const TSshResolvedHost resolved = ParseSshResolvedHost(output);
        entry.Profile.HostName = resolved.HostName;
        entry.Profile.Port = resolved.Port;
        entry.Profile.UserName = resolved.UserName;
        if (resolved.IdentityFiles != defaults.IdentityFiles && !resolved.IdentityFiles.isEmpty())
            entry.Profile.IdentityFile =
                ExpandSshIdentityPath(resolved.IdentityFiles.first(), alias, resolved, defaults.UserName);
        int port = 0;
        THostProfileField field = THostProfileField::hpfName;
        QString problem;
        if (timedOut) {
            problem = QStringLiteral("ssh -G did not answer.");
        } else if (exitCode != 0) {
            problem = firstLine(output);
            if (problem.isEmpty())
                problem = QStringLiteral("ssh -G ended with exit code %1.").arg(qint32(exitCode));
        } else if (!CheckHostProfileInput(alias, resolved.HostName, QString::number(resolved.Port), port, problem,
                                          field)) {
        } else {
            CheckHost(resolved.HostName, problem);
        }
        if (!problem.isEmpty()) {
            entry.State = TSshConfigHostState::schNotResolved;
            entry.Detail = problem;
        } else if (const THostProfile *same = findSameEndpoint(saved, entry.Profile)) {
            entry.State = TSshConfigHostState::schAlreadyPresent;
            entry.Detail = QStringLiteral("Saved already as the profile \"%1\".").arg(same->Name);
        } else {
            for (const TSshConfigHost &earlier : hosts) {
                if (earlier.State == TSshConfigHostState::schNew && sameEndpoint(earlier.Profile, entry.Profile)) {
                    entry.State = TSshConfigHostState::schAlreadyPresent;
                    entry.Detail = QStringLiteral("Same host, port and user as \"%1\".").arg(earlier.Alias);
                    break;
                }
            }
        }
        hosts.push_back(entry);
    }
    return true;
}

bool ImportSshConfigHosts(const TSshConfigHostList &picked, int &added, QString &message)
{
    added = 0;
    message.clear();
    THostProfileList profiles;
    LoadHostProfiles(profiles);
    for (const TSshConfigHost &host : picked) {
        if (host.State != TSshConfigHostState::schNew || findSameEndpoint(profiles, host.Profile))
            continue;
        auto profile = std::make_unique<THostProfile>();
        profile->Assign(&host.Profile);
        profiles.push_back(std::move(profile));
        ++added;
    }
    if (added == 0)
        return true;
    if (!SaveHostProfiles(profiles, message)) {
        added = 0;
        return false;
    }
    return true;
}

#include "SshConfigImport.h"

#include "RemoteRun.h"
#include "TrustStore.h"
#include "platform/FileReading.h"
#include "platform/Paths.h"
#include "platform/ProcessRunner.h"
#include "platform/TextLines.h"
#include "platform/ToolFinder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>

#include <thread>

namespace {

// ssh gives up on deeper Include chains as well ("Too many recursive configuration includes").
constexpr int kMaxIncludeDepth = 16;
// Far more than any person's configuration; a file beyond it is not one. The
// files an Include pattern names are many at most a few dozen, read at each
// level: the totals bound what a pattern over system folders could cost.
constexpr qint64 kMaxConfigFileBytes = 1024 * 1024;
constexpr qint64 kMaxConfigBytes = 16 * 1024 * 1024;
constexpr int kMaxConfigReads = 1000;
// ssh -G never connects; only a Match exec command of the user's could keep it waiting.
constexpr quint32 kResolveLimitMs = 10000;

// The words of a configuration line as ssh splits them: white space between
// words, double or single quotes around a word with spaces, a backslash
// before a quote, a backslash or (outside quotes) a space; an unquoted word that begins with "#" starts a
// comment that runs to the line's end.
QStringList ConfigWords(const QString &text)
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
bool SplitConfigLine(const QString &line, QString &keyword, QString &arguments)
{
    static const QRegularExpression shape(QStringLiteral("^\\s*([A-Za-z]+)(?:\\s*=\\s*|\\s+)(.*)$"));
    const QRegularExpressionMatch match = shape.match(line);
    if (!match.hasMatch())
        return false;
    keyword = match.captured(1).toLower();
    arguments = match.captured(2);
    return true;
}

bool HasWildcard(const QString &part)
{
    return part.contains(QLatin1Char('*')) || part.contains(QLatin1Char('?')) || part.contains(QLatin1Char('['));
}

// The files a path with shell wildcards names, sorted as glob sorts them.
QStringList ExpandWildcards(const QString &path)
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
            if (!HasWildcard(part)) {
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
    // Folders give nothing (ssh reads them as empty); anything else is read, or refused when it is no file.
    QStringList files;
    for (const QString &candidate : found) {
        const QFileInfo info(candidate);
        if (info.exists() && !info.isDir())
            files << candidate;
    }
    return files;
}

// An Include argument as ssh reads it in the user's configuration: "~/" is the
// home folder, a relative path lies in the user's .ssh folder.
QString IncludePath(const QString &word, const QString &sshFolder)
{
    if (word.startsWith(QLatin1String("~/")))
        return JoinPath(UserProfileFolder(), word.mid(2));
    if (QDir::isAbsolutePath(word))
        return word;
    return JoinPath(sshFolder, word);
}

// One read of a configuration and the files it includes.
class TConfigReader
{
public:
    explicit TConfigReader(TSshConfigRead &read)
        : FRead(read)
        , FSshFolder(JoinPath(UserProfileFolder(), QStringLiteral(".ssh")))
    {
    }

    // False once the configuration has turned out unusable (Problem set).
    bool ReadFile(const QString &path, int depth, bool mustExist)
    {
        if (depth > kMaxIncludeDepth) {
            FRead.Problem = QStringLiteral("The ssh configuration includes files more than %1 levels deep (at %2). "
                                            "ssh refuses such a configuration too: \"Too many recursive "
                                            "configuration includes\".")
                                 .arg(QString::number(kMaxIncludeDepth), QDir::toNativeSeparators(path));
            return false;
        }
        const QFileInfo info(path);
        if (!info.exists() || (info.isDir() && !mustExist)) {
            // ssh skips an Include that names no file, and reads a folder as empty.
            if (!mustExist)
                return true;
            FRead.Problem = QStringLiteral("There is no ssh configuration file at %1.").arg(path);
            return false;
        }
        // A file read at this level before gives nothing new; a loop ends at the depth limit.
        const QString key = QString::number(depth) + QLatin1Char(':') + info.canonicalFilePath();
        if (FSeen.contains(key))
            return true;
        FSeen.insert(key);
        if (FSeen.size() > kMaxConfigReads) {
            FRead.Problem = QStringLiteral("The ssh configuration includes files more than %1 times, so it is not "
                                            "read (at %2).")
                                 .arg(QString::number(kMaxConfigReads), QDir::toNativeSeparators(path));
            return false;
        }
        QByteArray bytes;
        QString error;
        if (!ReadRegularFile(path, kMaxConfigFileBytes + 1, bytes, error)) {
            FRead.Problem =
                !info.isFile() ? QStringLiteral("%1 is not a regular file, so it is not read as ssh "
                                                "configuration (ssh would wait on it or read it without "
                                                "end).")
                                     .arg(QDir::toNativeSeparators(path))
                               : QStringLiteral("%1 could not be read: %2").arg(QDir::toNativeSeparators(path), error);
            return false;
        }
        if (bytes.size() > kMaxConfigFileBytes) {
            FRead.Problem = QStringLiteral("%1 is larger than 1 MB, so it is not read as ssh configuration.")
                                 .arg(QDir::toNativeSeparators(path));
            return false;
        }
        FBytes += bytes.size();
        if (FBytes > kMaxConfigBytes) {
            FRead.Problem = QStringLiteral("The ssh configuration and the files it includes are larger than 16 MB "
                                            "in all, so it is not read (at %1).")
                                 .arg(QDir::toNativeSeparators(path));
            return false;
        }
        for (const QString &line : SplitLines(DecodeUtf8Lossless(bytes))) {
            QString keyword;
            QString arguments;
            if (!SplitConfigLine(line, keyword, arguments))
                continue;
            const QStringList words = ConfigWords(arguments);
            if (keyword == QLatin1String("host")) {
                for (const QString &word : words)
                    AddAlias(word);
            } else if (keyword == QLatin1String("match")) {
                for (const QString &word : words) {
                    if (word.compare(QLatin1String("exec"), Qt::CaseInsensitive) == 0 ||
                        word.compare(QLatin1String("!exec"), Qt::CaseInsensitive) == 0)
                        FRead.RunsMatchExec = true;
                }
            } else if (keyword == QLatin1String("include")) {
                for (const QString &word : words) {
                    const QString target = IncludePath(word, FSshFolder);
                    const QStringList files = HasWildcard(target) ? ExpandWildcards(target) : QStringList {target};
                    for (const QString &included : files) {
                        if (!ReadFile(included, depth + 1, false))
                            return false;
                    }
                }
            }
        }
        return true;
    }

private:
    void AddAlias(const QString &word)
    {
        if (word.isEmpty() || HasWildcard(word) || word.startsWith(QLatin1Char('!')) || FAliases.contains(word))
            return;
        if (FRead.Aliases.size() >= kMaxSshConfigAliases) {
            FRead.Note = QStringLiteral("The ssh configuration names more than %1 hosts; the first %1 are listed.")
                              .arg(kMaxSshConfigAliases);
            return;
        }
        FAliases.insert(word);
        FRead.Aliases << word;
    }

    TSshConfigRead &FRead;
    const QString FSshFolder;
    QSet<QString> FAliases;
    QSet<QString> FSeen;
    qint64 FBytes = 0;
};

// ssh -G for one name; false when ssh could not start.
bool ResolveWithSsh(const QString &ssh, const QString &configPath, const QString &alias, QString &output,
                    quint32 &exitCode, bool &timedOut, const std::atomic_bool *cancel = nullptr)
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
    return RunToolWithTimeout(ssh, arguments, kResolveLimitMs, false, output, exitCode, timedOut, authenticated, {},
                              nullptr, cancel);
}

// What ssh -G answered for one alias.
struct TResolution
{
    bool Started = false;
    QString Output;
    quint32 ExitCode = kNoExitCode;
    bool TimedOut = false;
};

// Runs ssh -G for each alias, a few at a time; the answers in alias order.
std::vector<TResolution> ResolveAll(const QString &ssh, const QString &configPath, const QStringList &aliases,
                                   const std::atomic_bool *cancel,
                                   const std::function<void(int done, int total)> &progress)
{
    std::vector<TResolution> answers(std::size_t(aliases.size()));
    std::atomic<int> next {0};
    std::atomic<int> done {0};
    const int total = int(aliases.size());
    const auto work = [&] {
        for (int i = next++; i < total; i = next++) {
            if (cancel && cancel->load())
                return;
            TResolution &answer = answers[std::size_t(i)];
            answer.Started =
                ResolveWithSsh(ssh, configPath, aliases.at(i), answer.Output, answer.ExitCode, answer.TimedOut, cancel);
            const int finished = ++done;
            if (progress)
                progress(finished, total);
        }
    };
    std::vector<std::thread> workers;
    for (int i = 1; i < std::min(kSshResolveJobs, total); ++i)
        workers.emplace_back(work);
    work();
    for (std::thread &worker : workers)
        worker.join();
    return answers;
}

bool SameEndpoint(const THostProfile &a, const THostProfile &b)
{
    return a.HostName.trimmed().compare(b.HostName.trimmed(), Qt::CaseInsensitive) == 0 && a.Port == b.Port &&
           a.UserName.trimmed() == b.UserName.trimmed();
}

QString FirstLine(const QString &output)
{
    for (const QString &line : SplitLines(output)) {
        if (!line.trimmed().isEmpty())
            return line.trimmed();
    }
    return QString();
}

const THostProfile *FindSameEndpoint(const THostProfileList &profiles, const THostProfile &profile)
{
    for (const auto &saved : profiles) {
        if (SameEndpoint(*saved, profile))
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

TSshConfigRead ReadSshConfig(const QString &configPath)
{
    TSshConfigRead read;
    if (configPath.isEmpty()) {
        read.Problem = QStringLiteral("There is no ssh configuration file at %1.").arg(configPath);
        return read;
    }
    TConfigReader reader(read);
    if (!reader.ReadFile(configPath, 0, true))
        read.Aliases.clear();
    return read;
}

QString MatchExecNote()
{
    return QStringLiteral("Your ssh configuration has \"Match exec\" lines. To see each host as ssh sees it, "
                          "Vantrel asks ssh (ssh -G), and ssh then runs those commands, as it does whenever you "
                          "connect.");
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
        } else if (keyword == QLatin1String("proxyjump") && host.ProxyJump.isEmpty()) {
            host.ProxyJump = value;
        } else if (keyword == QLatin1String("proxycommand") && host.ProxyCommand.isEmpty()) {
            host.ProxyCommand = value;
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

bool ResolveSshConfigHosts(const TSshConfigRead &read, const QString &configPath, TSshConfigHostList &hosts,
                           QString &message, const std::atomic_bool *cancel,
                           const std::function<void(int done, int total)> &progress)
{
    hosts.clear();
    message.clear();
    if (!read.Problem.isEmpty()) {
        message = read.Problem;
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
    if (!ResolveWithSsh(ssh, NullDevicePath(), QStringLiteral("localhost"), output, exitCode, timedOut, cancel)) {
        message = RemoteTexts::NotStarted;
        return false;
    }
    const TSshResolvedHost defaults = ParseSshResolvedHost(output);
    // ssh is asked only about aliases it cannot take for an option or a pattern.
    QStringList safe;
    for (const QString &alias : read.Aliases) {
        if (IsSafeSshAlias(alias))
            safe << alias;
    }
    const std::vector<TResolution> answers = ResolveAll(ssh, configPath, safe, cancel, progress);
    if (cancel && cancel->load()) {
        message = QStringLiteral("The import was cancelled; nothing was saved.");
        return false;
    }
    THostProfileList saved;
    LoadHostProfiles(saved);
    std::size_t next = 0;
    for (const QString &alias : read.Aliases) {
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
        const TResolution &answer = answers[next++];
        if (!answer.Started) {
            message = RemoteTexts::NotStarted;
            hosts.clear();
            return false;
        }
        const TSshResolvedHost resolved = ParseSshResolvedHost(answer.Output);
        entry.Profile.HostName = resolved.HostName;
        entry.Profile.Port = resolved.Port;
        entry.Profile.UserName = resolved.UserName;
        if (resolved.IdentityFiles != defaults.IdentityFiles && !resolved.IdentityFiles.isEmpty())
            entry.Profile.IdentityFile =
                ExpandSshIdentityPath(resolved.IdentityFiles.first(), alias, resolved, defaults.UserName);
        int port = 0;
        THostProfileField field = THostProfileField::hpfName;
        QString problem;
        if (answer.TimedOut) {
            problem = QStringLiteral("ssh -G did not answer.");
        } else if (answer.ExitCode != 0) {
            problem = FirstLine(answer.Output);
            if (problem.isEmpty())
                problem = QStringLiteral("ssh -G ended with exit code %1.").arg(qint32(answer.ExitCode));
        } else if (!CheckHostProfileInput(alias, resolved.HostName, QString::number(resolved.Port), port, problem,
                                          field)) {
        } else {
            CheckHost(resolved.HostName, problem);
        }
        if (!problem.isEmpty()) {
            entry.State = TSshConfigHostState::schNotResolved;
            entry.Detail = problem;
        } else if (!resolved.ProxyJump.isEmpty() || !resolved.ProxyCommand.isEmpty()) {
            // A profile connects straight to the host name: it would reach another
            // machine than ssh does, or none. Every Vantrel run would have to carry
            // the jump, and a ProxyCommand is a local command.
            entry.State = TSshConfigHostState::schNeedsJumpHost;
            entry.Detail = resolved.ProxyJump.isEmpty()
                               ? QStringLiteral("ssh reaches it through ProxyCommand %1, and Vantrel connects to "
                                                "servers directly.")
                                     .arg(resolved.ProxyCommand)
                               : QStringLiteral("ssh reaches it through ProxyJump %1, and Vantrel connects to "
                                                "servers directly.")
                                     .arg(resolved.ProxyJump);
        } else if (const THostProfile *same = FindSameEndpoint(saved, entry.Profile)) {
            entry.State = TSshConfigHostState::schAlreadyPresent;
            entry.Detail = QStringLiteral("Saved already as the profile \"%1\".").arg(same->Name);
        } else {
            for (const TSshConfigHost &earlier : hosts) {
                if (earlier.State == TSshConfigHostState::schNew && SameEndpoint(earlier.Profile, entry.Profile)) {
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

bool ListSshConfigHosts(TSshConfigHostList &hosts, QString &message, const QString &configPath)
{
    return ResolveSshConfigHosts(ReadSshConfig(configPath), configPath, hosts, message);
}

bool ImportSshConfigHosts(const TSshConfigHostList &picked, int &added, QString &message)
{
    added = 0;
    message.clear();
    int adding = 0;
    bool compared = false;
    // Compared with the profiles as stored now, under the store's lock.
    const bool saved = ChangeHostProfiles(
        [&](THostProfileList &profiles, QString &) {
            compared = true;
            for (const TSshConfigHost &host : picked) {
                if (host.State != TSshConfigHostState::schNew || FindSameEndpoint(profiles, host.Profile))
                    continue;
                profiles.push_back(std::make_unique<THostProfile>());
                profiles.back()->Assign(&host.Profile);
                ++adding;
            }
            return adding > 0;
        },
        message);
    if (saved)
        added = adding;
    // Nothing new to add is no failure: nothing was written.
    return saved || (compared && adding == 0);
}

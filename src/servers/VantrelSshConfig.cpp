/*
 * Turns host profiles and recorded key locations into an OpenSSH config file in the data folder,
 * and adds or removes the Include line that makes the user's own ssh config read it. Planning
 * picks a key and a unique alias for an account or notes why it was skipped; rendering turns the
 * plan into text, and writing does both under the store lock. A change listener repeats the write
 * when either source store changes. Edits of the user's file share that same lock and go through
 * one routine that backs up an existing file before replacing it.
 */
#include "VantrelSshConfig.h"

#include "HostProfiles.h"
#include "KeyLocations.h"
#include "SshConfigImport.h"
#include "SshOptions.h"
#include "keys/KeyDiscovery.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/StoreChanges.h"
#include "platform/StoreLock.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <functional>

namespace {

const QByteArray kHeader = "# Written by Vantrel from its host profiles and key records.\n"
                           "# Vantrel writes this file again whenever they change: edits here do not last.\n";

// Port 22 is left out: "ann", "box" and 2222 give "ann@box:2222", with port 22 "ann@box".
// PlanVantrelSshConfig also uses the lower-cased text to recognise an account it has already
// added.
QString AccountText(const QString &host, int port, const QString &user)
{
    QString text = user.isEmpty() ? host : user + QLatin1Char('@') + host;
    if (port != 22)
        text += QLatin1Char(':') + QString::number(port);
    return text;
}

// A Host pattern made from a name the user chose: ssh would read "*", "?",
// "!", "," and white space in it as pattern syntax.
QString AliasFrom(const QString &name)
{
    // A run of unusable characters becomes one hyphen: "Web server (prod)" first gives
    // "Web-server-prod-", then loses the hyphen at the end. A name with no usable character gives
    // an empty alias, which callers must expect.
    QString alias;
    for (const QChar c : name.trimmed()) {
        // isLetterOrNumber accepts letters of every script, so the range test is what limits the
        // alias to ASCII.
        const bool plain = (c.unicode() < 0x80 && c.isLetterOrNumber()) || c == QLatin1Char('.') ||
                           c == QLatin1Char('_') || c == QLatin1Char('-');
        if (plain)
            alias += c;
        else if (!alias.endsWith(QLatin1Char('-')))
            alias += QLatin1Char('-');
    }
    // An alias that began with a hyphen would be taken for an option in "ssh alias".
    while (alias.startsWith(QLatin1Char('-')))
        alias.remove(0, 1);
    while (alias.endsWith(QLatin1Char('-')))
        alias.chop(1);
    return alias;
}

// The private keys of the key folder by fingerprint.
QHash<QString, QString> PrivateKeysByFingerprint()
{
    QHash<QString, QString> keys;
    TSSHKeyList list;
    DiscoverKeys(GetSshDirectory(), list);
    for (const auto &key : list) {
        // Keys without a private key file are passed over, since an IdentityFile line needs one.
        // When several files share a fingerprint, the first one discovered stays.
        const QString privateKey = ExistingPrivateKeyFile(*key);
        if (!keys.contains(key->Fingerprint()) && !privateKey.isEmpty())
            keys.insert(key->Fingerprint(), privateKey);
    }
    return keys;
}

bool SameAccount(const TKeyLocation &record, const QString &host, int port, const QString &user)
{
    return record.IsFor(host, port, user);
}

// Reads, changes and writes back the file a path names, following a symbolic
// link to the file it points at, so that the link stays a link.
bool ChangeUserConfig(const std::function<bool(QByteArray &)> &change, QString &message)
{
    // Vantrel's own writers of the user's config take the lock of Vantrel's ssh
    // config, in the data folder: no lock file is left in ~/.ssh.
    TStoreLock lock;
    QString error;
    if (!ForceFolders(DataFolder(), error) || !lock.Acquire(VantrelSshConfigPath(), error)) {
        message = QStringLiteral("%1 could not be changed: %2").arg(UserSshConfigPath(), error);
        return false;
    }
    const QString path = UserSshConfigPath();
    QString target = path;
    const QFileInfo info(path);
    // isSymLink looks at the link itself and exists at what it points to, so the two together
    // detect a dangling link.
    if (info.isSymLink()) {
        if (!info.exists()) {
            message = QStringLiteral("%1 is a link to a file that does not exist; nothing was changed.").arg(path);
            return false;
        }
        target = info.canonicalFilePath();
    }
    QByteArray contents;
    const bool existed = QFileInfo::exists(target);
    // A missing file counts as empty, but one that exists and cannot be read must stop here: going
    // on would replace the user's settings with the Include line alone.
    if (existed && !ReadWholeFile(target, contents, error)) {
        message = QStringLiteral("%1 could not be read: %2").arg(target, error);
        return false;
    }
    QByteArray changed = contents;
    // This comes before the backup, so a call that changes nothing leaves the earlier backup as it
    // was.
    if (!change(changed))
        return true; // nothing to do
    if (!existed) {
        const QString folder = QFileInfo(target).absolutePath();
        if (!FolderExists(folder) && !CreatePrivateFolder(folder, error)) {
            message = QStringLiteral("%1 could not be created: %2").arg(folder, error);
            return false;
        }
    } else {
        // The backup holds the contents from before this change and replaces the previous backup.
        // If it cannot be written, the config itself stays untouched.
        const QString backup = target + QStringLiteral(".vantrel-backup");
        if (!WriteFileAtomically(backup, contents, error)) {
            message = QStringLiteral("The backup %1 could not be written: %2").arg(backup, error);
            return false;
        }
        QFile::setPermissions(backup, QFile::ReadOwner | QFile::WriteOwner);
    }
    if (!WriteFileAtomically(target, changed, error)) {
        message = QStringLiteral("%1 could not be written: %2").arg(target, error);
        return false;
    }
    // ssh refuses a config file that others may write to; a new one is the owner's alone.
    if (!existed)
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

// The lines of a file with their own line ends, so that a file can be put back together byte for byte.
QList<QByteArray> LinesWithEnds(const QByteArray &contents)
{
    // "a\r\nb" gives "a\r\n" and "b": a last line without a line end is kept as it is, and empty
    // contents give no lines.
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (start < contents.size()) {
        qsizetype end = contents.indexOf('\n', start);
        end = end < 0 ? contents.size() : end + 1;
        lines.append(contents.mid(start, end - start));
        start = end;
    }
    return lines;
}

bool IsIncludeLine(const QByteArray &line, const QByteArray &include)
{
    // Trimming drops indentation and the line end, CR included. The rest must match exactly, so an
    // Include of the same path in other case or quoting is not recognised.
    return line.trimmed() == include;
}

} // namespace

bool IsPlainSshHostName(const QString &host)
{
    // Colons are allowed for IPv6 addresses, so "fe80::1" passes, while "fe80::1%eth0" does not.
    // The first character may not be a hyphen or a dot, and an empty name fails because one
    // character is required.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_:][A-Za-z0-9._:-]*$"));
    return host.size() <= 253 && plain.match(host).hasMatch();
}

bool IsPlainSshUserName(const QString &user)
{
    // Stricter than for hosts: no colon, and neither "@" nor a backslash, so "DOMAIN\ann" is
    // refused.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9._-]*$"));
    return user.size() <= 64 && plain.match(user).hasMatch();
}

QString VantrelSshConfigPath()
{
    // This path also names the lock for both config files and appears in the Include line, so all
    // uses must take it from here.
    return JoinPath(DataFolder(), QStringLiteral("ssh_config"));
}

TSshConfigPlan PlanVantrelSshConfig()
{
    TSshConfigPlan plan;
    THostProfileList profiles;
    LoadHostProfiles(profiles);
    TKeyLocationList records;
    LoadKeyLocations(records);
    const QHash<QString, QString> keys = PrivateKeysByFingerprint();

    // Aliases are held in lower case, so "Web" and "web" count as the same name and the second
    // becomes "web-2".
    QSet<QString> aliases;
    const auto add = [&](QString alias, const QString &host, int port, const QString &user, const QString &key,
                         const QString &what) {
        // RenderVantrelSshConfig writes host and user without quotes, so both are checked before a
        // block enters the plan. A refused entry leaves its reason in Skipped and uses up no
        // alias.
        if (!IsPlainSshHostName(host)) {
            plan.Skipped << QStringLiteral("%1: the host name holds characters ssh config cannot carry.").arg(what);
            return;
        }
        if (!user.isEmpty() && !IsPlainSshUserName(user)) {
            plan.Skipped << QStringLiteral("%1: the user name holds characters ssh config cannot carry.").arg(what);
            return;
        }
        if (!SshCanCarryPath(key)) {
            plan.Skipped << QStringLiteral("%1: ssh cannot read the key's path from a config file.").arg(what);
            return;
        }
        if (alias.isEmpty())
            alias = AliasFrom(host);
        const QString base = alias;
        // Each try starts again from the base name: three entries called "web" become "web",
        // "web-2" and "web-3", not "web-2-3". Profiles are added first, so they get the unnumbered
        // name ahead of recorded accounts.
        for (int n = 2; aliases.contains(alias.toLower()); ++n)
            alias = base + QLatin1Char('-') + QString::number(n);
        aliases.insert(alias.toLower());
        plan.Hosts.push_back({alias, host, port, user, key});
    };
    const auto recordedKey = [&](const QString &host, int port, const QString &user) {
        // The first matching record whose private key was found in the key folder wins; records of
        // keys absent there are passed over. An empty result means no key.
        for (const TKeyLocation &record : records) {
            if (SameAccount(record, host, port, user) && keys.contains(record.Fingerprint))
                return keys.value(record.Fingerprint);
        }
        return QString();
    };

    for (const auto &profile : profiles) {
        const QString host = profile->HostName.trimmed();
        const QString user = profile->UserName.trimmed();
        const QString what = QStringLiteral("Profile \"%1\"").arg(profile->Name);
        // A key file named in the profile takes precedence; the records are asked only when that
        // field is blank. If the named file yields no private key, the profile is skipped without
        // falling back to the records.
        QString key = profile->IdentityFile.trimmed().isEmpty() ? recordedKey(host, profile->Port, user)
                                                                  : PrivateKeyForPublicKey(profile->IdentityFile.trimmed());
        if (key.isEmpty()) {
            plan.Skipped << QStringLiteral("%1: no key file is known for it.").arg(what);
            continue;
        }
        QString alias = AliasFrom(profile->Name);
        add(alias.isEmpty() ? AliasFrom(host) : alias, host, profile->Port, user, FullPath(key), what);
    }
    // Accounts a key is recorded for that no profile covers.
    QHash<QString, int> accountsPerHost;
    // Counted before the loop, because the alias depends on all records of the host, including
    // those a profile covers.
    for (const TKeyLocation &record : records)
        accountsPerHost[record.HostName.toLower()] += 1;
    QSet<QString> done;
    for (const TKeyLocation &record : records) {
        const QString account = AccountText(record.HostName, record.Port, record.UserName).toLower();
        if (done.contains(account))
            continue;
        bool covered = false;
        for (const auto &profile : profiles)
            covered = covered || record.IsFor(profile->HostName.trimmed(), profile->Port, profile->UserName.trimmed());
        // A record whose key is not in the key folder is dropped without a Skipped entry. The
        // account is marked done only after this test, so a later record of the same account with
        // a usable key still gets its block.
        if (covered || !keys.contains(record.Fingerprint))
            continue;
        done.insert(account);
        // The host itself is the alias when it is the only account there: "ssh host" then finds it.
        const QString alias = accountsPerHost.value(record.HostName.toLower()) == 1
                                  ? AliasFrom(record.HostName)
                                  : AliasFrom(record.UserName + QLatin1Char('-') + record.HostName + QLatin1Char('-') +
                                              QString::number(record.Port));
        add(alias, record.HostName, record.Port, record.UserName, keys.value(record.Fingerprint),
            AccountText(record.HostName, record.Port, record.UserName));
    }
    return plan;
}

QByteArray RenderVantrelSshConfig(const TSshConfigPlan &plan)
{
    QByteArray text = kHeader;
    for (const TSshConfigBlock &host : plan.Hosts) {
        text += "\nHost " + host.Alias.toUtf8() + '\n';
        text += "    HostName " + host.HostName.toUtf8() + '\n';
        text += "    Port " + QByteArray::number(host.Port) + '\n';
        // Without a User line ssh settles the user name itself, from other config or the local
        // account.
        if (!host.UserName.isEmpty())
            text += "    User " + host.UserName.toUtf8() + '\n';
        text += "    IdentityFile " + SshOptionPath(host.IdentityFile).toUtf8() + '\n';
        // Makes ssh offer the configured key instead of every key an agent holds, which could use
        // up the server's allowed attempts before the right one is tried.
        text += "    IdentitiesOnly yes\n";
    }
    return text;
}

bool WriteVantrelSshConfig(TSshConfigPlan &plan, QString &message)
{
    message.clear();
    QString error;
    const QString path = VantrelSshConfigPath();
    // The plan is read under the lock, so that the file a later change wrote is never replaced by an older plan.
    TStoreLock lock;
    if (!ForceFolders(DataFolder(), error) || !lock.Acquire(path, error)) {
        message = QStringLiteral("The ssh config file could not be written: ") + error;
        return false;
    }
    // The caller gets the plan back, with its Skipped reasons, even if the write below fails; if
    // the lock was not obtained, the plan passed in is unchanged.
    plan = PlanVantrelSshConfig();
    if (!WriteFileAtomically(path, RenderVantrelSshConfig(plan), error)) {
        message = QStringLiteral("The ssh config file could not be written: ") + error;
        return false;
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

void RefreshVantrelSshConfig()
{
    // An absent file stays absent: a refresh updates a config that was written before but never
    // creates the first one.
    if (!QFileInfo::exists(VantrelSshConfigPath()))
        return;
    TSshConfigPlan plan;
    QString message;
    WriteVantrelSshConfig(plan, message);
}

void KeepVantrelSshConfigCurrent()
{
    SetStoreChangeListener([](const QString &storePath) {
        // Changes of other stores are ignored. The generated config is neither of these paths, so
        // writing it cannot set off another refresh.
        if (storePath == HostProfileStorePath() || storePath == KeyLocationStorePath())
            RefreshVantrelSshConfig();
    });
}

QString VantrelSshConfigIncludeLine(QString &message)
{
    message.clear();
    const QString path = VantrelSshConfigPath();
    // Include takes glob patterns and reads quotes and backslashes; it expands no % tokens.
    static const QRegularExpression unreadable(QStringLiteral("[\"'\\\\*?\\[\\]\\x00-\\x1f\\x7f]"));
    // ssh would expand a leading tilde to a home folder. An empty result with a message tells the
    // callers below that no Include line can be made.
    if (unreadable.match(path).hasMatch() || path.startsWith(QLatin1Char('~'))) {
        message = QStringLiteral("ssh cannot read the path %1 in an Include line.").arg(path);
        return QString();
    }
    // A space would split the path into two arguments and "#" could start a comment, so "/data/my
    // app/ssh_config" is put in double quotes. Quotes within the path were refused above.
    const bool blanks = path.contains(QLatin1Char(' ')) || path.contains(QLatin1Char('#'));
    return QStringLiteral("Include ") + (blanks ? QLatin1Char('"') + path + QLatin1Char('"') : path);
}

bool IsVantrelSshConfigIncluded()
{
    QString message;
    const QByteArray include = VantrelSshConfigIncludeLine(message).toUtf8();
    QByteArray contents;
    QString error;
    // A user config that is missing or cannot be read counts as not including the file.
    if (include.isEmpty() || !ReadWholeFile(UserSshConfigPath(), contents, error))
        return false;
    for (const QByteArray &line : LinesWithEnds(contents)) {
        if (IsIncludeLine(line, include))
            return true;
    }
    return false;
}

bool IncludeVantrelSshConfig(QString &message)
{
    const QByteArray include = VantrelSshConfigIncludeLine(message).toUtf8();
    if (include.isEmpty())
        return false;
    return ChangeUserConfig(
        [&](QByteArray &contents) {
            for (const QByteArray &line : LinesWithEnds(contents)) {
                // Returning false makes ChangeUserConfig report success without writing, so a
                // second call adds no duplicate line.
                if (IsIncludeLine(line, include))
                    return false;
            }
            // The file's own line ends, so an editor sees one style.
            const QByteArray end = contents.contains("\r\n") ? QByteArray("\r\n") : QByteArray("\n");
            // The line goes at the very top: after a Host or Match line it would apply only within
            // that block. ssh also keeps the first value it finds, so the included blocks come
            // before the user's own settings.
            contents.prepend(include + end);
            return true;
        },
        message);
}

bool UnincludeVantrelSshConfig(QString &message)
{
    const QByteArray include = VantrelSshConfigIncludeLine(message).toUtf8();
    if (include.isEmpty())
        return false;
    // With no user config there is nothing to remove, so this succeeds without taking the lock.
    if (!QFileInfo::exists(UserSshConfigPath()))
        return true;
    return ChangeUserConfig(
        [&](QByteArray &contents) {
            QByteArray kept;
            bool removed = false;
            for (const QByteArray &line : LinesWithEnds(contents)) {
                // Every copy of the line goes, wherever it stands, and the other lines are joined
                // again byte for byte. A file that held nothing else is left empty, not deleted.
                if (IsIncludeLine(line, include))
                    removed = true;
                else
                    kept += line;
            }
            contents = kept;
            return removed;
        },
        message);
}

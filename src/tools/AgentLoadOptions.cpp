/*
 * Remembers in agent.ini how each key goes into the agent, and turns the choices into ssh-add
 * arguments and user text. The store has one section per key, named by its fingerprint, and one
 * list of loaded keys to unload when the session locks. Changes pass through ChangeStore, which
 * holds a lock over the whole read, change and write; lookups read the file without it. At lock,
 * UnloadKeysForLock walks the list, unloads the keys and drops their notes. Typed lifetimes and
 * the agent's confirmation question are parsed here too.
 */
#include "AgentLoadOptions.h"

#include "AgentService.h"

#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/StoreLock.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <functional>

namespace {

// Lists keys by fingerprint with their public-key path. The flag of the same name in a "Key."
// section is the remembered choice for the next load, not a sign that the key is loaded.
const QString kLockSection = QStringLiteral("UnloadOnLock");
// 31,622,400 seconds, which fits an int; ParseAgentLifetime relies on that when it narrows its
// total.
constexpr qint64 kMaxLifetimeSeconds = 366LL * 24 * 3600;

QString KeySection(const QString &fingerprint)
{
    return QStringLiteral("Key.") + fingerprint.trimmed();
}

// Every change of agent.ini: read, change, write the whole file back atomically.
bool ChangeStore(const std::function<void(TIniFile &)> &change, QString &message)
{
    message.clear();
    const QString path = AgentOptionsStorePath();
    QString error;
    TIniFile store;
    // Held from the read to the rename: a window and vantrel-cli loading keys at once lose no choice.
    TStoreLock lock;
    // The first step that fails stops the rest and gives its reason, so a store that cannot be
    // loaded is not saved over.
    if (!ForceFolders(DataFolder(), error) || !lock.Acquire(path, error) || !store.Load(path, error)) {
        message = QStringLiteral("The agent settings could not be saved: ") + error;
        return false;
    }
    change(store);
    if (!store.Save(path, error)) {
        message = QStringLiteral("The agent settings could not be saved: ") + error;
        return false;
    }
    return true;
}

TIniFile ReadStore()
{
    TIniFile store;
    QString error;
    store.Load(AgentOptionsStorePath(), error);
    return store;
}

} // namespace

QList<int> AgentLifetimeChoices()
{
    // Each value needs a case in AgentLifetimeText; one added here alone, say 7200, would show as
    // "7200s".
    return {15 * 60, 3600, 8 * 3600, 0};
}

QString AgentLifetimeText(int seconds)
{
    switch (seconds) {
    case 0:
        return QStringLiteral("until logout");
    case 15 * 60:
        return QStringLiteral("15 min");
    case 3600:
        return QStringLiteral("1 h");
    case 8 * 3600:
        return QStringLiteral("8 h");
    default:
        return QString::number(seconds) + QLatin1Char('s');
    }
}

bool ParseAgentLifetime(const QString &text, int &seconds)
{
    const QString value = text.trimmed().toLower();
    if (value == QLatin1String("0") || value == QLatin1String("none") || value == QLatin1String("logout")) {
        seconds = 0;
        return true;
    }
    // Checks the whole text first, because globalMatch alone would step over anything between the
    // parts.
    static const QRegularExpression whole(QStringLiteral("^(?:[0-9]{1,9}[smhdw]?)+$"));
    static const QRegularExpression part(QStringLiteral("([0-9]{1,9})([smhdw]?)"));
    if (!whole.match(value).hasMatch())
        return false;
    qint64 total = 0;
    auto parts = part.globalMatch(value);
    // Sums the parts: "1h30m" is 3600 + 1800 = 5400, and a number without a unit counts as
    // seconds.
    while (parts.hasNext()) {
        const QRegularExpressionMatch match = parts.next();
        qint64 unit = 1;
        switch (match.captured(2).isEmpty() ? 's' : match.captured(2).at(0).toLatin1()) {
        case 'm':
            unit = 60;
            break;
        case 'h':
            unit = 3600;
            break;
        case 'd':
            unit = 86400;
            break;
        case 'w':
            unit = 7 * 86400;
            break;
        default:
            break;
        }
        total += match.captured(1).toLongLong() * unit;
        // Checked after each part, so a long text cannot overflow the sum. "52w" (31,449,600)
        // passes, "53w" (32,054,400) does not.
        if (total > kMaxLifetimeSeconds)
            return false;
    }
    // A zero with a unit, such as "0m", ends here; no limit is written as one of the three forms
    // above.
    if (total <= 0)
        return false;
    seconds = int(total);
    return true;
}

// A lifetime of 0 gives no -t at all. UnloadOnLock and Restrict add nothing here, so a caller has
// to handle them itself.
QStringList AgentConstraintArguments(const TAgentLoadOptions &options)
{
    QStringList arguments;
    if (options.Confirm)
        arguments << QStringLiteral("-c");
    if (options.LifetimeSeconds > 0)
        arguments << QStringLiteral("-t") << QString::number(options.LifetimeSeconds);
    return arguments;
}

QString AgentOptionsStorePath()
{
    return JoinPath(DataFolder(), QStringLiteral("agent.ini"));
}

TAgentLoadOptions LookupAgentLoadOptions(const QString &fingerprint)
{
    TAgentLoadOptions options;
    // Without this, keys with no fingerprint would share the one section "Key.".
    if (fingerprint.trimmed().isEmpty())
        return options;
    const TIniFile store = ReadStore();
    const QString section = KeySection(fingerprint);
    // Exactly "1" is on; a hand-written word such as "true" is off.
    const auto flag = [&](const char *key) {
        return store.ReadString(section, QString::fromLatin1(key)).trimmed() == QLatin1String("1");
    };
    options.Confirm = flag("Confirm");
    options.UnloadOnLock = flag("UnloadOnLock");
    options.Restrict = flag("Restrict");
    bool ok = false;
    const int lifetime = store.ReadString(section, QStringLiteral("Lifetime")).trimmed().toInt(&ok);
    // A hand-edited value that ssh-add would refuse counts as none.
    options.LifetimeSeconds = ok && lifetime > 0 && lifetime <= kMaxLifetimeSeconds ? lifetime : 0;
    return options;
}

bool SaveAgentLoadOptions(const QString &fingerprint, const TAgentLoadOptions &options, QString &message)
{
    if (fingerprint.trimmed().isEmpty()) {
        message = QStringLiteral("The key fingerprint is missing.");
        return false;
    }
    // The lambda captures by reference, which holds because ChangeStore runs it before it returns.
    // All four values are written, defaults too, so an earlier choice is replaced.
    return ChangeStore(
        [&](TIniFile &store) {
            const QString section = KeySection(fingerprint);
            const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
            store.WriteString(section, QStringLiteral("Confirm"), flag(options.Confirm));
            store.WriteString(section, QStringLiteral("Lifetime"), QString::number(options.LifetimeSeconds));
            store.WriteString(section, QStringLiteral("UnloadOnLock"), flag(options.UnloadOnLock));
            store.WriteString(section, QStringLiteral("Restrict"), flag(options.Restrict));
        },
        message);
}

QList<TLockUnloadEntry> KeysToUnloadOnLock()
{
    QList<TLockUnloadEntry> entries;
    for (const auto &[fingerprint, path] : ReadStore().KeyValues(kLockSection)) {
        if (!fingerprint.trimmed().isEmpty() && !path.isEmpty())
            entries.append({fingerprint, path});
    }
    return entries;
}

bool NoteKeyToUnloadOnLock(const QString &fingerprint, const QString &publicKeyPath, bool unloadOnLock,
                           QString &message)
{
    message.clear();
    if (fingerprint.trimmed().isEmpty())
        return true;
    // Nothing to forget: the store is left as it is (and not made).
    if (!unloadOnLock && !ReadStore().ValueExists(kLockSection, fingerprint))
        return true;
    return ChangeStore(
        [&](TIniFile &store) {
            if (unloadOnLock)
                store.WriteString(kLockSection, fingerprint, publicKeyPath);
            else
                store.DeleteKey(kLockSection, fingerprint);
        },
        message);
}

QString ConfirmHelperPath()
{
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("VantrelConfirm.exe");
#else
    const QString name = QStringLiteral("VantrelConfirm");
#endif
    return JoinPath(QCoreApplication::applicationDirPath(), name);
}

QString ConfirmHelperAdvice()
{
    return QStringLiteral("The agent asks before each use of this key only when it was started with "
                          "SSH_ASKPASS=%1 and SSH_ASKPASS_REQUIRE=prefer in a desktop session (DISPLAY set); "
                          "otherwise it refuses every use. For the ssh-agent.service unit: "
                          "systemctl --user set-environment SSH_ASKPASS=%1 SSH_ASKPASS_REQUIRE=prefer, "
                          "then systemctl --user restart ssh-agent.")
        .arg(ConfirmHelperPath());
}

// "Allow use of key me@pc?\nKey fingerprint SHA256:abc." gives the comment "me@pc", the
// fingerprint "SHA256:abc" and an empty Extra. On false the request may already hold a comment, so
// callers must go by the result.
bool ParseAgentConfirmPrompt(const QString &prompt, TAgentConfirmRequest &request)
{
    request = {};
    static const QString head = QStringLiteral("Allow use of key ");
    static const QString marker = QStringLiteral("?\nKey fingerprint ");
    if (!prompt.startsWith(head))
        return false;
    // The comment is the key's text and may hold anything, this marker too:
    // the agent's own line is the last one.
    const qsizetype at = prompt.lastIndexOf(marker);
    // Also catches -1, when the marker is missing. Equality is allowed: it is a key with an empty
    // comment.
    if (at < head.size())
        return false;
    request.Comment = prompt.mid(head.size(), at - head.size());
    const QString rest = prompt.mid(at + marker.size());
    const qsizetype end = rest.indexOf(QLatin1Char('\n'));
    QString fingerprint = end < 0 ? rest : rest.left(end);
    if (!fingerprint.endsWith(QLatin1Char('.')))
        return false;
    // The full stop ends the agent's sentence and is not in the pattern below, so it goes first.
    fingerprint.chop(1);
    static const QRegularExpression shape(QStringLiteral("^(SHA256|MD5):[A-Za-z0-9+/=:]+$"));
    if (!shape.match(fingerprint).hasMatch())
        return false;
    request.Fingerprint = fingerprint;
    request.Extra = end < 0 ? QString() : rest.mid(end + 1).trimmed();
    return true;
}

int UnloadKeysForLock()
{
    int count = 0;
    QString message;
    // The list is a copy, so notes can be dropped from the store inside the loop. A key whose file
    // is missing is not counted.
    for (const TLockUnloadEntry &entry : KeysToUnloadOnLock()) {
        // ssh-add -d takes the key out by its public half; one that is gone already counts as done.
        if (FileExists(entry.PublicKeyPath) && UnloadKeyFromAgent(entry.PublicKeyPath, message))
            ++count;
        NoteKeyToUnloadOnLock(entry.Fingerprint, QString(), false, message);
    }
    return count;
}

#include "DisplayNames.h"

#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/StoreLock.h"

#include <QFile>

namespace {

const QString kSection = QStringLiteral("DisplayNames");

} // namespace

QString DisplayNameStorePath()
{
    return JoinPath(DataFolder(), QStringLiteral("key-names.ini"));
}

TDisplayNameSnapshot TDisplayNameSnapshot::Load()
{
    TDisplayNameSnapshot snapshot;
    const QString path = DisplayNameStorePath();
    if (!QFile::exists(path))
        return snapshot;
    TIniFile store;
    QString error;
    if (!store.Load(path, error))
        return snapshot;
    const auto entries = store.KeyValues(kSection);
    for (const auto &entry : entries) {
        // The first entry of a name wins, as a plain INI lookup finds it.
        const QString key = entry.first.toCaseFolded();
        if (!snapshot.FNames.contains(key))
            snapshot.FNames.insert(key, entry.second.trimmed());
    }
    return snapshot;
}

QString TDisplayNameSnapshot::Lookup(const QString &fingerprint, const QString &fallback) const
{
    // Most people name few keys or none: a listing of many asks an empty store.
    if (FNames.isEmpty() || fingerprint.trimmed().isEmpty())
        return fallback;
    const QString name = FNames.value(fingerprint.toCaseFolded());
    return name.isEmpty() ? fallback : name;
}

QString LookupDisplayName(const QString &fingerprint, const QString &fallback)
{
    if (fingerprint.trimmed().isEmpty())
        return fallback;
    return TDisplayNameSnapshot::Load().Lookup(fingerprint, fallback);
}

bool SaveDisplayName(const QString &fingerprint, const QString &name, QString &message)
{
    message.clear();
    if (fingerprint.trimmed().isEmpty()) {
        message = QStringLiteral("The key fingerprint is missing.");
        return false;
    }
    if (name.trimmed().isEmpty()) {
        message = QStringLiteral("Enter a key name.");
        return false;
    }
    const QString prefix = QStringLiteral("The key name could not be saved: ");
    const QString path = DisplayNameStorePath();
    TStoreLock lock;
    QString error;
    TIniFile store;
    if (!lock.Acquire(path, error) || !store.Load(path, error)) {
        message = prefix + error;
        return false;
    }
    store.WriteString(kSection, fingerprint, name.trimmed());
    if (!store.Save(path, error)) {
        message = prefix + error;
        return false;
    }
    return true;
}

void RemoveDisplayName(const QString &fingerprint)
{
    if (fingerprint.trimmed().isEmpty())
        return;
    const QString path = DisplayNameStorePath();
    if (!QFile::exists(path))
        return;
    TStoreLock lock;
    TIniFile store;
    QString error;
    if (!lock.Acquire(path, error) || !store.Load(path, error))
        return;
    store.DeleteKey(kSection, fingerprint);
    store.Save(path, error);
}

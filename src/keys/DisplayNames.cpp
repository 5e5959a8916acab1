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

DisplayNameSnapshot DisplayNameSnapshot::Load()
{
    DisplayNameSnapshot snapshot;
    const QString path = DisplayNameStorePath();
    if (!QFile::exists(path))
        return snapshot;
    IniFile store;
    QString error;
    if (!store.load(path, error))
        return snapshot;
    const auto entries = store.keyValues(kSection);
    for (const auto &entry : entries) {
        // The first entry of a name wins, as a plain INI lookup finds it.
        const QString key = entry.first.toCaseFolded();
        if (!snapshot.m_names.contains(key))
            snapshot.m_names.insert(key, entry.second.trimmed());
    }
    return snapshot;
}

QString DisplayNameSnapshot::Lookup(const QString &fingerprint, const QString &fallback) const
{
    // Most people name few keys or none: a listing of many asks an empty store.
    if (m_names.isEmpty() || fingerprint.trimmed().isEmpty())
        return fallback;
    const QString name = m_names.value(fingerprint.toCaseFolded());
    return name.isEmpty() ? fallback : name;
}

QString LookupDisplayName(const QString &fingerprint, const QString &fallback)
{
    if (fingerprint.trimmed().isEmpty())
        return fallback;
    return DisplayNameSnapshot::Load().Lookup(fingerprint, fallback);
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
    StoreLock lock;
    QString error;
    IniFile store;
    if (!lock.Acquire(path, error) || !store.load(path, error)) {
        message = prefix + error;
        return false;
    }
    store.writeString(kSection, fingerprint, name.trimmed());
    if (!store.save(path, error)) {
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
    StoreLock lock;
    IniFile store;
    QString error;
    if (!lock.Acquire(path, error) || !store.load(path, error))
        return;
    store.deleteKey(kSection, fingerprint);
    store.save(path, error);
}

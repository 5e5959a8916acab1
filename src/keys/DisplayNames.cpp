#include "DisplayNames.h"

#include "platform/IniFile.h"
#include "platform/Paths.h"

#include <QFile>

namespace {

const QString kSection = QStringLiteral("DisplayNames");

} // namespace

QString DisplayNameStorePath()
{
    return JoinPath(DataFolder(), QStringLiteral("key-names.ini"));
}

QString LookupDisplayName(const QString &fingerprint, const QString &fallback)
{
    if (fingerprint.trimmed().isEmpty())
        return fallback;
    const QString path = DisplayNameStorePath();
    if (!QFile::exists(path))
        return fallback;
    IniFile store;
    QString error;
    if (!store.load(path, error))
        return fallback;
    const QString name = store.readString(kSection, fingerprint).trimmed();
    return name.isEmpty() ? fallback : name;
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
    QString error;
    if (!ForceFolders(DataFolder(), error)) {
        message = prefix + error;
        return false;
    }
    const QString path = DisplayNameStorePath();
    IniFile store;
    if (!store.load(path, error)) {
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
    IniFile store;
    QString error;
    if (!store.load(path, error))
        return;
    store.deleteKey(kSection, fingerprint);
    store.save(path, error);
}

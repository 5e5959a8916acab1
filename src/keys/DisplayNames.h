#pragma once

#include <QString>

// Display names of keys, kept in key-names.ini of the data folder under the
// key's fingerprint, so a name follows the key wherever its files lie.

#include <QHash>

// The stored names as read at one moment. A listing of many keys reads the
// store once through this instead of once per key.
class TDisplayNameSnapshot
{
public:
    // Reads key-names.ini now; an absent or unreadable store gives no names.
    static TDisplayNameSnapshot Load();
    QString Lookup(const QString &fingerprint, const QString &fallback) const;
    // No names are stored (most people name few keys or none).
    bool IsEmpty() const { return FNames.isEmpty(); }

private:
    QHash<QString, QString> FNames; // case-folded fingerprint -> trimmed name
};

// The full path of key-names.ini.
QString DisplayNameStorePath();

// The stored name, trimmed, or the fallback when there is none (or only blanks).
QString LookupDisplayName(const QString &fingerprint, const QString &fallback);
bool SaveDisplayName(const QString &fingerprint, const QString &name, QString &message);
// Best effort: reports nothing.
void RemoveDisplayName(const QString &fingerprint);

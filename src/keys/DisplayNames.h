#pragma once

#include <QString>

// Display names of keys, kept in key-names.ini of the data folder under the
// key's fingerprint, so a name follows the key wherever its files lie.

// The full path of key-names.ini.
QString DisplayNameStorePath();

// The stored name, trimmed, or the fallback when there is none (or only blanks).
QString LookupDisplayName(const QString &fingerprint, const QString &fallback);
bool SaveDisplayName(const QString &fingerprint, const QString &name, QString &message);
// Best effort: reports nothing.
void RemoveDisplayName(const QString &fingerprint);

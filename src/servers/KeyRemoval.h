#pragma once

#include <QString>
#include <QStringList>

// Removes every line of the remote authorized_keys (and authorized_keys2,
// which sshd reads too) whose key is the given key, after a timestamped backup
// of each file changed on the server; a symbolic-link authorized_keys is never
// replaced. Logs in with a key file or the agent's keys, never a password.
// A key that was not there is a success too.

// How a removal ended, for callers that go on from there.
enum class TRemovalResult
{
    rrRemoved,      // lines were removed
    rrNotInstalled, // no line held the key
    rrStillSignsIn, // the files no longer hold it, yet the key itself still signs in
    rrLoginRefused, // the server refused the sign-in
    rrFailed        // anything else
};

// With ARemovedKeyFile (the removed key's own private-key file, when there is
// one), a sign-in with the removed key is tried afterwards: where it still gets
// in, the key is authorized somewhere else (a system-wide file, a linked
// authorized_keys2), the result is false and the record of the key is kept.
bool RemovePublicKeyFromServer(const QString &AHostName, int APort, const QString &AUserName, const QString &AKeyLine,
                               QString &message, QString &details, const QString &AIdentityFile = QString(),
                               TRemovalResult *result = nullptr, const QString &ARemovedKeyFile = QString());

// The number the removal script reported with its "removed:N" word: its
// decimal digits, or 1 when there are none or they do not form a number.
int RemovedEntryCount(const QStringList &reported);

// The remote removal script for a key blob.
QString BuildRemovalScript(const QString &AKeyBlob);

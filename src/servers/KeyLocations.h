#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <vector>

// Where each key is installed: key-locations.ini in the data folder, keyed by
// the key's fingerprint, so a record follows the key whatever its files or
// display name are called. The installation, removal and authentication-test
// services keep it up to date; it is a record of what Vantrel did and saw, not
// a promise about the servers.

// How a key got onto a server, as recorded.
namespace KeyLocationMethod {
extern const QString Password; // "password"
extern const QString KeyFile;  // "key file"
extern const QString Agent;    // "agent"
extern const QString Found;    // "found" (a sign-in with the key worked)
} // namespace KeyLocationMethod

struct TKeyLocation
{
    QString Fingerprint;
    QString HostName;
    int Port = 22;
    QString UserName;
    QDateTime InstalledAt; // UTC
    QString Method;
    QDateTime VerifiedAt; // UTC; invalid when never verified
    bool Verified = false;
    QString VerificationMessage;

    // The same server account: host (ignoring case), port and user name.
    bool IsFor(const QString &AHostName, int APort, const QString &AUserName) const;
};

using TKeyLocationList = std::vector<TKeyLocation>;

QString KeyLocationStorePath();

// Every well-formed entry of the store, in file order; an entry that cannot be
// read is left out and the others are kept. No file gives an empty list.
void LoadKeyLocations(TKeyLocationList &ALocations);
// Rewrites the store's entries from the list (atomically), keeping sections
// that are not entries.
bool SaveKeyLocations(const TKeyLocationList &ALocations, QString &message);

// The entries of one key, in store order.
TKeyLocationList LocationsOfKey(const QString &AFingerprint);

// What the services note, best effort (a store that cannot be written only
// loses the note). An installation adds the server account or refreshes its
// method (keeping when it was first installed); a verification is noted only
// for a server account the key is recorded for; a removal drops the entry.
void RecordKeyInstalled(const QString &AFingerprint, const QString &AHostName, int APort, const QString &AUserName,
                        const QString &AMethod);
void RecordKeyVerified(const QString &AFingerprint, const QString &AHostName, int APort, const QString &AUserName,
                       bool AVerified, const QString &AMessage);
void RecordKeyRemoved(const QString &AFingerprint, const QString &AHostName, int APort, const QString &AUserName);

// The sign-in that last worked on a server account, as far as the record
// knows: the key whose sign-in there was verified last, or the agent when an
// installation there signed in through it later than that. A key with the
// fingerprint AExcluded is passed over (the key being installed or removed
// cannot be what gets the program in). Nothing recorded: neither.
struct TRecordedSignIn
{
    QString Fingerprint; // the key to sign in with; empty for the agent or none
    bool Agent = false;
};
TRecordedSignIn LastSignInOnAccount(const QString &AHostName, int APort, const QString &AUserName,
                                    const QString &AExcluded);

// The fingerprint of the public key beside a key file ("id" or "id.pub"), or
// empty when there is none that can be read.
QString FingerprintOfKeyFile(const QString &AKeyFile);

// When each key was installed on each server account it is recorded for, by
// fingerprint: how widely, and since when, a key is in use.
QHash<QString, QList<QDateTime>> InstallationTimesByKey();

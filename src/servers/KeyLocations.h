#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <vector>

// Where each key is installed: key-locations.ini in the data folder, keyed by
// the key's fingerprint, so a record follows the key whatever its files or
// display name are called. The installation, removal and authentication-test
// services keep it up to date; it is a record of what Vantrel did and saw, not
// a promise about the servers.
//
// Every change is a read-change-write under the store's lock, so writers in
// several processes or threads never lose each other's entries, and it touches
// only the sections it changes: every other line, a damaged entry or one of a
// later version included, is written back as it was read.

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

// Every well-formed entry of the store, in file order (sections of one name each
// once); an entry that cannot be read is left out and the others are kept. No
// file gives an empty list.
void LoadKeyLocations(TKeyLocationList &ALocations);

// The entries of one key, in store order. Reads only the sections that mention
// the fingerprint, so it costs little more than reading the file.
TKeyLocationList LocationsOfKey(const QString &AFingerprint);
// The same, from a store's bytes (the file's whole content).
TKeyLocationList LocationsOfKeyIn(const QByteArray &AStoreBytes, const QString &AFingerprint);

// The whole store, read once, with the entries of a key found by a hash lookup.
class TKeyLocationIndex
{
public:
    static TKeyLocationIndex Load();
    static TKeyLocationIndex FromBytes(const QByteArray &AStoreBytes);
    const TKeyLocationList &All() const { return FLocations; }
    TKeyLocationList Of(const QString &AFingerprint) const;

private:
    TKeyLocationList FLocations;
    QHash<QString, std::pair<int, int>> FEnds; // a key's first and last entry
    std::vector<int> FNext;                    // the key's next entry after each, or -1
};

// What the services note. An installation adds the server account or refreshes
// its method (keeping when it was first installed); a verification is noted only
// for a server account the key is recorded for; a removal drops the entry.
// Each is written at once, best effort (a store that cannot be written only
// loses the note), unless a TKeyLocationBatch collects them on this thread.
void RecordKeyInstalled(const QString &AFingerprint, const QString &AHostName, int APort, const QString &AUserName,
                        const QString &AMethod);
void RecordKeyVerified(const QString &AFingerprint, const QString &AHostName, int APort, const QString &AUserName,
                       bool AVerified, const QString &AMessage);
void RecordKeyRemoved(const QString &AFingerprint, const QString &AHostName, int APort, const QString &AUserName);

// Collects the notes above that are made on this thread while it lives (and on
// threads that join it), and writes them in one read-change-write, in the order
// they were made, when Save is called or it goes. A run over many servers thus
// updates the store once, and its caller learns whether the notes were saved.
class TKeyLocationBatch
{
public:
    TKeyLocationBatch();
    // Saves what is left, best effort.
    ~TKeyLocationBatch();
    TKeyLocationBatch(const TKeyLocationBatch &) = delete;
    TKeyLocationBatch &operator=(const TKeyLocationBatch &) = delete;

    // Writes the notes collected so far. True when they are saved (or there were
    // none); false with the reason ("The key locations could not be saved: …"),
    // the notes then dropped.
    bool Save(QString &message);
    bool IsEmpty() const;

    // Lets another thread's notes go into this batch while the object lives.
    class TJoin
    {
    public:
        explicit TJoin(TKeyLocationBatch &ABatch);
        ~TJoin();
        TJoin(const TJoin &) = delete;
        TJoin &operator=(const TJoin &) = delete;

    private:
        TKeyLocationBatch *FPrevious;
    };

    // One note, as the functions above make it.
    struct TChange
    {
        enum TKind
        {
            Installed,
            Verified,
            Removed
        } What = Installed;
        QString Fingerprint;
        QString HostName;
        int Port = 22;
        QString UserName;
        QString Method;  // Installed
        bool Ok = false; // Verified
        QString Message; // Verified
        QDateTime At;    // when it happened (UTC)
    };
    // Takes the note when a batch collects on this thread; false when none does.
    static bool Collect(const TChange &AChange);
    // The batch that collects on this thread, or none.
    static TKeyLocationBatch *Current();

private:
    mutable QMutex FMutex;
    std::vector<TChange> FChanges;
    TKeyLocationBatch *FPrevious;
};

// The store's bytes with the notes applied in order, each touching only the
// sections of its server account; false (bytes untouched) when none changed
// anything. What every write of the store does inside its lock.
bool ApplyKeyLocationChanges(QByteArray &AStoreBytes, const std::vector<TKeyLocationBatch::TChange> &AChanges);

// Says that the work on a server was done (a key installed, say) but the record
// of it could not be saved, so that the user knows revocation and rotation will
// not know of it; the reason is TKeyLocationBatch::Save's message.
QString NotRecordedWarning(const QString &ASaveMessage);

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

#include "KeyLocations.h"

#include "TrustStore.h"
#include "keys/KeyDiscovery.h"
#include "keys/KeyPairing.h"
#include "platform/AtomicFile.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/StoreChanges.h"
#include "platform/StoreLock.h"
#include "platform/TextLines.h"

#include <QFile>
#include <QMutexLocker>
#include <QSet>

#include <algorithm>
#include <limits>
#include <utility>

namespace KeyLocationMethod {
const QString Password = QStringLiteral("password");
const QString KeyFile = QStringLiteral("key file");
const QString Agent = QStringLiteral("agent");
const QString Found = QStringLiteral("found");
} // namespace KeyLocationMethod

namespace {

const QString kSectionPrefix = QStringLiteral("Location.");
const QString kFingerprint = QStringLiteral("Fingerprint");
const QString kHostName = QStringLiteral("HostName");
const QString kPort = QStringLiteral("Port");
const QString kUserName = QStringLiteral("UserName");
const QString kInstalled = QStringLiteral("Installed");
const QString kMethod = QStringLiteral("Method");
const QString kVerified = QStringLiteral("Verified");
const QString kVerification = QStringLiteral("Verification");
const QString kVerificationMessage = QStringLiteral("VerificationMessage");
const QString kSaveFailed = QStringLiteral("The key locations could not be saved: ");

// The batch that collects this thread's notes, if any.
thread_local TKeyLocationBatch *tCollecting = nullptr;

QString TimeText(const QDateTime &time)
{
    return time.isValid() ? time.toUTC().toString(Qt::ISODate) : QString();
}

QString TextOf(const QByteArray &bytes)
{
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return DecodeUtf8Lossless(bytes);
    }
    return QString::fromLatin1(bytes);
}

int DigitsAt(const char *text, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The times this program writes ("2026-01-02T03:04:05Z") are read without the
// general parser, which a store of many thousand entries would wait for; any
// other ISO form still goes through it.
QDateTime TimeFrom(const QByteArray &raw)
{
    const QByteArray text = raw.trimmed();
    if (text.isEmpty())
        return QDateTime();
    const char *t = text.constData();
    if (text.size() == 20 && t[4] == '-' && t[7] == '-' && t[10] == 'T' && t[13] == ':' && t[16] == ':' &&
        t[19] == 'Z') {
        const QDate date(DigitsAt(t, 4), DigitsAt(t + 5, 2), DigitsAt(t + 8, 2));
        const QTime time(DigitsAt(t + 11, 2), DigitsAt(t + 14, 2), DigitsAt(t + 17, 2));
        if (date.isValid() && time.isValid())
            return QDateTime(date, time, Qt::UTC);
    }
    const QDateTime time = QDateTime::fromString(TextOf(text), Qt::ISODate);
    return time.isValid() ? time.toUTC() : QDateTime();
}

bool IsLocationSection(const TIniFile &ini, int position)
{
    return ini.SectionNameStartsWith(position, QLatin1String("Location."));
}

// Reads entries one after another. Neighbouring entries mostly share values
// (a key's fingerprint, the user, the method, the message of a check): a value
// with the bytes of the one before shares its text, which spares a store of
// many thousand entries most of its allocations.
class TLocationReader
{
public:
    // One entry; false when it cannot be read as one (and is then left alone).
    bool Read(const TIniFile &ini, int position, TKeyLocation &location)
    {
        static const QString keys[] = {kFingerprint, kHostName, kPort,         kUserName,           kInstalled,
                                       kMethod,      kVerified, kVerification, kVerificationMessage};
        enum
        {
            fingerprint,
            host,
            port,
            user,
            installed,
            method,
            verified,
            verification,
            message,
            count
        };
        QByteArray values[count];
        ini.ValueBytesAt(position, keys, values, count);
        location.Fingerprint = TrimmedText(fingerprint, values[fingerprint]);
        if (!location.Fingerprint.startsWith(QLatin1String("SHA256:")))
            return false;
        location.HostName = TrimmedText(host, values[host]);
        location.UserName = TrimmedText(user, values[user]);
        bool portOk = false;
        location.Port = values[port].trimmed().toInt(&portOk);
        location.InstalledAt = TimeFrom(values[installed]);
        location.Method = TrimmedText(method, values[method]);
        location.VerifiedAt = TimeFrom(values[verified]);
        location.Verified = values[verification].trimmed() == "ok";
        location.VerificationMessage = Text(message, values[message]);
        return IsValidHostText(location.HostName) && portOk && location.Port >= 1 && location.Port <= 65535 &&
               !location.UserName.isEmpty();
    }

private:
    struct TRecent
    {
        QByteArray Bytes;
        QString Text;
    };

    const QString &Text(int field, const QByteArray &bytes)
    {
        TRecent &recent = FRecent[field];
        if (recent.Bytes != bytes || recent.Bytes.isNull() != bytes.isNull()) {
            // A copy: the value may point into a file that goes before this reader.
            recent.Bytes = QByteArray(bytes.constData(), bytes.size());
            recent.Text = TextOf(bytes);
        }
        return recent.Text;
    }

    QString TrimmedText(int field, const QByteArray &bytes) { return Text(field, bytes).trimmed(); }

    TRecent FRecent[9];
};

void WriteVerification(TIniFile &ini, int position, const TKeyLocation &location)
{
    ini.WriteStringAt(position, kVerified, TimeText(location.VerifiedAt));
    ini.WriteStringAt(position, kVerification, location.Verified ? QStringLiteral("ok") : QStringLiteral("failed"));
    ini.WriteStringAt(position, kVerificationMessage, location.VerificationMessage);
}

// Every readable entry of a parsed store with its section's position, in file order.
template <typename Take> void ForEachLocation(const TIniFile &ini, Take take)
{
    TLocationReader reader;
    for (int position = 0; position < ini.SectionCount(); ++position) {
        if (!IsLocationSection(ini, position))
            continue;
        TKeyLocation location;
        if (reader.Read(ini, position, location))
            take(position, std::move(location));
    }
}

// A store read for a change: each note touches only its own sections.
class TLocationStore
{
public:
    // Reads the entries of the fingerprints named; the changes concern no other.
    TLocationStore(const QByteArray &bytes, const QSet<QString> &fingerprints)
        : FIni(TIniFile::FromBytes(bytes))
    {
        QSet<QByteArray> fingerprintBytes;
        for (const QString &fingerprint : fingerprints)
            fingerprintBytes.insert(EncodeUtf8Lossless(fingerprint));
        TLocationReader reader;
        for (int position = 0; position < FIni.SectionCount(); ++position) {
            if (!IsLocationSection(FIni, position))
                continue;
            // New sections are numbered after every number in use, damaged sections' too.
            bool ok = false;
            const qint64 number = FIni.SectionNameAt(position).mid(kSectionPrefix.size()).toLongLong(&ok);
            if (ok && number >= FNextNumber && number < std::numeric_limits<qint64>::max())
                FNextNumber = number + 1;
            // Only a section that holds one of the fingerprints can be one of their entries;
            // bytes beyond ASCII are looked at as text (white space beyond ASCII trims off).
            const QByteArray stored = FIni.ValueBytesAt(position, kFingerprint).trimmed();
            const bool ascii = std::all_of(stored.cbegin(), stored.cend(), [](char c) { return c >= 0; });
            if (ascii ? !fingerprintBytes.contains(stored) : !fingerprints.contains(TextOf(stored).trimmed()))
                continue;
            TKeyLocation location;
            if (!reader.Read(FIni, position, location))
                continue;
            FByFingerprint[location.Fingerprint].push_back(int(FSlots.size()));
            FSlots.push_back(TSlot {position, std::move(location)});
        }
    }

    void Apply(const TKeyLocationBatch::TChange &change)
    {
        const std::vector<int> candidates = FByFingerprint.value(change.Fingerprint);
        switch (change.What) {
        case TKeyLocationBatch::TChange::Installed:
            for (const int index : candidates) {
                TSlot &slot = FSlots[std::size_t(index)];
                if (slot.Location.IsFor(change.HostName, change.Port, change.UserName)) {
                    if (slot.Location.Method != change.Method) {
                        slot.Location.Method = change.Method;
                        FIni.WriteStringAt(slot.Position, kMethod, change.Method);
                        FChanged = true;
                    }
                    return;
                }
            }
            Add(change);
            return;
        case TKeyLocationBatch::TChange::Verified:
            for (const int index : candidates) {
                TSlot &slot = FSlots[std::size_t(index)];
                if (!slot.Location.IsFor(change.HostName, change.Port, change.UserName))
                    continue;
                slot.Location.VerifiedAt = change.At;
                slot.Location.Verified = change.Ok;
                slot.Location.VerificationMessage = change.Message;
                WriteVerification(FIni, slot.Position, slot.Location);
                FChanged = true;
            }
            return;
        case TKeyLocationBatch::TChange::Removed: {
            std::vector<int> kept;
            for (const int index : candidates) {
                const TSlot &slot = FSlots[std::size_t(index)];
                if (slot.Location.IsFor(change.HostName, change.Port, change.UserName)) {
                    FIni.EraseSectionAt(slot.Position);
                    FChanged = true;
                } else {
                    kept.push_back(index);
                }
            }
            if (kept.size() != candidates.size())
                FByFingerprint.insert(change.Fingerprint, kept);
            return;
        }
        }
    }

    bool Changed() const { return FChanged; }
    const TIniFile &Ini() const { return FIni; }

private:
    struct TSlot
    {
        int Position;
        TKeyLocation Location;
    };

    void Add(const TKeyLocationBatch::TChange &change)
    {
        TKeyLocation location;
        location.Fingerprint = change.Fingerprint;
        location.HostName = change.HostName.trimmed();
        location.Port = change.Port;
        location.UserName = change.UserName.trimmed();
        location.InstalledAt = change.At;
        location.Method = change.Method;
        const int position = FIni.AppendSection(kSectionPrefix + QString::number(FNextNumber++));
        FIni.WriteStringAt(position, kFingerprint, location.Fingerprint);
        FIni.WriteStringAt(position, kHostName, location.HostName);
        FIni.WriteStringAt(position, kPort, QString::number(location.Port));
        FIni.WriteStringAt(position, kUserName, location.UserName);
        FIni.WriteStringAt(position, kInstalled, TimeText(location.InstalledAt));
        FIni.WriteStringAt(position, kMethod, location.Method);
        FByFingerprint[location.Fingerprint].push_back(int(FSlots.size()));
        FSlots.push_back(TSlot {position, std::move(location)});
        FChanged = true;
    }

    TIniFile FIni;
    std::vector<TSlot> FSlots;
    QHash<QString, std::vector<int>> FByFingerprint;
    qint64 FNextNumber = 0;
    bool FChanged = false;
};

// The store's bytes; an absent store is empty. False with the reason when an
// existing store cannot be read.
bool ReadStore(QByteArray &bytes, QString &message)
{
    bytes.clear();
    message.clear();
    const QString path = KeyLocationStorePath();
    if (!QFile::exists(path))
        return true;
    return ReadWholeFile(path, bytes, message);
}

// One read-change-write of the store under its lock.
bool WriteChanges(const std::vector<TKeyLocationBatch::TChange> &changes, QString &message)
{
    message.clear();
    const QString path = KeyLocationStorePath();
    // Only an installation adds an entry: the rest change nothing in a store that is not there.
    const bool adds = std::any_of(changes.begin(), changes.end(), [](const TKeyLocationBatch::TChange &change) {
        return change.What == TKeyLocationBatch::TChange::Installed;
    });
    if (!adds && !QFile::exists(path))
        return true;
    TStoreLock lock;
    QString error;
    QByteArray bytes;
    // A store that cannot be read is never rewritten: that would throw its entries away.
    if (!lock.Acquire(path, error) || !ReadStore(bytes, error)) {
        message = kSaveFailed + error;
        return false;
    }
    if (!ApplyKeyLocationChanges(bytes, changes))
        return true;
    if (!WriteFileAtomically(path, bytes, error)) {
        message = kSaveFailed + error;
        return false;
    }
    // What follows from the record (the per-server ssh config) is written under locks of its own.
    lock.Release();
    NotifyStoreChanged(path);
    return true;
}

void Note(const TKeyLocationBatch::TChange &change)
{
    if (TKeyLocationBatch::Collect(change))
        return;
    QString ignored;
    WriteChanges({change}, ignored);
}

TKeyLocationBatch::TChange ChangeOf(TKeyLocationBatch::TChange::TKind what, const QString &fingerprint,
                                   const QString &host, int port, const QString &user)
{
    TKeyLocationBatch::TChange change;
    change.What = what;
    change.Fingerprint = fingerprint;
    change.HostName = host;
    change.Port = port;
    change.UserName = user;
    change.At = QDateTime::currentDateTimeUtc();
    return change;
}

} // namespace

bool TKeyLocation::IsFor(const QString &AHostName, int APort, const QString &AUserName) const
{
    return HostName.compare(AHostName.trimmed(), Qt::CaseInsensitive) == 0 && Port == APort &&
           UserName == AUserName.trimmed();
}

TRecordedSignIn LastSignInOnAccount(const QString &AHostName, int APort, const QString &AUserName,
                                    const QString &AExcluded)
{
    TKeyLocationList locations;
    LoadKeyLocations(locations);
    TRecordedSignIn last;
    QDateTime lastTime;
    const auto consider = [&](const QDateTime &time, const QString &fingerprint, bool agent) {
        if (!time.isValid() || (lastTime.isValid() && time <= lastTime))
            return;
        lastTime = time;
        last.Fingerprint = fingerprint;
        last.Agent = agent;
    };
    for (const TKeyLocation &location : locations) {
        if (!location.IsFor(AHostName, APort, AUserName))
            continue;
        if (location.Method == KeyLocationMethod::Agent)
            consider(location.InstalledAt, QString(), true);
        if (location.Fingerprint == AExcluded)
            continue;
        if (location.Verified)
            consider(location.VerifiedAt, location.Fingerprint, false);
        if (location.Method == KeyLocationMethod::Found)
            consider(location.InstalledAt, location.Fingerprint, false);
    }
    return last;
}

QString KeyLocationStorePath()
{
    return JoinPath(DataFolder(), QStringLiteral("key-locations.ini"));
}

void LoadKeyLocations(TKeyLocationList &ALocations)
{
    ALocations = TKeyLocationIndex::Load().All();
}

TKeyLocationList LocationsOfKeyIn(const QByteArray &AStoreBytes, const QString &AFingerprint)
{
    TKeyLocationList found;
    if (!AFingerprint.startsWith(QLatin1String("SHA256:")))
        return found;
    const char lineBreak = TIniFile::LineBreakOf(AStoreBytes);
    // Only a section holding the fingerprint's bytes can be one of its entries.
    for (const auto &range : TIniFile::SectionsHolding(AStoreBytes, EncodeUtf8Lossless(AFingerprint))) {
        const TIniFile section =
            TIniFile::FromBytes(QByteArray::fromRawData(AStoreBytes.constData() + range.first, range.second), lineBreak);
        ForEachLocation(section, [&](int, TKeyLocation location) {
            if (location.Fingerprint == AFingerprint)
                found.push_back(std::move(location));
        });
    }
    return found;
}

TKeyLocationList LocationsOfKey(const QString &AFingerprint)
{
    QByteArray bytes;
    QString error;
    if (!ReadStore(bytes, error))
        return TKeyLocationList();
    return LocationsOfKeyIn(bytes, AFingerprint);
}

TKeyLocationIndex TKeyLocationIndex::Load()
{
    QByteArray bytes;
    QString error;
    if (!ReadStore(bytes, error))
        return TKeyLocationIndex();
    return FromBytes(bytes);
}

TKeyLocationIndex TKeyLocationIndex::FromBytes(const QByteArray &AStoreBytes)
{
    TKeyLocationIndex index;
    const TIniFile ini = TIniFile::FromBytes(AStoreBytes);
    index.FLocations.reserve(std::size_t(ini.SectionCount()));
    ForEachLocation(ini, [&index](int, TKeyLocation location) {
        // Each key's entries in a chain: the first and last of a key by hash, then one link per entry.
        const int at = int(index.FLocations.size());
        auto ends = index.FEnds.find(location.Fingerprint);
        if (ends == index.FEnds.end())
            index.FEnds.insert(location.Fingerprint, {at, at});
        else
            index.FNext[std::size_t(std::exchange(ends->second, at))] = at;
        index.FNext.push_back(-1);
        index.FLocations.push_back(std::move(location));
    });
    return index;
}

TKeyLocationList TKeyLocationIndex::Of(const QString &AFingerprint) const
{
    TKeyLocationList found;
    const auto ends = FEnds.constFind(AFingerprint);
    for (int at = ends == FEnds.cend() ? -1 : ends->first; at >= 0; at = FNext[std::size_t(at)])
        found.push_back(FLocations[std::size_t(at)]);
    return found;
}

void RecordKeyInstalled(const QString &AFingerprint, const QString &AHostName, int APort, const QString &AUserName,
                        const QString &AMethod)
{
    auto change = ChangeOf(TKeyLocationBatch::TChange::Installed, AFingerprint, AHostName, APort, AUserName);
    change.Method = AMethod;
    Note(change);
}

void RecordKeyVerified(const QString &AFingerprint, const QString &AHostName, int APort, const QString &AUserName,
                       bool AVerified, const QString &AMessage)
{
    auto change = ChangeOf(TKeyLocationBatch::TChange::Verified, AFingerprint, AHostName, APort, AUserName);
    change.Ok = AVerified;
    change.Message = AMessage;
    Note(change);
}

void RecordKeyRemoved(const QString &AFingerprint, const QString &AHostName, int APort, const QString &AUserName)
{
    Note(ChangeOf(TKeyLocationBatch::TChange::Removed, AFingerprint, AHostName, APort, AUserName));
}

TKeyLocationBatch::TKeyLocationBatch()
    : FPrevious(tCollecting)
{
    tCollecting = this;
}

TKeyLocationBatch::~TKeyLocationBatch()
{
    if (tCollecting == this)
        tCollecting = FPrevious;
    QString ignored;
    Save(ignored);
}

TKeyLocationBatch *TKeyLocationBatch::Current()
{
    return tCollecting;
}

bool TKeyLocationBatch::Collect(const TChange &AChange)
{
    TKeyLocationBatch *batch = tCollecting;
    if (!batch)
        return false;
    const QMutexLocker locker(&batch->FMutex);
    batch->FChanges.push_back(AChange);
    return true;
}

bool TKeyLocationBatch::Save(QString &message)
{
    std::vector<TChange> changes;
    {
        const QMutexLocker locker(&FMutex);
        changes.swap(FChanges);
    }
    return WriteChanges(changes, message);
}

bool TKeyLocationBatch::IsEmpty() const
{
    const QMutexLocker locker(&FMutex);
    return FChanges.empty();
}

TKeyLocationBatch::TJoin::TJoin(TKeyLocationBatch &ABatch)
    : FPrevious(tCollecting)
{
    tCollecting = &ABatch;
}

TKeyLocationBatch::TJoin::~TJoin()
{
    tCollecting = FPrevious;
}

bool ApplyKeyLocationChanges(QByteArray &AStoreBytes, const std::vector<TKeyLocationBatch::TChange> &AChanges)
{
    QSet<QString> fingerprints;
    for (const TKeyLocationBatch::TChange &change : AChanges)
        fingerprints.insert(change.Fingerprint);
    TLocationStore store(AStoreBytes, fingerprints);
    for (const TKeyLocationBatch::TChange &change : AChanges)
        store.Apply(change);
    if (!store.Changed())
        return false;
    AStoreBytes = store.Ini().ToBytes();
    return true;
}

QString NotRecordedWarning(const QString &ASaveMessage)
{
    return QStringLiteral("Warning: the record of where the key is installed could not be updated, so revoking or "
                          "rotating the key will not know of this change. ") +
           ASaveMessage;
}

QString FingerprintOfKeyFile(const QString &AKeyFile)
{
    const QString keyFile = AKeyFile.trimmed();
    if (keyFile.isEmpty())
        return QString();
    const QString publicKey = PublicKeyFileOf(keyFile);
    std::unique_ptr<TSSHKeyInfo> record;
    QString ignored;
    if (!FileExists(publicKey) || !LoadPublicKeyFile(publicKey, record, ignored))
        return QString();
    return record->Fingerprint();
}

QHash<QString, QList<QDateTime>> InstallationTimesByKey()
{
    TKeyLocationList all;
    LoadKeyLocations(all);
    QHash<QString, QList<QDateTime>> times;
    for (const TKeyLocation &location : all)
        times[location.Fingerprint] << location.InstalledAt;
    return times;
}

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

QString timeText(const QDateTime &time)
{
    return time.isValid() ? time.toUTC().toString(Qt::ISODate) : QString();
}

QString textOf(const QByteArray &bytes)
{
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return DecodeUtf8Lossless(bytes);
    }
    return QString::fromLatin1(bytes);
}

int digitsAt(const char *text, int count)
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
QDateTime timeFrom(const QByteArray &raw)
{
    const QByteArray text = raw.trimmed();
    if (text.isEmpty())
        return QDateTime();
    const char *t = text.constData();
    if (text.size() == 20 && t[4] == '-' && t[7] == '-' && t[10] == 'T' && t[13] == ':' && t[16] == ':' &&
        t[19] == 'Z') {
        const QDate date(digitsAt(t, 4), digitsAt(t + 5, 2), digitsAt(t + 8, 2));
        const QTime time(digitsAt(t + 11, 2), digitsAt(t + 14, 2), digitsAt(t + 17, 2));
        if (date.isValid() && time.isValid())
            return QDateTime(date, time, Qt::UTC);
    }
    const QDateTime time = QDateTime::fromString(textOf(text), Qt::ISODate);
    return time.isValid() ? time.toUTC() : QDateTime();
}

bool isLocationSection(const IniFile &ini, int position)
{
    return ini.sectionNameStartsWith(position, QLatin1String("Location."));
}

// Reads entries one after another. Neighbouring entries mostly share values
// (a key's fingerprint, the user, the method, the message of a check): a value
// with the bytes of the one before shares its text, which spares a store of
// many thousand entries most of its allocations.
class LocationReader
{
public:
    // One entry; false when it cannot be read as one (and is then left alone).
    bool read(const IniFile &ini, int position, TKeyLocation &location)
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
        ini.valueBytesAt(position, keys, values, count);
        location.Fingerprint = trimmedText(fingerprint, values[fingerprint]);
        if (!location.Fingerprint.startsWith(QLatin1String("SHA256:")))
            return false;
        location.HostName = trimmedText(host, values[host]);
        location.UserName = trimmedText(user, values[user]);
        bool portOk = false;
        location.Port = values[port].trimmed().toInt(&portOk);
        location.InstalledAt = timeFrom(values[installed]);
        location.Method = trimmedText(method, values[method]);
        location.VerifiedAt = timeFrom(values[verified]);
        location.Verified = values[verification].trimmed() == "ok";
        location.VerificationMessage = text(message, values[message]);
        return IsValidHostText(location.HostName) && portOk && location.Port >= 1 && location.Port <= 65535 &&
               !location.UserName.isEmpty();
    }

private:
    struct Recent
    {
        QByteArray bytes;
        QString text;
    };

    const QString &text(int field, const QByteArray &bytes)
    {
        Recent &recent = m_recent[field];
        if (recent.bytes != bytes || recent.bytes.isNull() != bytes.isNull()) {
            // A copy: the value may point into a file that goes before this reader.
            recent.bytes = QByteArray(bytes.constData(), bytes.size());
            recent.text = textOf(bytes);
        }
        return recent.text;
    }

    QString trimmedText(int field, const QByteArray &bytes) { return text(field, bytes).trimmed(); }

    Recent m_recent[9];
};

void writeVerification(IniFile &ini, int position, const TKeyLocation &location)
{
    ini.writeStringAt(position, kVerified, timeText(location.VerifiedAt));
    ini.writeStringAt(position, kVerification, location.Verified ? QStringLiteral("ok") : QStringLiteral("failed"));
    ini.writeStringAt(position, kVerificationMessage, location.VerificationMessage);
}

// Every readable entry of a parsed store with its section's position, in file order.
template <typename Take> void forEachLocation(const IniFile &ini, Take take)
{
    LocationReader reader;
    for (int position = 0; position < ini.sectionCount(); ++position) {
        if (!isLocationSection(ini, position))
            continue;
        TKeyLocation location;
        if (reader.read(ini, position, location))
            take(position, std::move(location));
    }
}

// A store read for a change: each note touches only its own sections.
class LocationStore
{
public:
    // Reads the entries of the fingerprints named; the changes concern no other.
    LocationStore(const QByteArray &bytes, const QSet<QString> &fingerprints)
        : m_ini(IniFile::fromBytes(bytes))
    {
        QSet<QByteArray> fingerprintBytes;
        for (const QString &fingerprint : fingerprints)
            fingerprintBytes.insert(EncodeUtf8Lossless(fingerprint));
        LocationReader reader;
        for (int position = 0; position < m_ini.sectionCount(); ++position) {
            if (!isLocationSection(m_ini, position))
                continue;
            // New sections are numbered after every number in use, damaged sections' too.
            bool ok = false;
            const qint64 number = m_ini.sectionNameAt(position).mid(kSectionPrefix.size()).toLongLong(&ok);
            if (ok && number >= m_nextNumber && number < std::numeric_limits<qint64>::max())
                m_nextNumber = number + 1;
            // Only a section that holds one of the fingerprints can be one of their entries;
            // bytes beyond ASCII are looked at as text (white space beyond ASCII trims off).
            const QByteArray stored = m_ini.valueBytesAt(position, kFingerprint).trimmed();
            const bool ascii = std::all_of(stored.cbegin(), stored.cend(), [](char c) { return c >= 0; });
            if (ascii ? !fingerprintBytes.contains(stored) : !fingerprints.contains(textOf(stored).trimmed()))
                continue;
            TKeyLocation location;
            if (!reader.read(m_ini, position, location))
                continue;
            m_byFingerprint[location.Fingerprint].push_back(int(m_slots.size()));
            m_slots.push_back(Slot {position, std::move(location)});
        }
    }

    void apply(const TKeyLocationBatch::Change &change)
    {
        const std::vector<int> candidates = m_byFingerprint.value(change.Fingerprint);
        switch (change.What) {
        case TKeyLocationBatch::Change::Installed:
            for (const int index : candidates) {
                Slot &slot = m_slots[std::size_t(index)];
                if (slot.location.IsFor(change.HostName, change.Port, change.UserName)) {
                    if (slot.location.Method != change.Method) {
                        slot.location.Method = change.Method;
                        m_ini.writeStringAt(slot.position, kMethod, change.Method);
                        m_changed = true;
                    }
                    return;
                }
            }
            add(change);
            return;
        case TKeyLocationBatch::Change::Verified:
            for (const int index : candidates) {
                Slot &slot = m_slots[std::size_t(index)];
                if (!slot.location.IsFor(change.HostName, change.Port, change.UserName))
                    continue;
                slot.location.VerifiedAt = change.At;
                slot.location.Verified = change.Ok;
                slot.location.VerificationMessage = change.Message;
                writeVerification(m_ini, slot.position, slot.location);
                m_changed = true;
            }
            return;
        case TKeyLocationBatch::Change::Removed: {
            std::vector<int> kept;
            for (const int index : candidates) {
                const Slot &slot = m_slots[std::size_t(index)];
                if (slot.location.IsFor(change.HostName, change.Port, change.UserName)) {
                    m_ini.eraseSectionAt(slot.position);
                    m_changed = true;
                } else {
                    kept.push_back(index);
                }
            }
            if (kept.size() != candidates.size())
                m_byFingerprint.insert(change.Fingerprint, kept);
            return;
        }
        }
    }

    bool changed() const { return m_changed; }
    const IniFile &ini() const { return m_ini; }

private:
    struct Slot
    {
        int position;
        TKeyLocation location;
    };

    void add(const TKeyLocationBatch::Change &change)
    {
        TKeyLocation location;
        location.Fingerprint = change.Fingerprint;
        location.HostName = change.HostName.trimmed();
        location.Port = change.Port;
        location.UserName = change.UserName.trimmed();
        location.InstalledAt = change.At;
        location.Method = change.Method;
        const int position = m_ini.appendSection(kSectionPrefix + QString::number(m_nextNumber++));
        m_ini.writeStringAt(position, kFingerprint, location.Fingerprint);
        m_ini.writeStringAt(position, kHostName, location.HostName);
        m_ini.writeStringAt(position, kPort, QString::number(location.Port));
        m_ini.writeStringAt(position, kUserName, location.UserName);
        m_ini.writeStringAt(position, kInstalled, timeText(location.InstalledAt));
        m_ini.writeStringAt(position, kMethod, location.Method);
        m_byFingerprint[location.Fingerprint].push_back(int(m_slots.size()));
        m_slots.push_back(Slot {position, std::move(location)});
        m_changed = true;
    }

    IniFile m_ini;
    std::vector<Slot> m_slots;
    QHash<QString, std::vector<int>> m_byFingerprint;
    qint64 m_nextNumber = 0;
    bool m_changed = false;
};

// The store's bytes; an absent store is empty. False with the reason when an
// existing store cannot be read.
bool readStore(QByteArray &bytes, QString &error)
{
    bytes.clear();
    error.clear();
    const QString path = KeyLocationStorePath();
    if (!QFile::exists(path))
        return true;
    return ReadWholeFile(path, bytes, error);
}

// One read-change-write of the store under its lock.
bool writeChanges(const std::vector<TKeyLocationBatch::Change> &changes, QString &message)
{
    message.clear();
    const QString path = KeyLocationStorePath();
    // Only an installation adds an entry: the rest change nothing in a store that is not there.
    const bool adds = std::any_of(changes.begin(), changes.end(), [](const TKeyLocationBatch::Change &change) {
        return change.What == TKeyLocationBatch::Change::Installed;
    });
    if (!adds && !QFile::exists(path))
        return true;
    StoreLock lock;
    QString error;
    QByteArray bytes;
    // A store that cannot be read is never rewritten: that would throw its entries away.
    if (!lock.Acquire(path, error) || !readStore(bytes, error)) {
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

void note(const TKeyLocationBatch::Change &change)
{
    if (TKeyLocationBatch::Collect(change))
        return;
    QString ignored;
    writeChanges({change}, ignored);
}

TKeyLocationBatch::Change changeOf(TKeyLocationBatch::Change::Kind what, const QString &fingerprint,
                                   const QString &host, int port, const QString &user)
{
    TKeyLocationBatch::Change change;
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
    const char lineBreak = IniFile::lineBreakOf(AStoreBytes);
    // Only a section holding the fingerprint's bytes can be one of its entries.
    for (const auto &range : IniFile::sectionsHolding(AStoreBytes, EncodeUtf8Lossless(AFingerprint))) {
        const IniFile section =
            IniFile::fromBytes(QByteArray::fromRawData(AStoreBytes.constData() + range.first, range.second), lineBreak);
        forEachLocation(section, [&](int, TKeyLocation location) {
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
    if (!readStore(bytes, error))
        return TKeyLocationList();
    return LocationsOfKeyIn(bytes, AFingerprint);
}

TKeyLocationIndex TKeyLocationIndex::Load()
{
    QByteArray bytes;
    QString error;
    if (!readStore(bytes, error))
        return TKeyLocationIndex();
    return FromBytes(bytes);
}

TKeyLocationIndex TKeyLocationIndex::FromBytes(const QByteArray &AStoreBytes)
{
    TKeyLocationIndex index;
    const IniFile ini = IniFile::fromBytes(AStoreBytes);
    index.FLocations.reserve(std::size_t(ini.sectionCount()));
    forEachLocation(ini, [&index](int, TKeyLocation location) {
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
    auto change = changeOf(TKeyLocationBatch::Change::Installed, AFingerprint, AHostName, APort, AUserName);
    change.Method = AMethod;
    note(change);
}

void RecordKeyVerified(const QString &AFingerprint, const QString &AHostName, int APort, const QString &AUserName,
                       bool AVerified, const QString &AMessage)
{
    auto change = changeOf(TKeyLocationBatch::Change::Verified, AFingerprint, AHostName, APort, AUserName);
    change.Ok = AVerified;
    change.Message = AMessage;
    note(change);
}

void RecordKeyRemoved(const QString &AFingerprint, const QString &AHostName, int APort, const QString &AUserName)
{
    note(changeOf(TKeyLocationBatch::Change::Removed, AFingerprint, AHostName, APort, AUserName));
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

bool TKeyLocationBatch::Collect(const Change &AChange)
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
    std::vector<Change> changes;
    {
        const QMutexLocker locker(&FMutex);
        changes.swap(FChanges);
    }
    return writeChanges(changes, message);
}

bool TKeyLocationBatch::IsEmpty() const
{
    const QMutexLocker locker(&FMutex);
    return FChanges.empty();
}

TKeyLocationBatch::Join::Join(TKeyLocationBatch &ABatch)
    : FPrevious(tCollecting)
{
    tCollecting = &ABatch;
}

TKeyLocationBatch::Join::~Join()
{
    tCollecting = FPrevious;
}

bool ApplyKeyLocationChanges(QByteArray &AStoreBytes, const std::vector<TKeyLocationBatch::Change> &AChanges)
{
    QSet<QString> fingerprints;
    for (const TKeyLocationBatch::Change &change : AChanges)
        fingerprints.insert(change.Fingerprint);
    LocationStore store(AStoreBytes, fingerprints);
    for (const TKeyLocationBatch::Change &change : AChanges)
        store.apply(change);
    if (!store.changed())
        return false;
    AStoreBytes = store.ini().toBytes();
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

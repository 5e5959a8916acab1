#include "KeyLocations.h"

#include "TrustStore.h"
#include "keys/KeyDiscovery.h"
#include "platform/AtomicFile.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/StoreLock.h"
#include "platform/TextLines.h"

#include <QFile>
#include <QMutexLocker>

#include <algorithm>
#include <limits>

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
    return !ini.isErasedAt(position) && ini.sectionNameAt(position).startsWith(kSectionPrefix, Qt::CaseInsensitive);
}

// One entry; false when it cannot be read as one (and is then left alone).
bool readLocation(const IniFile &ini, int position, TKeyLocation &location)
{
    location.Fingerprint = textOf(ini.valueBytesAt(position, kFingerprint)).trimmed();
    if (!location.Fingerprint.startsWith(QLatin1String("SHA256:")))
        return false;
    location.HostName = textOf(ini.valueBytesAt(position, kHostName)).trimmed();
    location.UserName = textOf(ini.valueBytesAt(position, kUserName)).trimmed();
    bool portOk = false;
    location.Port = ini.valueBytesAt(position, kPort).trimmed().toInt(&portOk);
    location.InstalledAt = timeFrom(ini.valueBytesAt(position, kInstalled));
    location.Method = textOf(ini.valueBytesAt(position, kMethod)).trimmed();
    location.VerifiedAt = timeFrom(ini.valueBytesAt(position, kVerified));
    location.Verified = ini.valueBytesAt(position, kVerification).trimmed() == "ok";
    location.VerificationMessage = textOf(ini.valueBytesAt(position, kVerificationMessage));
    return IsValidHostText(location.HostName) && portOk && location.Port >= 1 && location.Port <= 65535 &&
           !location.UserName.isEmpty();
}

void writeVerification(IniFile &ini, int position, const TKeyLocation &location)
{
    ini.writeStringAt(position, kVerified, timeText(location.VerifiedAt));
    ini.writeStringAt(position, kVerification, location.Verified ? QStringLiteral("ok") : QStringLiteral("failed"));
    ini.writeStringAt(position, kVerificationMessage, location.VerificationMessage);
}

// Every readable entry of a parsed store with its section's position, in file order.
template <typename Take> void forEachLocation(const IniFile &ini, Take take)
{
    for (int position = 0; position < ini.sectionCount(); ++position) {
        if (!isLocationSection(ini, position))
            continue;
        TKeyLocation location;
        if (readLocation(ini, position, location))
            take(position, std::move(location));
    }
}

// A store read for a change: each note touches only its own sections.
class LocationStore
{
public:
    explicit LocationStore(const QByteArray &bytes)
        : m_ini(IniFile::fromBytes(bytes))
    {
        for (int position = 0; position < m_ini.sectionCount(); ++position) {
            // New sections are numbered after every number in use, damaged sections' too.
            const QString name = m_ini.sectionNameAt(position);
            if (name.startsWith(kSectionPrefix, Qt::CaseInsensitive)) {
                bool ok = false;
                const qint64 number = name.mid(kSectionPrefix.size()).toLongLong(&ok);
                if (ok && number >= m_nextNumber && number < std::numeric_limits<qint64>::max())
                    m_nextNumber = number + 1;
            }
        }
        forEachLocation(m_ini, [this](int position, TKeyLocation location) {
            m_byFingerprint[location.Fingerprint].push_back(int(m_slots.size()));
            m_slots.push_back(Slot {position, std::move(location)});
        });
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
    if (ApplyKeyLocationChanges(bytes, changes) && !WriteFileAtomically(path, bytes, error)) {
        message = kSaveFailed + error;
        return false;
    }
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
    forEachLocation(ini, [&index](int, TKeyLocation location) {
        index.FByFingerprint[location.Fingerprint].push_back(int(index.FLocations.size()));
        index.FLocations.push_back(std::move(location));
    });
    return index;
}

TKeyLocationList TKeyLocationIndex::Of(const QString &AFingerprint) const
{
    TKeyLocationList found;
    const auto it = FByFingerprint.constFind(AFingerprint);
    if (it != FByFingerprint.cend()) {
        for (const int i : *it)
            found.push_back(FLocations[std::size_t(i)]);
    }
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
    LocationStore store(AStoreBytes);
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
    QString publicKey = AKeyFile.trimmed();
    if (publicKey.isEmpty())
        return QString();
    if (!publicKey.endsWith(QLatin1String(".pub"), Qt::CaseInsensitive))
        publicKey += QStringLiteral(".pub");
    std::unique_ptr<TSSHKeyInfo> record;
    QString ignored;
    if (!FileExists(publicKey) || !LoadPublicKeyFile(publicKey, record, ignored))
        return QString();
    return record->Fingerprint();
}

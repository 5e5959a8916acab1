#include "KeyLocations.h"

#include "TrustStore.h"
#include "keys/KeyDiscovery.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

#include <QFile>

namespace KeyLocationMethod {
const QString Password = QStringLiteral("password");
const QString KeyFile = QStringLiteral("key file");
const QString Agent = QStringLiteral("agent");
const QString Found = QStringLiteral("found");
} // namespace KeyLocationMethod

namespace {

const QString kSectionPrefix = QStringLiteral("Location.");

QString timeText(const QDateTime &time)
{
    return time.isValid() ? time.toUTC().toString(Qt::ISODate) : QString();
}

QDateTime timeFrom(const QString &text)
{
    QDateTime time = QDateTime::fromString(text.trimmed(), Qt::ISODate);
    return time.isValid() ? time.toUTC() : QDateTime();
}

bool readLocation(const IniFile &ini, const QString &section, TKeyLocation &location)
{
    location.Fingerprint = ini.readString(section, QStringLiteral("Fingerprint")).trimmed();
    location.HostName = ini.readString(section, QStringLiteral("HostName")).trimmed();
    location.UserName = ini.readString(section, QStringLiteral("UserName")).trimmed();
    bool portOk = false;
    location.Port = ini.readString(section, QStringLiteral("Port")).trimmed().toInt(&portOk);
    location.InstalledAt = timeFrom(ini.readString(section, QStringLiteral("Installed")));
    location.Method = ini.readString(section, QStringLiteral("Method")).trimmed();
    location.VerifiedAt = timeFrom(ini.readString(section, QStringLiteral("Verified")));
    location.Verified = ini.readString(section, QStringLiteral("Verification")).trimmed() == QLatin1String("ok");
    location.VerificationMessage = ini.readString(section, QStringLiteral("VerificationMessage"));
    return location.Fingerprint.startsWith(QLatin1String("SHA256:")) && IsValidHostText(location.HostName) && portOk &&
           location.Port >= 1 && location.Port <= 65535 && !location.UserName.isEmpty();
}

void writeLocation(IniFile &ini, const QString &section, const TKeyLocation &location)
{
    ini.writeString(section, QStringLiteral("Fingerprint"), location.Fingerprint);
    ini.writeString(section, QStringLiteral("HostName"), location.HostName);
    ini.writeString(section, QStringLiteral("Port"), QString::number(location.Port));
    ini.writeString(section, QStringLiteral("UserName"), location.UserName);
    ini.writeString(section, QStringLiteral("Installed"), timeText(location.InstalledAt));
    ini.writeString(section, QStringLiteral("Method"), location.Method);
    if (location.VerifiedAt.isValid()) {
        ini.writeString(section, QStringLiteral("Verified"), timeText(location.VerifiedAt));
        ini.writeString(section, QStringLiteral("Verification"),
                        location.Verified ? QStringLiteral("ok") : QStringLiteral("failed"));
        ini.writeString(section, QStringLiteral("VerificationMessage"), location.VerificationMessage);
    }
}

// Loads, lets the change work on the list, and saves when it says so.
template <typename Change> void changeStore(Change change)
{
    TKeyLocationList locations;
    LoadKeyLocations(locations);
    if (!change(locations))
        return;
    QString ignored;
    SaveKeyLocations(locations, ignored);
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
    ALocations.clear();
    IniFile ini;
    QString error;
    if (!ini.load(KeyLocationStorePath(), error))
        return;
    for (const QString &section : ini.sections()) {
        if (!section.startsWith(kSectionPrefix, Qt::CaseInsensitive))
            continue;
        TKeyLocation location;
        if (readLocation(ini, section, location))
            ALocations.push_back(location);
    }
}

bool SaveKeyLocations(const TKeyLocationList &ALocations, QString &message)
{
    message.clear();
    const QString prefix = QStringLiteral("The key locations could not be saved: ");
    QString error;
    if (!ForceFolders(DataFolder(), error)) {
        message = prefix + error;
        return false;
    }
    const QString path = KeyLocationStorePath();
    IniFile ini;
    if (!ini.load(path, error)) {
        message = prefix + error;
        return false;
    }
    const QStringList sections = ini.sections();
    for (auto it = sections.crbegin(); it != sections.crend(); ++it) {
        if (it->startsWith(kSectionPrefix, Qt::CaseInsensitive))
            ini.eraseSection(*it);
    }
    for (std::size_t i = 0; i < ALocations.size(); ++i)
        writeLocation(ini, kSectionPrefix + QString::number(i), ALocations[i]);
    if (!ini.save(path, error)) {
        message = prefix + error;
        return false;
    }
    return true;
}

TKeyLocationList LocationsOfKey(const QString &AFingerprint)
{
    TKeyLocationList all;
    LoadKeyLocations(all);
    TKeyLocationList found;
    for (const TKeyLocation &location : all) {
        if (location.Fingerprint == AFingerprint)
            found.push_back(location);
    }
    return found;
}

void RecordKeyInstalled(const QString &AFingerprint, const QString &AHostName, int APort, const QString &AUserName,
                        const QString &AMethod)
{
    changeStore([&](TKeyLocationList &locations) {
        for (TKeyLocation &location : locations) {
            if (location.Fingerprint == AFingerprint && location.IsFor(AHostName, APort, AUserName)) {
                location.Method = AMethod;
                return true;
            }
        }
        TKeyLocation location;
        location.Fingerprint = AFingerprint;
        location.HostName = AHostName.trimmed();
        location.Port = APort;
        location.UserName = AUserName.trimmed();
        location.InstalledAt = QDateTime::currentDateTimeUtc();
        location.Method = AMethod;
        locations.push_back(location);
        return true;
    });
}

void RecordKeyVerified(const QString &AFingerprint, const QString &AHostName, int APort, const QString &AUserName,
                       bool AVerified, const QString &AMessage)
{
    changeStore([&](TKeyLocationList &locations) {
        bool changed = false;
        for (TKeyLocation &location : locations) {
            if (location.Fingerprint == AFingerprint && location.IsFor(AHostName, APort, AUserName)) {
                location.VerifiedAt = QDateTime::currentDateTimeUtc();
                location.Verified = AVerified;
                location.VerificationMessage = AMessage;
                changed = true;
            }
        }
        return changed;
    });
}

void RecordKeyRemoved(const QString &AFingerprint, const QString &AHostName, int APort, const QString &AUserName)
{
    changeStore([&](TKeyLocationList &locations) {
        const auto before = locations.size();
        locations.erase(std::remove_if(locations.begin(), locations.end(),
                                       [&](const TKeyLocation &location) {
                                           return location.Fingerprint == AFingerprint &&
                                                  location.IsFor(AHostName, APort, AUserName);
                                       }),
                        locations.end());
        return locations.size() != before;
    });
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

QHash<QString, QList<QDateTime>> InstallationTimesByKey()
{
    TKeyLocationList all;
    LoadKeyLocations(all);
    QHash<QString, QList<QDateTime>> times;
    for (const TKeyLocation &location : all)
        times[location.Fingerprint] << location.InstalledAt;
    return times;
}

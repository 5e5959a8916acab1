#include "HostProfiles.h"

#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/StoreLock.h"
#include "platform/StoreChanges.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <map>
#include <vector>

namespace {

const QString kHosts = QStringLiteral("Hosts");
const QString kCount = QStringLiteral("Count");
const QString kProfilePrefix = QStringLiteral("Host.");

// The number of a profile section ("Host.12" gives 12, "host.007" 7), or -1
// for every other name.
qint64 ProfileNumber(const QString &name)
{
    if (!name.startsWith(kProfilePrefix, Qt::CaseInsensitive))
        return -1;
    const QStringView digits = QStringView(name).mid(kProfilePrefix.size());
    if (digits.isEmpty() || digits.size() > 18)
        return -1;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    }
    return digits.toLongLong();
}

int ReadInteger(const TIniFile &ini, int position, const QString &key, int fallback)
{
    bool ok = false;
    const int value = ini.ReadStringAt(position, key).trimmed().toInt(&ok);
    return ok ? value : fallback;
}

struct TStoredProfile
{
    int Position;
    std::unique_ptr<THostProfile> Profile;
};

// The profiles of a store in the order of their numbers, each with its section.
// Count is not asked: a section above it (added by hand, or by a writer that
// lost the count) is a profile like any other.
std::vector<TStoredProfile> ReadProfiles(const TIniFile &ini)
{
    std::vector<std::pair<qint64, int>> numbered;
    for (int position = 0; position < ini.SectionCount(); ++position) {
        const qint64 number = ini.IsErasedAt(position) ? -1 : ProfileNumber(ini.SectionNameAt(position));
        if (number >= 0)
            numbered.emplace_back(number, position);
    }
    std::stable_sort(numbered.begin(), numbered.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<TStoredProfile> profiles;
    for (const auto &entry : numbered) {
        const int position = entry.second;
        auto profile = std::make_unique<THostProfile>();
        profile->Name = ini.ReadStringAt(position, QStringLiteral("Name"));
        profile->HostName = ini.ReadStringAt(position, QStringLiteral("HostName"));
        profile->Port = ReadInteger(ini, position, QStringLiteral("Port"), 22);
        profile->UserName = ini.ReadStringAt(position, QStringLiteral("UserName"));
        profile->IdentityFile = ini.ReadStringAt(position, QStringLiteral("IdentityFile"));
        if (!profile->Name.isEmpty() && !profile->HostName.isEmpty())
            profiles.push_back(TStoredProfile {position, std::move(profile)});
    }
    return profiles;
}

void WriteProfile(TIniFile &ini, int position, const THostProfile &profile)
{
    ini.WriteStringAt(position, QStringLiteral("Name"), profile.Name);
    ini.WriteStringAt(position, QStringLiteral("HostName"), profile.HostName);
    ini.WriteStringAt(position, QStringLiteral("Port"), QString::number(profile.Port));
    ini.WriteStringAt(position, QStringLiteral("UserName"), profile.UserName);
    ini.WriteStringAt(position, QStringLiteral("IdentityFile"), profile.IdentityFile);
}

// Writes the list over the store's profiles. A profile read from the store keeps
// its section (renamed to its new number); the sections of profiles no longer in
// the list go; numbered sections that are no profiles keep their names, which
// the profiles then skip.
void WriteProfiles(TIniFile &ini, const std::map<const THostProfile *, TStoredProfile> &stored,
                   const THostProfileList &list)
{
    QSet<QString> taken;
    QSet<int> storedPositions;
    for (const auto &entry : stored)
        storedPositions.insert(entry.second.Position);
    for (int position = 0; position < ini.SectionCount(); ++position) {
        if (!ini.IsErasedAt(position) && !storedPositions.contains(position) &&
            ProfileNumber(ini.SectionNameAt(position)) >= 0)
            taken.insert(ini.SectionNameAt(position).toCaseFolded());
    }
    // Count first, so a new file lists it above the profiles; its value follows below.
    if (!ini.ValueExists(kHosts, kCount))
        ini.WriteString(kHosts, kCount, QString());
    QSet<int> used;
    qint64 number = 0;
    for (const auto &profile : list) {
        QString name;
        do {
            name = kProfilePrefix + QString::number(number++);
        } while (taken.contains(name.toCaseFolded()));
        const auto origin = stored.find(profile.get());
        if (origin != stored.end() && !used.contains(origin->second.Position)) {
            const int position = origin->second.Position;
            used.insert(position);
            if (ini.SectionNameAt(position).compare(name, Qt::CaseInsensitive) != 0)
                ini.RenameSectionAt(position, name);
            if (!SameHostProfile(*profile, *origin->second.Profile))
                WriteProfile(ini, position, *profile);
        } else {
            WriteProfile(ini, ini.AppendSection(name), *profile);
        }
    }
    for (const int position : storedPositions) {
        if (!used.contains(position))
            ini.EraseSectionAt(position);
    }
    ini.WriteString(kHosts, kCount, QString::number(number));
}

} // namespace

void THostProfile::Assign(const THostProfile *ASource)
{
    if (!ASource)
        return;
    Name = ASource->Name;
    HostName = ASource->HostName;
    Port = ASource->Port;
    UserName = ASource->UserName;
    IdentityFile = ASource->IdentityFile;
}

bool SameHostProfile(const THostProfile &a, const THostProfile &b)
{
    return a.Name == b.Name && a.HostName == b.HostName && a.Port == b.Port && a.UserName == b.UserName &&
           a.IdentityFile == b.IdentityFile;
}

QString HostProfileStorePath()
{
    return JoinPath(DataFolder(), QStringLiteral("hosts.ini"));
}

void LoadHostProfiles(THostProfileList &AList)
{
    AList.clear();
    const QString path = HostProfileStorePath();
    if (!QFile::exists(path))
        return;
    TIniFile ini;
    QString error;
    if (!ini.Load(path, error))
        return;
    for (TStoredProfile &stored : ReadProfiles(ini))
        AList.push_back(std::move(stored.Profile));
}

bool ChangeHostProfiles(const std::function<bool(THostProfileList &, QString &)> &change, QString &message)
{
    message.clear();
    const QString path = HostProfileStorePath();
    TStoreLock lock;
    QString error;
    TIniFile ini;
    // A store that cannot be read is never rewritten: that would throw its profiles away.
    if (!lock.Acquire(path, error) || !ini.Load(path, error)) {
        message = error;
        return false;
    }
    // What each profile object of the list was when read, by its address.
    std::map<const THostProfile *, TStoredProfile> stored;
    THostProfileList list;
    for (TStoredProfile &entry : ReadProfiles(ini)) {
        auto read = std::make_unique<THostProfile>();
        read->Assign(entry.Profile.get());
        stored.emplace(entry.Profile.get(), TStoredProfile {entry.Position, std::move(read)});
        list.push_back(std::move(entry.Profile));
    }
    if (!change(list, message))
        return false;
    WriteProfiles(ini, stored, list);
    if (!ini.Save(path, error)) {
        message = error;
        return false;
    }
    NotifyStoreChanged(path);
    return true;
}

bool SaveHostProfiles(const THostProfileList &AList, QString &message)
{
    return ChangeHostProfiles(
        [&AList](THostProfileList &profiles, QString &) {
            // A stored profile with the same values stands for its copy, so its section stays as it was.
            THostProfileList stored;
            stored.swap(profiles);
            for (const auto &wanted : AList) {
                const auto same = std::find_if(stored.begin(), stored.end(), [&](const auto &candidate) {
                    return candidate && SameHostProfile(*candidate, *wanted);
                });
                if (same != stored.end()) {
                    profiles.push_back(std::move(*same));
                } else {
                    profiles.push_back(std::make_unique<THostProfile>());
                    profiles.back()->Assign(wanted.get());
                }
            }
            return true;
        },
        message);
}

bool CheckHostProfileInput(const QString &AName, const QString &AHostName, const QString &APortText, int &APort,
                           QString &message, THostProfileField &field)
{
    message.clear();
    if (AName.trimmed().isEmpty()) {
        message = QStringLiteral("Enter a recognizable profile name.");
        field = THostProfileField::hpfName;
        return false;
    }
    if (AHostName.trimmed().isEmpty()) {
        message = QStringLiteral("Enter a host name or IP address.");
        field = THostProfileField::hpfHost;
        return false;
    }
    bool ok = false;
    APort = APortText.trimmed().toInt(&ok);
    if (!ok || APort < 1 || APort > 65535) {
        message = QStringLiteral("Enter a port from 1 through 65535.");
        field = THostProfileField::hpfPort;
        return false;
    }
    return true;
}

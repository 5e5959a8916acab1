#include "HostProfiles.h"

#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/StoreChanges.h"

#include <QFile>

#include <algorithm>
#include <vector>

namespace {

const QString kHosts = QStringLiteral("Hosts");
const QString kCount = QStringLiteral("Count");
const QString kProfilePrefix = QStringLiteral("Host.");

QString profileSection(int index)
{
    return kProfilePrefix + QString::number(index);
}

int readInteger(const IniFile &ini, const QString &section, const QString &key, int fallback)
{
    bool ok = false;
    const int value = ini.readString(section, key).trimmed().toInt(&ok);
    return ok ? value : fallback;
}

// The indices below count whose section "Host.N" exists, in rising order. A
// missing section cannot give a profile, so only these are read, however large
// Count claims the list to be.
std::vector<int> presentProfileIndices(const IniFile &ini, int count)
{
    std::vector<int> indices;
    for (const QString &section : ini.sections()) {
        if (!section.startsWith(kProfilePrefix, Qt::CaseInsensitive))
            continue;
        bool ok = false;
        const int index = section.mid(kProfilePrefix.size()).toInt(&ok);
        if (ok && index >= 0 && index < count && profileSection(index).compare(section, Qt::CaseInsensitive) == 0)
            indices.push_back(index);
    }
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    return indices;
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
    IniFile ini;
    QString error;
    if (!ini.load(path, error))
        return;
    for (const int i : presentProfileIndices(ini, readInteger(ini, kHosts, kCount, 0))) {
        const QString section = profileSection(i);
        auto profile = std::make_unique<THostProfile>();
        profile->Name = ini.readString(section, QStringLiteral("Name"));
        profile->HostName = ini.readString(section, QStringLiteral("HostName"));
        profile->Port = readInteger(ini, section, QStringLiteral("Port"), 22);
        profile->UserName = ini.readString(section, QStringLiteral("UserName"));
        profile->IdentityFile = ini.readString(section, QStringLiteral("IdentityFile"));
        if (!profile->Name.isEmpty() && !profile->HostName.isEmpty())
            AList.push_back(std::move(profile));
    }
}

bool SaveHostProfiles(const THostProfileList &AList, QString &message)
{
    message.clear();
    QString error;
    if (!ForceFolders(DataFolder(), error)) {
        message = error;
        return false;
    }
    const QString path = HostProfileStorePath();
    IniFile ini;
    if (!ini.load(path, error)) {
        message = error;
        return false;
    }
    const QStringList sections = ini.sections();
    for (auto it = sections.crbegin(); it != sections.crend(); ++it) {
        if (it->startsWith(kProfilePrefix, Qt::CaseInsensitive))
            ini.eraseSection(*it);
    }
    ini.writeString(kHosts, kCount, QString::number(AList.size()));
    for (std::size_t i = 0; i < AList.size(); ++i) {
        const THostProfile &profile = *AList[i];
        const QString section = profileSection(int(i));
        ini.writeString(section, QStringLiteral("Name"), profile.Name);
        ini.writeString(section, QStringLiteral("HostName"), profile.HostName);
        ini.writeString(section, QStringLiteral("Port"), QString::number(profile.Port));
        ini.writeString(section, QStringLiteral("UserName"), profile.UserName);
        ini.writeString(section, QStringLiteral("IdentityFile"), profile.IdentityFile);
    }
    if (!ini.save(path, error)) {
        message = error;
        return false;
    }
    NotifyStoreChanged(path);
    return true;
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

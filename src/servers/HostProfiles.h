#pragma once

#include <QString>

#include <memory>
#include <vector>

// A saved connection.
class THostProfile
{
public:
    QString Name;
    QString HostName;
    int Port = 22;
    QString UserName;
    QString IdentityFile;

    // Copies the five fields of another profile; a null source changes nothing.
    void Assign(const THostProfile *ASource);
};

using THostProfileList = std::vector<std::unique_ptr<THostProfile>>;

// The full path of hosts.ini in the data folder.
QString HostProfileStorePath();

// Empties the list and fills it from hosts.ini; a missing file or missing keys
// give fewer or default-valued profiles, never an error. A profile without a
// name or host name is skipped.
void LoadHostProfiles(THostProfileList &AList);

// Rewrites hosts.ini from the list (atomically), keeping sections that are not
// profiles. False with the reason when the folder or file cannot be written.
bool SaveHostProfiles(const THostProfileList &AList, QString &message);

// The box of the profile editor that a refusal points at.
enum class THostProfileField
{
    hpfName,
    hpfHost,
    hpfPort
};

// The profile editor's checks, in order: "Enter a recognizable profile name.",
// "Enter a host name or IP address.", "Enter a port from 1 through 65535.".
// True with the port parsed; false with the message and the box it concerns.
bool CheckHostProfileInput(const QString &AName, const QString &AHostName, const QString &APortText, int &APort,
                           QString &message, THostProfileField &field);

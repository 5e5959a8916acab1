#pragma once

#include <QString>

#include <functional>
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
// give fewer or default-valued profiles, never an error. Every section
// "Host.<number>" is read, in the order of the numbers (sections of one name in
// file order), whatever Count says: Count is only what the last writer saw. A
// section without a name or host name gives no profile.
void LoadHostProfiles(THostProfileList &AList);

// Changes the profiles as hosts.ini holds them now and writes the result, all
// under the store's lock: a change made by another program since the caller
// last read the file is kept, not overwritten. The change works on the stored
// list; when it returns false nothing is written (its reason, if any, in
// message). Profiles are written as Host.0, Host.1, … in list order with Count;
// a profile that kept its values keeps its section's lines as they were read,
// and sections that are not profiles (foreign ones, damaged ones) stay. False
// with the reason when the store cannot be read or written.
bool ChangeHostProfiles(const std::function<bool(THostProfileList &, QString &)> &change, QString &message);

// Replaces every stored profile with the list (a ChangeHostProfiles that
// ignores what is stored).
bool SaveHostProfiles(const THostProfileList &AList, QString &message);

// The same connection: all five fields equal.
bool SameHostProfile(const THostProfile &a, const THostProfile &b);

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

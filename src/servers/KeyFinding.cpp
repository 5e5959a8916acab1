#include "KeyFinding.h"

#include "KeyAuthentication.h"
#include "KeyLocations.h"

#include <algorithm>

TSignInProbe FindKeyOnServer(const QString &AFingerprint, const QString &APrivateKeyFile, const QString &AHostName,
                             int APort, const QString &AUserName, QString &message)
{
    QString details;
    TSignInProbe verdict = TSignInProbe::spUnknown;
    TestKeyAuthentication(AHostName, APort, AUserName, APrivateKeyFile, message, details, &verdict);
    if (!GetsIn(verdict))
        return verdict;
    const TKeyLocationList recorded = LocationsOfKey(AFingerprint);
    const bool known = std::any_of(recorded.begin(), recorded.end(), [&](const TKeyLocation &location) {
        return location.IsFor(AHostName, APort, AUserName);
    });
    // The test has noted the verification of an account recorded already; a new one is noted once it is recorded.
    if (!known) {
        RecordKeyInstalled(AFingerprint, AHostName, APort, AUserName, KeyLocationMethod::Found);
        RecordKeyVerified(AFingerprint, AHostName, APort, AUserName, true, message);
    }
    return verdict;
}

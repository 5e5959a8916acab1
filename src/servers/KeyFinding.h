#pragma once

#include "KeyAuthentication.h"

#include <QString>

// Looking for a key on a server account it may be on without Vantrel having
// put it there (installed by hand, by another program, or before the record
// existed): a sign-in with the key's own private-key file tells.

// Runs the authentication test with the key's private-key file. When the key
// gets in (it signs in, or the server accepts it and only its passphrase is
// missing), the account is recorded for the key (as found, unless it is
// recorded already: then how it got there stays as it was) together with this
// verification. The test's verdict; the message is the test's.
TSignInProbe FindKeyOnServer(const QString &AFingerprint, const QString &APrivateKeyFile, const QString &AHostName,
                             int APort, const QString &AUserName, QString &message);

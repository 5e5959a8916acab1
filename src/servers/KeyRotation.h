#pragma once

#include "KeyLocations.h"
#include "ServerRun.h"

#include <QString>

// Replacing a key on the servers that hold it, and removing it from all of
// them, one server account at a time, with the installation, authentication
// test and removal services (so their trust rules, backups and record-keeping
// apply).

// A key as these operations need it: the key line, and the key file to sign in
// with (empty: the agent's keys).
struct TKeyForServers
{
    QString KeyLine;
    QString SignInFile;
};

// Installs NEW signing in with OLD, verifies a sign-in with NEW, and only then
// removes OLD signing in with NEW. OLD is never removed where NEW did not
// verify; where OLD still signs in afterwards (authorized somewhere else), the
// text says so and OLD stays recorded. With ADryRun nothing is contacted and
// the text says what would run.
TServerResult RotateKeyOnServer(const TKeyLocation &AServer, const TKeyForServers &AOld, const TKeyForServers &ANew,
                                bool ADryRun);

// Removes the key from the server account, signing in with AIdentity (the
// key's own file, another key file, or the agent when empty); with the key's
// own private file, a sign-in with it afterwards tells whether it still gets in.
// Where AIdentity is the key itself and the server refuses it, the key no
// longer signs in there: the record is left for the caller to drop.
TServerResult RevokeKeyOnServer(const TKeyLocation &AServer, const TKeyForServers &AKey, const QString &AIdentity,
                                bool ADryRun);

// Installs the key line on the server account, signing in with ASignIn: a key
// file, the agent's keys when empty, or, with AWithPassword, the account's
// password (APassword). A server whose identity is not trusted is skipped.
TServerResult InstallKeyOnServer(const QString &AHostName, int APort, const QString &AUserName, const QString &AKeyLine,
                                 const QString &ASignIn, bool AWithPassword = false,
                                 const QString &APassword = QString());

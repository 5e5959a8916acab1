#pragma once

#include "KeyGeneration.h"
#include "KeyHealth.h"

#include <QString>

// Putting right what the health check finds. The program changes only file
// modes and writes public-key files itself; everything that touches a private
// key is done by ssh-keygen, and a passphrase is typed into ssh-keygen in a
// terminal, never into this program.

// The key derivation rounds ssh-keygen is given for a new passphrase.
constexpr int kPassphraseRounds = 100;

// chmod 0600 of a private-key file the user owns.
bool SetPrivateKeyFileMode(const QString &privateKey, QString &message);

// chmod 0700 of a key folder the user owns.
bool SetKeyFolderMode(const QString &folder, QString &message);

// Writes PRIVATE_KEY.pub (atomically) from the private key: the public line
// ssh-keygen -y reads with an empty passphrase or, for a protected key in the
// OpenSSH format, the public half it keeps unencrypted. Refused when a file is
// there already.
bool MakePublicKeyFile(const QString &privateKey, QString &message);

// "ssh-keygen -p -a ROUNDS -f KEY" where the user can type (a terminal): sets,
// changes or removes the passphrase. A key in the old PEM format is written in
// the OpenSSH format on the way ("-o"). True only when ssh-keygen ended with
// exit code 0.
bool ChangeKeyPassphrase(const QString &privateKey, QString &message, const ConsoleRunner &runConsole,
                         int rounds = kPassphraseRounds);

// The ssh-keygen arguments of ChangeKeyPassphrase.
QStringList PassphraseArguments(const QString &privateKey, bool convert, int rounds);

// The private-key file of a key named by its public or private file: the path
// without ".pub", or the path itself.
QString PrivateKeyOf(const QString &keyFile);

// Carries out a finding's repair; rotation is left to the caller, which has
// the window for it. The message says why when it fails.
bool RepairFinding(const TKeyHealthFinding &finding, QString &message, const ConsoleRunner &runConsole);

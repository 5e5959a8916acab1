#pragma once

#include "keys/KeyInfo.h"

#include <QString>
#include <QStringList>

#include <functional>

// Runs an interactive tool where the user can answer it (production: a console
// or terminal window). Same contract as RunInConsole.
using ConsoleRunner = std::function<bool(const QString &toolPath, const QStringList &arguments, quint32 &exitCode)>;

// The ssh-keygen key type for a kind; false for the kinds that can only be recognised.
bool KeyTypeForKind(TSSHKeyKind kind, QString &keyType);

// -t TYPE [-b BITS] -C COMMENT -f PATH; comment and path exactly as given.
QStringList KeyGenerationArguments(const TKeyGenerationRequest &request, const QString &keyType);

// "ssh-keygen exited with code %d. No successful key was reported." with the code signed.
QString KeygenExitMessage(quint32 exitCode);

// Creates a key pair with ssh-keygen, which asks the user for the passphrase
// itself. True only when ssh-keygen ended with exit code 0. A missing output
// folder is refused, except the key folder itself: a new user has none yet,
// and it is made (mode 0700) just before ssh-keygen starts.
bool GenerateKeyPair(const TKeyGenerationRequest &request, QString &message);
bool GenerateKeyPair(const TKeyGenerationRequest &request, QString &message, const ConsoleRunner &runConsole);

// The whole generation as the program offers it: GenerateKeyPair, then the
// request's name stored as the display name of the new key. False, with the
// message, only when generation failed. When the key was made but its name
// could not be stored, the result is still true and the warning says why; an
// empty name stores nothing.
bool GenerateNamedKeyPair(const TKeyGenerationRequest &request, QString &message, QString &warning);
bool GenerateNamedKeyPair(const TKeyGenerationRequest &request, QString &message, QString &warning,
                          const ConsoleRunner &runConsole);

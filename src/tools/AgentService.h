#pragma once

#include "KeyGeneration.h"

#include <QString>

// The OpenSSH agent, through ssh-add. The program never reads a private key or
// a passphrase: loading runs ssh-add where the user can type the passphrase.

// ssh-add -l. Exit codes 0 and 1 (no identities) are success; the listing is
// the tool's text, untrimmed, also on failure. Listing and unloading wait at
// most a few seconds for the agent ("The agent did not answer.").
bool ListAgentKeys(QString &listing, QString &message);

// ssh-add PRIVATE_KEY where the user can answer the passphrase prompt.
bool LoadKeyIntoAgent(const QString &privateKeyPath, QString &message);
bool LoadKeyIntoAgent(const QString &privateKeyPath, QString &message, const ConsoleRunner &runConsole);

// ssh-add -d PUBLIC_KEY.
bool UnloadKeyFromAgent(const QString &publicKeyPath, QString &message);

// ssh-add -D.
bool UnloadAllAgentKeys(QString &message);

// "The agent did not answer."
QString AgentNoAnswerMessage();
// "ssh-add exited with code %d. The key was not reported as loaded."
QString AgentLoadExitMessage(quint32 exitCode);
// "ssh-add exited with code %d."
QString AgentExitMessage(quint32 exitCode);

#pragma once

#include "KeyGeneration.h"

#include <QString>
#include <QStringList>

#include <vector>

// The OpenSSH agent, through ssh-add. The program never reads a private key or
// a passphrase: loading runs ssh-add where the user can type the passphrase.

// ssh-add -l. Exit codes 0 and 1 (no identities) are success; the listing is
// the tool's text, untrimmed, also on failure. Listing and unloading wait at
// most a few seconds for the agent ("The agent did not answer.").
bool ListAgentKeys(QString &listing, QString &message);
// ssh-add -L, the same way: the keys themselves, one "type blob comment" each.
bool ListAgentPublicKeys(QString &keyListing, QString &message);

// What the agent said when asked for its identities.
enum class TAgentState
{
    agsAvailable,   // it holds identities
    agsEmpty,       // it answered and holds none
    agsUnavailable, // no agent could be reached
    agsFailed,      // ssh-add is missing, could not run, or failed otherwise
};

struct TAgentStatus
{
    TAgentState State = TAgentState::agsFailed;
    // Available and empty: the listing trimmed, or "The agent has no identities."
    // when the tool printed nothing. Otherwise the failure message.
    QString Text;
    // The tool's own listing, untrimmed (also on failure).
    QString Listing;
    // The SHA256 fingerprints of the identities, in the agent's order; empty unless the listing succeeded.
    QStringList Fingerprints;
};

// The fingerprints of an ssh-add -l listing: the second field of every line
// whose second field begins "SHA256:", duplicates and order kept.
QStringList ParseAgentFingerprints(const QString &listing);

// One identity as "ssh-add -l" lists it: "256 SHA256:… comment (ED25519)".
struct TAgentIdentity
{
    int Bits = 0;
    QString Fingerprint;
    QString Comment; // may be empty or hold spaces
    QString KeyType; // as ssh-add names it: "ED25519", "RSA", "ECDSA-SK", …
};

// The identities the agent holds, in its order, from its "ssh-add -l" and
// "ssh-add -L" listings. ssh-add writes a key's comment as it stands, line
// breaks too, so a comment can hold lines shaped like another key's entry:
// neither listing alone tells them apart. Both list the same keys with the
// same comment lines in the same order, so they run side by side line for
// line; a key begins only on a line where the two hold that key's two forms
// (its blob, and that blob's fingerprint). A comment's line is the same text
// in both and never passes. A multi-line comment is kept whole, line breaks
// and all. Listings that do not run side by side (the agent changed between
// them) give no identity.
std::vector<TAgentIdentity> ParseAgentListings(const QString &listing, const QString &keyListing);

// True for ssh-add's words for an agent it cannot reach: no SSH_AUTH_SOCK, or a socket without an agent.
bool IsAgentUnreachableMessage(const QString &message);

// The status of finished ListAgentKeys and ListAgentPublicKeys runs. The text
// of an agent with identities is written from them, one "bits fingerprint
// comment (type)" line each, with the comment's control characters escaped.
TAgentStatus AgentStatusFromListing(bool listed, const QString &listing, const QString &keyListing,
                                    const QString &message);

// ListAgentKeys and ListAgentPublicKeys, read.
TAgentStatus QueryAgentStatus();

// ssh-add PRIVATE_KEY where the user can answer the passphrase prompt.
bool LoadKeyIntoAgent(const QString &privateKeyPath, QString &message);
bool LoadKeyIntoAgent(const QString &privateKeyPath, QString &message, const ConsoleRunner &runConsole);
// The same with constraints placed before the key ("-c", "-t 3600", "-h host", "-H file").
bool LoadKeyIntoAgent(const QString &privateKeyPath, const QStringList &constraints, QString &message,
                      const ConsoleRunner &runConsole);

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

#pragma once

#include <QString>

#include <vector>

// One identity as "ssh-add -l" lists it: "256 SHA256:… comment (ED25519)".
struct TAgentIdentity
{
    int Bits = 0;
    QString Fingerprint;
    QString Comment; // may be empty or hold spaces
    QString KeyType; // as ssh-add names it: "ED25519", "RSA", "ECDSA-SK", …
};

// The identities of an "ssh-add -l" listing, in its order. Lines of any other
// shape ("The agent has no identities.") are not identities and are skipped.
std::vector<TAgentIdentity> ParseAgentListing(const QString &listing);

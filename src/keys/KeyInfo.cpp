/*
 * Gives key kinds their display text and builds the key record, working out the private key's path
 * from the location once, at construction.
 */
#include "KeyInfo.h"

#include "KeyPairing.h"

QString KindText(TSSHKeyKind kind)
{
    switch (kind) {
    case TSSHKeyKind::skEd25519:
        return QStringLiteral("ED25519");
    case TSSHKeyKind::skEd25519SK:
        return QStringLiteral("ED25519-SK");
    case TSSHKeyKind::skECDSA:
        return QStringLiteral("ECDSA");
    case TSSHKeyKind::skECDSASK:
        return QStringLiteral("ECDSA-SK");
    case TSSHKeyKind::skRSA:
        return QStringLiteral("RSA");
    case TSSHKeyKind::skDSA:
        return QStringLiteral("DSA (legacy)");
    case TSSHKeyKind::skMLDSA44Ed25519:
        return QStringLiteral("ML-DSA-44 + ED25519");
    case TSSHKeyKind::skUnknown:
        // Leaves the switch for the shared return, which also serves a value outside the
        // enumeration.
        break;
    }
    return QStringLiteral("Unknown");
}

// A location of "id_rsa.pub" gives the private key path "id_rsa"; one of "key.txt" gives an empty
// path, as PrivateKeyPathOf accepts just the ".pub" ending.
TSSHKeyInfo::TSSHKeyInfo(const QString &AName, TSSHKeyKind AKind, const QString &AStrength, const QString &AFingerprint,
                         const QString &AComment, const QString &ALocation, const QString &AStatus,
                         const QString &APublicKey, TKeyFileFormat AFormat, const QString &AProblem)
    : FName(AName)
    , FKind(AKind)
    , FStrength(AStrength)
    , FFingerprint(AFingerprint)
    , FComment(AComment)
    , FLocation(ALocation)
    , FStatus(AStatus)
    , FPrivateKeyPath(PrivateKeyPathOf(ALocation))
    , FPublicKey(APublicKey)
    , FFormat(AFormat)
    , FProblem(AProblem)
{
}

QString TSSHKeyInfo::KindText() const
{
    // The leading :: is needed: the plain name would find this member, which takes no argument,
    // and hide the free function.
    return ::KindText(FKind);
}

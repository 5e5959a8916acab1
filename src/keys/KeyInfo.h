#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// The key algorithms the program recognises. The ordinal is the index of the
// row icon in the key list, so the order is fixed.
enum class TSSHKeyKind : std::uint8_t
{
    skEd25519 = 0,
    skEd25519SK = 1,
    skECDSA = 2,
    skECDSASK = 3,
    skRSA = 4,
    skDSA = 5,
    skMLDSA44Ed25519 = 6,
    skUnknown = 7,
};

// "ED25519", "DSA (legacy)", "Unknown", …
QString KindText(TSSHKeyKind kind);

// One OpenSSH public key as the program knows it. Records never change after
// construction: a new display name or a changed file shows after the next refresh.
class TSSHKeyInfo
{
public:
    TSSHKeyInfo(const QString &AName, TSSHKeyKind AKind, const QString &AStrength, const QString &AFingerprint,
                const QString &AComment, const QString &ALocation, const QString &AStatus, const QString &APublicKey);

    const QString &Name() const { return FName; }
    TSSHKeyKind Kind() const { return FKind; }
    const QString &Strength() const { return FStrength; }
    const QString &Fingerprint() const { return FFingerprint; }
    const QString &Comment() const { return FComment; }
    const QString &Location() const { return FLocation; }
    const QString &Status() const { return FStatus; }
    const QString &PublicKey() const { return FPublicKey; }

    QString KindText() const;

private:
    QString FName;
    TSSHKeyKind FKind;
    QString FStrength;
    QString FFingerprint;
    QString FComment;
    QString FLocation;
    QString FStatus;
    QString FPublicKey;
};

// A list that owns its records; pointers to the records stay valid while the
// list grows, so a dialog may borrow one.
using TSSHKeyList = std::vector<std::unique_ptr<TSSHKeyInfo>>;

// What the generate key wizard collected for a new key pair.
struct TKeyGenerationRequest
{
    QString Name;
    TSSHKeyKind Kind = TSSHKeyKind::skEd25519;
    QString Strength;
    QString Comment;
    QString OutputFile;
};

// The texts of the pairing status.
namespace KeyStatus {
inline const QString KeyPair = QStringLiteral("Key pair");
inline const QString PublicKey = QStringLiteral("Public key");
inline const QString Certificate = QStringLiteral("Certificate");
} // namespace KeyStatus

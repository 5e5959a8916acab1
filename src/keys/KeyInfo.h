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

// The form a public-key file holds its key in.
enum class TKeyFileFormat : std::uint8_t
{
    kffOpenSsh,   // one line: type, Base64 blob, comment
    kffRfc4716,   // "---- BEGIN SSH2 PUBLIC KEY ----" with headers and a Base64 body
    kffUnreadable // no key could be read from it (an SSH-1 key, a blob that is no key of its type)
};

// One OpenSSH public key as the program knows it. Records never change after
// construction: a new display name or a changed file shows after the next refresh.
class TSSHKeyInfo
{
public:
    TSSHKeyInfo(const QString &AName, TSSHKeyKind AKind, const QString &AStrength, const QString &AFingerprint,
                const QString &AComment, const QString &ALocation, const QString &AStatus, const QString &APublicKey,
                TKeyFileFormat AFormat = TKeyFileFormat::kffOpenSsh, const QString &AProblem = QString());

    const QString &Name() const { return FName; }
    TSSHKeyKind Kind() const { return FKind; }
    const QString &Strength() const { return FStrength; }
    const QString &Fingerprint() const { return FFingerprint; }
    const QString &Comment() const { return FComment; }
    const QString &Location() const { return FLocation; }
    const QString &Status() const { return FStatus; }
    // Where the key's private half lies by the pair rule (KeyPairing): the
    // location without ".pub"; empty for a file of another name. Whether a file
    // is there is the disk's to say, and may have changed since the listing.
    const QString &PrivateKeyPath() const { return FPrivateKeyPath; }
    // The key as one OpenSSH line: the file's own text for a one-line key, the
    // converted line for a key in another format, the file's text when unreadable.
    const QString &PublicKey() const { return FPublicKey; }
    TKeyFileFormat Format() const { return FFormat; }
    // Why no key could be read from the file; empty when one was. Such a
    // record has no fingerprint, so nothing (a display name, the agent, a
    // server) can be matched to it.
    const QString &Problem() const { return FProblem; }
    bool IsReadable() const { return FFormat != TKeyFileFormat::kffUnreadable; }

    QString KindText() const;

private:
    QString FName;
    TSSHKeyKind FKind;
    QString FStrength;
    QString FFingerprint;
    QString FComment;
    QString FLocation;
    QString FStatus;
    QString FPrivateKeyPath;
    QString FPublicKey;
    TKeyFileFormat FFormat = TKeyFileFormat::kffOpenSsh;
    QString FProblem;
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

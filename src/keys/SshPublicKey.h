#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// Public keys as OpenSSH itself reads them from a known_hosts line or from the
// wire: which type names it takes, which blobs it takes for a key of that type,
// and when two keys are the same key. A key OpenSSH refuses is refused here
// too, as far as that can be told without the key's arithmetic: an ECDSA point
// is not checked to lie on its curve, and a certificate's signature is not
// verified (the server proves both when ssh connects).

enum class TSshKeyFamily
{
    skfEd25519,
    skfSkEd25519,
    skfEcdsa,
    skfSkEcdsa,
    skfRsa,
    skfDsa
};

struct TSshPublicKey
{
    TSshKeyFamily Family = TSshKeyFamily::skfEd25519;
    QByteArray Curve; // "nistp256", "nistp384" or "nistp521" for the ECDSA families
    bool Certificate = false;
    // The plain key (for a certificate, the key it certifies) in one canonical
    // wire form: the same key always gives the same bytes, however its blob
    // spelled it (type names, leading zeros of numbers).
    QByteArray Identity;

    // Certificates only.
    quint32 CertificateType = 0; // 1 user, 2 host
    QList<QByteArray> Principals;
    quint64 ValidAfter = 0;
    quint64 ValidBefore = 0;
    bool HasCriticalOptions = false;
    QByteArray SignatureKey;       // the Identity of the authority's key
    QByteArray SignatureAlgorithm; // the algorithm its signature names
};

// A key blob as OpenSSH decodes it: known type name, every field present and
// well formed, nothing after the last. False otherwise.
bool ReadSshPublicKey(QByteArrayView blob, TSshPublicKey &key);

// The type and Base64 fields of a known_hosts line (or a public-key line) as
// ssh reads them: the type must be one of the full type names OpenSSH knows
// (case counts), the Base64 must decode as OpenSSH decodes it, and the blob
// must be a key of that very type (and curve). The blob comes back decoded.
bool ReadSshKeyFields(QByteArrayView typeName, QByteArrayView base64, TSshPublicKey &key, QByteArray &blob);

// Base64 as OpenSSH decodes it: white space inside is skipped, the padding must
// be complete and the bits it leaves over zero, nothing but white space may
// follow it. False for anything else.
bool DecodeSshBase64(QByteArrayView text, QByteArray &bytes);

// Whether the name is one of the full type names OpenSSH gives its keys.
bool IsSshKeyTypeName(QByteArrayView name);

// The type name the key's blob would carry, "ssh-ed25519", "ssh-rsa-cert-v01@openssh.com" and so on.
QByteArray SshKeyTypeName(const TSshPublicKey &key);

// Whether the certificate's signature uses an algorithm ssh accepts from a
// certificate authority by default (not the SHA-1 "ssh-rsa", for one).
bool SignedWithAllowedAlgorithm(const TSshPublicKey &certificate);

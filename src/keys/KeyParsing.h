#pragma once

#include "KeyInfo.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Reading one-line OpenSSH public keys: fields, kind, strength and fingerprint.
// None of these fail on bad input; they are pure functions of their text.

// Trims white space and control characters at both ends.
QString TrimKeyText(const QString &text);

// Splits at spaces and tabs only (runs count as one, empty fields dropped);
// line breaks stay inside the fields.
QStringList SplitKeyFields(const QString &text);

// Decodes standard Base64 leniently: characters outside the alphabet ('=',
// white space, anything else) are skipped, and the bits of an incomplete
// final group are dropped.
QByteArray DecodeBase64Lenient(const QString &text);

// A one-line public key as the key list reads it.
struct TKeyLine
{
    QString publicKey; // the whole text, trimmed
    QString algorithm; // field 1
    QByteArray blob;   // field 2, decoded leniently
    QString comment;   // fields 3 and later, joined with single spaces
};

// Trims the text and cuts it into fields as TrimKeyText and SplitKeyFields do.
// False when it has fewer than two fields.
bool ParseKeyLine(QString text, TKeyLine &line);

// Reads one SSH wire string (32-bit big-endian length and the bytes) at offset
// and advances past it. False when the blob is too short for it.
bool ReadSshString(const QByteArray &blob, qsizetype &offset, QByteArray &value);

// One SSH wire string: the 32-bit big-endian length and the bytes.
QByteArray SshWireString(const QByteArray &value);

TSSHKeyKind KeyKindFromAlgorithm(const QString &algorithm);
QString StrengthFromAlgorithm(const QString &algorithm);
QString KeyStrengthText(const QString &algorithm, const QString &blobField);
bool RsaModulusBits(const QString &blobField, int &bits);
// The same two for a blob that is already decoded.
QString KeyStrengthOfBlob(const QString &algorithm, const QByteArray &blob);
bool RsaModulusBitsOfBlob(const QByteArray &blob, int &bits);

// "SHA256:" and the unpadded Base64 SHA-256 digest of the decoded blob field.
QString ComputeFingerprint(const QString &blobField);
// The same for a blob that is already decoded.
QString FingerprintOfBlob(const QByteArray &blob);

// For an OpenSSH certificate blob (type "…-cert-v01@openssh.com"), the blob of
// the plain public key it certifies: the plain type name and the certificate's
// public-key fields. False when the blob is not a certificate of a known type
// or is cut short.
bool CertifiedKeyBlob(const QByteArray &certificateBlob, QByteArray &plainBlob);

// Standard Base64 with nothing skipped: false when the field holds anything
// else than the alphabet and its padding.
bool DecodeBlobStrict(const QString &blobField, QByteArray &blob);

// True when the blob field decodes strictly to a key whose wire type is exactly
// keyType: the check that a line's first two fields really are a key.
bool BlobNamesKeyType(const QString &blobField, const QString &keyType);

// The fingerprint that the OpenSSH tools show for a key line's blob: for a
// certificate that of the certified key, for every other key ComputeFingerprint.
QString KeyFingerprint(const QString &blobField);
// The same for a blob that is already decoded.
QString KeyFingerprintOfBlob(const QByteArray &blob);

// Public keys in the RFC 4716 form, as other SSH programs export them:
// "---- BEGIN SSH2 PUBLIC KEY ----", header lines ("Tag: value", a line ending
// in a backslash going on in the next), the Base64 body and
// "---- END SSH2 PUBLIC KEY ----". ssh-keygen -i -m RFC4716 reads the same.
bool IsRfc4716Text(const QString &text);
// The body's blob and the Comment header's value (its quotes taken off).
// False when the text is not in the form or the body is no public key.
bool ParseRfc4716PublicKey(const QString &text, QByteArray &blob, QString &comment);
// The key as an OpenSSH line, as ssh-keygen -i writes it: the blob's type name and its Base64.
QString OpenSshLineOfBlob(const QByteArray &blob);

// Whether a key line's blob is a wire blob that names the line's own type: a
// fingerprint of anything else would be made up. Lenient Base64, as the key list reads lines.
bool BlobNamesItsType(const TKeyLine &line);
// An SSH-1 public key line: bits, exponent and modulus in decimal.
bool IsSsh1KeyLine(const TKeyLine &line);

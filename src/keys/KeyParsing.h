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
    QString PublicKey; // the whole text, trimmed
    QString Algorithm; // field 1
    QByteArray Blob;   // field 2, decoded leniently
    QString Comment;   // fields 3 and later, joined with single spaces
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
bool RsaModulusBitsOfBlob(QByteArrayView blob, int &bits);

// "SHA256:" and the unpadded Base64 SHA-256 digest of the decoded blob field.
QString ComputeFingerprint(const QString &blobField);
// The length of every fingerprint text: "SHA256:" and 43 Base64 characters.
constexpr int kFingerprintLength = 50;
// FingerprintOfBlob written into text, for a caller that keeps no text of its own.
void FingerprintTextOfBlob(QByteArrayView blob, char (&text)[kFingerprintLength]);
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

// A one-line key of the kinds nearly everyone has (ed25519, ECDSA on its three
// curves, RSA), read in its file's own bytes: what the key list makes of it,
// with views into the bytes instead of texts of its own, for listings of
// thousands of keys. It holds on to its buffers from one line to the next.
struct TPlainKeyLine
{
    QByteArrayView PublicKey; // the whole line, trimmed
    QByteArrayView Algorithm; // field 1
    QByteArrayView Comment;   // fields 3 and later, joined with single spaces
    TSSHKeyKind Kind = TSSHKeyKind::skUnknown;
    QLatin1StringView Strength; // KeyStrengthOfBlob's text, but for an RSA key of a known size
    int RsaBits = 0;            // the size of an RSA key; 0 when its blob does not say
    char Fingerprint[kFingerprintLength] = {};

    QByteArrayView Blob() const { return QByteArrayView(BlobBytes.constData(), BlobSize); }
    // KeyStrengthOfBlob's text.
    QString StrengthText() const;

    QByteArray BlobBytes;   // the decoded field 2, blobSize bytes of it
    qsizetype BlobSize = 0; //
    QByteArray Joined;      // the comment, where its fields had to be joined
};

// Reads the file's bytes as such a line. False for anything else (text beyond
// ASCII, another key type, a line with fewer than two fields, a blob that is
// no key of the type the line names): ParseKeyLine and the checks below read
// those. On every line this takes, the two give the same key.
bool ReadPlainKeyLine(QByteArrayView bytes, TPlainKeyLine &line);

// Whether a key line's blob is a wire blob that names the line's own type: a
// fingerprint of anything else would be made up. Lenient Base64, as the key list reads lines.
bool BlobNamesItsType(const TKeyLine &line);
// An SSH-1 public key line: bits, exponent and modulus in decimal.
bool IsSsh1KeyLine(const TKeyLine &line);

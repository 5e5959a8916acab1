#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What can be learnt about a private key without the program reading it: its
// first line (the format), and what ssh-keygen says when asked with no
// passphrase and no way to ask for one. ssh-keygen runs hidden, with nothing
// on its standard input, no terminal, and a time limit.

enum class TPrivateKeyFormat
{
    pkfNotAKey, // no private-key header on the first line
    pkfOpenSSH, // "-----BEGIN OPENSSH PRIVATE KEY-----"
    pkfOldPem,  // the older PEM forms (RSA, DSA, EC, PKCS#8)
};

// The format a private-key file's first line names.
TPrivateKeyFormat PrivateKeyFormatOfHeader(const QByteArray &firstLine);

// Enough of a first line for every header above, and not much more.
constexpr int kPrivateKeyHeaderLimit = 64;

// The format of the file at the path, from its first line only; pkfNotAKey for
// anything that is not a regular file holding such a header.
TPrivateKeyFormat PrivateKeyFormatOfFile(const QString &path);

// Runs ssh-keygen hidden with the arguments: no input, no terminal, no
// password program, and at most ten seconds (a run stopped then ends with a
// non-zero exit code). False only when it could not be started.
bool RunKeygenQuietly(const QString &keygenPath, const QStringList &arguments, QString &output, quint32 &exitCode);

struct TPrivateKeyProbe
{
    bool Unprotected = false; // ssh-keygen -y read it with an empty passphrase
    bool PublicKnown = false; // the public key below could be had
    QByteArray PublicBlob;    // the key blob of the public half
    QString Comment;          // the key's own comment (only known for an unprotected key)
};

// Asks ssh-keygen (at keygenPath) about the private key at the path:
// "ssh-keygen -y -P '' -f KEY" tells an unprotected key and gives its public
// line; for a protected key, "ssh-keygen -e" of a link to it (so that no
// ".pub" beside the file is read instead) gives the public half stored
// unencrypted in the OpenSSH format. False when ssh-keygen could not be started.
bool ProbePrivateKey(const QString &keygenPath, const QString &privateKey, TPrivateKeyProbe &probe);

// The key blob of an RFC 4716 public key ("---- BEGIN SSH2 PUBLIC KEY ----"),
// as ssh-keygen -e writes it. False unless it decodes strictly to a blob that
// begins with its key type.
bool ParseRfc4716PublicKey(const QString &text, QByteArray &blob);

// The blob and comment of the first line of ssh-keygen -y's output: false
// unless that line is a key whose type field names its blob's type.
bool ParsePublicKeyOutput(const QString &text, QByteArray &blob, QString &comment);

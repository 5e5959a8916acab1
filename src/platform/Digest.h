#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The SHA-256 digest (32 bytes) of the data. Every key fingerprint is one.
// Where the processor has SHA instructions, they make every digest. Elsewhere
// Qt's portable code hashes the first few; a process that goes on hashing
// (a folder of many keys) loads the system's libcrypto for the rest, whose
// code is several times faster. Loading it costs a few milliseconds, more
// than a handful of keys could win back, so a command that hashes one key
// never pays for it. The digest is the same either way.
QByteArray Sha256Digest(QByteArrayView data);
// The same written into digest, for a caller that hashes many blobs.
void Sha256DigestInto(QByteArrayView data, unsigned char (&digest)[32]);
// True where the processor's SHA instructions make the digests.
bool Sha256UsesShaInstructions();

// HMAC-SHA1 under one key, for checking many messages or one message against
// many keys (hashed known_hosts names carry one salt per line, and each lookup
// checks one name against all of them). The key's inner and outer blocks are
// hashed once here, so a short message costs two SHA-1 blocks instead of four.
// The result is the same as QMessageAuthenticationCode's.
class THmacSha1
{
public:
    static constexpr int kSize = 20;

    THmacSha1() = default;
    explicit THmacSha1(QByteArrayView key);

    // A message padded once, for checking it against many keys.
    class TMessage
    {
    public:
        explicit TMessage(QByteArrayView message);

    private:
        friend class THmacSha1;
        QByteArray FBlocks; // the inner hash's blocks after the key's, padding included
    };

    // The 20-byte HMAC-SHA1 of the message.
    QByteArray Mac(QByteArrayView message) const;
    // Whether the message's HMAC equals the 20 bytes at expected.
    bool Matches(const TMessage &message, const unsigned char *expected) const;

private:
    void Compute(const TMessage &message, quint32 digest[5]) const;

    quint32 FInner[5] = {};
    quint32 FOuter[5] = {};
};

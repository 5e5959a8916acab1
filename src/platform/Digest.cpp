#include "Digest.h"

#include <QCryptographicHash>

#include <cstring>

#ifdef VANTREL_HAVE_LIBCRYPTO
// The plain SHA-256 functions rather than EVP: the first EVP digest of a
// process sets up libcrypto's provider and algorithm tables, about 2 ms here,
// more than hashing a thousand key blobs takes. These reach the same
// processor-specific code without that set-up. OpenSSL 3 marks them
// deprecated, not removed. Only the header's types are used here.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <atomic>

#include <dlfcn.h>
#endif

namespace {

#ifdef VANTREL_HAVE_LIBCRYPTO
// How many digests Qt's code makes before libcrypto is loaded.
constexpr int kPortableDigests = 32;

// How many HMACs the portable SHA-1 makes before libcrypto's is loaded: a
// lookup in a file of a few thousand hashed names repays the loading.
constexpr int kPortableMacs = 2048;

struct LibCrypto
{
    int (*init)(SHA256_CTX *) = nullptr;
    int (*update)(SHA256_CTX *, const void *, std::size_t) = nullptr;
    int (*final)(unsigned char *, SHA256_CTX *) = nullptr;
    void (*sha1Block)(SHA_CTX *, const unsigned char *) = nullptr;

    bool loaded() const { return init && update && final; }
};

LibCrypto loadLibCrypto()
{
    LibCrypto functions;
    // Never unloaded: the functions are used until the process ends.
    void *library = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return functions;
    functions.init = reinterpret_cast<decltype(functions.init)>(dlsym(library, "SHA256_Init"));
    functions.update = reinterpret_cast<decltype(functions.update)>(dlsym(library, "SHA256_Update"));
    functions.final = reinterpret_cast<decltype(functions.final)>(dlsym(library, "SHA256_Final"));
    functions.sha1Block = reinterpret_cast<decltype(functions.sha1Block)>(dlsym(library, "SHA1_Transform"));
    return functions;
}

const LibCrypto &libCrypto()
{
    static const LibCrypto functions = loadLibCrypto();
    return functions;
}

// Whether this process has used the portable code enough times to repay
// loading libcrypto. Safe from several threads.
bool worthLoading(std::atomic<int> &uses, int portableUses)
{
    if (uses.load(std::memory_order_relaxed) < portableUses) {
        uses.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    return true;
}

// libcrypto once this process has hashed enough to repay loading it; null
// before that, or when it cannot be loaded.
const LibCrypto *libCryptoWhenWorthIt()
{
    static std::atomic<int> digests {0};
    if (!worthLoading(digests, kPortableDigests))
        return nullptr;
    return libCrypto().loaded() ? &libCrypto() : nullptr;
}

// One SHA-1 block through libcrypto's code, which uses the processor's SHA
// instructions where there are some. Only the state words of its context are used.
void libCryptoSha1Block(quint32 state[5], const unsigned char block[64])
{
    SHA_CTX context; // SHA1_Transform reads and writes the state words alone
    context.h0 = state[0];
    context.h1 = state[1];
    context.h2 = state[2];
    context.h3 = state[3];
    context.h4 = state[4];
    libCrypto().sha1Block(&context, block);
    state[0] = context.h0;
    state[1] = context.h1;
    state[2] = context.h2;
    state[3] = context.h3;
    state[4] = context.h4;
}
#endif

} // namespace

QByteArray Sha256Digest(QByteArrayView data)
{
#ifdef VANTREL_HAVE_LIBCRYPTO
    if (const LibCrypto *crypto = libCryptoWhenWorthIt()) {
        QByteArray digest(SHA256_DIGEST_LENGTH, Qt::Uninitialized);
        SHA256_CTX context;
        if (crypto->init(&context) == 1 && crypto->update(&context, data.data(), std::size_t(data.size())) == 1 &&
            crypto->final(reinterpret_cast<unsigned char *>(digest.data()), &context) == 1) {
            return digest;
        }
        // Only a broken libcrypto gets here; the answer must not change with it.
    }
#endif
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

namespace {

constexpr quint32 kSha1Start[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

constexpr quint32 rotateLeft(quint32 value, int bits)
{
    return (value << bits) | (value >> (32 - bits));
}

quint32 readBig32(const unsigned char *bytes)
{
    return (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) | quint32(bytes[3]);
}

void writeBig32(quint32 value, unsigned char *bytes)
{
    bytes[0] = static_cast<unsigned char>(value >> 24);
    bytes[1] = static_cast<unsigned char>(value >> 16);
    bytes[2] = static_cast<unsigned char>(value >> 8);
    bytes[3] = static_cast<unsigned char>(value);
}

// One SHA-1 block into the state. Qt hashes whole messages only, and HMAC's
// saving comes from starting at a state already past the key's block.
void sha1Block(quint32 state[5], const unsigned char block[64])
{
    quint32 w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = readBig32(block + 4 * i);
    quint32 a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
        if (i >= 16) {
            const quint32 mixed = w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15];
            w[i & 15] = rotateLeft(mixed, 1);
        }
        quint32 f;
        quint32 k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const quint32 next = rotateLeft(a, 5) + f + e + k + w[i & 15];
        e = d;
        d = c;
        c = rotateLeft(b, 30);
        b = a;
        a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

using Sha1BlockFunction = void (*)(quint32 state[5], const unsigned char block[64]);

// The portable code, or libcrypto's once this process has made enough HMACs.
Sha1BlockFunction sha1BlockFunction()
{
#ifdef VANTREL_HAVE_LIBCRYPTO
    static std::atomic<int> macs {0};
    if (worthLoading(macs, kPortableMacs) && libCrypto().sha1Block)
        return libCryptoSha1Block;
#endif
    return sha1Block;
}

// The message as the blocks SHA-1 hashes after `before` bytes already taken,
// padding and length included.
QByteArray paddedBlocks(QByteArrayView message, quint64 before)
{
    const qsizetype size = (message.size() + 8) / 64 * 64 + 64;
    QByteArray blocks(size, '\0');
    if (!message.isEmpty())
        std::memcpy(blocks.data(), message.data(), std::size_t(message.size()));
    auto *bytes = reinterpret_cast<unsigned char *>(blocks.data());
    bytes[message.size()] = 0x80;
    const quint64 bits = (before + quint64(message.size())) * 8;
    writeBig32(quint32(bits >> 32), bytes + size - 8);
    writeBig32(quint32(bits), bytes + size - 4);
    return blocks;
}

} // namespace

HmacSha1::HmacSha1(QByteArrayView key)
{
    unsigned char block[64] = {};
    if (key.size() > 64) {
        const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha1);
        std::memcpy(block, digest.constData(), std::size_t(digest.size()));
    } else if (!key.isEmpty()) {
        std::memcpy(block, key.data(), std::size_t(key.size()));
    }
    unsigned char padded[64];
    for (int i = 0; i < 64; ++i)
        padded[i] = block[i] ^ 0x36;
    std::memcpy(m_inner, kSha1Start, sizeof m_inner);
    sha1Block(m_inner, padded);
    for (int i = 0; i < 64; ++i)
        padded[i] = block[i] ^ 0x5C;
    std::memcpy(m_outer, kSha1Start, sizeof m_outer);
    sha1Block(m_outer, padded);
}

HmacSha1::Message::Message(QByteArrayView message)
    : m_blocks(paddedBlocks(message, 64))
{
}

void HmacSha1::compute(const Message &message, quint32 digest[5]) const
{
    const Sha1BlockFunction block = sha1BlockFunction();
    quint32 inner[5];
    std::memcpy(inner, m_inner, sizeof inner);
    const auto *blocks = reinterpret_cast<const unsigned char *>(message.m_blocks.constData());
    for (qsizetype offset = 0; offset < message.m_blocks.size(); offset += 64)
        block(inner, blocks + offset);
    // The outer hash takes the inner digest, 20 bytes after the key's block.
    unsigned char outer[64] = {};
    for (int i = 0; i < 5; ++i)
        writeBig32(inner[i], outer + 4 * i);
    outer[kSize] = 0x80;
    writeBig32((64 + kSize) * 8, outer + 60);
    std::memcpy(digest, m_outer, sizeof m_outer);
    block(digest, outer);
}

QByteArray HmacSha1::mac(QByteArrayView message) const
{
    quint32 digest[5];
    compute(Message(message), digest);
    QByteArray result(kSize, Qt::Uninitialized);
    for (int i = 0; i < 5; ++i)
        writeBig32(digest[i], reinterpret_cast<unsigned char *>(result.data()) + 4 * i);
    return result;
}

bool HmacSha1::matches(const Message &message, const unsigned char *expected) const
{
    quint32 digest[5];
    compute(message, digest);
    for (int i = 0; i < 5; ++i) {
        if (digest[i] != readBig32(expected + 4 * i))
            return false;
    }
    return true;
}

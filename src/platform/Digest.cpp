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

struct LibCrypto
{
    int (*init)(SHA256_CTX *) = nullptr;
    int (*update)(SHA256_CTX *, const void *, std::size_t) = nullptr;
    int (*final)(unsigned char *, SHA256_CTX *) = nullptr;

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
    return functions;
}

// libcrypto once this process has hashed enough to repay loading it; null
// before that, or when it cannot be loaded. Safe from several threads.
const LibCrypto *libCryptoWhenWorthIt()
{
    static std::atomic<int> digests {0};
    if (digests.load(std::memory_order_relaxed) < kPortableDigests) {
        digests.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    static const LibCrypto functions = loadLibCrypto();
    return functions.loaded() ? &functions : nullptr;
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

// Hashes the message on from a state that has taken `before` bytes already,
// padding included, and writes the 20-byte digest.
void sha1Finish(quint32 state[5], quint64 before, QByteArrayView message, unsigned char out[20])
{
    const auto *data = reinterpret_cast<const unsigned char *>(message.data());
    qsizetype left = message.size();
    for (; left >= 64; left -= 64, data += 64)
        sha1Block(state, data);
    unsigned char tail[128] = {};
    if (left > 0)
        std::memcpy(tail, data, std::size_t(left));
    tail[left] = 0x80;
    const qsizetype tailSize = left < 56 ? 64 : 128;
    const quint64 bits = (before + quint64(message.size())) * 8;
    writeBig32(quint32(bits >> 32), tail + tailSize - 8);
    writeBig32(quint32(bits), tail + tailSize - 4);
    sha1Block(state, tail);
    if (tailSize == 128)
        sha1Block(state, tail + 64);
    for (int i = 0; i < 5; ++i)
        writeBig32(state[i], out + 4 * i);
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

void HmacSha1::compute(QByteArrayView message, unsigned char out[kSize]) const
{
    quint32 state[5];
    std::memcpy(state, m_inner, sizeof state);
    unsigned char inner[kSize];
    sha1Finish(state, 64, message, inner);
    std::memcpy(state, m_outer, sizeof state);
    sha1Finish(state, 64, QByteArrayView(reinterpret_cast<const char *>(inner), kSize), out);
}

QByteArray HmacSha1::mac(QByteArrayView message) const
{
    QByteArray result(kSize, Qt::Uninitialized);
    compute(message, reinterpret_cast<unsigned char *>(result.data()));
    return result;
}

bool HmacSha1::matches(QByteArrayView message, const unsigned char *expected) const
{
    unsigned char result[kSize];
    compute(message, result);
    return std::memcmp(result, expected, kSize) == 0;
}

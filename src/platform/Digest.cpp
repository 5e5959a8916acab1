#include "Digest.h"

#include <QCryptographicHash>

#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#define VANTREL_SHA_INSTRUCTIONS
#include <cpuid.h>
#include <immintrin.h>
#endif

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

#ifdef VANTREL_SHA_INSTRUCTIONS
// The processor's SHA extensions, with the SSSE3 and SSE4.1 shuffles the code
// below needs besides them. Most x86 processors of the last years have them;
// libcrypto uses the same instructions, but loading it into a process costs
// about a millisecond, as long as hashing a few thousand key blobs takes here.
bool HaveShaInstructions()
{
    static const bool have = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d))
            return false;
        const bool shuffles = (c & bit_SSSE3) && (c & bit_SSE4_1);
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
            return false;
        return shuffles && (b & bit_SHA);
    }();
    return have;
}

alignas(16) constexpr std::uint32_t kSha256Rounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Whole 64-byte blocks into the state (kept as the instructions want it:
// ABEF and CDGH), four rounds a step, the message schedule four words a step.
__attribute__((target("sha,ssse3,sse4.1"))) void Sha256Blocks(__m128i &state0, __m128i &state1,
                                                              const unsigned char *data, std::size_t blocks)
{
    // In registers while the rounds run, not through the references.
    __m128i abef = state0;
    __m128i cdgh = state1;
    const __m128i bigEndian = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        __m128i words[4];
        // Unrolled, so that the four words stay in registers.
#pragma GCC unroll 16
        for (int step = 0; step < 16; ++step) {
            __m128i &w = words[step % 4];
            if (step < 4) {
                w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * step)), bigEndian);
            } else {
                // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], for four t at once.
                const __m128i &w1 = words[(step + 3) % 4]; // the four words before
                const __m128i &w2 = words[(step + 2) % 4];
                const __m128i &w3 = words[(step + 1) % 4];
                w = _mm_sha256msg1_epu32(w, w3);
                w = _mm_add_epi32(w, _mm_alignr_epi8(w1, w2, 4));
                w = _mm_sha256msg2_epu32(w, w1);
            }
            __m128i scheduled =
                _mm_add_epi32(w, _mm_load_si128(reinterpret_cast<const __m128i *>(kSha256Rounds + 4 * step)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, scheduled);
            scheduled = _mm_shuffle_epi32(scheduled, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, scheduled);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    state0 = abef;
    state1 = cdgh;
}

__attribute__((target("sha,ssse3,sse4.1"))) void Sha256WithInstructions(QByteArrayView data,
                                                                        unsigned char (&digest)[32])
{
    // The initial state H0..H7, as ABEF and CDGH.
    const __m128i dcba = _mm_set_epi32(int(0xa54ff53a), int(0x3c6ef372), int(0xbb67ae85), int(0x6a09e667));
    const __m128i hgfe = _mm_set_epi32(int(0x5be0cd19), int(0x1f83d9ab), int(0x9b05688c), int(0x510e527f));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    const std::size_t size = std::size_t(data.size());
    Sha256Blocks(abef, cdgh, bytes, size / 64);
    // The rest, the 0x80 that ends the message and its length in bits, in one block or two.
    unsigned char tail[128] = {};
    const std::size_t rest = size % 64;
    if (rest > 0)
        std::memcpy(tail, bytes + size - rest, rest);
    tail[rest] = 0x80;
    const std::size_t tailBlocks = rest < 56 ? 1 : 2;
    const std::uint64_t bits = std::uint64_t(size) * 8;
    for (int i = 0; i < 8; ++i)
        tail[tailBlocks * 64 - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    Sha256Blocks(abef, cdgh, tail, tailBlocks);

    // Back to H0..H7, each big-endian.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    const __m128i low = _mm_blend_epi16(feba, dchg, 0xF0); // H3 H2 H1 H0 from the top lane down
    const __m128i high = _mm_alignr_epi8(dchg, feba, 8);   // H7 H6 H5 H4
    const __m128i bigEndian = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(digest), _mm_shuffle_epi8(low, bigEndian));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(digest + 16), _mm_shuffle_epi8(high, bigEndian));
}
#endif

#ifdef VANTREL_HAVE_LIBCRYPTO
// How many digests Qt's code makes before libcrypto is loaded.
constexpr int kPortableDigests = 32;

// How many HMACs the portable SHA-1 makes before libcrypto's is loaded: a
// lookup in a file of a few thousand hashed names repays the loading.
constexpr int kPortableMacs = 2048;

struct TLibCrypto
{
    int (*Init)(SHA256_CTX *) = nullptr;
    int (*Update)(SHA256_CTX *, const void *, std::size_t) = nullptr;
    int (*Final)(unsigned char *, SHA256_CTX *) = nullptr;
    void (*Sha1Block)(SHA_CTX *, const unsigned char *) = nullptr;

    bool Loaded() const { return Init && Update && Final; }
};

TLibCrypto LoadLibCrypto()
{
    TLibCrypto functions;
    // Never unloaded: the functions are used until the process ends.
    void *library = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return functions;
    functions.Init = reinterpret_cast<decltype(functions.Init)>(dlsym(library, "SHA256_Init"));
    functions.Update = reinterpret_cast<decltype(functions.Update)>(dlsym(library, "SHA256_Update"));
    functions.Final = reinterpret_cast<decltype(functions.Final)>(dlsym(library, "SHA256_Final"));
    functions.Sha1Block = reinterpret_cast<decltype(functions.Sha1Block)>(dlsym(library, "SHA1_Transform"));
    return functions;
}

const TLibCrypto &LibCrypto()
{
    static const TLibCrypto functions = LoadLibCrypto();
    return functions;
}

// Whether this process has used the portable code enough times to repay
// loading libcrypto. Safe from several threads.
bool WorthLoading(std::atomic<int> &uses, int portableUses)
{
    if (uses.load(std::memory_order_relaxed) < portableUses) {
        uses.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    return true;
}

// libcrypto once this process has hashed enough to repay loading it; null
// before that, or when it cannot be loaded.
const TLibCrypto *LibCryptoWhenWorthIt()
{
    static std::atomic<int> digests {0};
    if (!WorthLoading(digests, kPortableDigests))
        return nullptr;
    return LibCrypto().Loaded() ? &LibCrypto() : nullptr;
}

// One SHA-1 block through libcrypto's code, which uses the processor's SHA
// instructions where there are some. Only the state words of its context are used.
void LibCryptoSha1Block(quint32 state[5], const unsigned char block[64])
{
    SHA_CTX context; // SHA1_Transform reads and writes the state words alone
    context.h0 = state[0];
    context.h1 = state[1];
    context.h2 = state[2];
    context.h3 = state[3];
    context.h4 = state[4];
    LibCrypto().Sha1Block(&context, block);
    state[0] = context.h0;
    state[1] = context.h1;
    state[2] = context.h2;
    state[3] = context.h3;
    state[4] = context.h4;
}
#endif

} // namespace

bool Sha256UsesShaInstructions()
{
#ifdef VANTREL_SHA_INSTRUCTIONS
    return HaveShaInstructions();
#else
    return false;
#endif
}

void Sha256DigestInto(QByteArrayView data, unsigned char (&digest)[32])
{
#ifdef VANTREL_SHA_INSTRUCTIONS
    if (HaveShaInstructions()) {
        Sha256WithInstructions(data, digest);
        return;
    }
#endif
#ifdef VANTREL_HAVE_LIBCRYPTO
    if (const TLibCrypto *crypto = LibCryptoWhenWorthIt()) {
        SHA256_CTX context;
        if (crypto->Init(&context) == 1 && crypto->Update(&context, data.data(), std::size_t(data.size())) == 1 &&
            crypto->Final(digest, &context) == 1) {
            return;
        }
        // Only a broken libcrypto gets here; the answer must not change with it.
    }
#endif
    const QByteArray hashed = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    std::memcpy(digest, hashed.constData(), sizeof digest);
}

QByteArray Sha256Digest(QByteArrayView data)
{
    unsigned char digest[32];
    Sha256DigestInto(data, digest);
    return QByteArray(reinterpret_cast<const char *>(digest), sizeof digest);
}

namespace {

constexpr quint32 kSha1Start[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

constexpr quint32 RotateLeft(quint32 value, int bits)
{
    return (value << bits) | (value >> (32 - bits));
}

quint32 ReadBig32(const unsigned char *bytes)
{
    return (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) | quint32(bytes[3]);
}

void WriteBig32(quint32 value, unsigned char *bytes)
{
    bytes[0] = static_cast<unsigned char>(value >> 24);
    bytes[1] = static_cast<unsigned char>(value >> 16);
    bytes[2] = static_cast<unsigned char>(value >> 8);
    bytes[3] = static_cast<unsigned char>(value);
}

// One SHA-1 block into the state. Qt hashes whole messages only, and HMAC's
// saving comes from starting at a state already past the key's block.
void Sha1Block(quint32 state[5], const unsigned char block[64])
{
    quint32 w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = ReadBig32(block + 4 * i);
    quint32 a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
        if (i >= 16) {
            const quint32 mixed = w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15];
            w[i & 15] = RotateLeft(mixed, 1);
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
        const quint32 next = RotateLeft(a, 5) + f + e + k + w[i & 15];
        e = d;
        d = c;
        c = RotateLeft(b, 30);
        b = a;
        a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

using TSha1BlockFunction = void (*)(quint32 state[5], const unsigned char block[64]);

// The portable code, or libcrypto's once this process has made enough HMACs.
TSha1BlockFunction Sha1BlockFunction()
{
#ifdef VANTREL_HAVE_LIBCRYPTO
    static std::atomic<int> macs {0};
    if (WorthLoading(macs, kPortableMacs) && LibCrypto().Sha1Block)
        return LibCryptoSha1Block;
#endif
    return Sha1Block;
}

// The message as the blocks SHA-1 hashes after `before` bytes already taken,
// padding and length included.
QByteArray PaddedBlocks(QByteArrayView message, quint64 before)
{
    const qsizetype size = (message.size() + 8) / 64 * 64 + 64;
    QByteArray blocks(size, '\0');
    if (!message.isEmpty())
        std::memcpy(blocks.data(), message.data(), std::size_t(message.size()));
    auto *bytes = reinterpret_cast<unsigned char *>(blocks.data());
    bytes[message.size()] = 0x80;
    const quint64 bits = (before + quint64(message.size())) * 8;
    WriteBig32(quint32(bits >> 32), bytes + size - 8);
    WriteBig32(quint32(bits), bytes + size - 4);
    return blocks;
}

} // namespace

THmacSha1::THmacSha1(QByteArrayView key)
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
    std::memcpy(FInner, kSha1Start, sizeof FInner);
    Sha1Block(FInner, padded);
    for (int i = 0; i < 64; ++i)
        padded[i] = block[i] ^ 0x5C;
    std::memcpy(FOuter, kSha1Start, sizeof FOuter);
    Sha1Block(FOuter, padded);
}

THmacSha1::TMessage::TMessage(QByteArrayView message)
    : FBlocks(PaddedBlocks(message, 64))
{
}

void THmacSha1::Compute(const TMessage &message, quint32 digest[5]) const
{
    const TSha1BlockFunction block = Sha1BlockFunction();
    quint32 inner[5];
    std::memcpy(inner, FInner, sizeof inner);
    const auto *blocks = reinterpret_cast<const unsigned char *>(message.FBlocks.constData());
    for (qsizetype offset = 0; offset < message.FBlocks.size(); offset += 64)
        block(inner, blocks + offset);
    // The outer hash takes the inner digest, 20 bytes after the key's block.
    unsigned char outer[64] = {};
    for (int i = 0; i < 5; ++i)
        WriteBig32(inner[i], outer + 4 * i);
    outer[kSize] = 0x80;
    WriteBig32((64 + kSize) * 8, outer + 60);
    std::memcpy(digest, FOuter, sizeof FOuter);
    block(digest, outer);
}

QByteArray THmacSha1::Mac(QByteArrayView message) const
{
    quint32 digest[5];
    Compute(TMessage(message), digest);
    QByteArray result(kSize, Qt::Uninitialized);
    for (int i = 0; i < 5; ++i)
        WriteBig32(digest[i], reinterpret_cast<unsigned char *>(result.data()) + 4 * i);
    return result;
}

bool THmacSha1::Matches(const TMessage &message, const unsigned char *expected) const
{
    quint32 digest[5];
    Compute(message, digest);
    for (int i = 0; i < 5; ++i) {
        if (digest[i] != ReadBig32(expected + 4 * i))
            return false;
    }
    return true;
}

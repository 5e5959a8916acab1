#include "Digest.h"

#include <QCryptographicHash>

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

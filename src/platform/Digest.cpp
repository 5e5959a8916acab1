#include "Digest.h"

#include <QCryptographicHash>

#ifdef VANTREL_HAVE_LIBCRYPTO
// The plain SHA-256 functions rather than EVP: the first EVP digest of a
// process sets up libcrypto's provider and algorithm tables, about 2 ms here,
// more than hashing a thousand key blobs takes. These reach the same
// processor-specific code without that set-up. OpenSSL 3 marks them
// deprecated, not removed.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#endif

QByteArray Sha256Digest(QByteArrayView data)
{
#ifdef VANTREL_HAVE_LIBCRYPTO
    QByteArray digest(SHA256_DIGEST_LENGTH, Qt::Uninitialized);
    SHA256_CTX context;
    if (SHA256_Init(&context) == 1 && SHA256_Update(&context, data.data(), std::size_t(data.size())) == 1 &&
        SHA256_Final(reinterpret_cast<unsigned char *>(digest.data()), &context) == 1) {
        return digest;
    }
    // Only a broken libcrypto gets here; the answer must not change with it.
#endif
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

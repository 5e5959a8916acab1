#include "Digest.h"

#include <QCryptographicHash>

#ifdef VANTREL_HAVE_LIBCRYPTO
#include <openssl/evp.h>

#include <memory>
#endif

QByteArray Sha256Digest(QByteArrayView data)
{
#ifdef VANTREL_HAVE_LIBCRYPTO
    // The algorithm is looked up once and each thread keeps one context: for
    // a blob of a few hundred bytes, a fresh lookup costs more than the hash.
    static EVP_MD *const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                                       EVP_MD_CTX_free);
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int size = 0;
    if (algorithm && context && EVP_DigestInit_ex2(context.get(), algorithm, nullptr) == 1 &&
        EVP_DigestUpdate(context.get(), data.data(), std::size_t(data.size())) == 1 &&
        EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char *>(digest.data()), &size) == 1) {
        digest.truncate(size);
        return digest;
    }
    // Only a broken libcrypto gets here; the answer must not change with it.
#endif
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

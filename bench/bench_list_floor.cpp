// The floor under listing a key folder: what any program has to do to give
// the fingerprints of the public keys in a folder - list it, read each "*.pub"
// file, decode the Base64 of its key and hash that with SHA-256 - and nothing
// more. Plain C++ over POSIX and libcrypto: nothing of Qt, nothing of Vantrel.
//
//   bench_list_floor FOLDER      prints how many keys it hashed

// The plain SHA-256 functions, as Vantrel uses them: EVP's one-shot SHA256()
// looks the algorithm up at every call and sets up libcrypto's provider
// tables at the first, which no program that hashes many blobs has to pay.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_list_floor FOLDER\n");
        return 2;
    }
    DIR *folder = ::opendir(argv[1]);
    if (!folder) {
        std::perror(argv[1]);
        return 1;
    }
    static unsigned char text[1 << 16];
    static unsigned char blob[1 << 16];
    unsigned char digest[SHA256_DIGEST_LENGTH];
    int hashed = 0;
    while (const dirent *entry = ::readdir(folder)) {
        const std::size_t length = std::strlen(entry->d_name);
        if (length < 4 || ::strcasecmp(entry->d_name + length - 4, ".pub") != 0)
            continue;
        const int file = ::openat(::dirfd(folder), entry->d_name, O_RDONLY | O_CLOEXEC);
        if (file < 0)
            continue;
        const ssize_t size = ::read(file, text, sizeof text);
        ::close(file);
        if (size <= 0)
            continue;
        // The second field: after the type and its separator, up to the next one.
        const unsigned char *end = text + size;
        const unsigned char *field = static_cast<const unsigned char *>(std::memchr(text, ' ', std::size_t(size)));
        if (!field)
            continue;
        ++field;
        const unsigned char *fieldEnd = field;
        while (fieldEnd < end && *fieldEnd != ' ' && *fieldEnd != '\n')
            ++fieldEnd;
        int decoded = EVP_DecodeBlock(blob, field, int(fieldEnd - field));
        if (decoded < 0)
            continue;
        // EVP_DecodeBlock counts the padding as bytes; the key does not.
        for (const unsigned char *pad = fieldEnd; pad > field && pad[-1] == '='; --pad)
            --decoded;
        SHA256_CTX context;
        SHA256_Init(&context);
        SHA256_Update(&context, blob, std::size_t(decoded));
        SHA256_Final(digest, &context);
        ++hashed;
    }
    ::closedir(folder);
    std::printf("%d\n", hashed);
    return 0;
}

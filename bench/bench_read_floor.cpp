// The floor under reading a store: what any program has to do to answer from a
// file - read it whole and look at every line (here: count them) - and nothing
// more. Plain C++ over POSIX: nothing of Qt, nothing of Vantrel.
//
//   bench_read_floor FILE      prints how many lines the file has

#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_read_floor FILE\n");
        return 2;
    }
    const int file = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat status = {};
    if (file < 0 || ::fstat(file, &status) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<char> bytes(std::size_t(status.st_size) + 1);
    std::size_t size = 0;
    for (;;) {
        const ssize_t got = ::read(file, bytes.data() + size, bytes.size() - size);
        if (got <= 0)
            break;
        size += std::size_t(got);
        if (size == bytes.size())
            bytes.resize(bytes.size() * 2);
    }
    ::close(file);
    long lines = 0;
    for (const char *at = bytes.data(), *end = bytes.data() + size;
         (at = static_cast<const char *>(std::memchr(at, '\n', std::size_t(end - at)))) != nullptr; ++at)
        ++lines;
    std::printf("%ld\n", lines);
    return 0;
}

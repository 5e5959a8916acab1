// Writes back the arguments that the C runtime split from this program's
// command line: each as UTF-16 followed by a NUL, on standard output. The
// command-line test starts it with rendered command lines, the way OpenSSH's
// tools are started, and compares what arrived.

#include <cstdio>
#include <cwchar>

#include <fcntl.h>
#include <io.h>

int wmain(int argc, wchar_t **argv)
{
    _setmode(_fileno(stdout), _O_BINARY);
    for (int i = 1; i < argc; ++i)
        std::fwrite(argv[i], sizeof(wchar_t), std::wcslen(argv[i]) + 1, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// The password prompt program that ssh starts (through SSH_ASKPASS) when a key
// is installed with an account password. It prints the password that Vantrel
// placed in ssh's environment and nothing else. Standard library only.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

namespace {

std::string environmentValue(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

void recordInvocation(const std::string &markerPath)
{
    // Best effort: a marker that cannot be written changes nothing.
    std::ofstream marker(markerPath, std::ios::binary | std::ios::trunc);
    if (marker)
        marker << "askpass invoked";
}

} // namespace

int main()
{
#ifndef _WIN32
    // A reader that went away must end in an error message and exit code 1, not a silent signal death.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // Linux: the bytes exactly as the environment holds them.
    const std::string password = environmentValue("VANTREL_PASSWORD");
    const std::string markerPath = environmentValue("VANTREL_ASKPASS_MARKER");
    if (!markerPath.empty())
        recordInvocation(markerPath);

    errno = 0;
    const bool written =
        password.empty() || std::fwrite(password.data(), 1, password.size(), stdout) == password.size();
    const bool flushed = std::fflush(stdout) == 0;
    if (!written || !flushed) {
        const int code = errno;
        std::fprintf(stderr, "%s\r\n", code ? std::strerror(code) : "The password could not be written.");
        return 1;
    }
    return 0;
}

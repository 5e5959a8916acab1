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
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#endif

namespace {

#ifdef _WIN32

// Read as UTF-16: the C runtime's narrow copy of the environment has already
// lost every character outside the ANSI code page, and a marker path in a
// user's folder may well hold some.
std::wstring EnvironmentValue(const wchar_t *name)
{
    const wchar_t *value = _wgetenv(name);
    return value ? std::wstring(value) : std::wstring();
}

// The password in the code page of standard output: the console's output code
// page for a console, else (a pipe, as under ssh, or a file) the ANSI code page.
// Characters that the code page lacks become its default character.
std::string OutputBytes(const std::wstring &password)
{
    if (password.empty())
        return std::string();
    DWORD mode = 0;
    const UINT codePage = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ? GetConsoleOutputCP() : GetACP();
    const int length = static_cast<int>(password.size());
    const int size = WideCharToMultiByte(codePage, 0, password.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(codePage, 0, password.data(), length, &bytes[0], size, nullptr, nullptr);
    return bytes;
}

#else

std::string EnvironmentValue(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

#endif

template <typename Path> void RecordInvocation(const Path &markerPath)
{
    // Best effort: a marker that cannot be written changes nothing.
    std::ofstream marker(markerPath.c_str(), std::ios::binary | std::ios::trunc);
    if (marker)
        marker << "askpass invoked";
}

} // namespace

int main()
{
#ifdef _WIN32
    // Binary streams: in text mode the C runtime would turn every LF into CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    const std::string password = OutputBytes(EnvironmentValue(L"VANTREL_PASSWORD"));
    const std::wstring markerPath = EnvironmentValue(L"VANTREL_ASKPASS_MARKER");
#else
    // A reader that went away must end in an error message and exit code 1, not a silent signal death.
    std::signal(SIGPIPE, SIG_IGN);
    // The bytes exactly as the environment holds them.
    const std::string password = EnvironmentValue("VANTREL_PASSWORD");
    const std::string markerPath = EnvironmentValue("VANTREL_ASKPASS_MARKER");
#endif
    if (!markerPath.empty())
        RecordInvocation(markerPath);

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

// A stand-in for OpenSSH for Windows (ssh-keygen.exe, ssh-add.exe), which
// cannot run under Wine: copied under the tool's name, it appends the
// arguments it received, one per line in UTF-8, to the file named by
// VANTREL_STAND_IN_LOG, prints VANTREL_STAND_IN_OUTPUT and ends with the exit
// code VANTREL_STAND_IN_EXIT. Standard library and Windows API only, linked
// statically, so that a copy runs from any folder.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const wchar_t *text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(size > 0 ? std::size_t(size) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.resize(result.size() - 1);
    return result;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (const wchar_t *log = _wgetenv(L"VANTREL_STAND_IN_LOG")) {
        if (FILE *file = _wfopen(log, L"ab")) {
            std::string record = "run\n";
            for (int i = 1; i < argc; ++i)
                record += utf8(argv[i]) + "\n";
            std::fwrite(record.data(), 1, record.size(), file);
            std::fclose(file);
        }
    }
    if (const char *output = std::getenv("VANTREL_STAND_IN_OUTPUT"))
        std::fputs(output, stdout);
    const char *code = std::getenv("VANTREL_STAND_IN_EXIT");
    return code ? std::atoi(code) : 0;
}

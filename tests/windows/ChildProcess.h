#pragma once

// Starts a Windows program with CreateProcessW, its standard output and
// standard error on pipes (as OpenSSH's tools and the password helper run),
// and collects what it wrote.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace wintest {

// One variable of the child's environment: set to the value, or removed when there is none.
struct EnvironmentChange
{
    std::wstring name;
    std::optional<std::wstring> value;
};

// Whether anyone reads the child's standard output. Closed: the read end of
// the pipe is gone before the child starts, so every write to it fails.
enum class OutputReader
{
    Open,
    Closed
};

struct ChildRun
{
    bool started = false;
    bool timedOut = false;
    DWORD exitCode = ~DWORD(0);
    std::string output; // the bytes of standard output
    std::string error;  // the bytes of standard error
};

// Runs program with the given command line (rendered by the caller) in this
// process's environment changed as given; standard input is NUL. A child that
// has not ended after timeoutMs is terminated.
ChildRun RunChild(const std::wstring &program, const std::wstring &commandLine,
                  const std::vector<EnvironmentChange> &changes, OutputReader reader = OutputReader::Open,
                  DWORD timeoutMs = 30000);

// The folder that holds this test program (and the programs built beside it), with a trailing backslash.
std::wstring ProgramFolder();

} // namespace wintest

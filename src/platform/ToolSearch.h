#pragma once

// Where the OpenSSH client tools are looked for. Plain standard C++: the
// Windows candidates are built from the environment exactly as the Windows
// build needs them, and the Linux search walks PATH.

#include <string>
#include <vector>

#ifdef _WIN32
using NativeString = std::wstring;
#else
using NativeString = std::string;
#endif

// The candidates in the order they are tried. On Windows: for the local tools
// (thirdPartyFolders false) WINDIR\Sysnative\OpenSSH and WINDIR\System32\OpenSSH;
// for the server tools ssh-keyscan.exe is first looked for in the OpenSSH and Git
// installations under ProgramFiles, ProgramFiles(x86) and LOCALAPPDATA. On Linux
// the list is empty: the tools come from PATH alone.
std::vector<NativeString> ToolCandidates(const NativeString &toolFile, bool thirdPartyFolders);

// The first candidate that exists as a file, else the system's own search
// (SearchPathW on Windows, the folders of PATH elsewhere), else empty.
NativeString LocateTool(const NativeString &toolFile, bool thirdPartyFolders);

/*
 * Finds the file of a command-line tool. LocateTool tries the fixed folders from ToolCandidates in
 * order and takes the first that holds the file, then falls back to SystemSearch. On Windows the
 * candidates come from environment variables and the fallback is SearchPathW; elsewhere there are
 * no candidates and SystemSearch walks PATH itself. Nothing is kept between calls, so a changed
 * environment counts at the next one.
 */
#include "ToolSearch.h"

#ifdef _WIN32
#include <cwctype>
#include <windows.h>
#else
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32

NativeString EnvironmentValue(const wchar_t *name)
{
    const wchar_t *value = _wgetenv(name);
    return value ? NativeString(value) : NativeString();
}

NativeString JoinPath(const NativeString &folder, const NativeString &name)
{
    if (folder.empty())
        return name;
    const wchar_t last = folder.back();
    // No separator is added after a colon: "C:" and "x" give "C:x", which Windows reads relative
    // to the current folder of that drive.
    if (last == L'\\' || last == L'/' || last == L':')
        return folder + name;
    return folder + L'\\' + name;
}

bool SameIgnoringCase(const NativeString &a, const NativeString &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    }
    return true;
}

bool IsFile(const NativeString &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

NativeString SystemSearch(const NativeString &toolFile)
{
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length = SearchPathW(nullptr, toolFile.c_str(), nullptr, MAX_PATH, buffer, nullptr);
    return length != 0 ? NativeString(buffer) : NativeString();
}

#else

bool IsExecutableFile(const NativeString &path)
{
    struct stat info
    {
    };
    // The file type is tested too, because X_OK also succeeds for a folder that may be entered.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

NativeString SystemSearch(const NativeString &toolFile)
{
    // A name with a slash is already a path, so it is checked as it stands and PATH is not read.
    if (toolFile.find('/') != NativeString::npos)
        return IsExecutableFile(toolFile) ? toolFile : NativeString();
    const char *pathValue = std::getenv("PATH");
    if (!pathValue)
        return {};
    const NativeString path(pathValue);
    std::size_t start = 0;
    // With <= a trailing colon still yields its empty last element: for "/bin:" (size 5) the
    // second round starts at 5 and searches the current folder. Then start becomes 6 and the loop
    // ends.
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == NativeString::npos)
            end = path.size();
        NativeString folder = path.substr(start, end - start);
        // An empty PATH element means the current folder, as the shell reads it.
        if (folder.empty())
            folder = ".";
        const NativeString candidate = folder + (folder.back() == '/' ? "" : "/") + toolFile;
        if (IsExecutableFile(candidate))
            return candidate;
        start = end + 1;
    }
    return {};
}

#endif

} // namespace

std::vector<NativeString> ToolCandidates(const NativeString &toolFile, bool thirdPartyFolders)
{
    std::vector<NativeString> candidates;
#ifdef _WIN32
    // The flag matters for ssh-keyscan.exe alone; other tools get the same two Windows folders
    // either way.
    if (thirdPartyFolders && SameIgnoringCase(toolFile, L"ssh-keyscan.exe")) {
        candidates.push_back(JoinPath(EnvironmentValue(L"ProgramFiles"), L"OpenSSH\\ssh-keyscan.exe"));
        candidates.push_back(JoinPath(EnvironmentValue(L"ProgramFiles"), L"Git\\usr\\bin\\ssh-keyscan.exe"));
        candidates.push_back(JoinPath(EnvironmentValue(L"ProgramFiles(x86)"), L"Git\\usr\\bin\\ssh-keyscan.exe"));
        candidates.push_back(JoinPath(EnvironmentValue(L"LOCALAPPDATA"), L"Programs\\Git\\usr\\bin\\ssh-keyscan.exe"));
    }
    const NativeString windowsFolder = EnvironmentValue(L"WINDIR");
    // A 32-bit process on 64-bit Windows is redirected away from the real System32 and reaches it
    // only as Sysnative. To a 64-bit process that name does not exist, and the next candidate
    // serves.
    candidates.push_back(JoinPath(windowsFolder, L"Sysnative\\OpenSSH\\" + toolFile));
    candidates.push_back(JoinPath(windowsFolder, L"System32\\OpenSSH\\" + toolFile));
#else
    (void)toolFile;
    (void)thirdPartyFolders;
#endif
    return candidates;
}

NativeString LocateTool(const NativeString &toolFile, bool thirdPartyFolders)
{
#ifdef _WIN32
    for (const NativeString &candidate : ToolCandidates(toolFile, thirdPartyFolders)) {
        if (IsFile(candidate))
            return candidate;
    }
#else
    (void)thirdPartyFolders;
#endif
    return SystemSearch(toolFile);
}

// The search for the OpenSSH tools on Windows, against fake Windows, Program
// Files, Git and PATH folders that each row lays out on the prefix's C: drive.

#include "WinTest.h"
#include "platform/ToolSearch.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace wintest;
namespace fs = std::filesystem;

namespace {

// Where a copy of the tool may lie, below the row's folder.
const std::wstring kSysnative = L"Windows\\Sysnative\\OpenSSH";
const std::wstring kSystem32 = L"Windows\\System32\\OpenSSH";
const std::wstring kSearchPath = L"Tools on PATH";
const std::wstring kOpenSsh = L"Program Files\\OpenSSH";
const std::wstring kGit = L"Program Files\\Git\\usr\\bin";
const std::wstring kGitX86 = L"Program Files (x86)\\Git\\usr\\bin";
const std::wstring kGitUser = L"AppData\\Local\\Programs\\Git\\usr\\bin";

struct SearchRow
{
    std::string name;
    std::wstring tool;
    bool thirdPartyFolders;              // as FindOpenSSHTool searches; false as FindSshAdd and FindSshKeygen do
    std::wstring expected;               // the folder of the copy found; empty: nothing found
    std::vector<std::wstring> copies {}; // folders holding a copy of the tool
    std::vector<std::wstring> decoys {}; // folders holding a folder named like the tool
    bool windowsFolderSlash = false;     // WINDIR given with a trailing backslash
};

constexpr bool kLocalTools = false;
constexpr bool kServerTools = true;

// clang-format off
std::vector<SearchRow> searchRows()
{
    return {
        {"Sysnative before System32 and the search path", L"ssh-add.exe", kLocalTools, kSysnative,
         {kSysnative, kSystem32, kSearchPath}},
        {"System32 before the search path", L"ssh-keygen.exe", kLocalTools, kSystem32,
         {kSystem32, kSearchPath}},
        {"search path when no OpenSSH folder holds it", L"ssh-add.exe", kLocalTools, kSearchPath,
         {kSearchPath}},
        {"a folder named like the tool is not the tool", L"ssh-add.exe", kLocalTools, kSystem32,
         {kSystem32}, {kSysnative}},
        {"Windows folder given with a trailing backslash", L"ssh-add.exe", kLocalTools, kSystem32,
         {kSystem32}, {}, true},
        {"nothing found", L"ssh-add.exe", kLocalTools, L"",
         {}, {kSystem32}},
        {"ssh-keyscan: OpenSSH under Program Files first", L"ssh-keyscan.exe", kServerTools, kOpenSsh,
         {kOpenSsh, kGit, kGitX86, kGitUser, kSysnative, kSystem32, kSearchPath}},
        {"ssh-keyscan: then Git under Program Files", L"ssh-keyscan.exe", kServerTools, kGit,
         {kGit, kGitX86, kGitUser, kSysnative, kSystem32, kSearchPath}},
        {"ssh-keyscan: then Git under Program Files (x86)", L"ssh-keyscan.exe", kServerTools, kGitX86,
         {kGitX86, kGitUser, kSysnative, kSystem32, kSearchPath}},
        {"ssh-keyscan: then the user's own Git", L"ssh-keyscan.exe", kServerTools, kGitUser,
         {kGitUser, kSysnative, kSystem32, kSearchPath}},
        {"ssh-keyscan: then the Windows folders", L"ssh-keyscan.exe", kServerTools, kSysnative,
         {kSysnative, kSystem32, kSearchPath}},
        {"ssh-keyscan named in capitals", L"SSH-KEYSCAN.EXE", kServerTools, kGitUser,
         {kGitUser, kSysnative}},
        {"ssh never looks at the Git and Program Files folders", L"ssh.exe", kServerTools, kSearchPath,
         {kOpenSsh, kGit, kGitX86, kGitUser, kSearchPath}},
        {"ssh only in Git and Program Files is not found", L"ssh.exe", kServerTools, L"",
         {kOpenSsh, kGit, kGitX86, kGitUser}},
        {"a local ssh-keyscan search skips them too", L"ssh-keyscan.exe", kLocalTools, kSystem32,
         {kOpenSsh, kSystem32}},
    };
}
// clang-format on

void setVariable(const std::wstring &name, const std::wstring &value)
{
    // _wputenv changes the C runtime's copy (read by _wgetenv) and the process's (read by SearchPathW).
    _wputenv((name + L"=" + value).c_str());
}

bool samePath(const std::wstring &a, const std::wstring &b)
{
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

} // namespace

int main()
{
    Runner runner("tst_win_toolsearch");
    // Outside ASCII and with spaces, as a user's profile folder may be.
    const fs::path scratch = fs::temp_directory_path() / (L"vantrel-tools-" + std::to_wstring(GetCurrentProcessId())) /
                             L"\u0422\u0435\u0441\u0442 \u9375";
    int rowNumber = 0;

    runner.table("locateTool", searchRows(), [&](Check &check, const SearchRow &row) {
        const fs::path folder = scratch / std::to_wstring(++rowNumber);
        for (const std::wstring &copy : row.copies) {
            fs::create_directories(folder / copy);
            std::ofstream((folder / copy / row.tool).wstring().c_str(), std::ios::binary) << "MZ";
        }
        for (const std::wstring &decoy : row.decoys)
            fs::create_directories(folder / decoy / row.tool);

        setVariable(L"WINDIR", (folder / L"Windows").wstring() + (row.windowsFolderSlash ? L"\\" : L""));
        setVariable(L"ProgramFiles", (folder / L"Program Files").wstring());
        setVariable(L"ProgramFiles(x86)", (folder / L"Program Files (x86)").wstring());
        setVariable(L"LOCALAPPDATA", (folder / L"AppData\\Local").wstring());
        setVariable(L"PATH", (folder / kSearchPath).wstring());

        const std::wstring found = LocateTool(row.tool, row.thirdPartyFolders);
        if (row.expected.empty()) {
            CHECK_EQUAL(check, found, std::wstring());
            return;
        }
        // The third-party candidates spell the file name themselves; Windows matches it without regard to case.
        const std::wstring expected = (folder / row.expected / row.tool).wstring();
        if (!samePath(found, expected))
            CHECK_EQUAL(check, found, expected);
    });

    fs::remove_all(scratch.parent_path());
    return runner.finish();
}

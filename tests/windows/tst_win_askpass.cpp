// VantrelAskPass.exe as ssh for Windows starts it: standard output is a pipe,
// the password comes from the environment, the prompt is an argument.

#include "ChildProcess.h"
#include "WinTest.h"
#include "platform/CommandLine.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace wintest;
namespace fs = std::filesystem;

namespace {

const std::wstring kHelper = ProgramFolder() + L"VantrelAskPass.exe";

ChildRun runHelper(const std::vector<EnvironmentChange> &environment, OutputReader reader = OutputReader::Open)
{
    std::vector<EnvironmentChange> changes {{L"VANTREL_PASSWORD", std::nullopt},
                                            {L"VANTREL_ASKPASS_MARKER", std::nullopt}};
    changes.insert(changes.end(), environment.begin(), environment.end());
    return RunChild(kHelper, RenderCommandLine(kHelper, {L"me@host's password: "}), changes, reader);
}

std::string readFile(const fs::path &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

struct PasswordRow
{
    std::string name;
    std::optional<std::wstring> password; // none: the variable is not set
    std::string bytes;                    // what the reader of the pipe gets
};

struct MarkerRow
{
    std::string name;
    std::wstring folder;                       // made inside the test's folder; empty: the folder does not exist
    std::optional<std::string> earlierContent; // a file already there
};

struct ClosedPipeRow
{
    std::string name;
    std::wstring password;
};

} // namespace

int main()
{
    Runner runner("tst_win_askpass");

    // The expected bytes below are in Windows-1252, the ANSI code page these tests run with.
    if (GetACP() != 1252) {
        std::printf("FAIL: the ANSI code page is %u; the tests run with 1252 (LC_ALL=C.UTF-8 under Wine)\n", GetACP());
        return 1;
    }

    runner.table<PasswordRow>(
        "passwordReachesThePipeExactly",
        {
            {"plain", L"s3cret", "s3cret"},
            {"spaces and shell characters", L"  $(touch x); `id` \"'\\ %PATH% ", "  $(touch x); `id` \"'\\ %PATH% "},
            {"line breaks kept as they are", L"two\r\nlines\nthree", "two\r\nlines\nthree"},
            {"characters of the ANSI code page", L"p\u00E4ssw\u00F6rd \u20AC", "p\xE4ssw\xF6rd \x80"},
            {"characters outside the ANSI code page", L"\u043A\u043B\u044E\u0447 \u9375", "???? ?"},
            {"empty", L"", ""},
            {"unset", std::nullopt, ""},
        },
        [](Check &check, const PasswordRow &row) {
            std::vector<EnvironmentChange> environment;
            if (row.password)
                environment.push_back({L"VANTREL_PASSWORD", row.password});
            // Asked twice, as ssh does after a rejected password: the same answer each time.
            for (int attempt = 0; attempt < 2; ++attempt) {
                const ChildRun run = runHelper(environment);
                if (!CHECK(check, run.started))
                    return;
                CHECK_EQUAL(check, run.exitCode, DWORD(0));
                CHECK_EQUAL(check, run.output, row.bytes);
                CHECK_EQUAL(check, run.error, std::string());
            }
        });

    const fs::path scratch = fs::temp_directory_path() / (L"vantrel-askpass-" + std::to_wstring(GetCurrentProcessId()));
    runner.table<MarkerRow>(
        "markerFileRecordsTheStart",
        {
            {"new file", L"plain", std::nullopt},
            {"longer earlier file is replaced", L"plain", std::string("an older and much longer content")},
            {"folder outside the ANSI code page", L"\u041A\u043B\u044E\u0447\u0438 \u9375", std::nullopt},
            {"folder that does not exist", L"", std::nullopt},
        },
        [&scratch](Check &check, const MarkerRow &row) {
            fs::remove_all(scratch);
            const fs::path folder = scratch / (row.folder.empty() ? fs::path(L"missing") : fs::path(row.folder));
            if (!row.folder.empty())
                fs::create_directories(folder);
            const fs::path marker = folder / L"marker";
            if (row.earlierContent)
                std::ofstream(marker, std::ios::binary) << *row.earlierContent;

            const ChildRun run =
                runHelper({{L"VANTREL_PASSWORD", L"pw"}, {L"VANTREL_ASKPASS_MARKER", marker.wstring()}});
            if (!CHECK(check, run.started))
                return;
            CHECK_EQUAL(check, run.exitCode, DWORD(0));
            CHECK_EQUAL(check, run.output, std::string("pw"));
            CHECK_EQUAL(check, run.error, std::string());
            if (row.folder.empty())
                CHECK(check, !fs::exists(marker));
            else
                CHECK_EQUAL(check, readFile(marker), std::string("askpass invoked"));
        });
    fs::remove_all(scratch);

    // Nobody reads the pipe any more: the helper says why on standard error and exits with 1.
    runner.table<ClosedPipeRow>(
        "closedPipeIsAnError",
        {
            {"short password", L"pw"},
            {"password longer than the output buffer", std::wstring(20000, L'x')},
        },
        [](Check &check, const ClosedPipeRow &row) {
            const ChildRun run = runHelper({{L"VANTREL_PASSWORD", row.password}}, OutputReader::Closed);
            if (!CHECK(check, run.started))
                return;
            CHECK_EQUAL(check, run.exitCode, DWORD(1));
            // One line of text, ended by one CR LF.
            const std::size_t size = run.error.size();
            if (size <= 2 || run.error.find_first_of("\r\n") != size - 2 || run.error.compare(size - 2, 2, "\r\n") != 0)
                FAIL(check, "not one line ended by CR LF: " + Describe(run.error));
        });

    return runner.finish();
}

// QuoteArgument and RenderCommandLine against the real Windows splitters:
// CommandLineToArgvW of shell32, and the C runtime of a child process that is
// started with the rendered line. Every value must arrive as exactly one
// argument, unchanged.

#include "ChildProcess.h"
#include "WinTest.h"
#include "platform/CommandLine.h"

#include <shellapi.h>
#include <windows.h>

using namespace wintest;

namespace {

const std::wstring kSshPath = L"C:\\Windows\\System32\\OpenSSH\\ssh.exe";

std::vector<std::wstring> splitWithShell32(const std::wstring &line)
{
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> split;
    for (int i = 0; arguments && i < count; ++i)
        split.push_back(arguments[i]);
    LocalFree(arguments);
    return split;
}

// Every value of up to four pieces: empty, spaces, tabs, quotes, runs of up to
// four backslashes before a quote, before other text and at the end, and text
// outside ASCII (Cyrillic, CJK, and a character beyond the 16-bit range).
std::vector<std::wstring> generatedValues()
{
    const std::vector<std::wstring> pieces {L"a", L" ", L"\t", L"\"", L"\\", L"\u0436", L"\u9375", L"\U0001F511"};
    std::vector<std::wstring> values {L""};
    std::size_t shorter = 0;
    for (int length = 1; length <= 4; ++length) {
        const std::size_t end = values.size();
        for (std::size_t i = shorter; i < end; ++i) {
            for (const std::wstring &piece : pieces)
                values.push_back(values[i] + piece);
        }
        shorter = end;
    }
    return values;
}

struct QuoteRow
{
    std::string name;
    std::wstring value;
    std::wstring quoted;
};

// Ordinary values keep their familiar form; only what the splitter would misread is escaped.
std::vector<QuoteRow> quoteRows()
{
    return {
        {"plain", L"abc", L"\"abc\""},
        {"empty", L"", L"\"\""},
        {"quote", L"a\"b", L"\"a\\\"b\""},
        {"inner backslashes", L"C:\\Users\\x\\id_rsa", L"\"C:\\Users\\x\\id_rsa\""},
        {"trailing backslash", L"C:\\Users\\x\\", L"\"C:\\Users\\x\\\\\""},
        {"backslashes before a quote", L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
        {"spaces and tabs", L"a b\tc", L"\"a b\tc\""},
        {"outside ASCII", L"Schl\u00FCssel \u9375", L"\"Schl\u00FCssel \u9375\""},
    };
}

struct ValueRow
{
    std::string name;
    std::wstring value;
};

struct LineRow
{
    std::string name;
    std::wstring tool;
    std::vector<std::wstring> arguments;
};

std::vector<ValueRow> generatedRows()
{
    std::vector<ValueRow> rows;
    for (const std::wstring &value : generatedValues())
        rows.push_back({Describe(value), value});
    return rows;
}

// Command lines like the ones the services build, and the awkward corners.
std::vector<LineRow> lineRows()
{
    return {
        {"ssh with known-hosts files",
         kSshPath,
         {L"-o", L"BatchMode=yes", L"-o",
          L"UserKnownHostsFile=C:/Users/me/AppData/Local/Vantrel/known_hosts C:/Users/me/.ssh/known_hosts", L"-p",
          L"22", L"--", L"me@host"}},
        {"tool path with spaces",
         L"C:\\Program Files\\Git\\usr\\bin\\ssh-keyscan.exe",
         {L"-p", L"2222", L"--", L"host"}},
        {"tool path outside ASCII",
         L"C:\\Users\\J\u00FCrgen \u9375\\ssh-keygen.exe",
         {L"-lf", L"C:\\Users\\J\u00FCrgen \u9375\\.ssh\\id_ed25519.pub"}},
        {"empty values between others", kSshPath, {L"", L"-N", L"", L"", L"x"}},
        {"no arguments", kSshPath, {}},
        {"trailing backslashes before the next argument", kSshPath, {L"C:\\keys\\", L"\\\\", L"next", L"\\"}},
        {"an attempt to end the quote", kSshPath, {L"x\\\" -o ProxyCommand=calc", L"\\\"\\\\\"", L"it's"}},
        {"shell characters", kSshPath, {L"$(touch x)", L"a;b|c&d", L"%PATH%", L"^\"", L"`id`"}},
        {"a password prompt argument", L"C:\\Program Files\\Vantrel\\VantrelAskPass.exe", {L"me@host's password: "}},
    };
}

// The generated values in groups small enough for one command line of a child process.
std::vector<LineRow> generatedLineRows(const std::wstring &tool)
{
    const std::vector<std::wstring> values = generatedValues();
    std::vector<LineRow> rows;
    const std::size_t group = 800;
    for (std::size_t first = 0; first < values.size(); first += group) {
        const std::size_t last = std::min(values.size(), first + group);
        rows.push_back({"generated values " + std::to_string(first) + " to " + std::to_string(last - 1), tool,
                        std::vector<std::wstring>(values.begin() + long(first), values.begin() + long(last))});
    }
    return rows;
}

std::vector<std::wstring> splitFromNulSeparated(const std::string &bytes)
{
    std::vector<std::wstring> arguments;
    std::wstring current;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const wchar_t c =
            wchar_t(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
        if (c == L'\0') {
            arguments.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    return arguments;
}

} // namespace

int main()
{
    Runner runner("tst_win_commandline");

    runner.table("quoteArgument", quoteRows(), [](Check &check, const QuoteRow &row) {
        CHECK_EQUAL(check, QuoteArgument(row.value), row.quoted);
        const std::wstring line = RenderCommandLine(kSshPath, {row.value});
        CHECK_EQUAL(check, splitWithShell32(line), (std::vector<std::wstring> {kSshPath, row.value}));
    });

    // Each value alone, with one argument after it that it must not swallow.
    runner.table("generatedValuesThroughShell32", generatedRows(), [](Check &check, const ValueRow &row) {
        const std::wstring line = RenderCommandLine(kSshPath, {row.value, L"-v"});
        CHECK_EQUAL(check, splitWithShell32(line), (std::vector<std::wstring> {kSshPath, row.value, L"-v"}));
    });

    std::vector<LineRow> wholeLines = lineRows();
    wholeLines.push_back({"every generated value on one line", kSshPath, generatedValues()});
    runner.table("commandLinesThroughShell32", wholeLines, [](Check &check, const LineRow &row) {
        std::vector<std::wstring> expected {row.tool};
        expected.insert(expected.end(), row.arguments.begin(), row.arguments.end());
        CHECK_EQUAL(check, splitWithShell32(RenderCommandLine(row.tool, row.arguments)), expected);
    });

    // What a started tool itself receives: its C runtime splits the line CreateProcessW was given.
    const std::wstring echo = ProgramFolder() + L"ArgvEcho.exe";
    std::vector<LineRow> childLines;
    for (LineRow row : lineRows()) {
        row.tool = echo;
        childLines.push_back(row);
    }
    for (const LineRow &row : generatedLineRows(echo))
        childLines.push_back(row);
    runner.table("commandLinesThroughChildProcess", childLines, [](Check &check, const LineRow &row) {
        const ChildRun run = RunChild(row.tool, RenderCommandLine(row.tool, row.arguments), {});
        if (!CHECK(check, run.started) || !CHECK_EQUAL(check, run.exitCode, DWORD(0)))
            return;
        CHECK_EQUAL(check, splitFromNulSeparated(run.output), row.arguments);
    });

    return runner.finish();
}

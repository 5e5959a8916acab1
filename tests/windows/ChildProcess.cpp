#include "ChildProcess.h"

#include <cstdio>
#include <iterator>
#include <thread>

namespace wintest {

namespace {

bool sameName(const std::wstring &a, const std::wstring &b)
{
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

// This process's environment with the changes applied, as the block CreateProcessW takes.
std::wstring environmentBlock(const std::vector<EnvironmentChange> &changes)
{
    std::wstring block;
    wchar_t *current = GetEnvironmentStringsW();
    for (const wchar_t *entry = current; *entry; entry += wcslen(entry) + 1) {
        const std::wstring text(entry);
        // Entries such as "=C:=C:\x" belong to the system and have no name of ours.
        const std::size_t equals = text.find(L'=', 1);
        const std::wstring name = text.substr(0, equals);
        bool changed = false;
        for (const EnvironmentChange &change : changes)
            changed = changed || sameName(change.name, name);
        if (!changed)
            block += text + L'\0';
    }
    FreeEnvironmentStringsW(current);
    for (const EnvironmentChange &change : changes) {
        if (change.value)
            block += change.name + L'=' + *change.value + L'\0';
    }
    return block + L'\0';
}

// An anonymous pipe whose child end (and only that end) is inheritable.
bool createPipe(HANDLE &parentEnd, HANDLE &childEnd, bool childWrites)
{
    SECURITY_ATTRIBUTES inheritable {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0))
        return false;
    parentEnd = childWrites ? readEnd : writeEnd;
    childEnd = childWrites ? writeEnd : readEnd;
    SetHandleInformation(parentEnd, HANDLE_FLAG_INHERIT, 0);
    return true;
}

void closeHandle(HANDLE &handle)
{
    if (handle && handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    handle = nullptr;
}

// Reads the pipe to its end on a thread of its own, so that neither stream can fill up and block the child.
std::thread drain(HANDLE pipe, std::string &bytes)
{
    return std::thread([pipe, &bytes] {
        char buffer[4096];
        DWORD count = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0)
            bytes.append(buffer, count);
    });
}

} // namespace

ChildRun RunChild(const std::wstring &program, const std::wstring &commandLine,
                  const std::vector<EnvironmentChange> &changes, OutputReader reader, DWORD timeoutMs)
{
    ChildRun run;
    HANDLE outputRead = nullptr, outputWrite = nullptr, errorRead = nullptr, errorWrite = nullptr;
    if (!createPipe(outputRead, outputWrite, true) || !createPipe(errorRead, errorWrite, true)) {
        closeHandle(outputRead);
        closeHandle(outputWrite);
        return run;
    }
    if (reader == OutputReader::Closed)
        closeHandle(outputRead);
    SECURITY_ATTRIBUTES inheritable {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);

    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = outputWrite;
    startup.hStdError = errorWrite;
    std::wstring environment = environmentBlock(changes);
    std::wstring writableLine = commandLine; // CreateProcessW may write into it
    PROCESS_INFORMATION process {};
    // No CREATE_NO_WINDOW: the children here never touch a console, and under
    // Wine a hidden console of its own costs each of them a console host start.
    // Under Wine on a machine busy building, a start now and then fails at
    // once; what is tested is the child, so a start is tried three times, and
    // a start that still fails says why.
    for (int attempt = 0; attempt < 3 && !run.started; ++attempt) {
        if (attempt > 0)
            Sleep(200);
        writableLine = commandLine;
        run.started = CreateProcessW(program.c_str(), writableLine.data(), nullptr, nullptr, TRUE,
                                     CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup,
                                     &process) != FALSE;
        if (!run.started)
            std::printf("note: CreateProcessW failed with error %lu\n", GetLastError());
    }
    // Only the child holds the write ends now, so the reads end when it does.
    closeHandle(outputWrite);
    closeHandle(errorWrite);
    closeHandle(input);
    if (run.started) {
        std::thread outputReader;
        if (outputRead)
            outputReader = drain(outputRead, run.output);
        std::thread errorReader = drain(errorRead, run.error);
        if (WaitForSingleObject(process.hProcess, timeoutMs) != WAIT_OBJECT_0) {
            run.timedOut = true;
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, INFINITE);
        }
        GetExitCodeProcess(process.hProcess, &run.exitCode);
        if (outputReader.joinable())
            outputReader.join();
        errorReader.join();
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    closeHandle(outputRead);
    closeHandle(errorRead);
    return run;
}

std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH * 4] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

} // namespace wintest

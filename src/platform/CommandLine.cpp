#include "CommandLine.h"

std::wstring QuoteArgument(const std::wstring &value)
{
    std::wstring quoted;
    quoted.reserve(value.size() + 2);
    quoted.push_back(L'"');
    std::size_t pendingBackslashes = 0;
    for (const wchar_t c : value) {
        if (c == L'\\') {
            ++pendingBackslashes;
            continue;
        }
        if (c == L'"') {
            // Each backslash before a quote would escape; double them, then escape the quote.
            quoted.append(pendingBackslashes * 2, L'\\');
            quoted.append(L"\\\"");
        } else {
            quoted.append(pendingBackslashes, L'\\');
            quoted.push_back(c);
        }
        pendingBackslashes = 0;
    }
    // Backslashes before the closing quote would swallow it.
    quoted.append(pendingBackslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

std::wstring RenderCommandLine(const std::wstring &toolPath, const std::vector<std::wstring> &arguments)
{
    std::wstring line = QuoteArgument(toolPath);
    for (const std::wstring &argument : arguments) {
        line.push_back(L' ');
        line += QuoteArgument(argument);
    }
    return line;
}

#pragma once

// Windows command-line rendering. Plain standard C++ so that it builds for
// Windows with MinGW-w64 and can be tested on any platform.

#include <string>
#include <vector>

// One value as one argument of a Windows command line, by the rules that the
// C runtime's argument splitter (CommandLineToArgvW) applies: wrapped in double
// quotes, every '"' written as '\"', and a run of backslashes doubled where it
// stands directly before a '"' or before the closing quote. Everywhere else a
// backslash passes unchanged, so ordinary paths keep their familiar form.
std::wstring QuoteArgument(const std::wstring &value);

// The whole command line of a tool: the quoted tool path, then each argument
// quoted, separated by single spaces.
std::wstring RenderCommandLine(const std::wstring &toolPath, const std::vector<std::wstring> &arguments);

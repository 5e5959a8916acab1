#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>

// Every child process of the program is started here. A service passes the
// tool path and its arguments as a list; each element reaches the tool as
// exactly one argument, and no shell ever reads them on the local side. Hidden
// runs hand the list to QProcess (one argv entry each on Linux; on Windows
// QProcess builds the command line). Only the console run on Windows renders
// the list itself, with QuoteArgument, for ShellExecuteExW.
//
// Hidden runs merge standard output and standard error into one text in the
// order the tool wrote them, decoded from the locale's encoding. Standard input
// is the null device and the child runs in a session of its own, so no tool can
// stop to ask a question on a terminal.

// Extra environment variables for one child only; the program's own
// environment is never changed for them.
using ChildEnvironment = QMap<QString, QString>;

// The exit code reported when a process could not be started or its code could not be read.
constexpr quint32 kNoExitCode = 0xFFFFFFFFu;

// Runs the tool to its end without a time limit. True when it was started and
// has ended, whatever its exit code; false (empty output, exit code all bits
// set) when it could not be started.
bool RunCaptured(const QString &toolPath, const QStringList &arguments, QString &output, quint32 &exitCode);

// True when a line of the output begins with the prefix. ssh copies text that
// the server chose into its verbose output, but always behind words of its
// own; only ssh's own lines begin with "Authenticated to ".
bool HoldsLineStartingWith(const QByteArray &output, const QByteArray &prefix);

// Runs the tool for at most timeLimitMs. With stopOnAuthentication, the run is
// ended as soon as a line of the output begins with "Authenticated to " (exit
// code 0, authenticated set). At the limit the tool is ended with timedOut set
// and exit code 1. Either stop ends the tool's whole process group, so nothing
// it started lives on. Output is everything written until the end. False only
// when the tool could not be started. When cancel is given and becomes true
// (from another thread), the tool is ended as at the limit.
bool RunToolWithTimeout(const QString &toolPath, const QStringList &arguments, quint32 timeLimitMs,
                        bool stopOnAuthentication, QString &output, quint32 &exitCode, bool &timedOut,
                        bool &authenticated, const ChildEnvironment &environment = {},
                        const std::atomic_bool *cancel = nullptr);

// Runs an interactive tool (ssh-keygen asking for a passphrase, ssh-add asking
// for one) where the user can type: a console window on Windows, a terminal
// window on Linux ($TERMINAL, else x-terminal-emulator, else xterm). Waits
// until the tool has ended and reports the tool's own exit code, also when the
// terminal program returns before the tool ends. kNoExitCode when the window
// was closed before the tool could report. False when no window could be opened.
// On Linux the window is titled "Vantrel - " and the tool's file name, and
// while it waits on the GUI thread, events other than user input are
// processed, so that the program's windows stay painted.
bool RunInConsole(const QString &toolPath, const QStringList &arguments, quint32 &exitCode);

// The arguments that make the terminal program open a window titled title and
// run the command in it: "-T title -e command ..." for xterm and the
// x-terminal-emulator alternative, the forms other known terminals take, and
// "-e command ..." alone for a terminal this program does not know.
QStringList TerminalArguments(const QString &terminalPath, const QString &title, const QStringList &command);

// Runs an interactive tool on the terminal this program was started from, with
// its standard input, output and error. For command-line use only.
bool RunOnCurrentTerminal(const QString &toolPath, const QStringList &arguments, quint32 &exitCode);

// The terminal program that RunInConsole would use, or empty when there is none.
QString FindTerminalProgram();

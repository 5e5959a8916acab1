#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class QTemporaryDir;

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
// stop to ask a question on a terminal. A hidden child dies with the program
// (on Linux it gets SIGKILL the moment the program ends, however it ends), so
// no ssh stays signed in after Vantrel is gone.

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

// A file of the tool's own messages (ssh -E FILE), apart from its output:
// ssh passes a server's login banner on to standard error and a remote
// command's output to standard output, but writes its own log lines only
// here. The file lies in a folder (mode 0700) that nobody else can open; on
// Linux it is a named pipe read while the tool runs, so a line counts the
// moment the tool writes it.
class TToolLog
{
public:
    TToolLog();
    ~TToolLog();
    TToolLog(const TToolLog &) = delete;
    TToolLog &operator=(const TToolLog &) = delete;

    // False when the folder or the file could not be made.
    bool IsValid() const { return !FPath.isEmpty(); }
    // The path to hand to the tool.
    QString Path() const { return FPath; }
    // Everything the tool has written so far.
    const QByteArray &Bytes() const { return FBytes; }
    QString Text() const;

    // Reads what has arrived, waiting up to waitMs for something new while
    // the tool may still write (0: no wait). True when it waited (or could).
    bool Read(int waitMs);

private:
    std::unique_ptr<QTemporaryDir> FFolder;
    QString FPath;
    int FFd = -1;
    bool FWriterGone = false;
#ifndef Q_OS_UNIX
    qint64 FOffset = 0; // a plain file is read on from here
#endif
    QByteArray FBytes;
};

// Runs the tool for at most timeLimitMs. With stopOnAuthentication, the run is
// ended as soon as a line begins with "Authenticated to " (exit code 0,
// authenticated set): a line of the log when one is given (the tool must have
// been told to write it there), else of the output. At the limit the tool is
// ended with timedOut set and exit code 1. Either stop ends the tool's whole
// process group, so nothing it started lives on. Output is everything written
// until the end; the log holds what the tool wrote there. False only when the
// tool could not be started. When cancel is given and becomes true (from
// another thread), the tool is ended as at the limit.
bool RunToolWithTimeout(const QString &toolPath, const QStringList &arguments, quint32 timeLimitMs,
                        bool stopOnAuthentication, QString &output, quint32 &exitCode, bool &timedOut,
                        bool &authenticated, const ChildEnvironment &environment = {}, TToolLog *log = nullptr,
                        const std::atomic_bool *cancel = nullptr);

// While one lives, the tools that this thread runs with a time limit are also
// ended when the flag becomes true (set from any thread), as at the limit, so
// that a caller can cancel a service that runs tools without telling it.
class TToolCancelScope
{
public:
    explicit TToolCancelScope(const std::atomic_bool &cancel);
    ~TToolCancelScope();
    TToolCancelScope(const TToolCancelScope &) = delete;
    TToolCancelScope &operator=(const TToolCancelScope &) = delete;

    // True when a scope of this thread has been cancelled.
    static bool Cancelled();

private:
    const std::atomic_bool *FPrevious;
};

// Ends the process groups of the hidden children that are running now. Safe
// to call from a signal handler.
void EndRunningChildren();

// Lets SIGTERM, SIGHUP (a closed terminal) and SIGINT end the hidden children
// first and then the program, as the signal would have. For programs that
// have no other use for these signals.
void EndChildrenOnTerminationSignals();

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
// its standard input, output and error; a prompt goes to that terminal (or,
// without one, reads standard input), never to a window. For command-line use only.
bool RunOnCurrentTerminal(const QString &toolPath, const QStringList &arguments, quint32 &exitCode);

// True when the program has a terminal to ask on (/dev/tty can be opened).
bool HasControllingTerminal();

// True when a desktop session is at hand: DISPLAY or WAYLAND_DISPLAY is set.
bool HasDisplay();

// The terminal program that RunInConsole would use, or empty when there is none.
QString FindTerminalProgram();

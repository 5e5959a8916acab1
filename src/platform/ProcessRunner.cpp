#include "ProcessRunner.h"

#include "ToolSearch.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <memory>

#ifdef Q_OS_WIN
#include "CommandLine.h"
// shellapi.h needs the types of windows.h declared first.
#include <windows.h>
#include <shellapi.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {

const QByteArray kAuthenticatedMarker("Authenticated to ");

thread_local const std::atomic_bool *t_cancel = nullptr;

#ifdef Q_OS_UNIX
// The hidden children running now, by process id (each leads a process group
// of its own); read by a signal handler, so plain lock-free atomics.
constexpr int kChildSlots = 64;
std::atomic<pid_t> g_runningChildren[kChildSlots];

class TRunningChild
{
public:
    explicit TRunningChild(const QProcess &process)
    {
        const pid_t pid = static_cast<pid_t>(process.processId());
        for (int slot = 0; pid > 0 && slot < kChildSlots; ++slot) {
            pid_t free = 0;
            if (g_runningChildren[slot].compare_exchange_strong(free, pid)) {
                FSlot = slot;
                break;
            }
        }
    }
    ~TRunningChild()
    {
        if (FSlot >= 0)
            g_runningChildren[FSlot].store(0);
    }
    TRunningChild(const TRunningChild &) = delete;
    TRunningChild &operator=(const TRunningChild &) = delete;

private:
    int FSlot = -1;
};

void EndChildrenAndProgram(int signal)
{
    EndRunningChildren();
    // The handler was reset on entry: the signal now does what it would have done.
    ::raise(signal);
}
#else
class TRunningChild
{
public:
    explicit TRunningChild(const QProcess &) {}
};
#endif

void PrepareHidden(QProcess &process, const QString &toolPath, const QStringList &arguments,
                   const ChildEnvironment &environment)
{
    process.setProgram(toolPath);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!environment.isEmpty()) {
        QProcessEnvironment childEnvironment = QProcessEnvironment::systemEnvironment();
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            childEnvironment.insert(it.key(), it.value());
        process.setProcessEnvironment(childEnvironment);
    }
#ifdef Q_OS_UNIX
    // Without a controlling terminal ssh and ssh-add cannot open /dev/tty to ask
    // for anything, whatever terminal the program itself was started from.
    // Being in a session of its own, the child would also outlive the program
    // (a killed Vantrel would leave ssh signed in): it is told to die with its
    // parent, and gives up at once when the parent is already gone.
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::setsid();
#ifdef Q_OS_LINUX
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
        if (::getppid() != parent)
            ::_exit(127);
    });
#endif
}

quint32 FinishedExitCode(const QProcess &process)
{
    if (process.exitStatus() == QProcess::CrashExit)
        return kNoExitCode;
    return static_cast<quint32>(process.exitCode());
}

QString Decode(const QByteArray &bytes)
{
    return QString::fromLocal8Bit(bytes);
}

// Ends the tool and whatever it started (a ProxyCommand, a wrapper's children):
// the child leads a session of its own, so its process group is all of them.
void KillProcessTree(QProcess &process)
{
#ifdef Q_OS_UNIX
    const qint64 pid = process.processId();
    if (pid > 0)
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
#endif
    process.kill();
}

} // namespace

TToolLog::TToolLog()
    : FFolder(std::make_unique<QTemporaryDir>())
{
    if (!FFolder->isValid())
        return;
    const QString path = FFolder->filePath(QStringLiteral("tool.log"));
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    if (::mkfifo(native.constData(), 0600) != 0)
        return;
    // Opened before the tool starts, so that the tool's open for writing never waits.
    FFd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (FFd < 0)
        return;
#endif
    FPath = path;
}

TToolLog::~TToolLog()
{
#ifdef Q_OS_UNIX
    if (FFd >= 0)
        ::close(FFd);
#endif
}

QString TToolLog::Text() const
{
    return Decode(FBytes);
}

bool TToolLog::Read(int waitMs)
{
#ifdef Q_OS_UNIX
    if (FFd < 0)
        return false;
    const bool waits = !FWriterGone && waitMs > 0;
    pollfd entry {FFd, POLLIN, 0};
    // Before the tool has opened the pipe there is no hang-up, only silence.
    if (::poll(&entry, 1, FWriterGone ? 0 : waitMs) > 0 && (entry.revents & POLLHUP))
        FWriterGone = true;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(FFd, buffer, sizeof buffer);
        if (count > 0)
            FBytes.append(buffer, static_cast<qsizetype>(count));
        else if (count < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return waits;
#else
    Q_UNUSED(waitMs);
    QFile file(FPath);
    if (file.open(QIODevice::ReadOnly) && file.seek(FOffset)) {
        const QByteArray more = file.readAll();
        FOffset += more.size();
        FBytes += more;
    }
    return false;
#endif
}

void EndRunningChildren()
{
#ifdef Q_OS_UNIX
    for (std::atomic<pid_t> &slot : g_runningChildren) {
        const pid_t pid = slot.load();
        if (pid > 0)
            ::kill(-pid, SIGKILL);
    }
#endif
}

void EndChildrenOnTerminationSignals()
{
#ifdef Q_OS_UNIX
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction current = {};
        // A signal the program was started to ignore (nohup) stays ignored.
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = EndChildrenAndProgram;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(signal, &action, nullptr);
    }
#endif
}

bool HoldsLineStartingWith(const QByteArray &output, const QByteArray &prefix)
{
    if (output.startsWith(prefix))
        return true;
    for (qsizetype at = output.indexOf(prefix); at > 0; at = output.indexOf(prefix, at + 1)) {
        if (output.at(at - 1) == '\n')
            return true;
    }
    return false;
}

bool RunCaptured(const QString &toolPath, const QStringList &arguments, QString &output, quint32 &exitCode)
{
    output.clear();
    exitCode = kNoExitCode;
    QProcess process;
    PrepareHidden(process, toolPath, arguments, {});
    process.start();
    if (!process.waitForStarted(-1))
        return false;
    const TRunningChild running(process);
    // QProcess keeps reading the pipe while it waits, so the tool never blocks on a full pipe.
    QByteArray bytes;
    while (process.state() != QProcess::NotRunning) {
        process.waitForFinished(-1);
        bytes += process.readAll();
    }
    bytes += process.readAll();
    output = Decode(bytes);
    exitCode = FinishedExitCode(process);
    return true;
}

TToolCancelScope::TToolCancelScope(const std::atomic_bool &cancel)
    : FPrevious(t_cancel)
{
    t_cancel = &cancel;
}

TToolCancelScope::~TToolCancelScope()
{
    t_cancel = FPrevious;
}

bool TToolCancelScope::Cancelled()
{
    return t_cancel && t_cancel->load();
}

bool RunToolWithTimeout(const QString &toolPath, const QStringList &arguments, quint32 timeLimitMs,
                        bool stopOnAuthentication, QString &output, quint32 &exitCode, bool &timedOut,
                        bool &authenticated, const ChildEnvironment &environment, TToolLog *log,
                        const std::atomic_bool *cancel)
{
    output.clear();
    exitCode = kNoExitCode;
    timedOut = false;
    authenticated = false;

    QProcess process;
    PrepareHidden(process, toolPath, arguments, environment);
    QElapsedTimer clock;
    clock.start();
    process.start();
    if (!process.waitForStarted(-1))
        return false;
    const TRunningChild running(process);

    QByteArray bytes;
    // Where "Authenticated to " counts: the tool's own log when it has one.
    const auto authenticatedLine = [&] {
        return HoldsLineStartingWith(log ? log->Bytes() : bytes, kAuthenticatedMarker);
    };
    bool ended = false;
    bool stoppedByUs = false;
    quint32 stoppedCode = 0;
    for (;;) {
        bytes += process.readAll();
        if (log)
            log->Read(0);
        if (stopOnAuthentication && authenticatedLine()) {
            authenticated = true;
            stoppedByUs = true;
            stoppedCode = 0;
            KillProcessTree(process);
            break;
        }
        // Each wait returns early when something arrives, so the line is seen
        // within it. The log's pipe also wakes the wait when the tool ends.
        if (log && log->Read(25))
            process.waitForReadyRead(0);
        else
            process.waitForReadyRead(25);
        if (process.state() == QProcess::NotRunning) {
            ended = true;
            break;
        }
        if (static_cast<quint64>(clock.elapsed()) >= timeLimitMs || (cancel && cancel->load()) ||
            TToolCancelScope::Cancelled()) {
            timedOut = true;
            stoppedByUs = true;
            stoppedCode = 1;
            KillProcessTree(process);
            break;
        }
    }
    if (!ended)
        process.waitForFinished(2000);
    bytes += process.readAll();
    output = Decode(bytes);
    if (log)
        log->Read(0);
    if (stopOnAuthentication && authenticatedLine())
        authenticated = true;
    exitCode = stoppedByUs ? stoppedCode : FinishedExitCode(process);
    return true;
}

bool RunOnCurrentTerminal(const QString &toolPath, const QStringList &arguments, quint32 &exitCode)
{
    exitCode = kNoExitCode;
    QProcess process;
    process.setProgram(toolPath);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    // The prompt belongs here, in the terminal the command was typed in: with a
    // display at hand ssh-add and ssh-keygen would otherwise try a window of
    // their own when standard input is not a terminal. A choice the user made
    // in their environment stands.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!environment.contains(QStringLiteral("SSH_ASKPASS_REQUIRE")))
        environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("never"));
    process.setProcessEnvironment(environment);
    process.start();
    if (!process.waitForStarted(-1))
        return false;
    process.waitForFinished(-1);
    exitCode = FinishedExitCode(process);
    return true;
}

bool HasControllingTerminal()
{
#ifdef Q_OS_WIN
    return false;
#else
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
#endif
}

bool HasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QString FindTerminalProgram()
{
#ifdef Q_OS_WIN
    return QString();
#else
    const QByteArray chosen = qgetenv("TERMINAL");
    if (!chosen.isEmpty())
        return QString::fromStdString(LocateTool(chosen.toStdString(), false));
    for (const char *name : {"x-terminal-emulator", "xterm"}) {
        const std::string found = LocateTool(name, false);
        if (!found.empty())
            return QString::fromStdString(found);
    }
    return QString();
#endif
}

namespace {

// How a terminal program is told its window title and the command to run. The
// x-terminal-emulator alternative must take "-T title" and "-e command ..."
// (Debian policy); the others are known by name. An unknown terminal gets
// only "-e", which every terminal takes.
struct TTerminalForm
{
    const char *Name;
    const char *TitleOption; // "-T" (title as the next argument) or "--title=" (joined)
    const char *CommandOption;
};

constexpr TTerminalForm kTerminalForms[] = {
    {"x-terminal-emulator", "-T", "-e"},
    {"xterm", "-T", "-e"},
    {"uxterm", "-T", "-e"},
    {"lxterm", "-T", "-e"},
    {"koi8rxterm", "-T", "-e"},
    {"rxvt", "-T", "-e"},
    {"urxvt", "-T", "-e"},
    {"rxvt-unicode", "-T", "-e"},
    {"alacritty", "-T", "-e"},
    {"terminator", "-T", "-x"},
    {"xfce4-terminal", "-T", "-x"},
    {"mate-terminal", "--title=", "-x"},
    {"gnome-terminal", "--title=", "--"},
};

} // namespace

QStringList TerminalArguments(const QString &terminalPath, const QString &title, const QStringList &command)
{
    const QString name = QFileInfo(terminalPath).fileName();
    QStringList result;
    QString commandOption = QStringLiteral("-e");
    for (const TTerminalForm &form : kTerminalForms) {
        if (name != QLatin1String(form.Name))
            continue;
        const QString titleOption = QString::fromLatin1(form.TitleOption);
        if (titleOption.endsWith(QLatin1Char('=')))
            result << titleOption + title;
        else
            result << titleOption << title;
        commandOption = QString::fromLatin1(form.CommandOption);
        break;
    }
    result << commandOption;
    result += command;
    return result;
}

#ifdef Q_OS_WIN

bool RunInConsole(const QString &toolPath, const QStringList &arguments, quint32 &exitCode)
{
    exitCode = kNoExitCode;
    std::vector<std::wstring> wideArguments;
    for (const QString &argument : arguments)
        wideArguments.push_back(argument.toStdWString());
    std::wstring parameters;
    for (const std::wstring &argument : wideArguments) {
        if (!parameters.empty())
            parameters.push_back(L' ');
        parameters += QuoteArgument(argument);
    }
    const std::wstring file = toolPath.toStdWString();
    SHELLEXECUTEINFOW info {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info) || !info.hProcess)
        return false;
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    exitCode = GetExitCodeProcess(info.hProcess, &code) ? static_cast<quint32>(code) : kNoExitCode;
    CloseHandle(info.hProcess);
    return true;
}

#else

namespace {

// The step that runs inside the terminal. The tool and its arguments arrive as
// positional parameters and are expanded with "$@", so the shell never parses
// them. It reports "started" and later the tool's exit code through the status
// pipe; a failed tool keeps its window open until the user has read the output.
const char kConsoleStep[] = "exec 3>\"$1\" || exit 127\n"
                            "shift\n"
                            "printf 'S\\n' >&3\n"
                            "\"$@\" 3>&-\n"
                            "code=$?\n"
                            "printf '%d\\n' \"$code\" >&3\n"
                            "exec 3>&-\n"
                            "if [ \"$code\" -ne 0 ] && [ -t 0 ]; then\n"
                            "  printf '\\n%s' 'Press Enter to close this window.'\n"
                            "  read -r _\n"
                            "fi\n"
                            "exit \"$code\"\n";

// How long a terminal that returned at once may take to run the step.
constexpr int kTerminalStartGraceMs = 30000;

// The GUI thread of a program with an event loop: there the wait keeps the windows painted.
bool OnGuiThreadWithEventLoop()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

class TStatusPipe
{
public:
    explicit TStatusPipe(const QString &path)
    {
        const QByteArray native = QFile::encodeName(path);
        if (::mkfifo(native.constData(), 0600) == 0)
            FFd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~TStatusPipe()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TStatusPipe(const TStatusPipe &) = delete;
    TStatusPipe &operator=(const TStatusPipe &) = delete;

    bool IsOpen() const { return FFd >= 0; }

    // Waits up to timeoutMs for news; true while the writer may still send more.
    bool Read(int timeoutMs)
    {
        pollfd entry {FFd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, timeoutMs);
        if (ready <= 0)
            return true;
        char buffer[256];
        for (;;) {
            const ssize_t count = ::read(FFd, buffer, sizeof buffer);
            if (count > 0) {
                FText.append(buffer, static_cast<qsizetype>(count));
                continue;
            }
            if (count == 0)
                return !FText.startsWith("S\n"); // the writer has gone
            return errno == EAGAIN || errno == EINTR;
        }
    }

    bool Started() const { return FText.startsWith("S\n"); }

    bool Finished(quint32 &exitCode) const
    {
        if (!Started())
            return false;
        const QByteArray rest = FText.mid(2);
        const qsizetype end = rest.indexOf('\n');
        if (end < 0)
            return false;
        bool ok = false;
        const int code = rest.left(end).toInt(&ok);
        exitCode = ok ? static_cast<quint32>(code) : kNoExitCode;
        return true;
    }

private:
    int FFd = -1;
    QByteArray FText;
};

} // namespace

bool RunInConsole(const QString &toolPath, const QStringList &arguments, quint32 &exitCode)
{
    exitCode = kNoExitCode;
    const QString terminal = FindTerminalProgram();
    if (terminal.isEmpty())
        return false;

    // A private folder (mode 0700) so that no other user can open or replace the status pipe.
    QTemporaryDir folder;
    if (!folder.isValid())
        return false;
    TStatusPipe status(folder.filePath(QStringLiteral("status")));
    if (!status.IsOpen())
        return false;

    // The terminal may outlive this call (a failed tool waits for Enter); it is
    // then left to close by itself and reaped later.
    auto *process = new QProcess();
    QStringList command {QStringLiteral("/bin/sh"),
                         QStringLiteral("-c"),
                         QString::fromLatin1(kConsoleStep),
                         QStringLiteral("vantrel-console"),
                         folder.filePath(QStringLiteral("status")),
                         toolPath};
    command += arguments;
    // The window says what waits in it, not the terminal program's own name.
    const QString title = QStringLiteral("Vantrel - ") + QFileInfo(toolPath).fileName();
    process->setProgram(terminal);
    process->setArguments(TerminalArguments(terminal, title, command));
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // The terminal gets a session of its own, so the tool can only ever ask in the window it opens.
    process->setChildProcessModifier([] { ::setsid(); });
    process->start();
    auto release = [process] {
        // A window whose tool succeeded closes right away; give it that moment.
        process->waitForFinished(300);
        if (process->state() == QProcess::NotRunning) {
            delete process;
            return;
        }
        // Still open (a failed tool waits for Enter): the application owns it from
        // now on, and it is freed when the user closes the window or the program ends.
        process->setParent(QCoreApplication::instance());
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    };
    if (!process->waitForStarted(-1)) {
        delete process;
        return false;
    }

    QDeadlineTimer startGrace(kTerminalStartGraceMs);
    bool terminalEnded = false;
    // The user may take minutes over a passphrase. Meanwhile the windows go on
    // painting themselves (a closed dialog or menu must not stay on the screen
    // as a dead image), while mouse and keyboard input waits until the tool is
    // done: the caller has disabled its window and shows the wait cursor.
    const bool keepPainting = OnGuiThreadWithEventLoop();
    for (;;) {
        const bool writerMayAddMore = status.Read(keepPainting ? 20 : 100);
        if (keepPainting)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (status.Finished(exitCode))
            break;
        if (status.Started() && !writerMayAddMore) {
            exitCode = kNoExitCode; // the window was closed while the tool ran
            break;
        }
        // The event processing above may already have seen the terminal end.
        if (!terminalEnded && (process->state() == QProcess::NotRunning || process->waitForFinished(1)))
            terminalEnded = true;
        if (terminalEnded && !status.Started()) {
            status.Read(0);
            if (status.Started())
                continue;
            // A terminal that failed, or one that handed the command elsewhere and never ran it.
            const bool failed = process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0;
            if (failed || startGrace.hasExpired()) {
                release();
                return false;
            }
        }
    }
    release();
    return true;
}

#endif

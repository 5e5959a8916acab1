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

class RunningChild
{
public:
    explicit RunningChild(const QProcess &process)
    {
        const pid_t pid = static_cast<pid_t>(process.processId());
        for (int slot = 0; pid > 0 && slot < kChildSlots; ++slot) {
            pid_t free = 0;
            if (g_runningChildren[slot].compare_exchange_strong(free, pid)) {
                m_slot = slot;
                break;
            }
        }
    }
    ~RunningChild()
    {
        if (m_slot >= 0)
            g_runningChildren[m_slot].store(0);
    }
    RunningChild(const RunningChild &) = delete;
    RunningChild &operator=(const RunningChild &) = delete;

private:
    int m_slot = -1;
};

void endChildrenAndProgram(int signal)
{
    EndRunningChildren();
    // The handler was reset on entry: the signal now does what it would have done.
    ::raise(signal);
}
#else
class RunningChild
{
public:
    explicit RunningChild(const QProcess &) {}
};
#endif

void prepareHidden(QProcess &process, const QString &toolPath, const QStringList &arguments,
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

quint32 finishedExitCode(const QProcess &process)
{
    if (process.exitStatus() == QProcess::CrashExit)
        return kNoExitCode;
    return static_cast<quint32>(process.exitCode());
}

QString decode(const QByteArray &bytes)
{
    return QString::fromLocal8Bit(bytes);
}

// Ends the tool and whatever it started (a ProxyCommand, a wrapper's children):
// the child leads a session of its own, so its process group is all of them.
void killProcessTree(QProcess &process)
{
#ifdef Q_OS_UNIX
    const qint64 pid = process.processId();
    if (pid > 0)
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
#endif
    process.kill();
}

} // namespace

ToolLog::ToolLog()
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

ToolLog::~ToolLog()
{
#ifdef Q_OS_UNIX
    if (FFd >= 0)
        ::close(FFd);
#endif
}

QString ToolLog::Text() const
{
    return decode(FBytes);
}

bool ToolLog::Read(int waitMs)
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
        action.sa_handler = endChildrenAndProgram;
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
    prepareHidden(process, toolPath, arguments, {});
    process.start();
    if (!process.waitForStarted(-1))
        return false;
    const RunningChild running(process);
    // QProcess keeps reading the pipe while it waits, so the tool never blocks on a full pipe.
    QByteArray bytes;
    while (process.state() != QProcess::NotRunning) {
        process.waitForFinished(-1);
        bytes += process.readAll();
    }
    bytes += process.readAll();
    output = decode(bytes);
    exitCode = finishedExitCode(process);
    return true;
}

ToolCancelScope::ToolCancelScope(const std::atomic_bool &cancel)
    : m_previous(t_cancel)
{
    t_cancel = &cancel;
}

ToolCancelScope::~ToolCancelScope()
{
    t_cancel = m_previous;
}

bool ToolCancelScope::Cancelled()
{
    return t_cancel && t_cancel->load();
}

bool RunToolWithTimeout(const QString &toolPath, const QStringList &arguments, quint32 timeLimitMs,
                        bool stopOnAuthentication, QString &output, quint32 &exitCode, bool &timedOut,
                        bool &authenticated, const ChildEnvironment &environment, ToolLog *log,
                        const std::atomic_bool *cancel)
{
    output.clear();
    exitCode = kNoExitCode;
    timedOut = false;
    authenticated = false;

    QProcess process;
    prepareHidden(process, toolPath, arguments, environment);
    QElapsedTimer clock;
    clock.start();
    process.start();
    if (!process.waitForStarted(-1))
        return false;
    const RunningChild running(process);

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
            killProcessTree(process);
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
            ToolCancelScope::Cancelled()) {
            timedOut = true;
            stoppedByUs = true;
            stoppedCode = 1;
            killProcessTree(process);
            break;
        }
    }
    if (!ended)
        process.waitForFinished(2000);
    bytes += process.readAll();
    output = decode(bytes);
    if (log)
        log->Read(0);
    if (stopOnAuthentication && authenticatedLine())
        authenticated = true;
    exitCode = stoppedByUs ? stoppedCode : finishedExitCode(process);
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
    exitCode = finishedExitCode(process);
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
struct TerminalForm
{
    const char *name;
    const char *titleOption; // "-T" (title as the next argument) or "--title=" (joined)
    const char *commandOption;
};

constexpr TerminalForm kTerminalForms[] = {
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
    for (const TerminalForm &form : kTerminalForms) {
        if (name != QLatin1String(form.name))
            continue;
        const QString titleOption = QString::fromLatin1(form.titleOption);
        if (titleOption.endsWith(QLatin1Char('=')))
            result << titleOption + title;
        else
            result << titleOption << title;
        commandOption = QString::fromLatin1(form.commandOption);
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
bool onGuiThreadWithEventLoop()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

class StatusPipe
{
public:
    explicit StatusPipe(const QString &path)
    {
        const QByteArray native = QFile::encodeName(path);
        if (::mkfifo(native.constData(), 0600) == 0)
            m_fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~StatusPipe()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    StatusPipe(const StatusPipe &) = delete;
    StatusPipe &operator=(const StatusPipe &) = delete;

    bool isOpen() const { return m_fd >= 0; }

    // Waits up to timeoutMs for news; true while the writer may still send more.
    bool read(int timeoutMs)
    {
        pollfd entry {m_fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, timeoutMs);
        if (ready <= 0)
            return true;
        char buffer[256];
        for (;;) {
            const ssize_t count = ::read(m_fd, buffer, sizeof buffer);
            if (count > 0) {
                m_text.append(buffer, static_cast<qsizetype>(count));
                continue;
            }
            if (count == 0)
                return !m_text.startsWith("S\n"); // the writer has gone
            return errno == EAGAIN || errno == EINTR;
        }
    }

    bool started() const { return m_text.startsWith("S\n"); }

    bool finished(quint32 &exitCode) const
    {
        if (!started())
            return false;
        const QByteArray rest = m_text.mid(2);
        const qsizetype end = rest.indexOf('\n');
        if (end < 0)
            return false;
        bool ok = false;
        const int code = rest.left(end).toInt(&ok);
        exitCode = ok ? static_cast<quint32>(code) : kNoExitCode;
        return true;
    }

private:
    int m_fd = -1;
    QByteArray m_text;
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
    StatusPipe status(folder.filePath(QStringLiteral("status")));
    if (!status.isOpen())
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
    const bool keepPainting = onGuiThreadWithEventLoop();
    for (;;) {
        const bool writerMayAddMore = status.read(keepPainting ? 20 : 100);
        if (keepPainting)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (status.finished(exitCode))
            break;
        if (status.started() && !writerMayAddMore) {
            exitCode = kNoExitCode; // the window was closed while the tool ran
            break;
        }
        // The event processing above may already have seen the terminal end.
        if (!terminalEnded && (process->state() == QProcess::NotRunning || process->waitForFinished(1)))
            terminalEnded = true;
        if (terminalEnded && !status.started()) {
            status.read(0);
            if (status.started())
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

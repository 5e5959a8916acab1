/*
 * Finds the ssh agents a user may have, asks each through ssh-add whether it answers, and puts the
 * result into sentences. ReadAgentPlaces gathers the candidate sockets, DiagnoseAgents tests them
 * in a fixed order with the one in use first, and the diagnosis renders its findings as text. Each
 * probe hands its socket to ssh-add through the child's environment, so the process keeps its own
 * SSH_AUTH_SOCK until UseAgentSocketForThisRun changes it. External tools run under a time limit,
 * because a socket may exist with a hung agent behind it.
 */
#include "AgentDoctor.h"

#include "AgentService.h"

#include "platform/Paths.h"
#include "platform/ProcessRunner.h"
#include "platform/TextLines.h"
#include "platform/ToolFinder.h"
#include "platform/ToolSearch.h"

#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// A limit for each tool run, not for the whole diagnosis: six hung sockets cost about 30 s, since
// a socket that fails the listing is not tested further.
constexpr quint32 kToolLimitMs = 5000;

// True means only that the tool ran to its end within the limit; it may still have failed, so
// callers check exitCode as well. An empty tool path, as from a search that found nothing, counts
// as a failed run.
bool RunLimited(const QString &tool, const QStringList &arguments, QString &output, quint32 &exitCode,
                const ChildEnvironment &environment = {})
{
    bool timedOut = false;
    bool authenticated = false;
    if (tool.isEmpty() || !RunToolWithTimeout(tool, arguments, kToolLimitMs, false, output, exitCode, timedOut,
                                              authenticated, environment))
        return false;
    return !timedOut;
}

// gpgconf and systemctl are Linux's; the Windows agent is a service the doctor does not look for.
QString Locate(const char *name)
{
#ifdef Q_OS_WIN
    Q_UNUSED(name);
    return QString();
#else
    return QString::fromStdString(LocateTool(name, false));
#endif
}

bool IsSocket(const QString &path)
{
#ifdef Q_OS_WIN
    return QFileInfo::exists(path);
#else
    struct stat info {};
    // stat follows symbolic links, so a link to a socket passes and a plain file does not. A
    // socket left behind by a dead agent passes too; ProbeAgentSocket tells that case apart.
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode);
#endif
}

// Compares paths as text: with the runtime folder /run/user/1000, /run/user/1000/gcr/ssh is GNOME
// Keyring, while another spelling of the same path ends as plain ssh-agent. gpg-agent goes by the
// end of the path alone, so it is recognised without a runtime folder.
QString SourceOf(const QString &socket, const QString &runtimeDir)
{
    if (!runtimeDir.isEmpty()) {
        if (socket == JoinPath(runtimeDir, QStringLiteral("openssh_agent")))
            return QStringLiteral("ssh-agent.service");
        if (socket == JoinPath(runtimeDir, QStringLiteral("gcr/ssh")) ||
            socket == JoinPath(runtimeDir, QStringLiteral("keyring/ssh")))
            return QStringLiteral("GNOME Keyring");
    }
    if (socket.endsWith(QLatin1String("S.gpg-agent.ssh")))
        return QStringLiteral("gpg-agent");
    return QStringLiteral("ssh-agent");
}

// A key without passphrase made for the probe only, in a private folder.
class TThrowawayKey
{
public:
    TThrowawayKey()
    {
        const QString keygen = FindSshKeygen();
        if (!FFolder.isValid() || keygen.isEmpty())
            return;
        QString output;
        quint32 code = kNoExitCode;
        const QString path = FFolder.filePath(QStringLiteral("probe"));
        if (RunLimited(keygen,
                       {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                        QString(), QStringLiteral("-C"), QStringLiteral("vantrel agent probe"), QStringLiteral("-f"),
                        path},
                       output, code) &&
            code == 0)
            FPath = path;
    }
    QString Path() const { return FPath; }

private:
    // Deletes the folder and the key files in it when the object goes, so the object must outlive
    // every probe that uses the path.
    QTemporaryDir FFolder;
    QString FPath;
};

void ProbeConstraints(TAgentFinding &finding, const TThrowawayKey &key)
{
    const QString sshAdd = FindSshAdd();
    if (key.Path().isEmpty() || sshAdd.isEmpty())
        return;
    const ChildEnvironment environment {{QStringLiteral("SSH_AUTH_SOCK"), finding.SocketPath}};
    QString output;
    quint32 code = kNoExitCode;
    // Both constraints go in one request, so a refusal does not tell which of them the agent
    // dislikes. A run that times out or cannot start leaves the finding at acUntested.
    if (!RunLimited(sshAdd, {QStringLiteral("-c"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("--"),
                             key.Path()},
                    output, code, environment))
        return;
    if (code != 0) {
        finding.Constraints = TAgentConstraints::acRefused;
        finding.Note = output.trimmed();
        return;
    }
    finding.Constraints = TAgentConstraints::acAccepted;
    RunLimited(sshAdd, {QStringLiteral("-d"), QStringLiteral("--"), key.Path() + QStringLiteral(".pub")}, output, code,
               environment);
}

} // namespace

// Each return needs the checks above it to have passed: a path, then a socket, then an answer,
// then the constraints. A full example is "SSH_AUTH_SOCK (gpg-agent) at PATH, used by Vantrel,
// answers and holds 2 key(s); it takes keys with confirmation and a lifetime."
QString TAgentFinding::Sentence() const
{
    QString where = Source;
    if (!SocketPath.isEmpty())
        where += QStringLiteral(" at ") + SocketPath;
    if (InUse)
        where += QStringLiteral(", used by Vantrel,");
    if (SocketPath.isEmpty())
        return where + QStringLiteral(" names no socket.");
    if (!SocketExists)
        return where + QStringLiteral(" has no socket there.");
    if (!Answers)
        return where + QStringLiteral(" is a socket, but no agent answers on it.");
    QString sentence = where + QStringLiteral(" answers and holds %1 key(s)").arg(KeyCount);
    switch (Constraints) {
    case TAgentConstraints::acAccepted:
        return sentence + QStringLiteral("; it takes keys with confirmation and a lifetime.");
    case TAgentConstraints::acRefused:
        return sentence + QStringLiteral("; it refuses keys with confirmation or a lifetime (%1).").arg(Note);
    case TAgentConstraints::acUntested:
        break;
    }
    return sentence + QLatin1Char('.');
}

QStringList TAgentDiagnosis::Sentences() const
{
    QStringList sentences;
    for (const TAgentFinding &finding : Findings)
        sentences << finding.Sentence();
    // DiagnoseAgents sets at most one of the next two: an alternative needs an agent that answers,
    // the unit is offered when none does.
    if (!Alternative.isEmpty())
        sentences << QStringLiteral("The agent in use does not answer, but the one at %1 does: Vantrel can use it "
                                    "for this run.")
                         .arg(Alternative);
    if (OfferUnit)
        sentences << QStringLiteral("No agent answers. The ssh-agent.service user unit is installed: "
                                    "systemctl --user enable --now ssh-agent starts it at every login. ") +
                         AgentUnitShellAdvice();
    return sentences;
}

TAgentPlaces ReadAgentPlaces()
{
    TAgentPlaces places;
    places.AuthSock = qEnvironmentVariable("SSH_AUTH_SOCK");
    places.RuntimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString output;
    quint32 code = kNoExitCode;
    const QString gpgconf = Locate("gpgconf");
    // A missing tool, a timeout or a non-zero exit leaves the field empty, and DiagnoseAgents then
    // drops that place.
    if (!gpgconf.isEmpty() &&
        RunLimited(gpgconf, {QStringLiteral("--list-dirs"), QStringLiteral("agent-ssh-socket")}, output, code) &&
        code == 0)
        places.GpgSocket = output.trimmed();
    const QString systemctl = Locate("systemctl");
    if (!systemctl.isEmpty() &&
        RunLimited(systemctl, {QStringLiteral("--user"), QStringLiteral("show-environment")}, output, code) &&
        code == 0) {
        for (const QString &line : SplitLines(output)) {
            if (line.startsWith(QLatin1String("SSH_AUTH_SOCK=")))
                places.SessionAuthSock = line.mid(14);
        }
    }
    for (const char *folder : {"/usr/lib/systemd/user", "/lib/systemd/user", "/etc/systemd/user"}) {
        if (QFileInfo::exists(QString::fromLatin1(folder) + QStringLiteral("/ssh-agent.service")))
            places.UnitInstalled = true;
    }
    return places;
}

bool ProbeAgentSocket(const QString &socket, int &keyCount, QString &message)
{
    keyCount = 0;
    message.clear();
    const QString sshAdd = FindSshAdd();
    if (sshAdd.isEmpty()) {
        message = QStringLiteral("OpenSSH ssh-add was not found.");
        return false;
    }
    QString output;
    quint32 code = kNoExitCode;
    if (!RunLimited(sshAdd, {QStringLiteral("-l")}, output, code, {{QStringLiteral("SSH_AUTH_SOCK"), socket}})) {
        message = AgentNoAnswerMessage();
        return false;
    }
    // ssh-add -l exits with 0 when it lists keys and with 1 when the agent holds none; both are
    // answers. Code 2 means that it could not reach the agent.
    if (code != 0 && code != 1) {
        message = output.trimmed();
        return false;
    }
    keyCount = int(ParseAgentFingerprints(output).size());
    return true;
}

TAgentDiagnosis DiagnoseAgents(const TAgentPlaces &places)
{
    TAgentDiagnosis diagnosis;
    struct TPlace
    {
        QString Source;
        QString Socket;
    };
    // This entry goes in even when the variable is empty, so the first finding is about the agent
    // in use. The order also ranks the alternatives: the first that answers is offered.
    std::vector<TPlace> list {{QStringLiteral("SSH_AUTH_SOCK"), places.AuthSock}};
    if (!places.RuntimeDir.isEmpty()) {
        list.push_back({QStringLiteral("ssh-agent.service"), JoinPath(places.RuntimeDir, QStringLiteral("openssh_agent"))});
        list.push_back({QStringLiteral("GNOME Keyring"), JoinPath(places.RuntimeDir, QStringLiteral("gcr/ssh"))});
        list.push_back({QStringLiteral("GNOME Keyring"), JoinPath(places.RuntimeDir, QStringLiteral("keyring/ssh"))});
    }
    if (!places.GpgSocket.isEmpty())
        list.push_back({QStringLiteral("gpg-agent"), places.GpgSocket});
    if (!places.SessionAuthSock.isEmpty())
        list.push_back({QStringLiteral("systemd user environment"), places.SessionAuthSock});

    const TThrowawayKey key;
    QSet<QString> seen;
    for (const TPlace &place : list) {
        // A place that names a socket already looked at adds nothing; the
        // places that may simply not exist are listed only when they do.
        if (!place.Socket.isEmpty() && seen.contains(place.Socket))
            continue;
        const bool optional = place.Source != QLatin1String("SSH_AUTH_SOCK");
        TAgentFinding finding;
        // The variable says where, not whose: name whose it is when the place tells.
        finding.Source = optional || place.Socket.isEmpty()
                             ? place.Source
                             : place.Source + QStringLiteral(" (") + SourceOf(place.Socket, places.RuntimeDir) +
                                   QLatin1Char(')');
        finding.SocketPath = place.Socket;
        finding.SocketExists = IsSocket(place.Socket);
        // Just the first finding can be in use: a later place with the same path is skipped as
        // seen.
        finding.InUse = !place.Socket.isEmpty() && place.Socket == places.AuthSock;
        if (optional && !finding.SocketExists)
            continue;
        // Paths are compared as text, so one agent reached by two paths gives two findings.
        seen.insert(place.Socket);
        if (finding.SocketExists) {
            QString message;
            // The keys are counted before ProbeConstraints adds its own, so the throwaway key is
            // not in KeyCount.
            finding.Answers = ProbeAgentSocket(place.Socket, finding.KeyCount, message);
            finding.Note = message;
            if (finding.Answers)
                ProbeConstraints(finding, key);
        }
        diagnosis.Findings.push_back(finding);
    }
    const bool inUseAnswers = !diagnosis.Findings.empty() && diagnosis.Findings.front().Answers;
    bool anyAnswers = false;
    for (const TAgentFinding &finding : diagnosis.Findings) {
        anyAnswers = anyAnswers || finding.Answers;
        // Takes the first answer in list order: with a dead SSH_AUTH_SOCK and both GNOME Keyring
        // and gpg-agent answering, the keyring's socket is offered.
        if (!inUseAnswers && finding.Answers && diagnosis.Alternative.isEmpty())
            diagnosis.Alternative = finding.SocketPath;
    }
    diagnosis.OfferUnit = !anyAnswers && places.UnitInstalled;
    return diagnosis;
}

void UseAgentSocketForThisRun(const QString &socket)
{
    // Changes the environment of the whole process, so ssh tools started later and
    // DescribeAgentInUse follow it.
    qputenv("SSH_AUTH_SOCK", QFile::encodeName(socket));
}

bool EnableAgentUnit(QString &message)
{
    message.clear();
    const QString systemctl = Locate("systemctl");
    if (systemctl.isEmpty()) {
        message = QStringLiteral("systemctl was not found.");
        return false;
    }
    QString output;
    quint32 code = kNoExitCode;
    bool timedOut = false;
    bool authenticated = false;
    // Calls RunToolWithTimeout itself: starting a unit gets 20 s instead of 5 s, and a tool that
    // did not start is told apart from one that timed out. Success leaves this process's
    // SSH_AUTH_SOCK as it was; moving to the new agent takes a call of UseAgentSocketForThisRun.
    if (!RunToolWithTimeout(systemctl,
                            {QStringLiteral("--user"), QStringLiteral("enable"), QStringLiteral("--now"),
                             QStringLiteral("ssh-agent")},
                            20000, false, output, code, timedOut, authenticated)) {
        message = QStringLiteral("systemctl could not be started.");
        return false;
    }
    if (timedOut || code != 0) {
        message = output.trimmed().isEmpty() ? QStringLiteral("systemctl exited with code %1.").arg(qint32(code))
                                             : output.trimmed();
        return false;
    }
    return true;
}

QString AgentUnitShellAdvice()
{
    return QStringLiteral("Your shell needs SSH_AUTH_SOCK=\"$XDG_RUNTIME_DIR/openssh_agent\" (for example "
                          "export SSH_AUTH_SOCK=\"$XDG_RUNTIME_DIR/openssh_agent\" in ~/.profile).");
}

QString DescribeAgentInUse()
{
    const QString socket = qEnvironmentVariable("SSH_AUTH_SOCK");
    if (socket.isEmpty())
        return QStringLiteral("no agent (SSH_AUTH_SOCK is not set)");
    // Names the agent from its path without asking it, so a dead socket is described the same way.
    return SourceOf(socket, qEnvironmentVariable("XDG_RUNTIME_DIR")) + QStringLiteral(" at ") + socket;
}

#include "AgentService.h"

#include "keys/KeyParsing.h"

#include "platform/Paths.h"
#include "platform/ProcessRunner.h"
#include "platform/TextLines.h"
#include "platform/ToolFinder.h"

#include <QRegularExpression>

namespace {

const QString kNotFound = QStringLiteral("OpenSSH ssh-add was not found.");
const QString kNotStarted = QStringLiteral("ssh-add could not be started.");

// Listing and unloading need no answer from the user, only from the agent; an
// agent that accepts the connection and then says nothing must not hang the program.
constexpr quint32 kAgentAnswerLimitMs = 5000;

// Runs ssh-add captured; false with the message set when it cannot run at all
// or the agent did not answer in time.
bool RunSshAdd(const QStringList &arguments, QString &output, quint32 &exitCode, QString &message)
{
    const QString sshAdd = FindSshAdd();
    if (sshAdd.isEmpty()) {
        message = kNotFound;
        return false;
    }
    bool timedOut = false;
    bool authenticated = false;
    if (!RunToolWithTimeout(sshAdd, arguments, kAgentAnswerLimitMs, false, output, exitCode, timedOut, authenticated)) {
        output.clear();
        message = kNotStarted;
        return false;
    }
    if (timedOut) {
        output.clear();
        message = AgentNoAnswerMessage();
        return false;
    }
    return true;
}

bool JudgeRemoval(const QString &output, quint32 exitCode, QString &message)
{
    if (exitCode == 0)
        return true;
    message = output.trimmed();
    if (message.isEmpty())
        message = AgentExitMessage(exitCode);
    return false;
}

} // namespace

QString AgentNoAnswerMessage()
{
    return QStringLiteral("The agent did not answer.");
}

QString AgentLoadExitMessage(quint32 exitCode)
{
    return QStringLiteral("ssh-add exited with code %1. The key was not reported as loaded.")
        .arg(static_cast<qint32>(exitCode));
}

QString AgentExitMessage(quint32 exitCode)
{
    return QStringLiteral("ssh-add exited with code %1.").arg(static_cast<qint32>(exitCode));
}

bool ListAgentKeys(QString &listing, QString &message)
{
    listing.clear();
    message.clear();
    QString output;
    quint32 exitCode = kNoExitCode;
    if (!RunSshAdd({QStringLiteral("-l")}, output, exitCode, message))
        return false;
    listing = output;
    if (exitCode == 0 || exitCode == 1)
        return true;
    message = output.trimmed();
    return false;
}

QStringList ParseAgentFingerprints(const QString &listing)
{
    QStringList fingerprints;
    static const QRegularExpression lineEnds(QStringLiteral("\\r\\n|\\r|\\n"));
    for (const QString &line : listing.split(lineEnds)) {
        const QStringList fields = SplitKeyFields(line);
        if (fields.size() >= 2 && fields.at(1).startsWith(QLatin1String("SHA256:")))
            fingerprints << fields.at(1);
    }
    return fingerprints;
}

std::vector<TAgentIdentity> ParseAgentListing(const QString &listing)
{
    // The comment is the key's own text and may hold anything, parentheses
    // too; the type is the last parenthesised word of the line.
    static const QRegularExpression identity(
        QStringLiteral("^([0-9]{1,6}) ((?:SHA256|MD5):\\S+) (.*) \\(([A-Za-z0-9@._-]+)\\)$"));
    std::vector<TAgentIdentity> identities;
    for (const QString &line : SplitLines(listing)) {
        const QRegularExpressionMatch match = identity.match(line);
        if (!match.hasMatch())
            continue;
        identities.push_back({match.captured(1).toInt(), match.captured(2), match.captured(3), match.captured(4)});
    }
    return identities;
}

bool IsAgentUnreachableMessage(const QString &message)
{
    return message.contains(QLatin1String("Error connecting to agent")) ||
           message.contains(QLatin1String("Could not open a connection to your authentication agent"));
}

TAgentStatus AgentStatusFromListing(bool listed, const QString &listing, const QString &message)
{
    TAgentStatus status;
    status.Listing = listing;
    if (!listed) {
        status.State = IsAgentUnreachableMessage(message) ? TAgentState::agsUnavailable : TAgentState::agsFailed;
        status.Text = message;
        return status;
    }
    status.Fingerprints = ParseAgentFingerprints(listing);
    status.State = status.Fingerprints.isEmpty() ? TAgentState::agsEmpty : TAgentState::agsAvailable;
    const QString trimmed = listing.trimmed();
    status.Text = trimmed.isEmpty() ? QStringLiteral("The agent has no identities.") : trimmed;
    return status;
}

TAgentStatus QueryAgentStatus()
{
    QString listing;
    QString message;
    const bool listed = ListAgentKeys(listing, message);
    return AgentStatusFromListing(listed, listing, message);
}

bool LoadKeyIntoAgent(const QString &privateKeyPath, QString &message)
{
    return LoadKeyIntoAgent(privateKeyPath, message, RunInConsole);
}

bool LoadKeyIntoAgent(const QString &privateKeyPath, QString &message, const ConsoleRunner &runConsole)
{
    return LoadKeyIntoAgent(privateKeyPath, {}, message, runConsole);
}

bool LoadKeyIntoAgent(const QString &privateKeyPath, const QStringList &constraints, QString &message,
                      const ConsoleRunner &runConsole)
{
    message.clear();
    if (!FileExists(privateKeyPath)) {
        message = QStringLiteral("The matching private-key file was not found.");
        return false;
    }
    const QString sshAdd = FindSshAdd();
    if (sshAdd.isEmpty()) {
        message = kNotFound;
        return false;
    }
    quint32 exitCode = kNoExitCode;
    // "--": a key file named like an option ("-D") stays a file name.
    if (!runConsole(sshAdd, constraints + QStringList {QStringLiteral("--"), privateKeyPath}, exitCode)) {
        message = kNotStarted;
        return false;
    }
    if (exitCode != 0) {
        message = AgentLoadExitMessage(exitCode);
        return false;
    }
    return true;
}

bool UnloadKeyFromAgent(const QString &publicKeyPath, QString &message)
{
    message.clear();
    if (!FileExists(publicKeyPath)) {
        message = QStringLiteral("The selected public-key file was not found.");
        return false;
    }
    QString output;
    quint32 exitCode = kNoExitCode;
    if (!RunSshAdd({QStringLiteral("-d"), QStringLiteral("--"), publicKeyPath}, output, exitCode, message))
        return false;
    return JudgeRemoval(output, exitCode, message);
}

bool UnloadAllAgentKeys(QString &message)
{
    message.clear();
    QString output;
    quint32 exitCode = kNoExitCode;
    if (!RunSshAdd({QStringLiteral("-D")}, output, exitCode, message))
        return false;
    return JudgeRemoval(output, exitCode, message);
}

/*
 * Runs ssh-add to list, load and remove the agent's identities, and turns its text and exit codes
 * into results and messages. Listing and removal run captured under a time limit through
 * RunSshAdd; loading goes through a ConsoleRunner, where the user can answer a prompt. For a
 * status, the -l and -L listings are fetched in turn, matched line by line into identities, then
 * written out as text and fingerprints. No answer is cached between calls.
 */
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
    // A run that timed out still returns true above, so this test must come before the exit code
    // is used. What was captured may be half a listing and is dropped.
    if (timedOut) {
        output.clear();
        message = AgentNoAnswerMessage();
        return false;
    }
    return true;
}

// Exit code 0 leaves the message untouched, which is why the callers clear it first. Otherwise
// ssh-add's own words are used; output "\n" with exit code 2 trims to nothing and gives "ssh-add
// exited with code 2."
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
    // Shown signed: the Windows status 0xC0000005 reads -1073741819, not 3221225477.
    return QStringLiteral("ssh-add exited with code %1.").arg(static_cast<qint32>(exitCode));
}

namespace {

bool ListWith(const QString &option, QString &listing, QString &message)
{
    listing.clear();
    message.clear();
    QString output;
    quint32 exitCode = kNoExitCode;
    if (!RunSshAdd({option}, output, exitCode, message))
        return false;
    listing = output;
    // With exit code 1 the listing is a sentence, not an entry; the parsers pass over it because
    // it holds no fingerprint.
    if (exitCode == 0 || exitCode == 1)
        return true;
    message = output.trimmed();
    return false;
}

} // namespace

bool ListAgentKeys(QString &listing, QString &message)
{
    return ListWith(QStringLiteral("-l"), listing, message);
}

bool ListAgentPublicKeys(QString &keyListing, QString &message)
{
    return ListWith(QStringLiteral("-L"), keyListing, message);
}

QStringList ParseAgentFingerprints(const QString &listing)
{
    QStringList fingerprints;
    static const QRegularExpression lineEnds(QStringLiteral("\\r\\n|\\r|\\n"));
    for (const QString &line : listing.split(lineEnds)) {
        const QStringList fields = SplitKeyFields(line);
        // The size test must come first, as at(1) needs a second field.
        if (fields.size() >= 2 && fields.at(1).startsWith(QLatin1String("SHA256:")))
            fingerprints << fields.at(1);
    }
    return fingerprints;
}

// Works in two passes: the first finds the lines where an entry begins, the second cuts the
// listings there and collects each entry's comment and type. A line after a beginning that is not
// one itself belongs to that entry's comment.
std::vector<TAgentIdentity> ParseAgentListings(const QString &listing, const QString &keyListing)
{
    static const QRegularExpression keyLine(QStringLiteral("^(\\S+) (\\S+)(?: (.*))?$"));
    // At most six digits, so the toInt below cannot overflow.
    static const QRegularExpression fingerprintLine(QStringLiteral("^([0-9]{1,6}) (SHA256:\\S+)(?: |$)"));
    // The type ends an entry's last line; the comment may hold parentheses too.
    static const QRegularExpression typeAtEnd(QStringLiteral(" \\(([A-Za-z0-9@._-]+)\\)$"));
    const QStringList fingerprints = SplitLines(listing);
    const QStringList keys = SplitLines(keyListing);
    // Equal counts also let the loops below use one index for both lists.
    if (fingerprints.size() != keys.size())
        return {};
    // Line is an index into both lists; Comment holds only the first line of the comment until the
    // second pass adds the rest.
    struct TStart
    {
        qsizetype Line;
        int Bits;
        QString Fingerprint;
        QString Comment;
    };
    std::vector<TStart> starts;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QRegularExpressionMatch key = keyLine.match(keys.at(i));
        const QRegularExpressionMatch print = fingerprintLine.match(fingerprints.at(i));
        // The captures are read only once both patterns have matched. The fingerprint is worked
        // out from the -L blob, so the -l line must agree with the key and not merely look like an
        // entry.
        if (!key.hasMatch() || !print.hasMatch() || !BlobNamesKeyType(key.captured(2), key.captured(1)) ||
            KeyFingerprint(key.captured(2)) != print.captured(2))
            continue;
        starts.push_back({i, print.captured(1).toInt(), print.captured(2), key.captured(3)});
    }
    std::vector<TAgentIdentity> identities;
    for (std::size_t s = 0; s < starts.size(); ++s) {
        const qsizetype end = s + 1 < starts.size() ? starts[s + 1].Line : keys.size();
        const QRegularExpressionMatch type = typeAtEnd.match(fingerprints.at(end - 1));
        if (!type.hasMatch())
            continue;
        QString comment = starts[s].Comment;
        for (qsizetype line = starts[s].Line + 1; line < end; ++line)
            comment += QLatin1Char('\n') + keys.at(line);
        identities.push_back({starts[s].Bits, starts[s].Fingerprint, comment, type.captured(1)});
    }
    return identities;
}

bool IsAgentUnreachableMessage(const QString &message)
{
    return message.contains(QLatin1String("Error connecting to agent")) ||
           message.contains(QLatin1String("Could not open a connection to your authentication agent"));
}

TAgentStatus AgentStatusFromListing(bool listed, const QString &listing, const QString &keyListing,
                                    const QString &message)
{
    TAgentStatus status;
    status.Listing = listing;
    if (!listed) {
        status.State = IsAgentUnreachableMessage(message) ? TAgentState::agsUnavailable : TAgentState::agsFailed;
        status.Text = message;
        return status;
    }
    QStringList lines;
    for (const TAgentIdentity &identity : ParseAgentListings(listing, keyListing)) {
        status.Fingerprints << identity.Fingerprint;
        // One arg call fills all four places in a single pass, so a comment holding "%4" stays as
        // it is; chained calls would replace it.
        lines << QStringLiteral("%1 %2 %3 (%4)")
                     .arg(QString::number(identity.Bits), identity.Fingerprint, EscapeForDisplay(identity.Comment),
                          identity.KeyType);
    }
    status.State = status.Fingerprints.isEmpty() ? TAgentState::agsEmpty : TAgentState::agsAvailable;
    if (!lines.isEmpty())
        status.Text = lines.join(QLatin1Char('\n'));
    else
        status.Text = QStringLiteral("The agent has no identities.");
    return status;
}

TAgentStatus QueryAgentStatus()
{
    QString listing;
    QString keyListing;
    QString message;
    // The second run starts only if the first succeeded, so the message belongs to the run that
    // failed. Two slow answers can make this last nearly twice the limit.
    const bool listed = ListAgentKeys(listing, message) && ListAgentPublicKeys(keyListing, message);
    return AgentStatusFromListing(listed, listing, keyListing, message);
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
    // The runner hands back an exit code and no text, so the message can only name the code.
    if (exitCode != 0) {
        message = AgentLoadExitMessage(exitCode);
        return false;
    }
    return true;
}

// Needs the public-key file on disk, so a caller that also removes the files must unload first.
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

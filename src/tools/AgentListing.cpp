#include "AgentListing.h"

#include "platform/TextLines.h"

#include <QRegularExpression>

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

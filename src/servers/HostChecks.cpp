/*
 * Checks a typed host and port before they reach a command line or a record. Each check builds on
 * the one before it, from characters to host to port, and the first failure sets the message; on
 * success the message is left as it was.
 */
#include "HostChecks.h"

#include <algorithm>

namespace {

bool IsHostCharacter(QChar c)
{
    if (c.isLetterOrNumber())
        return true;
    switch (c.unicode()) {
    case u'.':
    case u'-':
    case u'_':
    case u':': // IPv6
    case u'%': // an IPv6 zone
        return true;
    default:
        return false;
    }
}

} // namespace

bool IsValidHostText(const QString &AHostName)
{
    const QString host = AHostName.trimmed();
    // The empty test is needed because all_of is true for an empty range.
    return !host.isEmpty() && std::all_of(host.cbegin(), host.cend(), IsHostCharacter);
}

bool CheckHost(const QString &AHostName, QString &message)
{
    if (AHostName.trimmed().isEmpty()) {
        message = QStringLiteral("Enter a host name or IP address.");
        return false;
    }
    if (!IsValidHostText(AHostName)) {
        message = QStringLiteral("Enter a valid host name or IP address.");
        return false;
    }
    return true;
}

bool CheckHostAndPort(const QString &AHostName, int APort, QString &message)
{
    if (!CheckHost(AHostName, message))
        return false;
    if (APort < 1 || APort > 65535) {
        message = QStringLiteral("The port must be between 1 and 65535.");
        return false;
    }
    return true;
}

#pragma once

#include <QString>

// The checks of a host and port that every service taking them runs first.

// A host as the user may type it: a name or an address, nothing that could
// carry a second word, an option or a known_hosts pattern (white space,
// control characters, commas, wildcards, brackets, quotes, "$", "@", "/").
// The text is trimmed first.
bool IsValidHostText(const QString &AHostName);

// "Enter a host name or IP address.", then "Enter a valid host name or IP address.".
bool CheckHost(const QString &AHostName, QString &message);
// The host checks, then "The port must be between 1 and 65535.".
bool CheckHostAndPort(const QString &AHostName, int APort, QString &message);

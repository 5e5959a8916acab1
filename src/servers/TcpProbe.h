#pragma once

#include <QString>

// Connects to the port and reads the first line the server sends (normally
// the SSH identification line). True when the connection was made; the banner
// is empty when no complete line came within 1.5 seconds.
bool ProbeSshPort(const QString &AHostName, int APort, int AConnectTimeoutMs, QString &ABanner, QString &message);

#pragma once

#include <QString>
#include <QStringList>

// Collects the host keys a server presents, as trust-store record lines
// ("host type data"), one per distinct key in the order found: ssh-keyscan
// first, then one ssh connection that records the key in a throw-away file.
bool ScanHostKeys(const QString &AHostName, int APort, QStringList &ARecords, QString &message);

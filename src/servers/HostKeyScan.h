#pragma once

#include <QString>
#include <QStringList>

// Collects the host keys a server presents, as trust-store record lines
// ("host type data"), one per distinct key in the order found: ssh-keyscan
// first, then one ssh connection that records the key in a throw-away file.
bool ScanHostKeys(const QString &AHostName, int APort, QStringList &ARecords, QString &message);

// The host certificates the server presents (ssh-keyscan -c), as record lines
// in the same form; empty when it has none or cannot be asked. They decide
// whether an authority in the trust store vouches for the server, and which
// key ssh is shown: a server with certificates shows ssh one of them first.
QStringList ScanHostCertificates(const QString &AHostName, int APort);

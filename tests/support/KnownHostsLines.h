#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace testsupport {

// A host key record "host type data" whose blob has the form and sizes ssh
// reads for the type (the numbers themselves are made up, from the fill byte).
QString HostKeyRecord(const QString &host, const QByteArray &type, char fill = 'k');

// "|1|salt|hash" made with Qt's own HMAC, as ssh-keygen -H would write it.
QString HashedHostName(const QByteArray &name, char saltByte);

// The lines of the file that the real ssh-keygen -F finds for the name: "3",
// "5 CA", "7 REVOKED". With parseKeys (-l) only lines whose key ssh-keygen reads.
QStringList SshKeygenFinds(const QString &file, const QByteArray &name, bool parseKeys);

// The same answer from Vantrel's own matcher, for the lines in memory.
QStringList MatcherFinds(const QStringList &lines, const QByteArray &name);

// The lines, each ending in CR LF, as the trust store writes them.
QString JoinedCrLfLines(const QStringList &lines);

} // namespace testsupport

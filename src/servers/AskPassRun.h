#pragma once

#include <QString>
#include <QStringList>

class TToolLog;

// Running ssh with VantrelAskPass as its password prompt program.

// VantrelAskPass beside the running program, else in the current folder, else empty.
QString FindAskPassHelper();

// Runs the tool with ssh's password prompt program set to VantrelAskPass and the
// password in the child's environment only. False (with the reason as output)
// when the helper is missing or the tool could not be started. The log, when
// given, collects what the tool writes to it (see RunToolWithTimeout).
bool RunToolWithAskPass(const QString &AToolPath, const QStringList &AArguments, const QString &APassword,
                        quint32 ATimeLimitMs, QString &output, quint32 &exitCode, bool &timedOut,
                        TToolLog *log = nullptr);

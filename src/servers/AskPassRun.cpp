/*
 * Runs an OpenSSH tool that gets its password from a helper program instead of a terminal. The
 * helper is looked up on each run, and its path and the password travel in the child's
 * environment, so the password does not appear in the argument list. SSH_ASKPASS_REQUIRE=force
 * makes ssh call the helper even when a terminal is present.
 */
#include "AskPassRun.h"

#include "platform/Paths.h"
#include "platform/PlatformTexts.h"
#include "platform/ProcessRunner.h"
#include "platform/ToolFinder.h"

#include <QCoreApplication>
#include <QDir>

namespace {

QString AskPassFileName()
{
    return ToolFileName(QStringLiteral("VantrelAskPass"));
}

} // namespace

QString FindAskPassHelper()
{
    const QString beside = JoinPath(QCoreApplication::applicationDirPath(), AskPassFileName());
    if (FileExists(beside))
        return beside;
    const QString current = JoinPath(QDir::currentPath(), AskPassFileName());
    if (FileExists(current))
        return current;
    return QString();
}

bool RunToolWithAskPass(const QString &AToolPath, const QStringList &AArguments, const QString &APassword,
                        quint32 ATimeLimitMs, QString &output, quint32 &exitCode, bool &timedOut, TToolLog *log)
{
    // Set before the helper is looked up, so the early return also leaves defined values:
    // kNoExitCode and no timeout.
    output.clear();
    exitCode = kNoExitCode;
    timedOut = false;
    const QString helper = FindAskPassHelper();
    if (helper.isEmpty()) {
        output = Text(TPlatformText::AskPassHelperNotFound);
        return false;
    }
    // Only this one ssh process (and the helper it starts) ever sees the password.
    const ChildEnvironment environment {{QStringLiteral("SSH_ASKPASS"), helper},
                                        {QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force")},
                                        {QStringLiteral("VANTREL_PASSWORD"), APassword}};
    // RunToolWithTimeout needs this output, but it is not passed on to the caller.
    bool authenticated = false;
    return RunToolWithTimeout(AToolPath, AArguments, ATimeLimitMs, false, output, exitCode, timedOut, authenticated,
                              environment, log);
}

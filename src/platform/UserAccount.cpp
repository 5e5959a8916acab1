#include "UserAccount.h"

#ifndef Q_OS_WIN
#include <pwd.h>
#include <unistd.h>
#endif

QString LoginUserName()
{
#ifdef Q_OS_WIN
    return qEnvironmentVariable("USERNAME");
#else
    const QString fromEnvironment = qEnvironmentVariable("USER");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    // A session started without a login shell (a service, a container) may have no USER.
    if (const passwd *account = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(account->pw_name);
    return QString();
#endif
}

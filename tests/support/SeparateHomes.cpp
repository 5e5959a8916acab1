/*
 * Makes one running sshd look like several servers by giving its later listen addresses folders
 * and configuration blocks of their own. apply() creates the folders, hands the blocks to the
 * fixture as its extra configuration and restarts it, and the key file methods then work on the
 * same paths. The fixture must have started first, because the paths hang off its temporary home
 * folder.
 */
#include "SeparateHomes.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

QString SeparateHomes::home(const QString &address) const
{
    return m_sshd.homeFolder() + QLatin1Char('/') + address;
}

QString SeparateHomes::authorizedKeysPath(const QString &address) const
{
    return home(address) + QStringLiteral("/.ssh/authorized_keys");
}

// Sets the owner before the mode; with byAccount false, user and group 0 (root) take the path.
bool SeparateHomes::own(const QString &path, int mode, bool byAccount, QString &error) const
{
    const passwd *account = ::getpwnam(m_sshd.userName().toLatin1().constData());
    if (!account) {
        error = QStringLiteral("no test account");
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    if (::chown(native.constData(), byAccount ? account->pw_uid : 0, byAccount ? account->pw_gid : 0) != 0 ||
        ::chmod(native.constData(), mode_t(mode)) != 0) {
        error = QStringLiteral("the owner or mode of %1 could not be set").arg(path);
        return false;
    }
    return true;
}

bool SeparateHomes::apply(QString &error, const QMap<QString, QByteArray> &linesFor)
{
    QByteArray config;
    const QByteArray fixtureKeys = QFile::encodeName(m_sshd.homeFolder() + QStringLiteral("/.ssh/fixture_keys"));
    for (const QString &address : addresses()) {
        const QString folder = home(address);
        if (!QDir().mkpath(folder + QStringLiteral("/.ssh")) || !own(folder, 0755, true, error) ||
            !own(folder + QStringLiteral("/.ssh"), 0700, true, error))
            return false;
        config += "Match LocalAddress " + address.toLatin1() + "\n";
        config += "    AuthorizedKeysFile " + QFile::encodeName(authorizedKeysPath(address)) + " " + fixtureKeys + "\n";
        config += "    SetEnv HOME=" + QFile::encodeName(folder) + "\n";
        const QByteArray more = linesFor.value(address);
        // A trailing newline makes an empty last piece, which is skipped: "A\nB\n" gives the
        // pieces A, B and an empty one, and adds two lines.
        for (const QByteArray &line : more.split('\n')) {
            if (!line.trimmed().isEmpty())
                config += "    " + line.trimmed() + "\n";
        }
    }
    // This replaces the fixture's whole extra configuration, including lines a test had set there
    // itself.
    m_sshd.setExtraConfig(config);
    return m_sshd.restart(error);
}

bool SeparateHomes::writeAuthorizedKeys(const QString &address, const QByteArray &contents, QString &error) const
{
    const QString folder = home(address) + QStringLiteral("/.ssh");
    const QString path = authorizedKeysPath(address);
    QFile::remove(path);
    if (!QDir().mkpath(folder) || !WriteFile(path, contents)) {
        error = path + QStringLiteral(" could not be written");
        return false;
    }
    // Both go back to the account here, so this also undoes an earlier lockAuthorizedKeys().
    return own(folder, 0700, true, error) && own(path, 0600, true, error);
}

QByteArray SeparateHomes::authorizedKeys(const QString &address) const
{
    return ReadFile(authorizedKeysPath(address));
}

bool SeparateHomes::lockAuthorizedKeys(const QString &address, QString &error) const
{
    const QString path = authorizedKeysPath(address);
    // A missing file is created empty, since there must be something for root to own.
    if (!QFile::exists(path) && !WriteFile(path, QByteArray())) {
        error = path + QStringLiteral(" could not be written");
        return false;
    }
    return own(home(address) + QStringLiteral("/.ssh"), 0755, false, error) && own(path, 0644, false, error);
}

} // namespace testsupport

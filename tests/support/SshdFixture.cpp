/*
 * Runs real sshd processes against a dedicated system account and tears them down again. start()
 * takes a lock on the account, makes a temporary folder, points the account's home into it, then
 * writes host keys and configuration there and launches the servers. The restarts reuse that
 * folder, port and account, and redo either the keys or the configuration. stop() ends the servers
 * before it removes the folder and releases the lock, so the next holder of the account finds
 * nothing still running on it.
 */
#include "SshdFixture.h"

#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Suites of several checkouts may run on one machine at once: each can name
// its own account so that they do not wait for each other.
QString testAccount()
{
    // An unset variable or a value such as "Test-1" does not match the pattern and falls back to
    // the default name. The name ends up in the lock file's path, in sshd_config and in the
    // arguments of the account tools.
    const QString fromEnvironment = qEnvironmentVariable("VANTREL_TEST_ACCOUNT");
    static const QRegularExpression accountName(QStringLiteral("^[a-z][a-z0-9]{0,15}$"));
    if (accountName.match(fromEnvironment).hasMatch())
        return fromEnvironment;
    return QStringLiteral("vantreltest");
}
// The order here is the order of the HostKey lines in the configuration and of the result of
// hostKeyLines().
const QStringList kHostKeyTypes {QStringLiteral("ed25519"), QStringLiteral("ecdsa"), QStringLiteral("rsa")};
// sshd's own limit on the sockets one server listens on.
constexpr int kListenSocketsPerServer = 16;
// The first server's files keep their plain names: "sshd_config", then "sshd_config.1", …
QString numbered(const QString &name, int group)
{
    return group == 0 ? name : name + QLatin1Char('.') + QString::number(group);
}

// The path is absolute because sshd runs itself again for connections and refuses to start under a
// relative name.
QString sshdProgram()
{
    for (const char *candidate : {"/usr/sbin/sshd", "/usr/local/sbin/sshd"}) {
        if (QFile::exists(QString::fromLatin1(candidate)))
            return QString::fromLatin1(candidate);
    }
    return QString();
}

bool runChecked(const QString &program, const QStringList &arguments, QString &error, const QByteArray &input = {})
{
    QString output;
    const int code = RunProgram(program, arguments, &output, input);
    if (code == 0)
        return true;
    error = QStringLiteral("%1 failed (%2): %3").arg(program).arg(code).arg(output.trimmed());
    return false;
}

QString randomPassword()
{
    const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString password = QStringLiteral("Vt-");
    // The last index is sizeof minus 2, as the array's closing null is left out. The alphabet has
    // no colon or line break, which would upset the "name:password" line chpasswd reads.
    for (int i = 0; i < 16; ++i)
        password += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))]);
    return password;
}

} // namespace

int FreeLoopbackPort()
{
    // Port 0 lets the system choose. The probe closes its socket when it goes out of scope, which
    // frees the port for sshd to bind.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool WaitForSshServer(const QProcess &server, const QString &address, int port, QString &error)
{
    // The deadline is checked between attempts, so one begun just before 15 seconds can still use
    // its 200 ms to connect and 2 seconds to read.
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        if (server.state() == QProcess::NotRunning) {
            error = server.program() + QStringLiteral(" ended at once");
            return false;
        }
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(address), quint16(port));
        // An accepted connection shows just that the socket is listening; the "SSH-" greeting
        // shows that the server really serves it.
        if (socket.waitForConnected(200) && socket.waitForReadyRead(2000) && socket.readAll().startsWith("SSH-"))
            return true;
        QThread::msleep(50);
    }
    error = server.program() + QStringLiteral(" did not answer on ") + address;
    return false;
}

ScopedLoginShell::ScopedLoginShell(SshdFixture &account, const QString &shell, QString &error)
    : m_account(account)
{
    // A constructor has no result to return, so the caller must look at error to learn whether the
    // shell was changed.
    m_account.setLoginShell(shell, error);
}

ScopedLoginShell::~ScopedLoginShell()
{
    QString error;
    if (!m_account.setLoginShell(QStringLiteral("/bin/sh"), error))
        qWarning("the login shell could not be set back: %s", qPrintable(error));
}

SshdFixture::SshdFixture() = default;

SshdFixture::~SshdFixture()
{
    stop();
}

QString SshdFixture::userName() const
{
    return testAccount();
}

QString SshdFixture::homeFolder() const
{
    // Empty until start() has made the folder, so paths built on it have a meaning only after
    // that.
    return m_folder ? m_folder->filePath(QStringLiteral("home")) : QString();
}

QString SshdFixture::folder() const
{
    return m_folder ? m_folder->path() : QString();
}

QString SshdFixture::authorizedKeysPath() const
{
    return homeFolder() + QStringLiteral("/.ssh/authorized_keys");
}

bool SshdFixture::start(QString &error)
{
    // Stopping first lets start() be called again on the same object. A start that fails part way
    // keeps its lock and folder until the next stop(), start() or destruction.
    stop();
    if (::geteuid() != 0) {
        error = QStringLiteral("the test account and sshd need root (run the suite through scripts/test)");
        return false;
    }
    if (sshdProgram().isEmpty()) {
        error = QStringLiteral("sshd is not installed (Debian package openssh-server)");
        return false;
    }
    QDir().mkpath(QStringLiteral("/run/lock"));
    const QByteArray lockPath = "/run/lock/vantrel-test-account-" + testAccount().toLatin1() + ".lock";
    // O_CLOEXEC keeps the descriptor out of the programs started later. A flock lock lasts as long
    // as any copy of the descriptor is open, so an inherited one could hold it beyond stop().
    // LOCK_EX without LOCK_NB waits here for as long as another fixture uses the same account.
    m_accountLock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_accountLock < 0 || ::flock(m_accountLock, LOCK_EX) != 0) {
        error = QStringLiteral("the test account lock could not be taken");
        return false;
    }
    // Not under /tmp: some servers (tinysshd) take authorized_keys only on a
    // path whose every folder up to / is closed to other users, and /tmp is
    // open to all. /run is root's.
    m_folder = std::make_unique<QTemporaryDir>(QStringLiteral("/run/vantrel-test-XXXXXX"));
    if (!m_folder->isValid())
        m_folder = std::make_unique<QTemporaryDir>();
    if (!m_folder->isValid()) {
        error = QStringLiteral("no temporary folder");
        return false;
    }
    // The account must reach its home: open the temporary folder (0700) for others to traverse.
    QFile::setPermissions(m_folder->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // The choice is kept in m_port, so that both kinds of restart come back on the same port.
    m_port = m_requestedPort != 0 ? m_requestedPort : FreeLoopbackPort();
    if (m_port == 0) {
        error = QStringLiteral("no free loopback port");
        return false;
    }
    // launch() must come last: sshd reads the keys and the configuration when it starts, and needs
    // the /run/sshd folder that prepareAccount() makes. The first step to fail ends the chain and
    // leaves its reason in error.
    return prepareAccount(error) && generateHostKeys(error) && writeConfig(error) && launch(error);
}

void SshdFixture::setListenAddresses(const QStringList &addresses, int port)
{
    // An empty list leaves the addresses as they are, so m_addresses keeps at least one entry,
    // which host() relies on.
    if (!addresses.isEmpty())
        m_addresses = addresses;
    m_requestedPort = port;
}

bool SshdFixture::setPassword(const QString &password, QString &error)
{
    if (!runChecked(QStringLiteral("chpasswd"), {}, error, (testAccount() + QLatin1Char(':') + password).toUtf8()))
        return false;
    // Remembered after chpasswd has succeeded, so password() still gives the old one when the
    // change fails.
    m_password = password;
    return true;
}

bool SshdFixture::setLoginShell(const QString &shell, QString &error)
{
    return runChecked(QStringLiteral("usermod"), {QStringLiteral("-s"), shell, testAccount()}, error);
}

bool SshdFixture::restartWithNewHostKeys(QString &error)
{
    if (!m_folder) {
        error = QStringLiteral("not started");
        return false;
    }
    // The configuration files stay as they are, since the new keys take the same file names. Lines
    // passed to setExtraConfig() since the last writeConfig() therefore have no effect through
    // this restart.
    endServers(false);
    return generateHostKeys(error) && launch(error);
}

bool SshdFixture::restart(QString &error)
{
    if (!m_folder) {
        error = QStringLiteral("not started");
        return false;
    }
    endServers(false);
    return writeConfig(error) && launch(error);
}

void SshdFixture::endServers(bool killIfNeeded)
{
    // All servers are asked to end before any is waited for, so they shut down side by side.
    for (const auto &server : m_servers)
        server->terminate();
    for (const auto &server : m_servers) {
        if (!server->waitForFinished(5000) && killIfNeeded) {
            server->kill();
            server->waitForFinished(5000);
        }
    }
    // Destroying a QProcess kills a process that is still running, so none outlives this line even
    // with killIfNeeded false.
    m_servers.clear();
}

void SshdFixture::stop()
{
    endServers(true);
    if (m_folder) {
        // Files the account wrote belong to it; the folder removal runs as root and takes them too.
        m_folder.reset();
    }
    if (m_accountLock >= 0) {
        ::close(m_accountLock); // releases the lock
        m_accountLock = -1;
    }
}

bool SshdFixture::prepareAccount(QString &error)
{
    const QString home = homeFolder();
    if (!QDir().mkpath(home)) {
        error = QStringLiteral("home folder could not be made");
        return false;
    }
    // The account outlives the fixture, so a later run finds it and has to move its home to the
    // new folder. useradd gets -M because the home folder was already made above.
    if (!::getpwnam(testAccount().toLatin1().constData())) {
        if (!runChecked(QStringLiteral("useradd"),
                        {QStringLiteral("-M"), QStringLiteral("-d"), home, QStringLiteral("-s"),
                         QStringLiteral("/bin/sh"), testAccount()},
                        error))
            return false;
    } else if (!runChecked(QStringLiteral("usermod"),
                           {QStringLiteral("-d"), home, QStringLiteral("-s"), QStringLiteral("/bin/sh"), testAccount()},
                           error)) {
        return false;
    }
    m_password = randomPassword();
    if (!runChecked(QStringLiteral("chpasswd"), {}, error, (testAccount() + QLatin1Char(':') + m_password).toUtf8()))
        return false;
    const passwd *account = ::getpwnam(testAccount().toLatin1().constData());
    if (!account) {
        error = QStringLiteral("the test account does not exist after useradd");
        return false;
    }
    // mkpath ran as root, so the folder is root's until here. With StrictModes on, sshd refuses
    // key files below a home that group or others can write to, which 0755 rules out.
    if (::chown(QFile::encodeName(home).constData(), account->pw_uid, account->pw_gid) != 0 ||
        ::chmod(QFile::encodeName(home).constData(), 0755) != 0) {
        error = QStringLiteral("the home folder could not be given to the test account");
        return false;
    }
    QDir().mkpath(QStringLiteral("/run/sshd"));
    return true;
}

bool SshdFixture::generateHostKeys(QString &error)
{
    for (const QString &type : kHostKeyTypes) {
        const QString name = QStringLiteral("ssh_host_%1_key").arg(type);
        // The old pair goes first: ssh-keygen asks before it overwrites a key, and a leftover .pub
        // file would pass the check below as a new one.
        QFile::remove(m_folder->filePath(name));
        QFile::remove(m_folder->filePath(name + QStringLiteral(".pub")));
        const QString path =
            GenerateKey(m_folder->path(), name, type, type == QLatin1String("rsa") ? 2048 : 0, QString());
        if (!QFile::exists(path + QStringLiteral(".pub"))) {
            error = QStringLiteral("ssh-keygen made no host key of type ") + type;
            return false;
        }
    }
    return true;
}

bool SshdFixture::writeConfig(QString &error)
{
    QByteArray hostKeys;
    for (const QString &type : kHostKeyTypes)
        hostKeys += "HostKey " + QFile::encodeName(m_folder->filePath("ssh_host_" + type + "_key")) + "\n";
    // MaxStartups: sixteen trust runs at once each open a connection per key
    // type for ssh-keyscan, and sshd drops whatever starts beyond the limit.
    QByteArray rest = "UsePAM no\n"
                      "PasswordAuthentication yes\n"
                      "PubkeyAuthentication yes\n"
                      "KbdInteractiveAuthentication no\n"
                      "PermitEmptyPasswords no\n"
                      "PermitRootLogin no\n"
                      "AllowUsers " +
                      testAccount().toLatin1() +
                      "\n"
                      "AuthorizedKeysFile .ssh/authorized_keys .ssh/fixture_keys\n"
                      "StrictModes yes\n"
                      "UseDNS no\n"
                      "PrintMotd no\n"
                      "MaxStartups 200\n"
                      "LogLevel VERBOSE\n";
    // The extra lines come last because a Match block runs to the next Match or the end of the
    // file, and would swallow any setting placed after it.
    rest += m_extraConfig;
    for (int group = 0; group < serverCount(); ++group) {
        QByteArray config = "Port " + QByteArray::number(m_port) + "\n";
        // With 20 addresses, group 0 takes indexes 0 to 15 and group 1 the remaining 16 to 19;
        // mid() stops at the end of the list.
        for (const QString &address : m_addresses.mid(group * kListenSocketsPerServer, kListenSocketsPerServer))
            config += "ListenAddress " + address.toLatin1() + "\n";
        config += hostKeys;
        config += "PidFile " + QFile::encodeName(m_folder->filePath(numbered("sshd", group) + ".pid")) + "\n";
        config += rest;
        if (!WriteFile(m_folder->filePath(numbered("sshd_config", group)), config)) {
            error = QStringLiteral("sshd_config could not be written");
            return false;
        }
    }
    return true;
}

int SshdFixture::serverCount() const
{
    // Division rounded up: 16 addresses give 31 / 16 = 1 server, 17 give 32 / 16 = 2.
    return int((m_addresses.size() + kListenSocketsPerServer - 1) / kListenSocketsPerServer);
}

bool SshdFixture::launch(QString &error)
{
    for (int group = 0; group < serverCount(); ++group) {
        m_servers.push_back(std::make_unique<QProcess>());
        QProcess &server = *m_servers.back();
        server.setProcessChannelMode(QProcess::MergedChannels);
        // Append lets the servers share one log and keeps earlier output across restarts. sshd
        // logs to standard error because of -e, and the merged channels bring that here; -D keeps
        // it in the foreground, so that QProcess controls the server itself.
        server.setStandardOutputFile(m_folder->filePath(QStringLiteral("sshd.log")), QIODevice::Append);
        server.start(sshdProgram(), {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"),
                                     m_folder->filePath(numbered(QStringLiteral("sshd_config"), group))});
        if (!server.waitForStarted(10000)) {
            error = QStringLiteral("sshd could not be started: ") + server.errorString();
            return false;
        }
    }
    for (int i = 0; i < m_addresses.size(); ++i) {
        // The division must match the split in writeConfig(): address 17 belongs to server 17 / 16
        // = 1.
        if (!WaitForSshServer(*m_servers.at(std::size_t(i / kListenSocketsPerServer)), m_addresses.at(i), m_port,
                              error)) {
            error += QStringLiteral(": ") + log();
            return false;
        }
    }
    return true;
}

QStringList SshdFixture::hostKeyLines() const
{
    QStringList lines;
    for (const QString &type : kHostKeyTypes) {
        const QStringList fields =
            QString::fromLatin1(ReadFile(m_folder->filePath(QStringLiteral("ssh_host_%1_key.pub").arg(type))))
                .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // A .pub line is type, data and an optional comment, which is dropped. Without a comment
        // the line break sticks to the data, hence the trimming. A missing or short file adds no
        // line.
        if (fields.size() >= 2)
            lines << fields.at(0) + QLatin1Char(' ') + fields.at(1).trimmed();
    }
    return lines;
}

QString SshdFixture::log() const
{
    return m_folder ? QString::fromLocal8Bit(ReadFile(m_folder->filePath(QStringLiteral("sshd.log")))) : QString();
}

bool SshdFixture::writeAuthorizedKeys(const QByteArray &contents, QString &error) const
{
    return writeAccountFile(authorizedKeysPath(), contents, error);
}

bool SshdFixture::writeFixtureKeys(const QByteArray &contents, QString &error) const
{
    return writeAccountFile(homeFolder() + QStringLiteral("/.ssh/fixture_keys"), contents, error);
}

bool SshdFixture::writeAccountFile(const QString &path, const QByteArray &contents, QString &error) const
{
    const QString folder = homeFolder() + QStringLiteral("/.ssh");
    QDir().mkpath(folder);
    // Removing the path first replaces a link a test put there, where writing through it would
    // change the link's target.
    QFile::remove(path);
    if (!WriteFile(path, contents)) {
        error = path + QStringLiteral(" could not be written");
        return false;
    }
    const passwd *account = ::getpwnam(testAccount().toLatin1().constData());
    if (!account) {
        error = QStringLiteral("no test account");
        return false;
    }
    // Root made both the folder and the file, so both are handed over; the account could not use
    // its own ~/.ssh otherwise.
    for (const QString &owned : {folder, path}) {
        if (::chown(QFile::encodeName(owned).constData(), account->pw_uid, account->pw_gid) != 0) {
            error = QStringLiteral("chown failed");
            return false;
        }
    }
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    ::chmod(QFile::encodeName(path).constData(), 0600);
    return true;
}

int SshdFixture::runAsAccount(const QString &shellCommand, QString *output) const
{
    // The command runs under /bin/sh whatever setLoginShell() has set, and needs no password
    // because the caller is root.
    return RunProgram(QStringLiteral("runuser"),
                      {QStringLiteral("-u"), testAccount(), QStringLiteral("--"), QStringLiteral("/bin/sh"),
                       QStringLiteral("-c"), shellCommand},
                      output);
}

} // namespace testsupport

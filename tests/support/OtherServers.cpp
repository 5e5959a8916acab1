/*
 * Runs Dropbear, or tinysshd behind systemd-socket-activate, as a child process, and returns from
 * start() once the server answers or has failed. The host key, the port and the log live as long
 * as the object, so a restart looks like the same server to a client. The account fixture is held
 * by reference: it has to be started first and to outlive this object.
 */
#include "OtherServers.h"

#include "TestSupport.h"

#include <QFile>

namespace testsupport {

namespace {

QString programFound(const QStringList &candidates)
{
    for (const QString &candidate : candidates) {
        if (QFile::exists(candidate))
            return candidate;
    }
    return QString();
}

} // namespace

OtherSshServer::OtherSshServer(Kind kind, const SshdFixture &account)
    : m_kind(kind)
    , m_account(account)
{
}

OtherSshServer::~OtherSshServer()
{
    stop();
}

QString OtherSshServer::log() const
{
    // Read from the file at each call; the file is appended to, so it also holds the output of
    // earlier starts.
    return QString::fromLocal8Bit(ReadFile(m_folder.filePath(QStringLiteral("server.log"))));
}

bool OtherSshServer::makeHostKey(QString &error)
{
    QString output;
    // A restart has to succeed with the key already there. For Dropbear an existing key skips the
    // key maker; for tinysshd the key maker runs each time, and its failure is accepted if the
    // public key exists.
    const bool made =
        m_kind == Kind::Dropbear
            ? QFile::exists(m_folder.filePath(QStringLiteral("host_ed25519"))) ||
                  RunProgram(QStringLiteral("dropbearkey"),
                             {QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-f"),
                              m_folder.filePath(QStringLiteral("host_ed25519"))},
                             &output) == 0
            : RunProgram(QStringLiteral("tinysshd-makekey"),
                         {QStringLiteral("-q"), m_folder.filePath(QStringLiteral("keys"))}, &output) == 0 ||
                  QFile::exists(m_folder.filePath(QStringLiteral("keys/ed25519.pk")));
    if (!made)
        error = QStringLiteral("no host key: ") + output.trimmed();
    return made;
}

bool OtherSshServer::start(QString &error, const QStringList &extraArguments)
{
    stop();
    const bool dropbear = m_kind == Kind::Dropbear;
    // For tinysshd the program to start is the socket activator, and tinysshd itself is only an
    // argument to it, so both have to be present.
    const QString program = dropbear ? programFound({QStringLiteral("/usr/sbin/dropbear")})
                                     : programFound({QStringLiteral("/usr/bin/systemd-socket-activate"),
                                                     QStringLiteral("/bin/systemd-socket-activate")});
    const QString tinysshd = programFound({QStringLiteral("/usr/sbin/tinysshd")});
    if (program.isEmpty() || (!dropbear && tinysshd.isEmpty())) {
        error = dropbear ? QStringLiteral("dropbear is not installed (Debian package dropbear-bin)")
                         : QStringLiteral("tinysshd or systemd-socket-activate is not installed (Debian packages "
                                          "tinysshd and systemd)");
        return false;
    }
    if (!m_folder.isValid() || m_account.homeFolder().isEmpty()) {
        error = QStringLiteral("no folder, or the test account is not ready");
        return false;
    }
    if (!makeHostKey(error))
        return false;
    // Picked at the first start and then kept, so that restarts listen on the same address.
    if (m_port == 0)
        m_port = FreeLoopbackPort();
    const QString listen = host() + QLatin1Char(':') + QString::number(m_port);
    // Dropbear's -F keeps it in the foreground, so that it remains the child that stop() ends, and
    // -E sends its messages to standard error for the log. With --inetd and -a the activator
    // starts one tinysshd per connection, with the connection as its input and output. The extra
    // arguments go to Dropbear alone.
    QStringList arguments;
    if (dropbear)
        arguments << QStringLiteral("-F") << QStringLiteral("-E") << QStringLiteral("-w") << QStringLiteral("-p")
                  << listen << QStringLiteral("-r") << m_folder.filePath(QStringLiteral("host_ed25519"))
                  << QStringLiteral("-P") << m_folder.filePath(QStringLiteral("dropbear.pid")) << extraArguments;
    else
        arguments << QStringLiteral("-l") << listen << QStringLiteral("--inetd") << QStringLiteral("-a") << tinysshd
                  << QStringLiteral("-v") << QStringLiteral("--") << m_folder.filePath(QStringLiteral("keys"));
    m_server = std::make_unique<QProcess>();
    // Standard error is merged into standard output, so both end up in server.log.
    m_server->setProcessChannelMode(QProcess::MergedChannels);
    m_server->setStandardOutputFile(m_folder.filePath(QStringLiteral("server.log")), QIODevice::Append);
    m_server->start(program, arguments);
    if (!m_server->waitForStarted(10000)) {
        error = program + QStringLiteral(" could not be started: ") + m_server->errorString();
        return false;
    }
    // On failure m_server stays set; the next stop(), start() or the destructor ends the process.
    if (!WaitForSshServer(*m_server, host(), m_port, error)) {
        error += QStringLiteral(": ") + log();
        return false;
    }
    return true;
}

void OtherSshServer::stop()
{
    if (!m_server)
        return;
    // The server gets five seconds to end by itself before it is killed. The second wait lets the
    // killed process finish before its QProcess is destroyed.
    m_server->terminate();
    if (!m_server->waitForFinished(5000)) {
        m_server->kill();
        m_server->waitForFinished(5000);
    }
    m_server.reset();
}

} // namespace testsupport

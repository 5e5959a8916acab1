/*
 * Runs a private ssh-agent on a socket in a temporary folder and points SSH_AUTH_SOCK at it. The
 * variable is set only once the socket exists. The ssh-add helpers pass no socket of their own, so
 * they depend on a successful start() before them. stop() undoes the steps in reverse order and
 * may be called repeatedly.
 */
#include "AgentFixture.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>

namespace testsupport {

AgentFixture::~AgentFixture()
{
    stop();
}

bool AgentFixture::start(QString &error)
{
    stop();
    m_folder = std::make_unique<QTemporaryDir>();
    if (!m_folder->isValid()) {
        error = QStringLiteral("no temporary folder");
        return false;
    }
    m_agent = std::make_unique<QProcess>();
    m_agent->setProcessChannelMode(QProcess::MergedChannels);
    // -D keeps the agent in the foreground, so m_agent tracks the agent itself and not a parent
    // that forks and exits.
    m_agent->start(QStringLiteral("ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), socketPath()});
    if (!m_agent->waitForStarted(10000)) {
        error = QStringLiteral("ssh-agent could not be started: ") + m_agent->errorString();
        m_agent.reset();
        return false;
    }
    const QDeadlineTimer deadline(10000);
    // A started process may not have bound its socket yet, so poll until it appears, the agent
    // exits or 10 seconds pass.
    while (!QFileInfo(socketPath()).exists()) {
        if (deadline.hasExpired() || m_agent->state() == QProcess::NotRunning) {
            error = QStringLiteral("ssh-agent did not open its socket: ") + QString::fromLocal8Bit(m_agent->readAll());
            stop();
            return false;
        }
        QThread::msleep(10);
    }
    m_environment = std::make_unique<ScopedEnvironment>();
    m_environment->set("SSH_AUTH_SOCK", socketPath());
    return true;
}

void AgentFixture::stop()
{
    m_environment.reset();
    if (m_agent) {
        m_agent->terminate();
        if (!m_agent->waitForFinished(5000)) {
            m_agent->kill();
            m_agent->waitForFinished(5000);
        }
        m_agent.reset();
    }
    m_folder.reset();
}

bool AgentFixture::isRunning() const
{
    return m_agent && m_agent->state() == QProcess::Running;
}

QString AgentFixture::socketPath() const
{
    return m_folder ? m_folder->filePath(QStringLiteral("agent.sock")) : QString();
}

int AgentFixture::sshAdd(const QStringList &arguments, QString *output) const
{
    return RunProgram(QStringLiteral("ssh-add"), arguments, output);
}

QStringList AgentFixture::fingerprints() const
{
    QString listing;
    // The exit code is ignored; ssh-add -l also returns non-zero when the agent simply holds no
    // keys.
    sshAdd({QStringLiteral("-l")}, &listing);
    return ListedFingerprints(listing);
}

} // namespace testsupport

#pragma once

#include "TestSupport.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

// A private ssh-agent on a socket in a folder of its own. While it runs,
// SSH_AUTH_SOCK names its socket; stopping it (or destroying the fixture)
// ends the agent and restores the variable.
class AgentFixture
{
public:
    AgentFixture() = default;
    ~AgentFixture();
    AgentFixture(const AgentFixture &) = delete;
    AgentFixture &operator=(const AgentFixture &) = delete;

    bool start(QString &error);
    void stop();
    bool isRunning() const;
    QString socketPath() const;

    // ssh-add run directly against this agent, for setting up and checking.
    int sshAdd(const QStringList &arguments, QString *output = nullptr) const;
    // The fingerprints of the keys it holds, as ssh-add -l lists them.
    QStringList fingerprints() const;

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<QProcess> m_agent;
    std::unique_ptr<ScopedEnvironment> m_environment;
};

} // namespace testsupport

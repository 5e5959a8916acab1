/*
 * Builds a private profile with a newly made key once, then gives each test a clean start by
 * swapping environment variables and deleting store files. makeProfile() has to come first,
 * because startTest(), keyLine() and loadKey() take their paths from it.
 */
#include "DialogFixture.h"

#include "keys/DisplayNames.h"
#include "keys/KeyInfo.h"
#include "servers/HostProfiles.h"
#include "servers/KeyLocations.h"
#include "servers/TrustStore.h"

#include <QFile>

namespace testsupport {

void DialogFixture::makeProfile()
{
    m_profile = std::make_unique<IsolatedProfile>();
    m_ssh = m_profile->sshFolder();
    GenerateKey(m_ssh, QStringLiteral("admin"), QStringLiteral("ed25519"), 0, QStringLiteral("admin@vantrel"));
}

bool DialogFixture::acceptAdminKey(QString &error)
{
    return m_sshd.writeFixtureKeys((keyLine(QStringLiteral("admin")) + QLatin1Char('\n')).toUtf8(), error);
}

void DialogFixture::startTest()
{
    m_environment = std::make_unique<ScopedEnvironment>();
    m_environment->set("SSH_AUTH_SOCK", m_profile->root() + QStringLiteral("/no-agent.sock"));
    // Two calls are needed: clear() empties only the records of what was shown, while
    // clearAnswers() empties the queues of answers.
    m_prompts.clear();
    m_prompts.clearAnswers();
    // QFile::remove() merely returns false for a store that does not exist, so a first test needs
    // no special case.
    for (const QString &store : {DisplayNameStorePath(), HostProfileStorePath(), TrustStorePath(), UserKnownHostsPath(),
                                 KeyLocationStorePath()})
        QFile::remove(store);
}

void DialogFixture::endTest()
{
    m_environment.reset();
}

QString DialogFixture::keyLine(const QString &name) const
{
    return KeyLineOf(m_ssh + QLatin1Char('/') + name);
}

std::unique_ptr<TSSHKeyInfo> DialogFixture::loadKey(const QString &name) const
{
    return LoadKey(m_ssh + QLatin1Char('/') + name + QStringLiteral(".pub"));
}

} // namespace testsupport

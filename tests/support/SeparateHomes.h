#pragma once

#include "SshdFixture.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace testsupport {

// One sshd standing in for several independent servers. Each listen address
// after the first gets a home folder of its own, <account home>/<address>, and
// with it its own ~/.ssh/authorized_keys: a "Match LocalAddress" block per
// address points AuthorizedKeysFile there (beside the fixture's own key file,
// so keys given to writeFixtureKeys sign in everywhere) and sets HOME, which
// the install and removal scripts work in. The first address keeps the
// account's real home.
class SeparateHomes
{
public:
    explicit SeparateHomes(SshdFixture &sshd)
        : m_sshd(sshd)
    {
    }

    // After the fixture has started: makes the homes and restarts the server
    // with the blocks. Lines given for an address go into its block (for
    // example "PubkeyAcceptedAlgorithms ssh-ed25519"); a later call replaces them.
    bool apply(QString &error, const QMap<QString, QByteArray> &linesFor = {});

    // The addresses with a home of their own.
    QStringList addresses() const { return m_sshd.listenAddresses().mid(1); }
    QString home(const QString &address) const;
    QString authorizedKeysPath(const QString &address) const;

    // Writes that server's authorized_keys as the account's, mode 600 (~/.ssh 700).
    bool writeAuthorizedKeys(const QString &address, const QByteArray &contents, QString &error) const;
    QByteArray authorizedKeys(const QString &address) const;
    // The account can still read that server's authorized_keys but no longer
    // change it or its folder: both belong to root (the server accepts that).
    bool lockAuthorizedKeys(const QString &address, QString &error) const;

private:
    bool own(const QString &path, int mode, bool byAccount, QString &error) const;

    SshdFixture &m_sshd;
};

} // namespace testsupport

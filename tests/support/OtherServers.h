#pragma once

#include "SshdFixture.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

// SSH servers other than OpenSSH, on 127.0.0.1 at a free port, serving the
// test account of a started SshdFixture (its home, password and login shell).
// Many embedded devices run Dropbear; tinysshd takes Ed25519 keys only and no
// passwords. Both read only ~/.ssh/authorized_keys.
class OtherSshServer
{
public:
    enum class Kind
    {
        Dropbear, // Debian dropbear-bin
        Tinysshd  // Debian tinysshd, started per connection by systemd-socket-activate
    };

    OtherSshServer(Kind kind, const SshdFixture &account);
    ~OtherSshServer();
    OtherSshServer(const OtherSshServer &) = delete;
    OtherSshServer &operator=(const OtherSshServer &) = delete;

    // Starts (or restarts, with the same host key) the server; Dropbear takes
    // the extra arguments (for example "-s": no password sign-in; "-b FILE": a
    // login banner). False with the reason when it cannot.
    bool start(QString &error, const QStringList &extraArguments = {});
    void stop();

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return m_port; }
    QString log() const;

private:
    bool makeHostKey(QString &error);

    Kind m_kind;
    const SshdFixture &m_account;
    QTemporaryDir m_folder;
    std::unique_ptr<QProcess> m_server;
    int m_port = 0;
};

// Skips (or under CI fails) the current test when the server cannot start.
#define VANTREL_START_OTHER_SERVER(server, arguments)                                                                  \
    do {                                                                                                               \
        QString serverError_;                                                                                          \
        const bool serverStarted_ = (server).start(serverError_, arguments);                                           \
        VANTREL_REQUIRE(serverStarted_, QStringLiteral("a test SSH server: ") + serverError_);                         \
    } while (false)

} // namespace testsupport

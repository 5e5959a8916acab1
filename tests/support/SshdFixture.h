#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace testsupport {

// A real OpenSSH server on 127.0.0.1 at a free port, for end-to-end tests;
// or one server listening on several loopback addresses at one port (all of
// them serving the same account and presenting the same host keys; past 16
// addresses, sshd's limit, several alike servers share them out).
//
// It has host keys (ed25519, ecdsa, rsa) and a configuration of its own, and
// admits exactly one account: a dedicated test account whose home folder lies
// in the fixture's temporary folder and whose password is known. Password and
// public-key logins are on. Creating the account needs root; tests that use the
// fixture run one at a time (CTest resource lock "sshd"); a lock file makes
// fixtures of two suites running at once on one machine wait for each other.
class SshdFixture
{
public:
    SshdFixture();
    ~SshdFixture();
    SshdFixture(const SshdFixture &) = delete;
    SshdFixture &operator=(const SshdFixture &) = delete;

    // Before start(): listen on each of these addresses at this port (0: a free
    // port), instead of 127.0.0.1 at a free port.
    void setListenAddresses(const QStringList &addresses, int port = 0);
    // Starts the server; false with the reason when it cannot.
    bool start(QString &error);
    // Stops the server and starts it again on the same port with new host keys.
    bool restartWithNewHostKeys(QString &error);
    // Lines appended to the server's configuration after the fixture's own (for
    // example "MaxAuthTries 2\n", or a Match block that treats one address
    // differently); they count from the next start or restart. sshd takes the
    // first value of a keyword, so these cannot change one the fixture sets itself.
    void setExtraConfig(const QByteArray &lines) { m_extraConfig = lines; }
    // Stops the server and starts it again on the same port with the same host
    // keys and the configuration written afresh.
    bool restart(QString &error);
    void stop();

    // The first listen address.
    QString host() const { return m_addresses.first(); }
    QStringList listenAddresses() const { return m_addresses; }
    int port() const { return m_port; }
    QString userName() const;
    QString password() const { return m_password; }
    // Gives the account another password, exactly as given (blanks included).
    bool setPassword(const QString &password, QString &error);
    // Gives the account another login shell (every start sets /bin/sh again).
    bool setLoginShell(const QString &shell, QString &error);
    QString homeFolder() const;
    QString authorizedKeysPath() const;
    // The fixture's own folder (root's), for files the server reads beside the account's.
    QString folder() const;

    // The host key lines (type and base64 data) the server presents, in the order of its config.
    QStringList hostKeyLines() const;
    // What sshd has logged so far (for failure messages).
    QString log() const;

    // Writes authorized_keys with the account's ownership and mode 600 (and ~/.ssh with 700).
    bool writeAuthorizedKeys(const QByteArray &contents, QString &error) const;
    // Keys the server also accepts, from a file of the fixture's own (~/.ssh/fixture_keys), so
    // that a test can log in while authorized_keys is missing, broken or a link.
    bool writeFixtureKeys(const QByteArray &contents, QString &error) const;
    // Runs a command on the server side as the test account (for checks), returns its exit code.
    int runAsAccount(const QString &shellCommand, QString *output = nullptr) const;

private:
    bool prepareAccount(QString &error);
    bool generateHostKeys(QString &error);
    bool writeConfig(QString &error);
    bool launch(QString &error);
    void endServers(bool killIfNeeded);
    int serverCount() const;
    bool writeAccountFile(const QString &path, const QByteArray &contents, QString &error) const;

    std::unique_ptr<QTemporaryDir> m_folder;
    // One sshd listens on 16 sockets at most: more addresses get more of them,
    // each with the same configuration but its own share of the addresses.
    std::vector<std::unique_ptr<QProcess>> m_servers;
    int m_accountLock = -1; // held while the test account's home points at this fixture
    int m_port = 0;
    int m_requestedPort = 0;
    QStringList m_addresses {QStringLiteral("127.0.0.1")};
    QByteArray m_extraConfig;
    QString m_password;
};

// A free TCP port on 127.0.0.1, or 0.
int FreeLoopbackPort();

// Waits until the server answers on address:port with an SSH version line;
// false with the reason when it ended or did not answer.
bool WaitForSshServer(const QProcess &server, const QString &address, int port, QString &error);

// The account's login shell for the lifetime of the object, /bin/sh again afterwards.
class ScopedLoginShell
{
public:
    ScopedLoginShell(SshdFixture &account, const QString &shell, QString &error);
    ~ScopedLoginShell();
    ScopedLoginShell(const ScopedLoginShell &) = delete;
    ScopedLoginShell &operator=(const ScopedLoginShell &) = delete;

private:
    SshdFixture &m_account;
};

// Skips (or under CI fails) the current test when the fixture cannot start.
#define VANTREL_START_SSHD(fixture)                                                                                    \
    do {                                                                                                               \
        QString sshdError_;                                                                                            \
        const bool sshdStarted_ = (fixture).start(sshdError_);                                                         \
        VANTREL_REQUIRE(sshdStarted_, QStringLiteral("a test sshd: ") + sshdError_);                                   \
    } while (false)

} // namespace testsupport

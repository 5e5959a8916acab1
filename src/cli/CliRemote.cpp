#include "CliCommon.h"

#include "keys/KeyDiscovery.h"
#include "servers/AuthenticationTest.h"
#include "servers/KeyInstallation.h"
#include "servers/KeyLocations.h"
#include "servers/KeyRemoval.h"
#include "servers/SshOptions.h"

#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <termios.h>
#endif

namespace {

bool parsePort(const QString &text, int &port)
{
    bool ok = false;
    port = text.toInt(&ok);
    return ok;
}

// Turns the terminal's echo off for its lifetime.
class EchoOff
{
public:
    EchoOff()
    {
#ifdef Q_OS_WIN
        m_input = GetStdHandle(STD_INPUT_HANDLE);
        m_active = GetConsoleMode(m_input, &m_saved) &&
                   SetConsoleMode(m_input, m_saved & ~DWORD(ENABLE_ECHO_INPUT));
#else
        m_active = ::tcgetattr(STDIN_FILENO, &m_saved) == 0;
        termios quiet = m_saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        m_active = m_active && ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
#endif
    }
    ~EchoOff()
    {
        if (!m_active)
            return;
#ifdef Q_OS_WIN
        SetConsoleMode(m_input, m_saved);
#else
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
#endif
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
#ifdef Q_OS_WIN
    HANDLE m_input = nullptr;
    DWORD m_saved = 0;
#else
    termios m_saved {};
#endif
    bool m_active = false;
};

// One line from standard input, without echo when it is a terminal.
QString readPassword()
{
    const bool terminal = ::isatty(STDIN_FILENO);
    std::optional<EchoOff> echoOff;
    if (terminal) {
        std::fputs("Password: ", stderr);
        echoOff.emplace();
    }
    std::string line;
    int c = 0;
    while ((c = std::getchar()) != EOF && c != '\n')
        line.push_back(char(c));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (terminal) {
        echoOff.reset();
        std::fputs("\n", stderr);
    }
    const QString password = QString::fromLocal8Bit(line.data(), qsizetype(line.size()));
    std::fill(line.begin(), line.end(), '\0');
    return password;
}

int report(CliContext &context, bool ok, const QString &message, const QString &details, bool verbose)
{
    if (verbose && !details.isEmpty())
        context.err << TerminalText(details);
    (ok ? context.out : context.err) << TerminalText(message);
    return ok ? 0 : 1;
}

bool readKeyLine(CliContext &context, const QString &path, QString &keyLine)
{
    std::unique_ptr<TSSHKeyInfo> record;
    QString message;
    if (!LoadPublicKeyFile(path, record, message)) {
        context.err << TerminalText(message);
        return false;
    }
    keyLine = record->PublicKey();
    return true;
}

} // namespace

int TestAuthCommand(CliContext &context)
{
    QStringList &arguments = context.arguments;
    const bool verbose = TakeFlag(arguments, QStringLiteral("--verbose"));
    int port = 0;
    if ((arguments.size() != 3 && arguments.size() != 4) || HoldsUnknownOption(arguments) ||
        !parsePort(arguments.at(1), port))
        return UsageError(context, QStringLiteral("test-auth [--verbose] HOST PORT USER [KEY]"));
    // The service leaves these checks to its callers: a window offers only
    // existing files and checked ports, a command line offers anything.
    if (port < 1 || port > 65535)
        return Fail(context, QStringLiteral("The port must be between 1 and 65535."));
    const QString key = arguments.value(3);
    if (!KeyFileGiven(context, key))
        return 1;
    QString message;
    QString details;
    const bool ok = TestKeyAuthentication(arguments.at(0), port, arguments.at(2), key, message, details);
    return report(context, ok, message, details, verbose);
}

int InstallCommand(CliContext &context)
{
    QStringList &arguments = context.arguments;
    const bool verbose = TakeFlag(arguments, QStringLiteral("--verbose"));
    const bool passwordFromInput = TakeFlag(arguments, QStringLiteral("--password-stdin"));
    QString identity;
    int port = 0;
    if (!TakeOption(arguments, QStringLiteral("--identity"), identity) || arguments.size() != 4 ||
        HoldsUnknownOption(arguments) || !parsePort(arguments.at(1), port) ||
        (passwordFromInput && !identity.isEmpty()))
        return UsageError(context, QStringLiteral("install [--verbose] HOST PORT USER PUBKEY_FILE "
                                                  "[--identity KEY | --password-stdin]"));
    if (!KeyFileGiven(context, identity))
        return 1;
    QString keyLine;
    if (!readKeyLine(context, arguments.at(3), keyLine))
        return 1;
    QString message;
    QString details;
    bool ok = false;
    TKeyLocationBatch record;
    if (passwordFromInput)
        ok = InstallPublicKeyWithPassword(arguments.at(0), port, arguments.at(2), keyLine, readPassword(), message,
                                          details);
    else
        ok = InstallPublicKeyWithIdentity(arguments.at(0), port, arguments.at(2), keyLine, message, details, identity);
    const int code = report(context, ok, message, details, verbose);
    // The key is on the server either way; a later revocation must not be blind to it.
    QString notSaved;
    if (!record.Save(notSaved) && ok) {
        context.err << TerminalText(NotRecordedWarning(notSaved));
        return kRecordNotSaved;
    }
    return code;
}

int RemoveCommand(CliContext &context)
{
    QStringList &arguments = context.arguments;
    const bool verbose = TakeFlag(arguments, QStringLiteral("--verbose"));
    QString identity;
    int port = 0;
    if (!TakeOption(arguments, QStringLiteral("--identity"), identity) || arguments.size() != 4 ||
        HoldsUnknownOption(arguments) || !parsePort(arguments.at(1), port))
        return UsageError(context, QStringLiteral("remove [--verbose] HOST PORT USER PUBKEY_FILE [--identity KEY]"));
    if (!KeyFileGiven(context, identity))
        return 1;
    QString keyLine;
    if (!readKeyLine(context, arguments.at(3), keyLine))
        return 1;
    QString message;
    QString details;
    // With the removed key's own private file at hand, its sign-in afterwards tells whether it still gets in.
    const bool ok = RemovePublicKeyFromServer(arguments.at(0), port, arguments.at(2), keyLine, message, details,
                                              identity, nullptr, PrivateKeyForPublicKey(arguments.at(3)));
    return report(context, ok, message, details, verbose);
}

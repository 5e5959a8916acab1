/*
 * Tests a key's sign-in, installs a public key on one server account or many, and removes one.
 * Each command takes its options out of the shared argument list, checks the words that remain and
 * then the key files, and only after that turns to a server. An install declares a
 * TKeyLocationBatch before the server work and saves it afterwards, with an exit code of its own
 * when a good install could not be recorded. InstallCommand hands over to InstallOnMany when a
 * file of hosts or profile names are given, and RunOverAccounts then prints the result of each
 * account.
 */
#include "CliCommon.h"
#include "CliServerRun.h"

#include "keys/KeyDiscovery.h"
#include "servers/HostProfiles.h"
#include "servers/KeyAuthentication.h"
#include "servers/KeyInstallation.h"
#include "servers/KeyLocationTexts.h"
#include "servers/KeyLocations.h"
#include "servers/KeyRemoval.h"
#include "servers/KeyRotation.h"
#include "servers/SshOptions.h"

#include <QFile>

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

const QString kManyUsage = QStringLiteral("install PUBKEY_FILE --hosts FILE | --profiles NAME[,NAME...] "
                                          "[--identity KEY | --password-stdin] [--jobs N]");

// Tells only whether the text is an integer: 70000 passes. ParseAccount and TestAuthCommand test
// the range themselves.
bool ParsePort(const QString &text, int &port)
{
    bool ok = false;
    port = text.toInt(&ok);
    return ok;
}

// Turns the terminal's echo off for its lifetime.
class TEchoOff
{
public:
    TEchoOff()
    {
#ifdef Q_OS_WIN
        FInput = GetStdHandle(STD_INPUT_HANDLE);
        // Active only if the old mode was read and the new one set; otherwise the destructor has
        // nothing to put back.
        FActive = GetConsoleMode(FInput, &FSaved) && SetConsoleMode(FInput, FSaved & ~DWORD(ENABLE_ECHO_INPUT));
#else
        FActive = ::tcgetattr(STDIN_FILENO, &FSaved) == 0;
        termios quiet = FSaved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH also throws away input not yet read, so keys pressed too early do not end up
        // in the password.
        FActive = FActive && ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
#endif
    }
    ~TEchoOff()
    {
        if (!FActive)
            return;
#ifdef Q_OS_WIN
        SetConsoleMode(FInput, FSaved);
#else
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &FSaved);
#endif
    }
    // A copy would put the saved mode back a second time, at the end of its own life.
    TEchoOff(const TEchoOff &) = delete;
    TEchoOff &operator=(const TEchoOff &) = delete;

private:
#ifdef Q_OS_WIN
    HANDLE FInput = nullptr;
    DWORD FSaved = 0;
#else
    termios FSaved {};
#endif
    bool FActive = false;
};

// One line from standard input, without echo when it is a terminal.
QString ReadPassword()
{
    const bool terminal = ::isatty(STDIN_FILENO);
    // Optional for two reasons: input from a pipe has no echo to turn off, and reset can end it at
    // a chosen point before the function returns.
    std::optional<TEchoOff> echoOff;
    if (terminal) {
        // The prompt goes to standard error, so that standard output holds results alone.
        std::fputs("Password: ", stderr);
        echoOff.emplace();
    }
    std::string line;
    // An int, since a char could not tell the end of input from a byte of 0xFF.
    int c = 0;
    while ((c = std::getchar()) != EOF && c != '\n')
        line.push_back(char(c));
    // A line ending in CR LF would otherwise leave the CR as the password's last character.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (terminal) {
        // The Enter that ended the line was not echoed, so the line break is written by hand once
        // the echo is back.
        echoOff.reset();
        std::fputs("\n", stderr);
    }
    const QString password = QString::fromLocal8Bit(line.data(), qsizetype(line.size()));
    std::fill(line.begin(), line.end(), '\0');
    return password;
}

// Prints the outcome of a command on one server and turns it into the exit code. Details appear
// only with --verbose and go to standard error even on success; the message goes to standard
// output only on success.
int Report(TCliContext &context, bool ok, const QString &message, const QString &details, bool verbose)
{
    if (verbose && !details.isEmpty())
        context.Err << TerminalText(details);
    (ok ? context.Out : context.Err) << TerminalText(message);
    return ok ? 0 : 1;
}

// Prints the reason itself when the file can't be loaded, so callers just return 1. The line
// handed back is that of the loaded record, not the raw text of the file.
bool ReadKeyLine(TCliContext &context, const QString &path, QString &keyLine)
{
    std::unique_ptr<TSSHKeyInfo> record;
    QString message;
    if (!LoadPublicKeyFile(path, record, message)) {
        context.Err << TerminalText(message);
        return false;
    }
    keyLine = record->PublicKey();
    return true;
}

struct TServerAccount
{
    QString User;
    QString Host;
    int Port = 22;
};

// "user@host", "user@host:port" or "user@[address]:port"; the user is needed,
// since every line of a file of hosts names an account.
bool ParseAccount(const QString &text, TServerAccount &account)
{
    // The last @ divides the text, so a user name may hold one itself: "a@b@host" is user "a@b" on
    // "host". The test below refuses both a missing @ and an empty user.
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    if (at <= 0)
        return false;
    account.User = text.left(at);
    QString rest = text.mid(at + 1);
    QString portText;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        // After the bracket comes either nothing or a colon. For "[a:b]:22" close is 4, the port
        // text starts at 6 and gives "22", and the host is the 3 characters from 1, "a:b". Without
        // a port, the start lies past the end and the text is empty.
        if (close < 0 || (close + 1 < rest.size() && rest.at(close + 1) != QLatin1Char(':')))
            return false;
        portText = rest.mid(close + 2);
        rest = rest.mid(1, close - 1);
    } else if (rest.count(QLatin1Char(':')) == 1) {
        // Exactly one colon parts host and port. With two or more and no brackets the text is
        // taken as a bare IPv6 address and stays whole.
        portText = rest.section(QLatin1Char(':'), 1);
        rest = rest.section(QLatin1Char(':'), 0, 0);
    }
    account.Host = rest;
    account.Port = 22;
    // Without port text, 22 stands. The parse comes before the range test, which needs its result.
    if (!portText.isEmpty() && (!ParsePort(portText, account.Port) || account.Port < 1 || account.Port > 65535))
        return false;
    return !account.Host.isEmpty();
}

// The accounts of a file of hosts, one a line; blank lines and lines starting
// with # are passed over. False with the message at the first line that is not an account.
bool ReadAccountsFile(const QString &path, std::vector<TServerAccount> &accounts, QString &message)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        message = QStringLiteral("The file of hosts could not be read: ") + path;
        return false;
    }
    int number = 0;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        // Blank lines and comments are counted too, so the number in the message matches the line
        // in an editor.
        ++number;
        // Trimming also takes off the CR of a file with CR LF line ends.
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        TServerAccount account;
        if (!ParseAccount(line, account)) {
            message = QStringLiteral("Line %1 of %2 is not a server account (user@host or user@host:port).")
                          .arg(number)
                          .arg(path);
            // Accounts read before the bad line stay in the list, so a caller must not use it
            // after false; InstallOnMany stops there, before any server is contacted.
            return false;
        }
        accounts.push_back(account);
    }
    return true;
}

// The saved profiles of those names, in the order given; false with the message for a name no profile has.
bool ProfileAccounts(const QStringList &names, std::vector<TServerAccount> &accounts, QString &message)
{
    THostProfileList profiles;
    LoadHostProfiles(profiles);
    for (const QString &name : names) {
        // Names must match exactly, spaces included, and the first profile of that name is taken.
        const auto found = std::find_if(profiles.cbegin(), profiles.cend(),
                                        [&](const auto &profile) { return profile->Name == name; });
        if (found == profiles.cend()) {
            message = QStringLiteral("No saved host profile is called ") + name;
            return false;
        }
        accounts.push_back({(*found)->UserName.trimmed(), (*found)->HostName.trimmed(), (*found)->Port});
    }
    return true;
}

// install KEY.pub --hosts FILE | --profiles NAME[,NAME…]: the same key on many accounts at once.
int InstallOnMany(TCliContext &context, const QString &hostsFile, const QString &profileNames, const QString &identity,
                  bool passwordFromInput, int jobs)
{
    QStringList &arguments = context.Arguments;
    // Only the public key file may remain once the options are taken. A password and an identity
    // exclude each other, as do the two sources of accounts; isNull asks whether such an option
    // was given at all.
    if (arguments.size() != 1 || HoldsUnknownOption(arguments) || (passwordFromInput && !identity.isEmpty()) ||
        (!hostsFile.isNull() && !profileNames.isNull()))
        return UsageError(context, kManyUsage);
    if (!KeyFileGiven(context, identity))
        return 1;
    QString keyLine;
    if (!ReadKeyLine(context, arguments.first(), keyLine))
        return 1;
    std::vector<TServerAccount> accounts;
    QString message;
    // Empty names between commas are dropped, so "a,,b" names two profiles and "," names none,
    // which the next check reports.
    if (!(hostsFile.isNull()
              ? ProfileAccounts(profileNames.split(QLatin1Char(','), Qt::SkipEmptyParts), accounts, message)
              : ReadAccountsFile(hostsFile, accounts, message)))
        return Fail(context, message);
    if (accounts.empty())
        return Fail(context, QStringLiteral("No server account was given."));
    // One password for every account, read once before any server is contacted.
    const QString password = passwordFromInput ? ReadPassword() : QString();
    QStringList texts;
    for (const TServerAccount &account : accounts)
        texts << AccountText(account.User, account.Host, account.Port);
    // Declared before the first install and saved once after the last, so that one batch covers
    // the whole run.
    TKeyLocationBatch record;
    const QList<TServerResult> results = RunOverAccounts(
        context, PlainOutputFormat(context), texts,
        [&](int index) {
            // The index is the account's place in the list, the same as in texts. Several steps
            // may run at once, so this one only reads what it captures by reference.
            const TServerAccount &account = accounts.at(std::size_t(index));
            return InstallKeyOnServer(account.Host, account.Port, account.User, keyLine, identity, passwordFromInput,
                                      password);
        },
        jobs);
    // One failed account makes the exit code 1, though its failure is judged only after the whole
    // run has returned.
    const bool allDone = std::all_of(results.cbegin(), results.cend(), [](const TServerResult &result) {
        return result.Outcome == TServerOutcome::soDone;
    });
    QString notSaved;
    if (!record.Save(notSaved)) {
        context.Err << TerminalText(NotRecordedWarning(notSaved));
        // Comes before the verdict on the accounts, so an unsaved record decides the exit code
        // even when some installs failed.
        return kRecordNotSaved;
    }
    return allDone ? 0 : 1;
}

} // namespace

int TestAuthCommand(TCliContext &context)
{
    QStringList &arguments = context.Arguments;
    const bool verbose = TakeFlag(arguments, QStringLiteral("--verbose"));
    int port = 0;
    // The count is tested first, as at(1) needs at least two words. The fourth word, the key, may
    // be left out.
    if ((arguments.size() != 3 && arguments.size() != 4) || HoldsUnknownOption(arguments) ||
        !ParsePort(arguments.at(1), port))
        return UsageError(context, QStringLiteral("test-auth [--verbose] HOST PORT USER [KEY]"));
    // The service leaves these checks to its callers: a window offers only
    // existing files and checked ports, a command line offers anything.
    if (port < 1 || port > 65535)
        return Fail(context, QStringLiteral("The port must be between 1 and 65535."));
    // A null string when no key was given, and passed on as such.
    const QString key = arguments.value(3);
    if (!KeyFileGiven(context, key))
        return 1;
    QString message;
    QString details;
    const bool ok = TestKeyAuthentication(arguments.at(0), port, arguments.at(2), key, message, details);
    return Report(context, ok, message, details, verbose);
}

int InstallCommand(TCliContext &context)
{
    QStringList &arguments = context.Arguments;
    const bool verbose = TakeFlag(arguments, QStringLiteral("--verbose"));
    const bool passwordFromInput = TakeFlag(arguments, QStringLiteral("--password-stdin"));
    QString identity;
    QString hostsFile;
    QString profileNames;
    int jobs = 0;
    // Options are taken out before the words are counted, so they may stand anywhere on the
    // command line.
    if (!TakeOption(arguments, QStringLiteral("--identity"), identity) ||
        !TakeOption(arguments, QStringLiteral("--hosts"), hostsFile) ||
        !TakeOption(arguments, QStringLiteral("--profiles"), profileNames) || !TakeJobs(arguments, jobs))
        return UsageError(context, kManyUsage);
    if (!hostsFile.isNull() || !profileNames.isNull())
        return InstallOnMany(context, hostsFile, profileNames, identity, passwordFromInput, jobs);
    int port = 0;
    if (arguments.size() != 4 || HoldsUnknownOption(arguments) || !ParsePort(arguments.at(1), port) ||
        (passwordFromInput && !identity.isEmpty()))
        return UsageError(context, QStringLiteral("install [--verbose] HOST PORT USER PUBKEY_FILE "
                                                  "[--identity KEY | --password-stdin]"));
    if (!KeyFileGiven(context, identity))
        return 1;
    QString keyLine;
    if (!ReadKeyLine(context, arguments.at(3), keyLine))
        return 1;
    QString message;
    QString details;
    bool ok = false;
    TKeyLocationBatch record;
    // The password is read as late as possible, after the arguments and the key file have passed,
    // so a mistake there shows before anything is typed.
    if (passwordFromInput)
        ok = InstallPublicKeyWithPassword(arguments.at(0), port, arguments.at(2), keyLine, ReadPassword(), message,
                                          details);
    else
        ok = InstallPublicKeyWithIdentity(arguments.at(0), port, arguments.at(2), keyLine, message, details, identity);
    // The outcome is printed before the record is saved, so a warning about the record follows the
    // result it belongs to.
    const int code = Report(context, ok, message, details, verbose);
    // The key is on the server either way; a later revocation must not be blind to it.
    QString notSaved;
    // Saving is tried after a failed install too, but a failure to save changes the exit code only
    // if the install succeeded; otherwise the 1 from Report stands.
    if (!record.Save(notSaved) && ok) {
        context.Err << TerminalText(NotRecordedWarning(notSaved));
        return kRecordNotSaved;
    }
    return code;
}

// The key to remove is read from its local public file, so that file must still be at hand;
// --identity names a separate key and may be left out.
int RemoveCommand(TCliContext &context)
{
    QStringList &arguments = context.Arguments;
    const bool verbose = TakeFlag(arguments, QStringLiteral("--verbose"));
    QString identity;
    int port = 0;
    if (!TakeOption(arguments, QStringLiteral("--identity"), identity) || arguments.size() != 4 ||
        HoldsUnknownOption(arguments) || !ParsePort(arguments.at(1), port))
        return UsageError(context, QStringLiteral("remove [--verbose] HOST PORT USER PUBKEY_FILE [--identity KEY]"));
    if (!KeyFileGiven(context, identity))
        return 1;
    QString keyLine;
    if (!ReadKeyLine(context, arguments.at(3), keyLine))
        return 1;
    QString message;
    QString details;
    // With the removed key's own private file at hand, its sign-in afterwards tells whether it still gets in.
    const bool ok = RemovePublicKeyFromServer(arguments.at(0), port, arguments.at(2), keyLine, message, details,
                                              identity, nullptr, PrivateKeyForPublicKey(arguments.at(3)));
    return Report(context, ok, message, details, verbose);
}

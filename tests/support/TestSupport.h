#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class THostProfile;
class TSSHKeyInfo;

namespace testsupport {

// Sets (or unsets) environment variables for the lifetime of the object and
// puts the old values back afterwards.
class ScopedEnvironment
{
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

    void set(const char *name, const QString &value);
    void unset(const char *name);

private:
    void remember(const char *name);
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

// A temporary profile: USERPROFILE, HOME, LOCALAPPDATA and XDG_DATA_HOME all
// point into one fresh folder, so no test ever reads or writes the real user's
// keys, names, hosts or trust store.
class IsolatedProfile
{
public:
    IsolatedProfile();

    bool isValid() const { return m_folder.isValid(); }
    QString root() const { return m_folder.path(); }
    QString sshFolder() const;  // <root>/.ssh, created
    QString dataFolder() const; // <root>/AppData/Local/Vantrel (not created)
    QString localAppData() const;

private:
    QTemporaryDir m_folder;
    ScopedEnvironment m_environment;
};

// Runs a program to its end with standard input from the given bytes; returns
// the exit code (-1 when it could not start) and the merged output.
int RunProgram(const QString &program, const QStringList &arguments, QString *output = nullptr,
               const QByteArray &input = QByteArray());

// Starts one run of the program per argument list, all at once, and waits for
// every one: writers racing each other. The exit codes (-1: did not start or
// was killed) and, when asked for, the merged outputs, in the lists' order.
QList<int> RunProgramsAtOnce(const QString &program, const QList<QStringList> &argumentLists,
                             QStringList *outputs = nullptr);

// The text as a console program prints it: on Windows every line ends in CR LF.
QString ConsoleText(const QString &text);

// The names of the host profiles hosts.ini holds, in their order.
QStringList StoredProfileNames();

// A program's run with its two output streams apart. The code is -1 when it
// could not start, crashed or outlasted the time limit.
struct ProgramRun
{
    int code = -1;
    QString out;
    QString err;
};
ProgramRun RunProgramApart(const QString &program, const QStringList &arguments, int timeLimitMs = 60000);
// Runs a program with no controlling terminal (a session of its own, through
// setsid), as a script, a service or a desktop launcher starts it, with
// standard input from the bytes; its merged output is in out.
ProgramRun RunWithoutTerminal(const QString &program, const QStringList &arguments, const QByteArray &input = {});

// The real ssh-keygen with the arguments; false, with its output in a warning, when it fails.
bool RunSshKeygen(const QStringList &arguments);

// True when the real ssh-keygen reads the private key with this passphrase
// (nothing on its standard input, so it has no other way to ask).
bool SshKeygenOpens(const QString &privateKey, const QString &passphrase);

// The permission bits of a file, links followed; -1 when nothing is there.
int FileMode(const QString &path);

// Makes a key pair with the real ssh-keygen, without a passphrase. Returns the
// private-key path (the public key is that path with ".pub").
QString GenerateKey(const QString &folder, const QString &name, const QString &type, int bits = 0,
                    const QString &comment = QStringLiteral("test@vantrel"));

// The public-key line beside a private key (its ".pub" file), trimmed.
QString KeyLineOf(const QString &privateKey);
// A key line's second field: the key blob.
QString BlobOf(const QString &keyLine);

// The fingerprints an "ssh-add -l" listing names, in its order.
QStringList ListedFingerprints(const QString &listing);
// The key derivation rounds of a private key in the OpenSSH format (0 when it has none).
int KdfRounds(const QString &privateKey);

// Trusts the host keys that the server at host and port shows now, as the
// program's Trust command does (a scan, then the trust store's entry replaced).
bool TrustServerKeys(const QString &host, int port, QString &message);

// The fingerprint that the real ssh-keygen -lf prints for a file.
QString SshKeygenFingerprint(const QString &path);

// The public key in the RFC 4716 form other SSH programs export, as ssh-keygen -e writes it; empty on failure.
QString ExportRfc4716(const QString &publicKeyPath);

// Writes bytes to a file, creating folders; fails the calling test on error by returning false.
bool WriteFile(const QString &path, const QByteArray &bytes);
QByteArray ReadFile(const QString &path);
// A shell script with "#!/bin/sh" in front of the body, executable by its owner.
QString WriteScript(const QString &path, const QByteArray &body);

// A stand-in for a terminal window, for TERMINAL: it runs the command it is
// given (after "-e") in the foreground with the answers file as its standard
// input, appends "started" and the command's output to the log, and ends with
// the command. Written as "terminal" into the folder; returns its path.
QString WriteTerminalStandIn(const QString &folder, const QString &answersFile, const QString &logFile);

// Points TERMINAL, through the environment object, at a terminal stand-in
// (WriteTerminalStandIn) in the folder, which gives the tool these answers;
// each start goes to the folder's "terminal.log".
void UseTerminalStandIn(ScopedEnvironment &environment, const QString &folder, const QByteArray &answers);
// How often that stand-in has started a tool.
int TerminalStarts(const QString &folder);

// The key of a public-key file as the program reads it; empty, with the
// reason as a warning, when it cannot be read.
std::unique_ptr<TSSHKeyInfo> LoadKey(const QString &publicKeyPath);

// The saved host profiles are these afterwards; false, with the reason as a
// warning, when they could not be saved.
bool SaveProfiles(const QList<THostProfile> &profiles);

#ifndef Q_OS_WIN
// Makes every file write of this process beyond the given size fail (EFBIG)
// while the object lives: a disk that is full, which even root cannot get past.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(quint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    quint64 m_oldSoft = 0;
    bool m_active = false;
};
#endif

// True when running under CI, where a fixture that cannot start must fail the test.
bool RunningUnderCi();

} // namespace testsupport

// Skip outside CI, fail under CI: for tests that need a real tool or server.
#define VANTREL_REQUIRE(condition, reason)                                                                             \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            if (testsupport::RunningUnderCi())                                                                         \
                QFAIL(qPrintable(QStringLiteral("required for this test: ") + (reason)));                              \
            QSKIP(qPrintable(QStringLiteral("skipped: ") + (reason)));                                                 \
        }                                                                                                              \
    } while (false)

// The Windows test programs run under Wine, where OpenSSH for Windows cannot
// run: a test that needs the real OpenSSH tools is skipped there, saying so.
#ifdef Q_OS_WIN
#define VANTREL_REQUIRE_OPENSSH() QSKIP("needs the OpenSSH tools, which do not run under Wine")
#else
#define VANTREL_REQUIRE_OPENSSH() static_cast<void>(0)
#endif

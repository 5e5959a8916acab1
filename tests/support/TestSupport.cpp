#include "TestSupport.h"

#include "keys/KeyDiscovery.h"
#include "keys/KeyParsing.h"
#include "servers/HostKeyScan.h"
#include "servers/HostProfiles.h"
#include "servers/TrustStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtEndian>

#include <memory>
#include <sys/stat.h>
#include <vector>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/resource.h>
#endif

namespace testsupport {

ScopedEnvironment::~ScopedEnvironment()
{
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->second)
            qputenv(it->first.constData(), *it->second);
        else
            qunsetenv(it->first.constData());
    }
}

void ScopedEnvironment::remember(const char *name)
{
    for (const auto &saved : m_saved) {
        if (saved.first == name)
            return;
    }
    std::optional<QByteArray> old;
    if (qEnvironmentVariableIsSet(name))
        old = qgetenv(name);
    m_saved.emplace_back(QByteArray(name), old);
}

void ScopedEnvironment::set(const char *name, const QString &value)
{
    remember(name);
    qputenv(name, value.toLocal8Bit());
}

void ScopedEnvironment::unset(const char *name)
{
    remember(name);
    qunsetenv(name);
}

IsolatedProfile::IsolatedProfile()
{
    if (!m_folder.isValid())
        return;
    QDir(root()).mkpath(QStringLiteral(".ssh"));
    QDir(root()).mkpath(QStringLiteral("AppData/Local"));
    QDir(root()).mkpath(QStringLiteral(".local/share"));
    // In the form Windows gives them: with backslashes there.
    m_environment.set("USERPROFILE", QDir::toNativeSeparators(root()));
    m_environment.set("HOME", root());
    m_environment.set("LOCALAPPDATA", QDir::toNativeSeparators(localAppData()));
    m_environment.set("XDG_DATA_HOME", root() + QStringLiteral("/.local/share"));
}

QString IsolatedProfile::sshFolder() const
{
    return root() + QStringLiteral("/.ssh");
}

QString IsolatedProfile::localAppData() const
{
    return root() + QStringLiteral("/AppData/Local");
}

QString IsolatedProfile::dataFolder() const
{
    return localAppData() + QStringLiteral("/Vantrel");
}

int RunProgram(const QString &program, const QStringList &arguments, QString *output, const QByteArray &input)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(-1))
        return -1;
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(-1);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

ProgramRun RunWithoutTerminal(const QString &program, const QStringList &arguments, const QByteArray &input)
{
    ProgramRun run;
    run.code =
        RunProgram(QStringLiteral("setsid"), QStringList {QStringLiteral("-w"), program} + arguments, &run.out, input);
    return run;
}

QList<int> RunProgramsAtOnce(const QString &program, const QList<QStringList> &argumentLists, QStringList *outputs)
{
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QStringList &arguments : argumentLists) {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->setProcessChannelMode(QProcess::MergedChannels);
        processes.back()->setStandardInputFile(QProcess::nullDevice());
        processes.back()->start(program, arguments);
    }
    QList<int> codes;
    if (outputs)
        outputs->clear();
    for (const auto &process : processes) {
        const bool ran = process->waitForStarted(-1) && process->waitForFinished(-1);
        codes << (ran && process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1);
        if (outputs)
            *outputs << QString::fromLocal8Bit(process->readAll());
    }
    return codes;
}

QString ConsoleText(const QString &text)
{
#ifdef Q_OS_WIN
    return QString(text).replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
#else
    return text;
#endif
}

QStringList StoredProfileNames()
{
    THostProfileList profiles;
    LoadHostProfiles(profiles);
    QStringList names;
    for (const auto &profile : profiles)
        names << profile->Name;
    return names;
}

ProgramRun RunProgramApart(const QString &program, const QStringList &arguments, int timeLimitMs)
{
    QProcess process;
    process.start(program, arguments);
    process.closeWriteChannel();
    ProgramRun run;
    if (!process.waitForFinished(timeLimitMs))
        return run;
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

bool RunSshKeygen(const QStringList &arguments)
{
    QString output;
    const int code = RunProgram(QStringLiteral("ssh-keygen"), arguments, &output);
    if (code != 0)
        qWarning("ssh-keygen %s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))), qPrintable(output));
    return code == 0;
}

bool SshKeygenOpens(const QString &privateKey, const QString &passphrase)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral("ssh-keygen"),
                  {QStringLiteral("-y"), QStringLiteral("-P"), passphrase, QStringLiteral("-f"), privateKey});
    return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

int FileMode(const QString &path)
{
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

QString GenerateKey(const QString &folder, const QString &name, const QString &type, int bits, const QString &comment)
{
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    QStringList arguments {QStringLiteral("-q"),
                           QStringLiteral("-t"),
                           type,
                           QStringLiteral("-N"),
                           QString(),
                           QStringLiteral("-C"),
                           comment,
                           QStringLiteral("-f"),
                           path};
    if (bits > 0)
        arguments << QStringLiteral("-b") << QString::number(bits);
    QString output;
    if (RunProgram(QStringLiteral("ssh-keygen"), arguments, &output) != 0)
        qWarning("ssh-keygen failed: %s", qPrintable(output));
    return path;
}

QString KeyLineOf(const QString &privateKey)
{
    return QString::fromUtf8(ReadFile(privateKey + QStringLiteral(".pub"))).trimmed();
}

QString BlobOf(const QString &keyLine)
{
    return keyLine.section(QLatin1Char(' '), 1, 1);
}

QString WriteTerminalStandIn(const QString &folder, const QString &answersFile, const QString &logFile)
{
    const QByteArray log = "'" + QFile::encodeName(logFile) + "'";
    const QByteArray answers = "'" + QFile::encodeName(answersFile) + "'";
    QByteArray script = "while [ $# -gt 0 ] && [ \"$1\" != -e ]; do shift; done; shift\n";
    script += "echo started >> " + log + "\n";
    script += "exec \"$@\" < " + answers + " >> " + log + " 2>&1\n";
    return WriteScript(folder + QStringLiteral("/terminal"), script);
}

void UseTerminalStandIn(ScopedEnvironment &environment, const QString &folder, const QByteArray &answers)
{
    const QString answersFile = folder + QStringLiteral("/answers");
    WriteFile(answersFile, answers);
    environment.set("TERMINAL", WriteTerminalStandIn(folder, answersFile, folder + QStringLiteral("/terminal.log")));
}

int TerminalStarts(const QString &folder)
{
    return int(ReadFile(folder + QStringLiteral("/terminal.log")).count("started"));
}

std::unique_ptr<TSSHKeyInfo> LoadKey(const QString &publicKeyPath)
{
    std::unique_ptr<TSSHKeyInfo> key;
    QString message;
    if (!LoadPublicKeyFile(publicKeyPath, key, message))
        qWarning("%s: %s", qPrintable(publicKeyPath), qPrintable(message));
    return key;
}

bool SaveProfiles(const QList<THostProfile> &profiles)
{
    THostProfileList list;
    for (const THostProfile &profile : profiles) {
        list.push_back(std::make_unique<THostProfile>());
        list.back()->Assign(&profile);
    }
    QString message;
    if (!SaveHostProfiles(list, message)) {
        qWarning("the host profiles could not be saved: %s", qPrintable(message));
        return false;
    }
    return true;
}

QStringList ListedFingerprints(const QString &listing)
{
    QStringList fingerprints;
    for (const QString &line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() > 1 && fields.at(1).startsWith(QLatin1String("SHA256:")))
            fingerprints << fields.at(1);
    }
    return fingerprints;
}

bool TrustServerKeys(const QString &host, int port, QString &message)
{
    QStringList records;
    return ScanHostKeys(host, port, records, message) && ReplaceHostTrust(host, port, records, message);
}

int KdfRounds(const QString &privateKey)
{
    QByteArray body;
    for (const QByteArray &line : ReadFile(privateKey).split('\n')) {
        if (!line.startsWith("-----"))
            body += line.trimmed();
    }
    const QByteArray blob = QByteArray::fromBase64(body);
    QByteArray kdfOptions;
    qsizetype offset = QByteArray("openssh-key-v1").size() + 1;
    QByteArray skipped;
    if (!ReadSshString(blob, offset, skipped) || !ReadSshString(blob, offset, skipped) ||
        !ReadSshString(blob, offset, kdfOptions) || kdfOptions.isEmpty())
        return 0;
    offset = 0;
    QByteArray salt;
    if (!ReadSshString(kdfOptions, offset, salt) || kdfOptions.size() < offset + 4)
        return 0;
    return int(qFromBigEndian<quint32>(kdfOptions.constData() + offset));
}

QString SshKeygenFingerprint(const QString &path)
{
    QString output;
    if (RunProgram(QStringLiteral("ssh-keygen"), {QStringLiteral("-lf"), path}, &output) != 0)
        return QString();
    const QStringList fields = output.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return fields.size() > 1 ? fields.at(1) : QString();
}

QString ExportRfc4716(const QString &publicKeyPath)
{
    QString output;
    if (RunProgram(QStringLiteral("ssh-keygen"),
                   {QStringLiteral("-e"), QStringLiteral("-m"), QStringLiteral("RFC4716"), QStringLiteral("-f"),
                    publicKeyPath},
                   &output) != 0)
        return QString();
    return output;
}

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QString WriteScript(const QString &path, const QByteArray &body)
{
    WriteFile(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

#ifndef Q_OS_WIN

FileSizeLimit::FileSizeLimit(quint64 bytes)
{
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return;
    m_oldSoft = limit.rlim_cur;
    limit.rlim_cur = bytes;
    m_active = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    if (!m_active)
        return;
    rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = m_oldSoft;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

#endif

bool RunningUnderCi()
{
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

} // namespace testsupport

// Many servers at once: `vantrel-cli where --check`, `revoke --yes` and
// `rotate` over 50 recorded server accounts, each against the very ssh calls
// it makes (built by the same functions), run with `xargs -P8`, by turns; and
// how fast a cancelled 50-server run ends. The test suite's sshd (root, and a
// test account of its own) serves 127.0.0.2 … 127.0.0.51, each address with an
// authorized_keys of its own, so every account is a server of its own to the
// client. Run it inside a network namespace of its own (bench/run does).
//
// Wall time is the whole command; processor time is user + system of the
// command and every child it waited for (ssh), from wait4. The server's side
// is the same for both and is counted in neither.

#include "BenchSupport.h"
#include "SeparateHomes.h"
#include "SshdFixture.h"
#include "TestSupport.h"

#include "servers/KeyAuthentication.h"
#include "servers/KeyInstallation.h"
#include "servers/KeyLocations.h"
#include "servers/KeyRemoval.h"
#include "servers/KeyRotation.h"
#include "servers/KnownHosts.h"
#include "servers/RemoteRun.h"
#include "servers/ServerRun.h"
#include "servers/TrustStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

namespace {

constexpr int kServers = 50;
constexpr int kJobs = 8;
constexpr double kGoal = 1.2;

int pairsToRun()
{
    const int asked = qEnvironmentVariableIntValue("BENCH_SERVER_RUNS_PAIRS");
    return asked > 0 ? asked : 3;
}

std::string shellWord(const QString &word)
{
    return ShellSingleQuote(word).toStdString();
}

struct ProcessEntry
{
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t session = 0;
    char state = '?';
    QByteArray name;
};

// Every process, from /proc.
std::vector<ProcessEntry> processes()
{
    std::vector<ProcessEntry> entries;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isNumber = false;
        const pid_t pid = pid_t(entry.toInt(&isNumber));
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!isNumber || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid pgrp session …": the name may hold blanks, so count from its closing parenthesis.
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (close < 0 || fields.size() < 4)
            continue;
        entries.push_back({pid, pid_t(fields.at(1).toInt()), pid_t(fields.at(3).toInt()), fields.at(0).at(0),
                           text.mid(text.indexOf('(') + 1, close - text.indexOf('(') - 1)});
    }
    return entries;
}

// The ssh that are children of this process: those of a run, and those of the
// plain runs that went to the background at sign-in (-f), as the
// authentication test's ssh is stopped there, which this process adopted. The
// server's own processes whose parent ended come here too; ended, they are
// collected, so that they do not pile up.
std::vector<pid_t> childSsh()
{
    std::vector<pid_t> ssh;
    for (const ProcessEntry &entry : processes()) {
        if (entry.parent != ::getpid())
            continue;
        if (entry.name == "ssh")
            ssh.push_back(entry.pid);
        else if (entry.name == "sshd" && entry.state == 'Z')
            ::waitpid(entry.pid, nullptr, 0);
    }
    return ssh;
}

void endAdoptedSsh()
{
    for (const pid_t pid : childSsh()) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

class ServerRuns
{
public:
    bool start(QString &error);

    // Every server's authorized_keys holds the key line alone, and the record
    // lists the key on every server account; the backups of earlier runs go.
    bool reset(const QString &key, QString &error);
    // How many servers' authorized_keys hold exactly this line.
    int holding(const QString &key) const;

    // The ssh command lines of one server, as the services build them.
    QStringList check(int server, const QString &key);
    QStringList install(int server, const QString &key, const QString &signIn);
    QStringList removal(int server, const QString &key, const QString &signIn);

    // One script per server holding these commands, in turn; a command that
    // must succeed ends the script when it fails. The xargs -P8 command over them.
    std::vector<std::string> xargs(const QString &name,
                                   const std::function<QList<std::pair<QStringList, bool>>(int server)> &commands);

    std::vector<std::string> cli(const QStringList &arguments) const;

    SshdFixture sshd;
    SeparateHomes homes {sshd};
    QString keyA;
    QString keyB;

private:
    QString address(int server) const { return homes.addresses().at(server); }
    QString log(int server);

    QTemporaryDir m_work;
    std::vector<std::unique_ptr<TPreparedRemoteRun>> m_prepared;
    int m_logs = 0;
};

bool ServerRuns::start(QString &error)
{
    QStringList addresses;
    for (int i = 1; i <= kServers + 1; ++i)
        addresses << QStringLiteral("127.0.0.%1").arg(i);
    sshd.setListenAddresses(addresses);
    if (!sshd.start(error) || !homes.apply(error))
        return false;
    // The server's host keys trusted for every address, as a scan would store them.
    QStringList trust;
    for (const QString &host : homes.addresses()) {
        for (const QString &line : sshd.hostKeyLines())
            trust << KnownHostsPattern(host, sshd.port()) + QLatin1Char(' ') + line;
    }
    if (!SaveTrustStore(trust, error))
        return false;
    keyA = GenerateKey(m_work.path(), QStringLiteral("a"), QStringLiteral("ed25519"));
    keyB = GenerateKey(m_work.path(), QStringLiteral("b"), QStringLiteral("ed25519"));
    for (int i = 0; i < kServers; ++i) {
        TRemoteRunRequest request;
        request.HostName = address(i);
        request.Port = sshd.port();
        request.UserName = sshd.userName();
        m_prepared.push_back(std::make_unique<TPreparedRemoteRun>());
        QString message;
        if (!PrepareRemoteRun(request, *m_prepared.back(), message)) {
            error = message;
            return false;
        }
    }
    return true;
}

bool ServerRuns::reset(const QString &key, QString &error)
{
    const QByteArray line = KeyLineOf(key).toUtf8() + '\n';
    QFile::remove(KeyLocationStorePath());
    TKeyLocationBatch record;
    for (const QString &host : homes.addresses()) {
        if (!homes.writeAuthorizedKeys(host, line, error))
            return false;
        QDir folder(homes.home(host) + QStringLiteral("/.ssh"));
        for (const QString &backup : folder.entryList({QStringLiteral("authorized_keys.vantrel.bak.*")}))
            folder.remove(backup);
        RecordKeyInstalled(FingerprintOfKeyFile(key), host, sshd.port(), sshd.userName(), KeyLocationMethod::KeyFile);
    }
    return record.Save(error);
}

int ServerRuns::holding(const QString &key) const
{
    const QByteArray line = KeyLineOf(key).toUtf8() + '\n';
    int count = 0;
    for (const QString &host : homes.addresses())
        count += homes.authorizedKeys(host) == line ? 1 : 0;
    return count;
}

QString ServerRuns::log(int server)
{
    return m_work.filePath(QStringLiteral("log-%1-%2").arg(server).arg(++m_logs));
}

QStringList ServerRuns::check(int server, const QString &key)
{
    TPreparedRemoteRun &prepared = *m_prepared.at(std::size_t(server));
    // Where Vantrel stops ssh at its line "Authenticated to ", plain ssh goes
    // to the background (-f) at that point, so that xargs goes on.
    return QStringList {prepared.Ssh, QStringLiteral("-E"), log(server), QStringLiteral("-f")} +
           AuthenticationTestArguments(sshd.port(), key, prepared.Target, prepared.Paths);
}

QStringList ServerRuns::install(int server, const QString &key, const QString &signIn)
{
    TPreparedRemoteRun &prepared = *m_prepared.at(std::size_t(server));
    const QString line = KeyLineOf(key);
    const QString script = TScriptMarkers().Prelude() + BuildInstallScript(line, BlobOf(line));
    return QStringList {prepared.Ssh} + KeyLoginArguments(sshd.port(), signIn, prepared.Paths) +
           QStringList {QStringLiteral("-v"), QStringLiteral("-E"), log(server),
                        QStringLiteral("--"), prepared.Target,      LoginShellCommand(script)};
}

QStringList ServerRuns::removal(int server, const QString &key, const QString &signIn)
{
    TPreparedRemoteRun &prepared = *m_prepared.at(std::size_t(server));
    const QString script = TScriptMarkers().Prelude() + BuildRemovalScript(BlobOf(KeyLineOf(key)));
    return QStringList {prepared.Ssh} + KeyLoginArguments(sshd.port(), signIn, prepared.Paths) +
           QStringList {QStringLiteral("-v"), QStringLiteral("-E"), log(server),
                        QStringLiteral("--"), prepared.Target,      LoginShellCommand(script)};
}

std::vector<std::string> ServerRuns::xargs(const QString &name,
                                           const std::function<QList<std::pair<QStringList, bool>>(int)> &commands)
{
    QByteArray list;
    for (int i = 0; i < kServers; ++i) {
        std::string script;
        for (const auto &[command, mustSucceed] : commands(i)) {
            for (const QString &word : command)
                script += shellWord(word) + ' ';
            script += mustSucceed ? "|| exit 1\n" : "\n";
        }
        script += "exit 0\n";
        const QString path = m_work.filePath(QStringLiteral("%1-%2.sh").arg(name).arg(i));
        WriteFile(path, QByteArray::fromStdString(script));
        list += QFile::encodeName(path) + '\n';
    }
    const QString listPath = m_work.filePath(name + QStringLiteral(".list"));
    WriteFile(listPath, list);
    // Each script in a session of its own, as Vantrel starts each ssh: where the
    // scheduler shares the processor out by session, both get the same share.
    return {"/usr/bin/xargs",  "-a",     listPath.toStdString(), "-P", std::to_string(kJobs), "-n", "1",
            "/usr/bin/setsid", "/bin/sh"};
}

std::vector<std::string> ServerRuns::cli(const QStringList &arguments) const
{
    std::vector<std::string> argv {VANTREL_CLI_PATH};
    for (const QString &argument : arguments)
        argv.push_back(argument.toStdString());
    argv.push_back("--jobs");
    argv.push_back(std::to_string(kJobs));
    return argv;
}

// The median of the run-by-run ratios of processor time.
double cpuRatio(const benchsupport::Timings &a, const benchsupport::Timings &b)
{
    benchsupport::Timings aCpu;
    benchsupport::Timings bCpu;
    aCpu.ms = a.cpuMs;
    bCpu.ms = b.cpuMs;
    return benchsupport::MedianRatio(aCpu, bCpu);
}

void printRow(const std::string &work, const benchsupport::Timings &vantrel, const std::string &anchor,
              const benchsupport::Timings &plain, double goal)
{
    benchsupport::PrintRatioRow(work, vantrel, anchor, plain, goal);
    const double cpu = cpuRatio(vantrel, plain);
    std::printf("  processor time ratio %.2fx, goal <= %.2fx: %s\n", cpu, goal, cpu <= goal ? "met" : "NOT met");
    std::fflush(stdout);
}

// One pass of the command and of the plain runs, by turns, each after the
// reset; whether each did its work everywhere.
struct Pass
{
    std::function<bool(QString &error)> reset;
    std::function<bool(const benchsupport::ProcessRun &run)> vantrelDone;
    std::function<bool(const benchsupport::ProcessRun &run)> plainDone;
};

bool measure(const Pass &pass, const std::vector<std::string> &vantrelArgv,
             const std::vector<std::vector<std::string>> &plainArgvs, benchsupport::Timings &vantrel,
             std::vector<benchsupport::Timings> &plain)
{
    plain.assign(plainArgvs.size(), {});
    QString error;
    bool allDone = true;
    for (int i = 0; i < pairsToRun(); ++i) {
        if (!pass.reset(error)) {
            std::fprintf(stderr, "reset failed: %s\n", qPrintable(error));
            return false;
        }
        const benchsupport::ProcessRun whole = benchsupport::RunProcess(vantrelArgv);
        vantrel.add(whole);
        if (!pass.vantrelDone(whole)) {
            std::fprintf(stderr, "Vantrel's run did not do all its work (exit %d):\n%s\n", whole.exitCode,
                         whole.output.c_str());
            allDone = false;
        }
        for (std::size_t k = 0; k < plainArgvs.size(); ++k) {
            if (!pass.reset(error))
                return false;
            const benchsupport::ProcessRun bare = benchsupport::RunProcess(plainArgvs[k]);
            endAdoptedSsh();
            plain[k].add(bare);
            if (!pass.plainDone(bare)) {
                std::fprintf(stderr, "a plain run did not do all its work (exit %d):\n%s\n", bare.exitCode,
                             bare.output.c_str());
                allDone = false;
            }
        }
    }
    return allDone;
}

// A 50-server rotation through the engine, cancelled once its steps are
// running ssh: how long from Cancel to the end of the run, and what is left.
bool measureCancel(ServerRuns &runs)
{
    const TKeyForServers oldSide {KeyLineOf(runs.keyA), runs.keyA};
    const TKeyForServers newSide {KeyLineOf(runs.keyB), runs.keyB};
    benchsupport::Timings ended;
    bool clean = true;
    int cancelledRows = 0;
    std::size_t fewestRunning = std::size_t(-1);
    for (const int afterMs : {300, 700, 1100, 1500, 1900}) {
        QString error;
        if (!runs.reset(runs.keyA, error))
            return false;
        const TKeyLocationList servers = LocationsOfKey(FingerprintOfKeyFile(runs.keyA));
        TKeyLocationBatch record;
        TServerRun run(
            int(servers.size()),
            [&](int index) { return RotateKeyOnServer(servers.at(std::size_t(index)), oldSide, newSide, false); },
            kJobs);
        std::chrono::steady_clock::time_point cancelledAt;
        std::vector<pid_t> running;
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
            running = childSsh();
            cancelledAt = std::chrono::steady_clock::now();
            run.Cancel();
        });
        run.Run();
        const auto end = std::chrono::steady_clock::now();
        canceller.join();
        ended.ms.push_back(std::chrono::duration<double, std::milli>(end - cancelledAt).count());
        // Left: an ssh child, or anything in the session of an ssh that ran (each leads one).
        std::vector<pid_t> left = childSsh();
        for (const ProcessEntry &entry : processes()) {
            if (std::find(running.cbegin(), running.cend(), entry.session) != running.cend())
                left.push_back(entry.pid);
        }
        cancelledRows += run.Counts().Cancelled;
        fewestRunning = std::min(fewestRunning, running.size());
        if (!left.empty()) {
            std::fprintf(stderr, "cancel after %d ms: %zu processes left\n", afterMs, left.size());

            clean = false;
        }
    }
    std::printf("cancel of a %d-server rotation (%d at once) while its ssh run, 5 times (0.3 to 1.9 s in;\n"
                "  at least %zu ssh running at each cancel)\n"
                "  from Cancel to the end of the run %s, %d rows cancelled in all\n"
                "  goal <= 1000 ms with no child process left: %s\n",
                kServers, kJobs, fewestRunning, ended.text().c_str(), cancelledRows,
                clean && ended.max() <= 1000 ? "met" : "NOT met");
    return clean;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // The ssh that plain runs send to the background come to this process when their parent ends.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    IsolatedProfile profile;
    qputenv("SSH_AUTH_SOCK", (profile.root() + QStringLiteral("/no-agent")).toLocal8Bit());
    ServerRuns runs;
    QString error;
    if (!runs.start(error)) {
        std::fprintf(stderr, "setting up %d servers failed: %s\n", kServers, qPrintable(error));
        return 1;
    }
    std::printf("%d servers (sshd on 127.0.0.2 to 127.0.0.%d, a process per 16 addresses), %d at once, %d pairs "
                "of runs each; load average %.2f\n\n",
                kServers, kServers + 1, kJobs, pairsToRun(), benchsupport::LoadAverage());
    std::fflush(stdout);
    const QString a = runs.keyA;
    const QString b = runs.keyB;
    const auto exitZero = [](const benchsupport::ProcessRun &run) { return run.exitCode == 0; };
    bool allDone = true;
    benchsupport::Timings vantrel;
    std::vector<benchsupport::Timings> plain;

    // where --check: one authentication test a server.
    // Every server signed in: the run's rows, then the listing, each say so once a server.
    const auto allSignedIn = [](const benchsupport::ProcessRun &run) {
        int signedIn = 0;
        for (std::size_t at = 0; (at = run.output.find("\tsigns in\n", at)) != std::string::npos; ++at)
            ++signedIn;
        return run.exitCode == 0 && signedIn == 2 * kServers;
    };
    const Pass checkPass {[&](QString &e) { return runs.holding(a) == kServers || runs.reset(a, e); }, allSignedIn,
                          exitZero};
    allDone &= measure(checkPass, runs.cli({"where", a + ".pub", "--check"}),
                       {runs.xargs("check",
                                   [&](int i) {
                                       return QList<std::pair<QStringList, bool>> {{runs.check(i, a), true}};
                                   })},
                       vantrel, plain);
    printRow("where --check over 50 servers", vantrel, "xargs", plain[0], kGoal);
    std::printf("\n");

    // revoke --yes: the removal signing in with the key itself, then the sign-in
    // with it that tells whether it still gets in elsewhere.
    const auto removedEverywhere = [&](const QString &key) {
        return
            [&runs, key](const benchsupport::ProcessRun &run) { return run.exitCode == 0 && runs.holding(key) == 0; };
    };
    const Pass revokePass {[&](QString &e) { return runs.reset(a, e); }, removedEverywhere(a), removedEverywhere(a)};
    vantrel = {};
    allDone &= measure(
        revokePass, runs.cli({"revoke", a + ".pub", "--yes"}),
        {runs.xargs("revoke",
                    [&](int i) {
                        return QList<std::pair<QStringList, bool>> {{runs.removal(i, a, a), true}};
                    }),
         runs.xargs(
             "revoke-probe",
             [&](int i) {
                 return QList<std::pair<QStringList, bool>> {{runs.removal(i, a, a), true}, {runs.check(i, a), false}};
             })},
        vantrel, plain);
    printRow("revoke --yes over 50 servers", vantrel, "xargs (removal)", plain[0], kGoal);
    printRow("  the same, against the same ssh calls", vantrel, "xargs (removal + probe)", plain[1], kGoal);
    std::printf("\n");

    // rotate: install the new key signing in with the old, remove the old
    // signing in with the new, then the old key's probe.
    const auto rotatedEverywhere = [&](const benchsupport::ProcessRun &run) {
        return run.exitCode == 0 && runs.holding(b) == kServers;
    };
    const Pass rotatePass {[&](QString &e) { return runs.reset(a, e); }, rotatedEverywhere, rotatedEverywhere};
    vantrel = {};
    allDone &= measure(rotatePass, runs.cli({"rotate", a + ".pub", b + ".pub"}),
                       {runs.xargs("rotate",
                                   [&](int i) {
                                       return QList<std::pair<QStringList, bool>> {{runs.install(i, b, a), true},
                                                                                   {runs.removal(i, a, b), true}};
                                   }),
                        runs.xargs("rotate-probe",
                                   [&](int i) {
                                       return QList<std::pair<QStringList, bool>> {{runs.install(i, b, a), true},
                                                                                   {runs.removal(i, a, b), true},
                                                                                   {runs.check(i, a), false}};
                                   })},
                       vantrel, plain);
    printRow("rotate over 50 servers", vantrel, "xargs (install + removal)", plain[0], kGoal);
    printRow("  the same, against the same ssh calls", vantrel, "xargs (install + removal + probe)", plain[1], kGoal);
    std::printf("\n");

    allDone &= measureCancel(runs);
    return allDone ? 0 : 1;
}

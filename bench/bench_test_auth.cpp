// What `vantrel-cli test-auth` costs over the ssh it runs: the whole command,
// against that same ssh command line started alone and stopped at its line
// "Authenticated to ", run by turns against a real sshd on 127.0.0.1 (the
// test suite's fixture: root, and a test account of its own). The key is
// recorded as installed on that account, so every run also notes its
// verification in key-locations.ini, as a real one does.

#include "BenchSupport.h"
#include "SshdFixture.h"
#include "TestSupport.h"

#include "servers/HostKeyScan.h"
#include "servers/KeyAuthentication.h"
#include "servers/KeyLocations.h"
#include "servers/RemoteRun.h"
#include "servers/TrustStore.h"

#include <QCoreApplication>

#include <cstdio>

using namespace testsupport;

namespace {

constexpr int kRuns = 15;

std::vector<std::string> toArgv(const QString &program, const QStringList &arguments)
{
    std::vector<std::string> argv {program.toStdString()};
    for (const QString &argument : arguments)
        argv.push_back(argument.toStdString());
    return argv;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    IsolatedProfile profile;
    SshdFixture sshd;
    QString error;
    if (!sshd.start(error)) {
        std::fprintf(stderr, "no test sshd: %s\n", qPrintable(error));
        return 1;
    }
    // No agent: the key file alone, for both.
    qputenv("SSH_AUTH_SOCK", (profile.root() + QStringLiteral("/no-agent")).toLocal8Bit());
    const QString key = GenerateKey(profile.sshFolder(), QStringLiteral("id_ed25519"), QStringLiteral("ed25519"));
    QStringList records;
    QString message;
    if (!sshd.writeAuthorizedKeys(ReadFile(key + QStringLiteral(".pub")), error) ||
        !ScanHostKeys(sshd.host(), sshd.port(), records, message) ||
        !ReplaceHostTrust(sshd.host(), sshd.port(), records, message)) {
        std::fprintf(stderr, "setting up failed: %s%s\n", qPrintable(error), qPrintable(message));
        return 1;
    }
    RecordKeyInstalled(FingerprintOfKeyFile(key), sshd.host(), sshd.port(), sshd.userName(),
                       KeyLocationMethod::KeyFile);

    // The ssh command line exactly as the service builds it.
    TRemoteRunRequest request;
    request.HostName = sshd.host();
    request.Port = sshd.port();
    request.UserName = sshd.userName();
    request.CheckPort = false;
    TPreparedRemoteRun prepared;
    if (!PrepareRemoteRun(request, prepared, message)) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        return 1;
    }
    const std::vector<std::string> ssh =
        toArgv(prepared.Ssh, AuthenticationTestArguments(sshd.port(), key, prepared.Target, prepared.Paths));
    const std::vector<std::string> testAuth {VANTREL_CLI_PATH,
                                             "test-auth",
                                             sshd.host().toStdString(),
                                             std::to_string(sshd.port()),
                                             sshd.userName().toStdString(),
                                             key.toStdString()};
    const auto authenticated = [](const std::string &line) { return line.rfind("Authenticated to ", 0) == 0; };

    benchsupport::Timings vantrel;
    benchsupport::Timings alone;
    int succeeded = 0;
    for (int run = 0; run <= kRuns; ++run) {
        const benchsupport::ProcessRun whole = benchsupport::RunProcess(testAuth);
        const benchsupport::ProcessRun bare = benchsupport::RunProcess(ssh, authenticated);
        if (run == 0)
            continue; // the first of each warms the caches
        vantrel.ms.push_back(whole.ms);
        alone.ms.push_back(bare.ms);
        succeeded += whole.exitCode == 0 && bare.sawLine ? 1 : 0;
    }
    benchsupport::Timings overhead;
    for (std::size_t i = 0; i < vantrel.ms.size(); ++i)
        overhead.ms.push_back(vantrel.ms[i] - alone.ms[i]);
    const double added = vantrel.median() - alone.median();
    std::printf("test-auth over the ssh it runs, to \"Authenticated to \" (%d of %d runs authenticated)\n"
                "  Vantrel  %s (the whole command)\n  ssh      %s (to its line)\n"
                "  overhead %+.1f ms (medians; run by run from %+.1f to %+.1f ms), goal <= 30 ms: %s\n",
                succeeded, kRuns, vantrel.text().c_str(), alone.text().c_str(), added, overhead.min(), overhead.max(),
                added <= 30 ? "met" : "NOT met");
    return succeeded == kRuns ? 0 : 1;
}

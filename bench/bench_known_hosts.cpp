// Looking a host up in a known_hosts file of 10,000 lines once it is loaded:
// the lines that cover the name, and the verdict for a server's keys. Three
// stores: plain names, a mix of what people's files hold (names, lists, hashed
// names, patterns, ports, markers) and hashed names only (HashKnownHosts yes).
// The goal is under a millisecond a lookup. Loading (parsing every key and
// indexing the names) and the whole service (file read, load, lookup) follow
// for the record. Before timing, the mixed store's answers are checked against
// ssh-keygen -F for a handful of names.

#include "BenchSupport.h"

#include "keys/KeyParsing.h"
#include "servers/KnownHosts.h"
#include "servers/TrustStore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

namespace {

constexpr int kLines = 10000;

// 32 random bytes (8 words of 4) stand where an ed25519 public key goes. The line has the right
// form, but no private key belongs to it.
QString keyText(QRandomGenerator &random)
{
    QByteArray raw(32, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(raw.data()), 8);
    return QStringLiteral("ssh-ed25519 ") +
           QString::fromLatin1((SshWireString("ssh-ed25519") + SshWireString(raw)).toBase64());
}

// The salt is drawn anew for each name, so a hashed name can be found only by hashing the wanted
// name with that line's own salt. An index by name cannot help there, which sets the hashed store
// apart from the plain one.
QString hashed(const QString &name, QRandomGenerator &random)
{
    QByteArray salt(20, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(salt.data()), 5);
    return QString::fromLatin1(HashKnownHostsName(name.toUtf8(), salt));
}

enum class StoreKind
{
    Plain,
    Mixed,
    Hashed
};

struct Store
{
    QStringList lines;
    // Overwritten with every line, so the last line's key remains.
    QString lastKey; // the key of the host looked up, "type data"
};

// Host N of the store; the last line is for "host9999.example".
Store makeStore(StoreKind kind)
{
    // The fixed seed makes a kind's store come out the same on every call, so the mixed store
    // checked against ssh-keygen is the one the benchmarks time. Adding or reordering draws
    // changes all the keys and salts that follow.
    QRandomGenerator random(42);
    Store store;
    for (int i = 0; i < kLines; ++i) {
        const QString key = keyText(random);
        const QString name = QStringLiteral("host%1.example").arg(i);
        QString hosts = name;
        if (kind == StoreKind::Hashed) {
            // All lines are hashed here, the last one included; the lookup still finds it through
            // its salt.
            hosts = hashed(name, random);
        } else if (kind == StoreKind::Mixed && i != kLines - 1) {
            // The last line is left out because 9999 % 8 is 7: it would become a revoked pattern,
            // and host9999.example would be neither found by name nor trusted.
            switch (i % 8) {
            case 0:
            case 1:
                break;
            case 2:
                hosts =
                    name + QStringLiteral(",10.%1.%2.%3,alias%4").arg(i / 65536).arg(i / 256 % 256).arg(i % 256).arg(i);
                break;
            case 3:
            case 4:
                hosts = hashed(name, random);
                break;
            case 5:
                hosts = QStringLiteral("[%1]:%2").arg(name).arg(2200 + i % 100);
                break;
            case 6:
                hosts = QStringLiteral("*.zone%1.example,!bad.zone%1.example").arg(i);
                break;
            case 7:
                // The marker goes before the host field, so it can simply lead the text that the
                // key is appended to.
                hosts = QStringLiteral("@revoked rack%1-*.example").arg(i);
                break;
            }
        }
        store.lines << hosts + QLatin1Char(' ') + key;
        store.lastKey = key;
    }
    return store;
}

// Sends the key through the known_hosts parser behind a made-up host name, so that it has the same
// form as the keys in the loaded file it is compared with.
QList<TSshPublicKey> scannedKeys(const QString &key)
{
    TKnownHostsEntry entry;
    ParseKnownHostsEntry(QStringLiteral("x ") + key, entry);
    return {entry.Key};
}

// Making and loading the store stay outside the timed loop. The host is on the last line, so a
// search from the top would pass the other 9,999 first.
void BM_Lookup(benchmark::State &state, StoreKind kind)
{
    const Store store = makeStore(kind);
    const TKnownHostsFile file(store.lines);
    const QByteArray name = KnownHostsLookupName(QStringLiteral("host9999.example"), 22);
    for (auto _ : state) {
        const QList<int> covering = file.Covering(name);
        // No pattern in the mixed store covers this name, so one line is the right answer for all
        // three kinds.
        if (covering.size() != 1)
            state.SkipWithError("the host was not found once");
        benchmark::DoNotOptimize(covering);
    }
}

void BM_Verdict(benchmark::State &state, StoreKind kind)
{
    const Store store = makeStore(kind);
    const TKnownHostsFile file(store.lines);
    const QByteArray name = KnownHostsLookupName(QStringLiteral("host9999.example"), 22);
    // The very key recorded for the host, so the only right verdict is trusted; another would mean
    // that a different path is being timed.
    const QList<TSshPublicKey> scanned = scannedKeys(store.lastKey);
    for (auto _ : state) {
        const THostKeyJudgement judgement = JudgeHostKeys(file, name, "host9999.example", scanned, 1700000000);
        if (judgement.State != THostTrustState::htsTrusted)
            state.SkipWithError("the host is not trusted");
        benchmark::DoNotOptimize(judgement);
    }
}

// A miss: the answer is empty only after no line is left that could cover the name, hashed ones
// included.
void BM_LookupUnknownHost(benchmark::State &state, StoreKind kind)
{
    const TKnownHostsFile file(makeStore(kind).lines);
    const QByteArray name = KnownHostsLookupName(QStringLiteral("nowhere.example"), 22);
    for (auto _ : state)
        benchmark::DoNotOptimize(file.Covering(name));
}

// The file object dies inside the loop, so the time covers releasing the entries as well as
// building them.
void BM_Load(benchmark::State &state, StoreKind kind)
{
    const QStringList lines = makeStore(kind).lines;
    for (auto _ : state) {
        const TKnownHostsFile file(lines);
        benchmark::DoNotOptimize(file.Entries().data());
    }
}

// The service as a dialog calls it: read the trust store, load it, answer.
void BM_IsHostTrusted(benchmark::State &state, StoreKind kind)
{
    QString error;
    QStringList lines = makeStore(kind).lines;
    // Written once before timing, to the data folder that main has pointed at a temporary place.
    // The timed calls name only host and port and hold no loaded file between them.
    if (!SaveTrustStore(lines, error))
        state.SkipWithError("the store could not be written");
    for (auto _ : state) {
        if (!IsHostTrusted(QStringLiteral("host9999.example"), 22))
            state.SkipWithError("the host is not trusted");
    }
}

// The second argument becomes part of the name, as in "BM_Lookup/plain", and main puts the same
// names together to fetch the results.
BENCHMARK_CAPTURE(BM_Lookup, plain, StoreKind::Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Lookup, mixed, StoreKind::Mixed)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Lookup, hashed, StoreKind::Hashed)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Verdict, plain, StoreKind::Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Verdict, mixed, StoreKind::Mixed)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Verdict, hashed, StoreKind::Hashed)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LookupUnknownHost, plain, StoreKind::Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LookupUnknownHost, mixed, StoreKind::Mixed)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LookupUnknownHost, hashed, StoreKind::Hashed)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Load, plain, StoreKind::Plain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, mixed, StoreKind::Mixed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, hashed, StoreKind::Hashed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IsHostTrusted, plain, StoreKind::Plain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IsHostTrusted, mixed, StoreKind::Mixed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IsHostTrusted, hashed, StoreKind::Hashed)->Unit(benchmark::kMillisecond);

// The mixed store's answers for a few names against ssh-keygen -F.
bool checkAgainstSshKeygen(const QString &folder)
{
    const QStringList lines = makeStore(StoreKind::Mixed).lines;
    const QString path = folder + QStringLiteral("/known_hosts");
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    for (const QString &line : lines)
        out.write(line.toUtf8() + '\n');
    // Closing writes out what is still buffered before ssh-keygen opens the file.
    out.close();
    const TKnownHostsFile file(lines);
    const std::string keygen = QStandardPaths::findExecutable(QStringLiteral("ssh-keygen")).toStdString();
    int agree = 0;
    // These cover a plain name, an alias from a list, a hashed name, a name with a port, a
    // pattern, a name its ! pattern excludes and a revoked pattern. For bad.zone6.example both
    // sides have to come up empty.
    const QStringList names {
        QStringLiteral("host9999.example"),  QStringLiteral("host8.example"),        QStringLiteral("alias10"),
        QStringLiteral("host3.example"),     QStringLiteral("[host5.example]:2205"), QStringLiteral("a.zone6.example"),
        QStringLiteral("bad.zone6.example"), QStringLiteral("rack7-1.example")};
    for (const QString &name : names) {
        const benchsupport::ProcessRun run =
            benchsupport::RunProcess({keygen, "-F", name.toStdString(), "-f", path.toStdString()});
        QStringList expected;
        for (const QString &line : QString::fromStdString(run.output).split(QLatin1Char('\n'))) {
            const QString prefix = QStringLiteral("# Host %1 found: line ").arg(name);
            if (line.startsWith(prefix))
                expected << line.mid(prefix.size()).section(QLatin1Char(' '), 0, 0);
        }
        QStringList found;
        for (const int index : file.Covering(name.toUtf8()))
            found << QString::number(file.Entries()[std::size_t(index)].Line + 1);
        // The lists have to be equal in order too, so an extra, missing or repeated line counts as
        // a disagreement.
        agree += found == expected ? 1 : 0;
    }
    std::printf("check: %d of %d names found on the same lines as ssh-keygen -F\n", agree, int(names.size()));
    return agree == names.size();
}

// Real and processor time of every run: on a machine that others use too the
// processor time is the figure that says what a lookup costs.
class TimesReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.iterations > 0) {
                const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
                // Dividing by the unit's multiplier stores seconds, whichever unit a benchmark
                // prints in. The captured benchmarks take no further arguments, so the function's
                // name is enough to tell them apart.
                m_times[run.run_name.function_name] = {run.GetAdjustedRealTime() / unit,
                                                       run.GetAdjustedCPUTime() / unit};
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Milliseconds, real and processor.
    std::pair<double, double> milliseconds(const std::string &name) const
    {
        const auto found = m_times.find(name);
        // A benchmark that was filtered out reads as zero for both times.
        return found == m_times.end()
                   ? std::pair<double, double>()
                   : std::pair<double, double>(found->second.first * 1e3, found->second.second * 1e3);
    }

private:
    std::map<std::string, std::pair<double, double>> m_times;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir root;
    // Has to be set before any benchmark saves the trust store, so that the made-up hosts go to
    // the temporary folder and not into the user's own store.
    qputenv("LOCALAPPDATA", root.filePath(QStringLiteral("appdata")).toLocal8Bit());
    const bool agrees = checkAgainstSshKeygen(root.path());
    if (!agrees)
        std::printf("check FAILED: the matcher does not find what ssh-keygen -F finds\n");

    benchmark::Initialize(&argc, argv);
    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nA lookup in 10,000 lines once loaded (goal: under 1 ms; real time, processor time):\n");
    for (const char *kind : {"plain", "mixed", "hashed"}) {
        const auto lookup = reporter.milliseconds(std::string("BM_Lookup/") + kind);
        const auto verdict = reporter.milliseconds(std::string("BM_Verdict/") + kind);
        // The slower of the two real times is held to the goal: a lookup of 0.2 ms with a verdict
        // of 1.1 ms is "NOT met". The processor times in brackets do not count towards it.
        std::printf("  %-7s lookup %.3f ms (%.3f ms), verdict %.3f ms (%.3f ms): %s\n", kind, lookup.first,
                    lookup.second, verdict.first, verdict.second,
                    std::max(lookup.first, verdict.first) < 1.0 ? "met" : "NOT met");
    }
    std::printf("peak memory %.1f MB\n", benchsupport::PeakMemoryMegabytes());
    // Disagreement with ssh-keygen makes the exit code 1, after the benchmarks have still run; a
    // missed goal does not.
    return agrees ? 0 : 1;
}

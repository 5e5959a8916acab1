// The program's own stores at a size few people reach: key-locations.ini with
// 100,000 entries (20,000 keys on five server accounts each, every other entry
// verified) and hosts.ini with 4,000 profiles. Goals: the whole store loads in
// under 150 ms, finding a key's entries in the loaded store takes the same time
// whatever its size, and `vantrel-cli where` over the store stays within 2x of
// reading the file (bench_read_floor: read it whole, count its lines), whole
// processes run by turns. Figures for the sizes that used to take seconds
// follow, for the record.

#include "BenchSupport.h"

#include "keys/KeyDiscovery.h"
#include "platform/AtomicFile.h"
#include "servers/HostProfiles.h"
#include "servers/KeyLocations.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>

namespace {

constexpr int kEntries = 100000;
constexpr int kAccountsPerKey = 5;
constexpr int kRuns = 15;

// Set by main before the first useStore, which writes to it.
QString g_storePath;
QString g_keyFingerprint;           // a real key's, recorded on five accounts
// Built once per size and then reused. The bytes contain g_keyFingerprint, so that must be set
// before a store is first asked for.
std::map<int, QByteArray> g_stores; // entries -> store bytes

// The SHA-256 of the key's number, so the same key gets the same text in any store. Its 32 bytes
// make 43 base64 characters once the padding is dropped, the length of a real fingerprint.
QString syntheticFingerprint(int key)
{
    return QStringLiteral("SHA256:") +
           QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(key), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::OmitTrailingEquals));
}

// A store in the program's own form; the real key takes the middle key's place.
QByteArray makeStore(int entries)
{
    QByteArray store = "\xEF\xBB\xBF";
    // A verified entry comes to a little over 300 bytes, so the buffer does not have to grow on
    // the way.
    store.reserve(entries * 330);
    const int keys = entries / kAccountsPerKey;
    for (int i = 0; i < entries; ++i) {
        const int key = i / kAccountsPerKey;
        // With 100,000 entries there are 20,000 keys, and the real one replaces key 10,000, in
        // entries 50,000 to 50,004. With 1,000 entries it is key 100, in entries 500 to 504.
        const QString fingerprint = key == keys / 2 ? g_keyFingerprint : syntheticFingerprint(key);
        // The third number of the address runs from 0 to 4 within a key, which makes its five
        // accounts differ; the last stays between 1 and 250.
        store += "[Location." + QByteArray::number(i) + "]\r\nFingerprint=" + fingerprint.toLatin1() +
                 "\r\nHostName=10.0." + QByteArray::number(i % kAccountsPerKey) + "." +
                 QByteArray::number(key % 250 + 1) +
                 "\r\nPort=22\r\nUserName=deploy\r\n"
                 "Installed=2026-01-02T03:04:05Z\r\nMethod=agent\r\n";
        if (i % 2 == 0)
            store += "Verified=2026-02-03T04:05:06Z\r\nVerification=ok\r\nVerificationMessage=Authentication "
                     "successful. The server accepted a public key.\r\n";
        store += "\r\n";
    }
    return store;
}

// Writes the file even when the bytes were built before, so the caller starts from the original
// store whatever an earlier benchmark changed in it.
bool useStore(int entries)
{
    if (!g_stores.count(entries))
        g_stores[entries] = makeStore(entries);
    QString error;
    return WriteFileAtomically(g_storePath, g_stores[entries], error);
}

void BM_LoadStore(benchmark::State &state)
{
    useStore(int(state.range(0)));
    for (auto _ : state) {
        const TKeyLocationIndex index = TKeyLocationIndex::Load();
        // A load that comes back short would look fast, so a wrong count turns the run into an
        // error.
        if (int(index.All().size()) != state.range(0))
            state.SkipWithError("wrong entry count");
        benchmark::DoNotOptimize(index);
    }
}

// The index is loaded once outside the timed loop, so only Of() is measured, and the three sizes
// can be compared for growth.
void BM_LookupInLoadedStore(benchmark::State &state)
{
    useStore(int(state.range(0)));
    const TKeyLocationIndex index = TKeyLocationIndex::Load();
    for (auto _ : state) {
        const TKeyLocationList found = index.Of(g_keyFingerprint);
        if (found.size() != kAccountsPerKey)
            state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(found);
    }
}

// The floor for BM_LocationsOfKey: the same file read whole, with nothing made of its contents.
void BM_ReadFile(benchmark::State &state)
{
    useStore(int(state.range(0)));
    for (auto _ : state) {
        QByteArray bytes;
        QString error;
        ReadWholeFile(g_storePath, bytes, error);
        benchmark::DoNotOptimize(bytes);
    }
}

// The benchmark holds no index between calls here, unlike BM_LookupInLoadedStore; the timed part
// is the full call from fingerprint to entries.
void BM_LocationsOfKey(benchmark::State &state)
{
    useStore(int(state.range(0)));
    for (auto _ : state) {
        const TKeyLocationList found = LocationsOfKey(g_keyFingerprint);
        if (found.size() != kAccountsPerKey)
            state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(found);
    }
}

// One verification noted: the store read, changed and written whole (with its sync) under the lock.
void BM_RecordOneVerification(benchmark::State &state)
{
    useStore(int(state.range(0)));
    for (auto _ : state)
        RecordKeyVerified(g_keyFingerprint, QStringLiteral("10.0.0.126"), 22, QStringLiteral("deploy"), true,
                          QStringLiteral("Authentication successful. The server accepted a public key."));
}

// main asks the reporter for these results by name and argument, such as "BM_LoadStore/100000".
// After a rename or another kEntries those lookups would find nothing and read as 0.
BENCHMARK(BM_LoadStore)->Arg(1000)->Arg(10000)->Arg(kEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupInLoadedStore)->Arg(1000)->Arg(10000)->Arg(kEntries)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadFile)->Arg(kEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocationsOfKey)->Arg(kEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordOneVerification)->Arg(5000)->Arg(kEntries)->Unit(benchmark::kMillisecond);

std::string wholeProcessTime(const std::vector<std::string> &argv)
{
    benchsupport::Timings timings;
    // An untimed first run brings the program and its files into the page cache, so that the five
    // timed ones start alike.
    benchsupport::RunProcess(argv);
    for (int run = 0; run < 5; ++run)
        timings.add(benchsupport::RunProcess(argv));
    return timings.text();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir root;
    // Set before the store's path is asked for. Programs started by RunProcess inherit it through
    // environ, so they see the same data folder as this process.
    qputenv("LOCALAPPDATA", root.filePath(QStringLiteral("appdata")).toLocal8Bit());
    QDir().mkpath(root.filePath(QStringLiteral("appdata/Vantrel")));
    g_storePath = KeyLocationStorePath();

    // A real key, so that vantrel-cli where reads it as it would read the user's.
    const QString key = root.filePath(QStringLiteral("id_bench"));
    const std::string keygen = QStandardPaths::findExecutable(QStringLiteral("ssh-keygen")).toStdString();
    // The empty -N means no passphrase, so ssh-keygen has nothing to ask. If it is absent or
    // fails, there is no .pub file and the load below ends the program with an error.
    benchsupport::RunProcess({keygen, "-q", "-t", "ed25519", "-N", "", "-f", key.toStdString()});
    std::unique_ptr<TSSHKeyInfo> record;
    QString error;
    if (!LoadPublicKeyFile(key + QStringLiteral(".pub"), record, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // Has to come before the first useStore, which builds the fingerprint into the store's bytes
    // and keeps them.
    g_keyFingerprint = record->Fingerprint();

    const std::string cli = VANTREL_CLI_PATH;
    const std::vector<std::string> where {cli, "where", (key + QStringLiteral(".pub")).toStdString()};
    const std::vector<std::string> floor {BENCH_READ_FLOOR_PATH, g_storePath.toStdString()};
    useStore(kEntries);
    const benchsupport::ProcessRun check = benchsupport::RunProcess(where);
    // Counts one line of output per account, so 5 is the right answer. The program's error output
    // comes through the same pipe and would be counted too.
    const int listed = int(std::count(check.output.begin(), check.output.end(), '\n'));
    std::printf("check: vantrel-cli where lists %d of the key's %d accounts (exit code %d); store %.1f MB\n", listed,
                kAccountsPerKey, check.exitCode, double(g_stores[kEntries].size()) / 1e6);
    // The floor gets its untimed first run here; the check above was that of vantrel-cli.
    benchsupport::RunProcess(floor);
    benchsupport::Timings vantrel;
    benchsupport::Timings reading;
    for (int run = 0; run < kRuns; ++run) {
        // The two alternate so that run n of one and run n of the other meet the machine in much
        // the same state, as the ratio by pairs needs.
        vantrel.add(benchsupport::RunProcess(where));
        reading.add(benchsupport::RunProcess(floor));
    }
    std::printf("\n");
    benchsupport::PrintRatioRow("vantrel-cli where over 100,000 entries (whole process)", vantrel, "reading", reading,
                                2.0);
    benchsupport::Timings start;
    // Starting the program is part of the figure for where; this shows how much of it that may be.
    for (int run = 0; run < kRuns; ++run)
        start.add(benchsupport::RunProcess({cli, "--version"}));
    std::printf("  (vantrel-cli --version alone: %s)\n", start.text().c_str());

    std::printf("\nSizes that used to take seconds (whole processes, median of 5):\n");
    for (const int entries : {1000, 2000, 4000, 5000}) {
        useStore(entries);
        std::printf("  vantrel-cli where, %d entries: %s\n", entries, wholeProcessTime(where).c_str());
    }
    THostProfileList profiles;
    for (int i = 0; i < 4000; ++i) {
        profiles.push_back(std::make_unique<THostProfile>());
        profiles.back()->Name = QStringLiteral("server %1").arg(i);
        profiles.back()->HostName = QStringLiteral("10.1.%1.%2").arg(i / 250).arg(i % 250 + 1);
    }
    SaveHostProfiles(profiles, error);
    std::printf("  vantrel-cli hosts, 4,000 profiles: %s\n", wholeProcessTime({cli, "hosts"}).c_str());
    std::printf("  vantrel-cli hosts add, 4,000 profiles: %s\n",
                wholeProcessTime({cli, "hosts", "add", "one more", "10.9.9.9"}).c_str());

    std::printf("\nIn this process (goal: BM_LoadStore/100000 under 150 ms; BM_LookupInLoadedStore flat):\n");
    std::fflush(stdout);
    // The benchmark library reads its options only now, so a filter on the command line affects
    // the part below and not the whole-process runs above.
    benchmark::Initialize(&argc, argv);
    benchsupport::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double loadMs = reporter.seconds("BM_LoadStore/100000") * 1000;
    // Processor time too: on a busy machine the clock on the wall runs on while others work.
    useStore(kEntries);
    std::vector<double> loadCpu;
    for (int run = 0; run < 5; ++run) {
        // std::clock counts the processor time of the whole process, its threads included. The
        // store was written afresh just before, since BM_RecordOneVerification works on the same
        // file.
        const std::clock_t before = std::clock();
        benchmark::DoNotOptimize(TKeyLocationIndex::Load());
        loadCpu.push_back(double(std::clock() - before) * 1000 / CLOCKS_PER_SEC);
    }
    std::sort(loadCpu.begin(), loadCpu.end());
    // The goal is held to the wall time; the processor time, the middle one of five loads, is
    // printed for comparison only.
    std::printf("load of 100,000 entries: %.1f ms (processor time %.1f ms), goal < 150 ms: %s\n", loadMs,
                loadCpu[loadCpu.size() / 2], loadMs < 150 ? "met" : "NOT met");
    std::printf("lookup in a loaded store: %.2f / %.2f / %.2f us for 1,000 / 10,000 / 100,000 entries\n",
                reporter.seconds("BM_LookupInLoadedStore/1000") * 1e6,
                reporter.seconds("BM_LookupInLoadedStore/10000") * 1e6,
                reporter.seconds("BM_LookupInLoadedStore/100000") * 1e6);
    const double readMs = reporter.seconds("BM_ReadFile/100000") * 1000;
    const double whereMs = reporter.seconds("BM_LocationsOfKey/100000") * 1000;
    std::printf("a key's entries from the file: %.1f ms against reading it %.1f ms: %.2fx, goal <= 2x: %s\n", whereMs,
                readMs, whereMs / readMs, whereMs <= 2 * readMs ? "met" : "NOT met");
    std::printf("peak memory %.1f MB\n", benchsupport::PeakMemoryMegabytes());
    // Only the check of the listed accounts decides the exit code. A missed goal is printed and
    // still ends with 0.
    return listed == kAccountsPerKey ? 0 : 1;
}

// Listing 10,000 public keys of mixed kinds (a third of them with private-key
// files): the whole `vantrel-cli list` process against the floor under it, a
// plain C++ program that only reads each file, decodes its key and hashes it
// with libcrypto's SHA-256 (bench_list_floor), run by turns. Every fingerprint
// and RSA size is checked against `ssh-keygen -lf` first. DiscoverKeys inside
// this process follows, for the record. The goal is set on processor time:
// the listing may spread over both cores where the floor uses one, and a
// machine busy with other work moves wall time more.

#include "BenchSupport.h"

#include "keys/KeyDiscovery.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kKeyCount = 10000;
constexpr int kRuns = 41; // alternating pairs: a shared machine moves single runs by a tenth
QString g_folder;

void BM_DiscoverKeys(benchmark::State &state)
{
    for (auto _ : state) {
        TSSHKeyList keys;
        if (DiscoverKeys(g_folder, keys) != kKeyCount)
            state.SkipWithError("wrong key count");
        benchmark::DoNotOptimize(keys);
    }
}

// The same with a display-name store of 100 names, which every key looks itself up in.
void BM_DiscoverKeysWithNames(benchmark::State &state)
{
    const QString store = g_folder + QStringLiteral("/../appdata/Vantrel/key-names.ini");
    QDir().mkpath(g_folder + QStringLiteral("/../appdata/Vantrel"));
    QFile file(store);
    file.open(QIODevice::WriteOnly);
    file.write("[DisplayNames]\r\n");
    for (int i = 0; i < 100; ++i)
        file.write("SHA256:" + QByteArray::number(i).rightJustified(43, 'x') + "=Name " + QByteArray::number(i) +
                   "\r\n");
    file.close();
    BM_DiscoverKeys(state);
    QFile::remove(store);
}

BENCHMARK(BM_DiscoverKeys)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DiscoverKeysWithNames)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// What ssh-keygen -lf says of every key: comment -> "bits fingerprint".
QMap<QString, QString> sshKeygenFingerprints(const QString &folder, const QString &allKeys)
{
    QFile all(allKeys);
    all.open(QIODevice::WriteOnly);
    for (const QString &name : QDir(folder).entryList({QStringLiteral("*.pub")}, QDir::Files))
        all.write([&] {
            QFile key(folder + QLatin1Char('/') + name);
            key.open(QIODevice::ReadOnly);
            return key.readAll();
        }());
    all.close();
    const std::string keygen = QStandardPaths::findExecutable(QStringLiteral("ssh-keygen")).toStdString();
    const benchsupport::ProcessRun run = benchsupport::RunProcess({keygen, "-l", "-f", allKeys.toStdString()});
    QMap<QString, QString> byComment;
    for (const QString &line : QString::fromStdString(run.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char(' '));
        if (fields.size() >= 3)
            byComment.insert(fields.at(2), fields.at(0) + QLatin1Char(' ') + fields.at(1));
    }
    return byComment;
}

// Vantrel's list against ssh-keygen: same fingerprints, the same RSA sizes, a third paired.
bool checkAgainstSshKeygen(const std::string &cli, const QString &allKeys)
{
    const QMap<QString, QString> expected = sshKeygenFingerprints(g_folder, allKeys);
    const benchsupport::ProcessRun run = benchsupport::RunProcess({cli, "list", "--json", g_folder.toStdString()});
    const QJsonArray keys = QJsonDocument::fromJson(QByteArray::fromStdString(run.output)).array();
    int agree = 0;
    int paired = 0;
    for (const QJsonValue &value : keys) {
        const QJsonObject key = value.toObject();
        const QString seen = expected.value(key.value(QStringLiteral("comment")).toString());
        const QString strength = key.value(QStringLiteral("strength")).toString();
        const bool sameFingerprint =
            seen.section(QLatin1Char(' '), 1) == key.value(QStringLiteral("fingerprint")).toString();
        const bool sameSize = key.value(QStringLiteral("kind")) != QLatin1String("RSA") ||
                              strength == seen.section(QLatin1Char(' '), 0, 0) + QStringLiteral("-bit");
        agree += sameFingerprint && sameSize ? 1 : 0;
        paired += key.value(QStringLiteral("status")) == QLatin1String("Key pair") ? 1 : 0;
    }
    std::printf("check: %d of %d keys listed; %d of %d agree with ssh-keygen -lf (fingerprint, RSA size); "
                "%d key pairs (expected %d)\n",
                int(keys.size()), kKeyCount, agree, int(expected.size()), paired, (kKeyCount + 2) / 3);
    return keys.size() == kKeyCount && agree == kKeyCount && expected.size() == kKeyCount &&
           paired == (kKeyCount + 2) / 3;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir root;
    g_folder = root.filePath(QStringLiteral("keys"));
    // No display names unless a benchmark writes them; keep away from the real data folder.
    qputenv("LOCALAPPDATA", root.filePath(QStringLiteral("appdata")).toLocal8Bit());
    QString error;
    if (!benchsupport::MakeKeyFolder(g_folder, kKeyCount, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const std::string cli = VANTREL_CLI_PATH;
    const std::string floor = BENCH_LIST_FLOOR_PATH;
    const bool agrees = checkAgainstSshKeygen(cli, root.filePath(QStringLiteral("all-keys.pub")));
    if (!agrees)
        std::printf("check FAILED: the listing does not match ssh-keygen\n");

    // vantrel-cli writes tab-separated lines into the pipe, as for a script.
    const std::vector<std::string> list {cli, "list", g_folder.toStdString()};
    const std::vector<std::string> anchor {floor, g_folder.toStdString()};
    benchsupport::RunProcess(list); // the files into the page cache
    benchsupport::RunProcess(anchor);
    benchsupport::Timings vantrel;
    benchsupport::Timings floorTimes;
    for (int run = 0; run < kRuns; ++run) {
        vantrel.add(benchsupport::RunProcess(list));
        floorTimes.add(benchsupport::RunProcess(anchor));
    }
    std::printf("\n");
    benchsupport::PrintRatioRow("vantrel-cli list of 10,000 keys (whole process, into a pipe)", vantrel, "C floor",
                                floorTimes, 1.3, benchsupport::GoalOn::ProcessorTime);
    std::printf("\nDiscoverKeys inside this process (for the record, no goal):\n");
    std::fflush(stdout);

    benchmark::Initialize(&argc, argv);
    benchsupport::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("peak memory %.1f MB\n", benchsupport::PeakMemoryMegabytes());
    return agrees ? 0 : 1;
}

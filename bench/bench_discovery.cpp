// DiscoverKeys over 10,000 public keys of mixed kinds, against a floor that
// only reads the same files and hashes their decoded blobs.

#include "BenchSupport.h"

#include "keys/KeyParsing.h"

#include "keys/KeyDiscovery.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kKeyCount = 10000;
QString g_folder;

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, '\0');
    for (char &byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// Blobs of the real shapes; the contents are random, which parsing and hashing do not mind.
QByteArray keyLine(int index)
{
    QByteArray type;
    QByteArray blob;
    switch (index % 5) {
    case 0:
        type = "ssh-ed25519";
        blob = SshWireString(type) + SshWireString(randomBytes(32));
        break;
    case 1:
        type = "ecdsa-sha2-nistp256";
        blob = SshWireString(type) + SshWireString("nistp256") + SshWireString("\x04" + randomBytes(64));
        break;
    case 2:
        type = "ecdsa-sha2-nistp384";
        blob = SshWireString(type) + SshWireString("nistp384") + SshWireString("\x04" + randomBytes(96));
        break;
    case 3:
        type = "ssh-rsa";
        blob = SshWireString(type) + SshWireString("\x01\x00\x01") + SshWireString('\0' + randomBytes(384));
        break;
    default:
        type = "ssh-rsa";
        blob = SshWireString(type) + SshWireString("\x01\x00\x01") + SshWireString('\0' + randomBytes(512));
        break;
    }
    return type + ' ' + blob.toBase64() + " user" + QByteArray::number(index) + "@bench\n";
}

void makeFolder(const QString &folder)
{
    for (int i = 0; i < kKeyCount; ++i) {
        QFile file(folder + QStringLiteral("/key%1.pub").arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(keyLine(i));
        if (i % 3 == 0) { // a third are pairs
            QFile privateKey(folder + QStringLiteral("/key%1").arg(i));
            privateKey.open(QIODevice::WriteOnly);
        }
    }
}

void BM_Floor(benchmark::State &state)
{
    for (auto _ : state) {
        int hashed = 0;
        QDirIterator entries(g_folder, {QStringLiteral("*.pub")}, QDir::Files);
        while (entries.hasNext()) {
            QFile file(entries.next());
            file.open(QIODevice::ReadOnly);
            const QList<QByteArray> fields = file.readAll().split(' ');
            const QByteArray digest =
                QCryptographicHash::hash(QByteArray::fromBase64(fields.value(1)), QCryptographicHash::Sha256);
            benchmark::DoNotOptimize(digest);
            ++hashed;
        }
        if (hashed != kKeyCount)
            state.SkipWithError("wrong file count");
    }
}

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
    const QString store = g_folder + QStringLiteral("/appdata/Vantrel/key-names.ini");
    QDir().mkpath(g_folder + QStringLiteral("/appdata/Vantrel"));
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

BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DiscoverKeys)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DiscoverKeysWithNames)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir folder;
    g_folder = folder.path();
    // Display names are looked up for every key; keep them away from the real data folder.
    qputenv("LOCALAPPDATA", (folder.path() + QStringLiteral("/appdata")).toLocal8Bit());
    makeFolder(g_folder);

    benchmark::Initialize(&argc, argv);
    benchsupport::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double floor = reporter.seconds("BM_Floor");
    const double discover = reporter.seconds("BM_DiscoverKeys");
    std::printf("\nfloor %.1f ms, DiscoverKeys %.1f ms, ratio %.2f (goal <= 2.00)\n", floor * 1e3, discover * 1e3,
                floor > 0 ? discover / floor : 0.0);
    const double named = reporter.seconds("BM_DiscoverKeysWithNames");
    std::printf("with 100 display names %.1f ms, ratio %.2f\n", named * 1e3, floor > 0 ? named / floor : 0.0);
    std::printf("peak memory %.1f MB (goal < 60 MB)\n", benchsupport::PeakMemoryMegabytes());
    return 0;
}

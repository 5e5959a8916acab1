// A full sweep of 127.0.0.0/24 with 10 listening hosts, phase by phase, next to
// nmap's TCP connect scan of the same range (when nmap is installed).
// Loopback only: every address of the sweep lies in 127.0.0.0/8.

#include "BenchSupport.h"

#include "discovery/SubnetSweep.h"

#include <QProcess>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kRuns = 5;
constexpr int kListeners = 10;

// Accepts, greets and closes, until told to stop.
class Listener
{
public:
    Listener(const char *address, int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_port = htons(std::uint16_t(port));
        ::inet_pton(AF_INET, address, &local.sin_addr);
        m_ok = ::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0 && ::listen(m_fd, 64) == 0;
        timeval tick {0, 50000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
        m_thread = std::thread([this] {
            while (!m_stop) {
                const int client = ::accept(m_fd, nullptr, nullptr);
                if (client < 0)
                    continue;
                const char greeting[] = "SSH-2.0-Bench_1.0\r\n";
                (void)!::send(client, greeting, sizeof greeting - 1, MSG_NOSIGNAL);
                ::close(client);
            }
        });
    }
    ~Listener()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    bool ok() const { return m_ok; }

private:
    int m_fd = -1;
    bool m_ok = false;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length);
    ::close(fd);
    return ntohs(local.sin_port);
}

} // namespace

int main()
{
    const int port = freePort();
    std::vector<std::unique_ptr<Listener>> listeners;
    char address[32];
    for (int i = 0; i < kListeners; ++i) {
        std::snprintf(address, sizeof address, "127.0.0.%d", 10 + i * 24);
        listeners.push_back(std::make_unique<Listener>(address, port));
        if (!listeners.back()->ok()) {
            std::fprintf(stderr, "cannot listen on %s:%d\n", address, port);
            return 1;
        }
    }

    std::vector<double> phase1;
    std::vector<double> phase2;
    std::vector<double> total;
    for (int run = 0; run < kRuns; ++run) {
        std::vector<sweep::SweepHit> hits;
        sweep::SweepTimings timings;
        const auto start = std::chrono::steady_clock::now();
        const int found = sweep::SweepSubnet("127.0.0.1", port, 1200, 800, hits, &timings);
        total.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        phase1.push_back(timings.connectPhaseMs);
        phase2.push_back(timings.bannerPhaseMs);
        if (found != kListeners) {
            std::fprintf(stderr, "found %d hosts, expected %d\n", found, kListeners);
            return 1;
        }
    }
    std::printf("ScanSubnet 127.0.0.0/24, %d listeners, median of %d runs:\n", kListeners, kRuns);
    std::printf("  phase 1 (connect sweep)  %8.1f ms   (bound: 5 batches x 1200 ms = 6000 ms)\n", median(phase1));
    std::printf("  phase 2 (banner reads)   %8.1f ms\n", median(phase2));
    std::printf("  total                    %8.1f ms\n", median(total));

    const QString nmap = QStandardPaths::findExecutable(QStringLiteral("nmap"));
    if (nmap.isEmpty()) {
        std::printf("nmap not installed: no comparison (bench/run installs it)\n");
        return 0;
    }
    std::vector<double> nmapTimes;
    for (int run = 0; run < kRuns; ++run) {
        QProcess process;
        const auto start = std::chrono::steady_clock::now();
        process.start(nmap, {QStringLiteral("-sT"), QStringLiteral("-n"), QStringLiteral("-Pn"), QStringLiteral("-p"),
                             QString::number(port), QStringLiteral("127.0.0.0/24")});
        process.waitForFinished(120000);
        nmapTimes.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("  nmap -sT -n -Pn -p %d 127.0.0.0/24   %8.1f ms (connect scan only, no banners)\n", port,
                median(nmapTimes));
    std::printf("peak memory %.1f MB\n", benchsupport::PeakMemoryMegabytes());
    return 0;
}

// The sweep as a whole process, `vantrel-cli sweep`, against nmap's TCP
// connect scan of the same /24 (`nmap -sT -Pn -n`), run by turns, on the two
// slow paths of a real network:
//
//  - 245 of the 254 addresses drop SYNs, as a LAN's empty addresses do (here a
//    firewall rule of nftables); 5 hosts greet, 4 refuse; then 2 of those 4
//    accept and never speak instead;
//  - 10 hosts accept and never speak; the others refuse.
//
// Loopback only, and only in a network namespace of its own: bench/run starts
// this program with `unshare --net`. It refuses to add its firewall rule or to
// sweep anywhere that has any interface but lo.

#include "BenchSupport.h"

#include <QStandardPaths>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRuns = 7;
const char kTable[] = "vantrel_bench";

// Accepts connections until stopped: greets and closes, or holds them open and says nothing.
class Listener
{
public:
    Listener(const std::string &address, int port, const std::string &greeting)
        : m_greeting(greeting)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_port = htons(std::uint16_t(port));
        ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
        m_ok = ::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0 && ::listen(m_fd, 256) == 0;
        m_thread = std::thread([this] { serve(); });
    }
    ~Listener()
    {
        m_stop = true;
        m_thread.join();
        for (const int client : m_held)
            ::close(client);
        ::close(m_fd);
    }
    bool ok() const { return m_ok; }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd entry {m_fd, POLLIN, 0};
            if (::poll(&entry, 1, 50) <= 0)
                continue;
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            if (m_greeting.empty()) {
                m_held.push_back(client);
                continue;
            }
            (void)!::send(client, m_greeting.data(), m_greeting.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    int m_fd = -1;
    bool m_ok = false;
    std::string m_greeting;
    std::vector<int> m_held;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

// Only loopback here: the suite's own kind of network namespace.
bool onlyLoopback()
{
    struct if_nameindex *interfaces = ::if_nameindex();
    if (!interfaces)
        return false;
    bool alone = true;
    for (const struct if_nameindex *i = interfaces; i->if_index != 0; ++i)
        alone = alone && std::string(i->if_name) == "lo";
    ::if_freenameindex(interfaces);
    return alone;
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

std::string address(int host)
{
    return "127.0.0." + std::to_string(host);
}

int lineCount(const std::string &text, const std::string &part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

struct Comparison
{
    benchsupport::Timings vantrel;
    benchsupport::Timings nmap;
    std::string lastOutput;
};

// Without nmap, Vantrel's runs alone.
Comparison compare(const std::string &cli, const std::string &nmap, int port)
{
    const std::vector<std::string> sweep {cli, "sweep", "127.0.0.1", "--port", std::to_string(port)};
    const std::vector<std::string> scan {nmap, "-sT", "-Pn", "-n", "-p", std::to_string(port), "127.0.0.0/24"};
    Comparison comparison;
    for (int run = 0; run < kRuns; ++run) {
        const benchsupport::ProcessRun swept = benchsupport::RunProcess(sweep);
        comparison.vantrel.add(swept);
        comparison.lastOutput = swept.output;
        if (!nmap.empty())
            comparison.nmap.add(benchsupport::RunProcess(scan));
    }
    return comparison;
}

} // namespace

int main()
{
    if (!onlyLoopback()) {
        std::fprintf(stderr, "bench_sweep runs only in a network namespace of its own with lo alone: use bench/run\n");
        return 1;
    }
    const std::string cli = VANTREL_CLI_PATH;
    const std::string nmap = QStandardPaths::findExecutable(QStringLiteral("nmap")).toStdString();
    const std::string nft = QStandardPaths::findExecutable(QStringLiteral("nft")).toStdString();
    if (nft.empty()) {
        std::fprintf(stderr, "nft is needed for the hosts that drop SYNs (bench/run installs it)\n");
        return 1;
    }
    if (nmap.empty())
        std::printf("nmap is not installed (bench/run installs it): Vantrel's figures only, no ratio to nmap\n");
    const int port = freePort();

    // 1. Most addresses drop SYNs: the connect time-out is waited for.
    std::vector<std::unique_ptr<Listener>> listeners;
    const std::vector<int> greeting {10, 60, 110, 160, 210};
    const std::vector<int> refusing {11, 61, 111, 161};
    std::string answering;
    for (const int host : greeting) {
        listeners.push_back(std::make_unique<Listener>(address(host), port, "SSH-2.0-Bench_1.0\r\n"));
        if (!listeners.back()->ok())
            return 1;
    }
    for (const int host : greeting)
        answering += (answering.empty() ? "" : ", ") + address(host);
    for (const int host : refusing)
        answering += ", " + address(host);
    const std::string rule = "add table inet " + std::string(kTable) + "\nadd chain inet " + kTable +
                             " input { type filter hook input priority 0; }\nadd rule inet " + kTable +
                             " input ip daddr 127.0.0.1-127.0.0.254 ip daddr != { " + answering + " } tcp dport " +
                             std::to_string(port) + " tcp flags & (syn | ack) == syn drop\n";
    const std::string ruleFile = "/tmp/vantrel-bench-sweep.nft";
    if (FILE *file = std::fopen(ruleFile.c_str(), "w")) {
        std::fputs(rule.c_str(), file);
        std::fclose(file);
    }
    const benchsupport::ProcessRun added = benchsupport::RunProcess({nft, "-f", ruleFile});
    std::remove(ruleFile.c_str());
    if (added.exitCode != 0) {
        std::fprintf(stderr, "nft could not add the rule: %s\n", added.output.c_str());
        return 1;
    }
    Comparison dropping = compare(cli, nmap, port);
    // The same with two of the refusing hosts accepting and never speaking:
    // their banners are waited for while the dropped connects are still pending.
    const std::vector<int> silentAmongDropping {11, 161};
    for (const int host : silentAmongDropping) {
        listeners.push_back(std::make_unique<Listener>(address(host), port, std::string()));
        if (!listeners.back()->ok())
            return 1;
    }
    Comparison mixed = compare(cli, nmap, port);
    benchsupport::RunProcess({nft, "delete", "table", "inet", kTable});
    listeners.clear();
    const std::string droppingWork = "sweep of a /24 where 245 addresses drop SYNs (5 greet, 4 refuse)";
    if (nmap.empty())
        std::printf("%s\n  Vantrel  %s\n", droppingWork.c_str(), dropping.vantrel.text().c_str());
    else
        benchsupport::PrintRatioRow(droppingWork, dropping.vantrel, "nmap", dropping.nmap, 0.9);
    std::printf("  found %d of 5 greeting hosts\n", lineCount(dropping.lastOutput, "\tBench_1.0"));
    const std::string mixedWork = "the same with 2 of the refusing hosts accepting and never speaking";
    if (nmap.empty())
        std::printf("%s\n  Vantrel  %s\n", mixedWork.c_str(), mixed.vantrel.text().c_str());
    else
        benchsupport::PrintRatioRow(mixedWork, mixed.vantrel, "nmap", mixed.nmap, 0.9);
    std::printf("  found %d of 5 greeting hosts, %d of 2 silent ones\n", lineCount(mixed.lastOutput, "\tBench_1.0"),
                lineCount(mixed.lastOutput, "\tSSH (no banner)"));

    // 2. Hosts that accept and never speak: the banner time-out is waited for.
    for (int i = 0; i < 10; ++i) {
        listeners.push_back(std::make_unique<Listener>(address(10 + i * 24), port, std::string()));
        if (!listeners.back()->ok())
            return 1;
    }
    Comparison silent = compare(cli, nmap, port);
    listeners.clear();
    std::printf("sweep with 10 listeners that accept and never speak\n  Vantrel  %s\n",
                silent.vantrel.text().c_str());
    if (!nmap.empty())
        std::printf("  nmap     %s\n", silent.nmap.text().c_str());
    std::printf("  goal <= 1500 ms in all: %s", silent.vantrel.median() <= 1500 ? "met" : "NOT met");
    if (!nmap.empty())
        std::printf(" (%.1fx nmap)", benchsupport::MedianRatio(silent.vantrel, silent.nmap));
    std::printf("\n  found %d of 10 silent hosts\n", lineCount(silent.lastOutput, "\tSSH (no banner)"));
    return 0;
}

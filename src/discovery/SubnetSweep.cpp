#include "SubnetSweep.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using NativeSocket = SOCKET;
constexpr NativeSocket kNoSocket = INVALID_SOCKET;
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using NativeSocket = int;
constexpr NativeSocket kNoSocket = -1;
#endif

namespace Sweep {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFirstHost = 1;
constexpr int kLastHost = 254;
constexpr int kBannerBufferSize = 512;

// Owns one socket; closing happens however the scope is left.
class TSocket
{
public:
    TSocket()
    {
#ifdef _WIN32
        FSocket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
#else
        FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
#endif
    }
    ~TSocket()
    {
        Close();
    }
    TSocket(TSocket &&other) noexcept
        : FSocket(other.FSocket)
    {
        other.FSocket = kNoSocket;
    }
    TSocket &operator=(TSocket &&) = delete;
    TSocket(const TSocket &) = delete;
    TSocket &operator=(const TSocket &) = delete;

    bool IsValid() const
    {
        return FSocket != kNoSocket;
    }
    NativeSocket Native() const
    {
        return FSocket;
    }

    void Close()
    {
        if (FSocket == kNoSocket)
            return;
#ifdef _WIN32
        ::closesocket(FSocket);
#else
        ::close(FSocket);
#endif
        FSocket = kNoSocket;
    }

    // Non-blocking connect. False when it failed at once (no route to the
    // network, an address the system refuses): such a socket never connects,
    // yet poll may call it writable with no error pending.
    bool StartConnect(std::uint32_t address, int port)
    {
#ifdef _WIN32
        u_long nonBlocking = 1;
        ::ioctlsocket(FSocket, FIONBIO, &nonBlocking);
#else
        ::fcntl(FSocket, F_SETFL, ::fcntl(FSocket, F_GETFL, 0) | O_NONBLOCK);
#endif
        sockaddr_in target {};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<std::uint16_t>(port));
        target.sin_addr.s_addr = htonl(address);
        if (::connect(FSocket, reinterpret_cast<const sockaddr *>(&target), sizeof target) == 0)
            return true;
#ifdef _WIN32
        return ::WSAGetLastError() == WSAEWOULDBLOCK;
#else
        return errno == EINPROGRESS || errno == EINTR;
#endif
    }

private:
    NativeSocket FSocket = kNoSocket;
};

bool SocketsAvailable()
{
#ifdef _WIN32
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
#else
    return true;
#endif
}

// Rounded up: a wait that ends a little early would only be waited again.
int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

#ifdef _WIN32
using PollEntry = WSAPOLLFD;
int PollSockets(PollEntry *entries, std::size_t count, int timeoutMs)
{
    return ::WSAPoll(entries, static_cast<ULONG>(count), timeoutMs);
}
#else
using PollEntry = pollfd;
int PollSockets(PollEntry *entries, std::size_t count, int timeoutMs)
{
    return ::poll(entries, static_cast<nfds_t>(count), timeoutMs);
}
#endif

int PollAll(std::vector<PollEntry> &entries, Clock::time_point deadline)
{
    for (;;) {
        const int ready = PollSockets(entries.data(), entries.size(), RemainingMs(deadline));
#ifndef _WIN32
        if (ready < 0 && errno == EINTR)
            continue;
#endif
        return ready;
    }
}

// The hosts from next on, as many at once as the system gives sockets. Each
// host has the connect time-out from its own start; the moment its connect
// completes, its banner is waited for, up to the banner time-out from that
// moment, while other hosts may still be connecting. One receive of at most
// 511 bytes: exactly what a host gets when the hosts are read one after the
// other; only the waiting overlaps. A host that does not accept in time is
// left out. Hits come in ascending host order.
void SweepRound(std::uint32_t base, const std::vector<int> &hosts, std::size_t &next, int port, int connectTimeoutMs,
                int bannerTimeoutMs, std::vector<TSweepHit> &hits)
{
    enum class TStage
    {
        Connecting,
        Listening,
        Done,
        Failed,
    };
    struct TReader
    {
        int Host;
        TSocket Socket;
        TStage Stage;
        Clock::time_point Deadline;
        std::string Banner;
    };
    std::vector<TReader> readers;
    readers.reserve(hosts.size() - next);
    for (; next < hosts.size(); ++next) {
        TSocket socket;
        if (!socket.IsValid())
            break; // out of sockets: the rest wait for the next round
        const Clock::time_point start = Clock::now();
        // One that fails at once (no route, an address the system refuses) is settled, not open.
        const bool started = socket.StartConnect(base + std::uint32_t(hosts[next]), port);
        if (!started)
            socket.Close();
        readers.push_back({hosts[next], std::move(socket), started ? TStage::Connecting : TStage::Failed,
                           start + std::chrono::milliseconds(connectTimeoutMs), std::string()});
    }
    // No socket at all for the first of them: it is skipped, the rest get the next round.
    if (readers.empty() && next < hosts.size())
        ++next;
    std::vector<PollEntry> entries;
    std::vector<TReader *> waiting;
    entries.reserve(readers.size());
    waiting.reserve(readers.size());
    for (;;) {
        const Clock::time_point now = Clock::now();
        entries.clear();
        waiting.clear();
        Clock::time_point wake = Clock::time_point::max();
        for (TReader &reader : readers) {
            if (reader.Stage != TStage::Connecting && reader.Stage != TStage::Listening)
                continue;
            if (reader.Deadline <= now) {
                // No connect in time: left out. No banner in time: listed without one.
                reader.Stage = reader.Stage == TStage::Connecting ? TStage::Failed : TStage::Done;
                reader.Socket.Close();
                continue;
            }
            PollEntry entry {};
            entry.fd = reader.Socket.Native();
            entry.events = reader.Stage == TStage::Connecting ? POLLOUT : POLLIN;
            entries.push_back(entry);
            waiting.push_back(&reader);
            wake = std::min(wake, reader.Deadline);
        }
        if (entries.empty())
            break;
        if (PollAll(entries, wake) < 0)
            break;
        for (std::size_t e = 0; e < entries.size(); ++e) {
            TReader &reader = *waiting[e];
            const short events = entries[e].revents;
            if (reader.Stage == TStage::Connecting) {
                if ((events & (POLLOUT | POLLERR | POLLHUP)) == 0)
                    continue;
                if (SocketError(std::intptr_t(reader.Socket.Native())) != 0) {
                    reader.Stage = TStage::Failed;
                    reader.Socket.Close();
                    continue;
                }
                // Open: from here on its banner is waited for, beside the connects still pending.
                reader.Stage = TStage::Listening;
                reader.Deadline = Clock::now() + std::chrono::milliseconds(bannerTimeoutMs);
            } else if (events & (POLLIN | POLLERR | POLLHUP)) {
                // One receive only: whatever arrives later is not read.
                char buffer[kBannerBufferSize];
                std::memset(buffer, 0, sizeof buffer);
                const auto received = ::recv(reader.Socket.Native(), buffer, kBannerBufferSize - 1, 0);
                if (received > 0)
                    reader.Banner.assign(buffer, static_cast<std::size_t>(received));
                reader.Stage = TStage::Done;
                reader.Socket.Close();
            }
        }
    }
    for (TReader &reader : readers) {
        if (reader.Stage == TStage::Done)
            hits.push_back(TSweepHit {FormatIPv4(base + std::uint32_t(reader.Host)), port, std::move(reader.Banner)});
    }
}

} // namespace

bool TryParseIPv4(const std::string &text, std::uint32_t &value)
{
    value = 0;
    std::size_t begin = text.find_first_not_of(" \t\r\n");
    std::size_t end = text.find_last_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return false;
    const std::string trimmed = text.substr(begin, end - begin + 1);
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = trimmed.find('.', start);
        const std::string part = trimmed.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // Like a whole-string integer conversion: optional sign, digits, nothing else.
        if (part.empty() || part.size() > 4)
            return false;
        std::size_t digitStart = (part[0] == '+' || part[0] == '-') ? 1 : 0;
        if (digitStart == part.size())
            return false;
        int number = 0;
        for (std::size_t i = digitStart; i < part.size(); ++i) {
            if (part[i] < '0' || part[i] > '9')
                return false;
            number = number * 10 + (part[i] - '0');
        }
        if (part[0] == '-')
            number = -number;
        if (number < 0 || number > 255)
            return false;
        value = (value << 8) | std::uint32_t(number);
        ++parts;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return parts == 4;
}

std::string FormatIPv4(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (value >> 24) & 0xFF, (value >> 16) & 0xFF, (value >> 8) & 0xFF,
                  value & 0xFF);
    return text;
}

std::string SubnetBaseAddress(const std::string &text)
{
    std::uint32_t value = 0;
    if (!TryParseIPv4(text, value))
        return std::string();
    return FormatIPv4(value & 0xFFFFFF00u);
}

int SocketError(std::intptr_t socket)
{
    int error = 0;
#ifdef _WIN32
    int length = sizeof error;
    if (::getsockopt(SOCKET(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length) != 0)
        return ::WSAGetLastError();
#else
    socklen_t length = sizeof error;
    if (::getsockopt(int(socket), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
#endif
    return error;
}

int SweepSubnet(const std::string &seedAddress, int port, int connectTimeoutMs, int bannerTimeoutMs,
                std::vector<TSweepHit> &hits)
{
    if (!SocketsAvailable())
        return 0;
    std::uint32_t base = 0;
    const std::string baseText = SubnetBaseAddress(seedAddress);
    if (baseText.empty() || !TryParseIPv4(baseText, base))
        return 0;

    std::vector<int> hosts;
    for (int host = kFirstHost; host <= kLastHost; ++host)
        hosts.push_back(host);
    // poll and WSAPoll wait for any number of sockets, so every address is
    // tried at once and the sweep waits the connect time-out once, not once
    // for each group that would fit a select set. Only when the system has no
    // socket left does a round end early; the next round goes on from there.
    const std::size_t before = hits.size();
    for (std::size_t next = 0; next < hosts.size();)
        SweepRound(base, hosts, next, port, connectTimeoutMs, bannerTimeoutMs, hits);
    return static_cast<int>(hits.size() - before);
}

} // namespace sweep

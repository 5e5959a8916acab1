#include "SubnetSweep.h"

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

namespace sweep {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFirstHost = 1;
constexpr int kLastHost = 254;
constexpr int kBatchSize = 60;
constexpr int kBannerBufferSize = 512;

// Owns one socket; closing happens however the scope is left.
class Socket
{
public:
    Socket()
    {
#ifdef _WIN32
        m_socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
#else
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
#endif
    }
    ~Socket()
    {
        close();
    }
    Socket(Socket &&other) noexcept
        : m_socket(other.m_socket)
    {
        other.m_socket = kNoSocket;
    }
    Socket &operator=(Socket &&) = delete;
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    bool isValid() const
    {
        return m_socket != kNoSocket;
    }
    NativeSocket native() const
    {
        return m_socket;
    }

    void close()
    {
        if (m_socket == kNoSocket)
            return;
#ifdef _WIN32
        ::closesocket(m_socket);
#else
        ::close(m_socket);
#endif
        m_socket = kNoSocket;
    }

    // Non-blocking connect. False when it failed at once (no route to the
    // network, an address the system refuses): such a socket never connects,
    // yet poll may call it writable with no error pending.
    bool startConnect(std::uint32_t address, int port)
    {
#ifdef _WIN32
        u_long nonBlocking = 1;
        ::ioctlsocket(m_socket, FIONBIO, &nonBlocking);
#else
        ::fcntl(m_socket, F_SETFL, ::fcntl(m_socket, F_GETFL, 0) | O_NONBLOCK);
#endif
        sockaddr_in target {};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<std::uint16_t>(port));
        target.sin_addr.s_addr = htonl(address);
        if (::connect(m_socket, reinterpret_cast<const sockaddr *>(&target), sizeof target) == 0)
            return true;
#ifdef _WIN32
        return ::WSAGetLastError() == WSAEWOULDBLOCK;
#else
        return errno == EINPROGRESS || errno == EINTR;
#endif
    }

private:
    NativeSocket m_socket = kNoSocket;
};

bool socketsAvailable()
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

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

#ifdef _WIN32
using PollEntry = WSAPOLLFD;
int pollSockets(PollEntry *entries, std::size_t count, int timeoutMs)
{
    return ::WSAPoll(entries, static_cast<ULONG>(count), timeoutMs);
}
#else
using PollEntry = pollfd;
int pollSockets(PollEntry *entries, std::size_t count, int timeoutMs)
{
    return ::poll(entries, static_cast<nfds_t>(count), timeoutMs);
}
#endif

// Waits until the socket is ready for the given events or the time is up.
bool waitFor(const Socket &socket, short events, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        PollEntry entry {};
        entry.fd = socket.native();
        entry.events = events;
        const int ready = pollSockets(&entry, 1, remainingMs(deadline));
        if (ready > 0)
            return (entry.revents & (events | POLLERR | POLLHUP)) != 0;
#ifndef _WIN32
        if (ready < 0 && errno == EINTR)
            continue;
#endif
        return false;
    }
}

// Phase 1 for one batch: the host numbers whose connect completed cleanly in time.
std::vector<int> sweepBatch(std::uint32_t base, const std::vector<int> &hostNumbers, int port, int connectTimeoutMs)
{
    std::vector<Socket> sockets;
    std::vector<int> numbers;
    std::vector<bool> starts;
    sockets.reserve(hostNumbers.size());
    for (const int host : hostNumbers) {
        Socket socket;
        if (!socket.isValid())
            break; // out of sockets: the rest of this batch is not probed
        const bool started = socket.startConnect(base + std::uint32_t(host), port);
        sockets.push_back(std::move(socket));
        numbers.push_back(host);
        starts.push_back(started);
    }
    std::vector<bool> open(sockets.size(), false);
    std::vector<bool> settled(sockets.size(), false);
    std::size_t pending = sockets.size();
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        if (!starts[i]) {
            settled[i] = true; // refused at once: not open
            --pending;
        }
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(connectTimeoutMs);
    // Keep waiting until every connect has settled or the time is up: hosts
    // that answer late within the time-out count as much as the quick ones.
    while (pending > 0) {
        std::vector<PollEntry> entries;
        std::vector<std::size_t> indexes;
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            if (settled[i])
                continue;
            PollEntry entry {};
            entry.fd = sockets[i].native();
            entry.events = POLLOUT;
            entries.push_back(entry);
            indexes.push_back(i);
        }
        const int ready = pollSockets(entries.data(), entries.size(), remainingMs(deadline));
#ifndef _WIN32
        if (ready < 0 && errno == EINTR)
            continue;
#endif
        if (ready <= 0)
            break;
        for (std::size_t e = 0; e < entries.size(); ++e) {
            if (entries[e].revents == 0)
                continue;
            const std::size_t i = indexes[e];
            settled[i] = true;
            --pending;
            open[i] = (entries[e].revents & POLLOUT) && SocketError(std::intptr_t(sockets[i].native())) == 0;
        }
    }
    std::vector<int> found;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        if (open[i])
            found.push_back(numbers[i]);
    }
    return found; // the sockets close here
}

// Phase 2 for one host: false when it does not accept again.
bool readBanner(std::uint32_t address, int port, int connectTimeoutMs, int bannerTimeoutMs, std::string &banner)
{
    banner.clear();
    Socket socket;
    if (!socket.isValid())
        return false;
    if (!socket.startConnect(address, port) || !waitFor(socket, POLLOUT, connectTimeoutMs) ||
        SocketError(std::intptr_t(socket.native())) != 0)
        return false;
    if (waitFor(socket, POLLIN, bannerTimeoutMs)) {
        char buffer[kBannerBufferSize];
        std::memset(buffer, 0, sizeof buffer);
        const auto received = ::recv(socket.native(), buffer, kBannerBufferSize - 1, 0);
        if (received > 0)
            banner.assign(buffer, static_cast<std::size_t>(received));
    }
    return true;
}

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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

std::vector<std::vector<int>> SweepBatches()
{
    std::vector<std::vector<int>> batches;
    for (int first = kFirstHost; first <= kLastHost; first += kBatchSize) {
        std::vector<int> batch;
        for (int host = first; host < first + kBatchSize && host <= kLastHost; ++host)
            batch.push_back(host);
        batches.push_back(batch);
    }
    return batches;
}

int SweepSubnet(const std::string &seedAddress, int port, int connectTimeoutMs, int bannerTimeoutMs,
                std::vector<SweepHit> &hits, SweepTimings *timings)
{
    if (!socketsAvailable())
        return 0;
    std::uint32_t base = 0;
    const std::string baseText = SubnetBaseAddress(seedAddress);
    if (baseText.empty() || !TryParseIPv4(baseText, base))
        return 0;

    Clock::time_point start = Clock::now();
    std::vector<int> open;
    for (const std::vector<int> &batch : SweepBatches()) {
        const std::vector<int> found = sweepBatch(base, batch, port, connectTimeoutMs);
        open.insert(open.end(), found.begin(), found.end());
    }
    if (timings)
        timings->connectPhaseMs = millisecondsSince(start);

    start = Clock::now();
    int appended = 0;
    for (const int host : open) {
        std::string banner;
        if (!readBanner(base + std::uint32_t(host), port, connectTimeoutMs, bannerTimeoutMs, banner))
            continue;
        hits.push_back(SweepHit {FormatIPv4(base + std::uint32_t(host)), port, banner});
        ++appended;
    }
    if (timings)
        timings->bannerPhaseMs = millisecondsSince(start);
    return appended;
}

} // namespace sweep

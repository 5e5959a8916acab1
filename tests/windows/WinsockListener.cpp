#include "WinsockListener.h"

#include <ws2tcpip.h>

#include <chrono>

namespace wintest {

namespace {

using Clock = std::chrono::steady_clock;

// Long enough to outlast the sweep's banner wait, so a silent host stays silent.
constexpr auto kHoldTime = std::chrono::milliseconds(3000);

struct HeldConnection
{
    SOCKET socket;
    Clock::time_point closeAt;
};

} // namespace

bool StartWinsock()
{
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

WinsockListener::~WinsockListener()
{
    stop();
}

bool WinsockListener::start(const std::string &address, std::uint16_t port, const std::string &greeting,
                            std::string &error)
{
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
        error = "not an IPv4 address: " + address;
        return false;
    }
    m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_listener == INVALID_SOCKET || bind(m_listener, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        listen(m_listener, 64) != 0) {
        error = "cannot listen on " + address + ":" + std::to_string(port) + " (error " +
                std::to_string(WSAGetLastError()) + ")";
        stop();
        return false;
    }
    int length = sizeof local;
    getsockname(m_listener, reinterpret_cast<sockaddr *>(&local), &length);
    m_port = ntohs(local.sin_port);
    m_greeting = greeting;
    m_stopping = false;
    m_thread = std::thread(&WinsockListener::serve, this);
    return true;
}

void WinsockListener::stop()
{
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener != INVALID_SOCKET)
        closesocket(m_listener);
    m_listener = INVALID_SOCKET;
}

void WinsockListener::serve()
{
    std::vector<HeldConnection> held;
    while (!m_stopping) {
        // Short waits, so that stop() is noticed quickly.
        WSAPOLLFD entry {};
        entry.fd = m_listener;
        entry.events = POLLIN;
        if (WSAPoll(&entry, 1, 20) > 0 && (entry.revents & POLLIN)) {
            const SOCKET connection = accept(m_listener, nullptr, nullptr);
            if (connection != INVALID_SOCKET) {
                ++m_accepted;
                if (!m_greeting.empty())
                    send(connection, m_greeting.data(), int(m_greeting.size()), 0);
                held.push_back({connection, Clock::now() + kHoldTime});
            }
        }
        for (auto it = held.begin(); it != held.end();) {
            if (Clock::now() >= it->closeAt) {
                closesocket(it->socket);
                it = held.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const HeldConnection &connection : held)
        closesocket(connection.socket);
}

} // namespace wintest

#pragma once

// A TCP listener on a loopback address for the sweep tests, served by a
// thread of its own. Every connection gets the greeting (if any), is held
// open for a while, then closed.

#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace wintest {

class WinsockListener
{
public:
    WinsockListener() = default;
    ~WinsockListener();
    WinsockListener(const WinsockListener &) = delete;
    WinsockListener &operator=(const WinsockListener &) = delete;

    // Listens on address:port (port 0: any free port). False with the reason when it cannot.
    bool start(const std::string &address, std::uint16_t port, const std::string &greeting, std::string &error);
    void stop();

    std::uint16_t port() const { return m_port; }
    int acceptedCount() const { return m_accepted.load(); }

private:
    void serve();

    SOCKET m_listener = INVALID_SOCKET;
    std::uint16_t m_port = 0;
    std::string m_greeting;
    std::atomic<bool> m_stopping {false};
    std::atomic<int> m_accepted {0};
    std::thread m_thread;
};

// Starts Windows Sockets 2.2 for the test program; false when it cannot.
bool StartWinsock();

} // namespace wintest

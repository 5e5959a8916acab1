/*
 * Runs a small TCP server on a worker thread. start() binds and listens on the caller's thread, so
 * port() is valid when it returns, and then serve() accepts, greets and closes connections. stop()
 * wakes the thread through a pipe and joins it before closing the descriptors, so serve() never
 * polls a closed one. The settings and descriptors stay unchanged while the thread runs; the
 * accept counter is atomic because tests read it meanwhile.
 */
#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace testsupport {

LoopbackListener::~LoopbackListener()
{
    // Destroying a std::thread that is still joinable would end the program.
    stop();
}

bool LoopbackListener::start(const QString &address, quint16 port, const Behaviour &behaviour, QString &error)
{
    stop();
    m_behaviour = behaviour;
    sockaddr_in socketAddress {};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.toLatin1().constData(), &socketAddress.sin_addr) != 1 ||
        (ntohl(socketAddress.sin_addr.s_addr) >> 24) != 127) {
        error = QStringLiteral("only loopback addresses: ") + address;
        return false;
    }
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&socketAddress), sizeof socketAddress) != 0 ||
        ::listen(m_listenFd, behaviour.backlog) != 0) {
        error = QStringLiteral("bind/listen on %1:%2: %3")
                    .arg(address)
                    .arg(port)
                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(m_listenFd);
        // Marks the descriptor as closed, so that a later stop() does not close a number that may
        // have been reused.
        m_listenFd = -1;
        return false;
    }
    // For port 0 the system picks the port, and it can only be learned by asking the bound socket.
    socklen_t length = sizeof socketAddress;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&socketAddress), &length);
    m_port = ntohs(socketAddress.sin_port);
    if (::pipe2(m_stopPipe, O_CLOEXEC) != 0) {
        error = QStringLiteral("pipe failed");
        stop();
        return false;
    }
    m_thread = std::thread([this] { serve(); });
    return true;
}

void LoopbackListener::stop()
{
    if (m_thread.joinable()) {
        const char byte = 'x';
        (void)!::write(m_stopPipe[1], &byte, 1);
        m_thread.join();
    }
    for (int *fd : {&m_listenFd, &m_stopPipe[0], &m_stopPipe[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void LoopbackListener::serve()
{
    using Clock = std::chrono::steady_clock;
    struct Connection
    {
        int fd;
        Clock::time_point closeAt;
    };
    std::vector<Connection> connections;
    const auto acceptFrom = Clock::now() + std::chrono::milliseconds(m_behaviour.acceptDelayMs);
    for (;;) {
        // Until the delay is over the listening socket is polled for no events, so clients wait in
        // the kernel's queue without a greeting.
        const bool accepting = Clock::now() >= acceptFrom;
        pollfd entries[2] = {{m_listenFd, short(accepting ? POLLIN : 0), 0}, {m_stopPipe[0], POLLIN, 0}};
        ::poll(entries, 2, 20);
        if (entries[1].revents)
            break;
        if (accepting && (entries[0].revents & POLLIN)) {
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                // start() does not reset this count, so it adds up over restarts.
                ++m_accepted;
                if (!m_behaviour.greeting.isEmpty())
                    (void)!::send(fd, m_behaviour.greeting.constData(), size_t(m_behaviour.greeting.size()),
                                  MSG_NOSIGNAL);
                // The hold time starts after the greeting. It is checked once per pass, and the 20
                // ms poll timeout bounds how long an idle loop takes to notice that it is over.
                connections.push_back({fd, Clock::now() + std::chrono::milliseconds(m_behaviour.holdMs)});
            }
        }
        const auto now = Clock::now();
        for (auto it = connections.begin(); it != connections.end();) {
            if (now >= it->closeAt) {
                ::close(it->fd);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Stopping cuts short the hold time of connections that are still open.
    for (const Connection &connection : connections)
        ::close(connection.fd);
}

} // namespace testsupport

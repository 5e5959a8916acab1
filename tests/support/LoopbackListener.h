#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <thread>

namespace testsupport {

// A TCP listener on a loopback address, served by a thread of its own so that
// code under test may block the test's thread while talking to it. Every
// connection gets the greeting, is held open for a while, then closed.
class LoopbackListener
{
public:
    struct Behaviour
    {
        QByteArray greeting;   // sent right after accepting (nothing when empty)
        int holdMs = 3000;     // how long a connection stays open afterwards
        int backlog = 64;      // listen backlog; 0 lets one connection wait in the queue
        int acceptDelayMs = 0; // nothing is accepted before this much time has passed
    };

    LoopbackListener() = default;
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener &) = delete;
    LoopbackListener &operator=(const LoopbackListener &) = delete;

    // Listens on address:port (port 0: any free port). False with the reason when it cannot.
    bool start(const QString &address, quint16 port, const Behaviour &behaviour, QString &error);
    void stop();

    quint16 port() const { return m_port; }
    int acceptedCount() const { return m_accepted.load(); }

private:
    void serve();

    int m_listenFd = -1;
    int m_stopPipe[2] = {-1, -1};
    quint16 m_port = 0;
    Behaviour m_behaviour;
    std::atomic<int> m_accepted {0};
    std::thread m_thread;
};

} // namespace testsupport

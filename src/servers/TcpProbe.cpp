#include "TcpProbe.h"

#include "RemoteRun.h"
#include "platform/PlatformTexts.h"

#include <QElapsedTimer>

#ifdef _WIN32
#include <QTcpSocket>
#else
#include <cerrno>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

constexpr int kDataWaitMs = 1500;
constexpr int kLineWaitMs = 1500;
constexpr qsizetype kMaxLineBytes = 1024;

// Bytes above 127 are not ASCII; they show as '?'.
QString AsciiText(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes)
        text += static_cast<unsigned char>(byte) < 128 ? QLatin1Char(byte) : QLatin1Char('?');
    return text;
}

// The line up to the first LF of what came, without its CR; false while none came.
bool FirstLineOf(const QByteArray &buffer, QString &line)
{
    const qsizetype end = buffer.indexOf('\n');
    if (end < 0 || end > kMaxLineBytes)
        return false;
    QByteArray bytes = buffer.left(end);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    line = AsciiText(bytes);
    return true;
}

const QString kLineTooLong = QStringLiteral("Max line length exceeded.");

#ifdef _WIN32
// Reads up to the first LF. False with a message when the line is too long or
// the connection fails part-way; true with an empty line when time runs out first.
bool ReadFirstLine(QTcpSocket &socket, QString &line, QString &message)
{
    QElapsedTimer clock;
    clock.start();
    QByteArray buffer;
    for (;;) {
        buffer += socket.readAll();
        if (FirstLineOf(buffer, line))
            return true;
        if (buffer.size() > kMaxLineBytes) {
            message = kLineTooLong;
            return false;
        }
        const qint64 left = kLineWaitMs - clock.elapsed();
        if (left <= 0)
            return true;
        if (!socket.waitForReadyRead(int(left))) {
            if (socket.error() == QAbstractSocket::SocketTimeoutError)
                return true;
            buffer += socket.readAll();
            if (buffer.contains('\n'))
                continue;
            message = socket.errorString();
            return false;
        }
    }
}

#else
// The same over a plain non-blocking socket.

class TSocket
{
public:
    ~TSocket()
    {
        if (FDescriptor >= 0)
            ::close(FDescriptor);
    }
    int FDescriptor = -1;
};

// Waits up to ms for the socket to be readable (or writable); false when time ran out.
bool WaitFor(int descriptor, short events, qint64 ms)
{
    pollfd entry {descriptor, events, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, int(qMax<qint64>(0, ms)));
        if (ready >= 0)
            return ready > 0;
        if (errno != EINTR)
            return true; // the next call says what is wrong
    }
}

// Connects to the first of the host's addresses that takes the connection
// within the time left; false with the reason of the last one that did not.
bool ConnectToHost(const QString &host, int port, int timeoutMs, TSocket &socket, QString &message)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *addresses = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &addresses) != 0 ||
        !addresses) {
        message = QStringLiteral("Host not found");
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    message = QStringLiteral("Socket operation timed out");
    for (const addrinfo *address = addresses; address; address = address->ai_next) {
        const int descriptor = ::socket(address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (descriptor < 0) {
            message = SystemReason(errno);
            continue;
        }
        int error = 0;
        if (::connect(descriptor, address->ai_addr, address->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                if (!WaitFor(descriptor, POLLOUT, timeoutMs - clock.elapsed())) {
                    ::close(descriptor);
                    message = QStringLiteral("Socket operation timed out");
                    break;
                }
                socklen_t length = sizeof error;
                if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                    error = errno;
            }
        }
        if (error == 0) {
            ::freeaddrinfo(addresses);
            socket.FDescriptor = descriptor;
            message.clear();
            return true;
        }
        ::close(descriptor);
        message = SystemReason(error);
    }
    ::freeaddrinfo(addresses);
    return false;
}

// What came within the time: more bytes appended, 0 when the server closed
// the connection, -1 with the reason when the connection failed, -2 when time ran out.
int Receive(int descriptor, qint64 ms, QByteArray &buffer, QString &message)
{
    if (!WaitFor(descriptor, POLLIN, ms))
        return -2;
    char chunk[512];
    for (;;) {
        const ssize_t got = ::recv(descriptor, chunk, sizeof chunk, 0);
        if (got > 0) {
            buffer.append(chunk, qsizetype(got));
            return 1;
        }
        if (got == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return -2;
        message = SystemReason(errno);
        return -1;
    }
}
#endif

} // namespace

bool ProbeSshPort(const QString &AHostName, int APort, int AConnectTimeoutMs, QString &ABanner, QString &message)
{
    ABanner.clear();
    message.clear();
    if (!CheckHostAndPort(AHostName, APort, message))
        return false;
    const QString host = AHostName.trimmed();
#ifndef _WIN32
    TSocket socket;
    if (!ConnectToHost(host, APort, AConnectTimeoutMs, socket, message))
        return false;
    QByteArray buffer;
    // Nothing at all within the first wait, or a server that closes at once: no banner.
    if (Receive(socket.FDescriptor, kDataWaitMs, buffer, message) <= 0) {
        message.clear();
        return true;
    }
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QString line;
        if (FirstLineOf(buffer, line)) {
            ABanner = line.trimmed();
            return true;
        }
        if (buffer.size() > kMaxLineBytes) {
            message = kLineTooLong;
            return false;
        }
        switch (Receive(socket.FDescriptor, kLineWaitMs - clock.elapsed(), buffer, message)) {
        case 1:
            continue;
        case -2:
            return true;
        case 0:
            message = QStringLiteral("The remote host closed the connection");
            return false;
        default:
            return false;
        }
    }
#else
    QTcpSocket socket;
    socket.connectToHost(host, quint16(APort));
    if (!socket.waitForConnected(AConnectTimeoutMs)) {
        message = socket.errorString();
        socket.abort();
        return false;
    }
    bool ok = true;
    if (socket.bytesAvailable() > 0 || socket.waitForReadyRead(kDataWaitMs)) {
        QString line;
        ok = ReadFirstLine(socket, line, message);
        if (ok)
            ABanner = line.trimmed();
    }
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.abort();
    return ok;
#endif
}

#include "TcpProbe.h"

#include "RemoteRun.h"

#include <QElapsedTimer>
#include <QTcpSocket>

namespace {

constexpr int kDataWaitMs = 1500;
constexpr int kLineWaitMs = 1500;
constexpr qsizetype kMaxLineBytes = 1024;

// Bytes above 127 are not ASCII; they show as '?'.
QString asciiText(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes)
        text += static_cast<unsigned char>(byte) < 128 ? QLatin1Char(byte) : QLatin1Char('?');
    return text;
}

// Reads up to the first LF. False with a message when the line is too long or
// the connection fails part-way; true with an empty line when time runs out first.
bool readFirstLine(QTcpSocket &socket, QString &line, QString &message)
{
    QElapsedTimer clock;
    clock.start();
    QByteArray buffer;
    for (;;) {
        buffer += socket.readAll();
        const qsizetype end = buffer.indexOf('\n');
        if (end >= 0 && end <= kMaxLineBytes) {
            QByteArray bytes = buffer.left(end);
            if (bytes.endsWith('\r'))
                bytes.chop(1);
            line = asciiText(bytes);
            return true;
        }
        if (buffer.size() > kMaxLineBytes) {
            message = QStringLiteral("Max line length exceeded.");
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

} // namespace

bool ProbeSshPort(const QString &AHostName, int APort, int AConnectTimeoutMs, QString &ABanner, QString &message)
{
    ABanner.clear();
    message.clear();
    if (!CheckHostAndPort(AHostName, APort, message))
        return false;
    const QString host = AHostName.trimmed();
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
        ok = readFirstLine(socket, line, message);
        if (ok)
            ABanner = line.trimmed();
    }
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.abort();
    return ok;
}

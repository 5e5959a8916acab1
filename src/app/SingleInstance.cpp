#include "SingleInstance.h"

#include "keys/KeyDiscovery.h"
#include "platform/Paths.h"
#include "platform/PlatformTexts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QByteArray kShowRequest = QByteArrayLiteral("show\n");
constexpr int kWaitMs = 3000;

// One name per set of files: the data folder and the key folder.
QString InstanceName()
{
    const QByteArray identity = (FullPath(DataFolder()) + QLatin1Char('\n') + FullPath(GetSshDirectory())).toUtf8();
    return QStringLiteral("vantrel-") +
           QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(16));
}

} // namespace

TSingleInstance::TSingleInstance(QObject *parent)
    : QObject(parent)
{
}

TSingleInstance::~TSingleInstance() = default;

QString TSingleInstance::PrivateFolder(QString &message)
{
    message.clear();
#ifdef Q_OS_WIN
    // Named pipes live in a namespace of their own; the name alone will do.
    return QString();
#else
    QString folder = AbsoluteFolderVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !FolderExists(folder)) {
        folder = JoinPath(QDir::tempPath(), QStringLiteral("vantrel-%1").arg(::geteuid()));
        QString ignored; // a folder made meanwhile by another start is just as good; checked below
        CreatePrivateFolder(folder, ignored);
    }
    // The folder decides who may talk to this instance: it must be this user's
    // and closed to everyone else, and not a link to somewhere else.
    struct stat info {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0) {
        message = QStringLiteral("%1: %2").arg(folder, SystemReason(errno));
        return QString();
    }
    if (!S_ISDIR(info.st_mode))
        message = QStringLiteral("%1 is not a folder.").arg(folder);
    else if (info.st_uid != ::geteuid())
        message = QStringLiteral("%1 belongs to another user.").arg(folder);
    else if (info.st_mode & (S_IRWXG | S_IRWXO))
        message = QStringLiteral("%1 can be opened by other users.").arg(folder);
    return message.isEmpty() ? folder : QString();
#endif
}

TSingleInstance::TOutcome TSingleInstance::Start(QString &message)
{
    message.clear();
    const QString folder = PrivateFolder(message);
    if (!message.isEmpty())
        return TOutcome::oUnavailable;
    FServerName = folder.isEmpty() ? InstanceName() : JoinPath(folder, InstanceName() + QStringLiteral(".socket"));

    // Held from the question to the listening, so that of two starts at the
    // same moment the second finds the first listening.
    FLock = std::make_unique<QLockFile>(FServerName + QStringLiteral(".lock"));
    if (!FLock->tryLock(2 * kWaitMs)) {
        message = QStringLiteral("%1.lock stays locked.").arg(FServerName);
        return TOutcome::oUnavailable;
    }
    struct TUnlock
    {
        QLockFile &Lock;
        ~TUnlock() { Lock.unlock(); }
    } unlock {*FLock};

    QLocalSocket socket;
    socket.connectToServer(FServerName);
    if (socket.waitForConnected(kWaitMs)) {
        // A running instance that is busy reads the request once it is free.
        socket.write(kShowRequest);
        const bool sent = socket.waitForBytesWritten(kWaitMs);
        socket.disconnectFromServer();
        if (socket.state() != QLocalSocket::UnconnectedState)
            socket.waitForDisconnected(kWaitMs);
        if (sent)
            return TOutcome::oHandedOver;
        message = socket.errorString();
        return TOutcome::oUnavailable;
    }
    if (socket.error() != QLocalSocket::ServerNotFoundError && socket.error() != QLocalSocket::ConnectionRefusedError) {
        message = socket.errorString();
        return TOutcome::oUnavailable;
    }
    // Nobody listens: what is left there is the socket of an instance that
    // ended without cleaning up.
    QLocalServer::removeServer(FServerName);
    FServer = new QLocalServer(this);
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!FServer->listen(FServerName)) {
        message = FServer->errorString();
        delete FServer;
        FServer = nullptr;
        return TOutcome::oUnavailable;
    }
    connect(FServer, &QLocalServer::newConnection, this, &TSingleInstance::AcceptConnections);
    return TOutcome::oFirst;
}

void TSingleInstance::AcceptConnections()
{
    while (QLocalSocket *peer = FServer->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        auto readRequest = [this, peer] {
            if (!peer->canReadLine())
                return;
            // Only the one request is understood; anything else is dropped unanswered.
            if (peer->readLine(64) == kShowRequest)
                emit ShowRequested();
            peer->disconnectFromServer();
        };
        connect(peer, &QLocalSocket::readyRead, this, readRequest);
        readRequest();
    }
}

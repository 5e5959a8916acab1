#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

// Keeps one Vantrel per user and data: a second start hands its turn to the
// running one, which brings its window to the front, instead of opening a
// window of its own that would change the same files behind the first one's
// back. The two meet at a local socket in a folder only the user can open.
class TSingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class TOutcome
    {
        oFirst,       // no other instance: this one listens now
        oHandedOver,  // another instance runs and was asked to show its window
        oUnavailable, // no private folder for the socket: run on alone
    };

    // The socket is named after the data folder and the key folder, so that
    // two starts with other files (another profile, a test) do not meet.
    explicit TSingleInstance(QObject *parent = nullptr);
    ~TSingleInstance() override;

    // Asks a running instance to show itself, or else starts listening.
    // Two starts at the same moment cannot both end up first.
    TOutcome Start(QString &message);

    // The socket's path, for the messages and for tests.
    QString ServerName() const { return FServerName; }

    // The folder for the socket: $XDG_RUNTIME_DIR when it is absolute, else a
    // folder of this user's own under the temporary folder, made 0700 when
    // missing and refused when someone else owns it or others can open it.
    static QString PrivateFolder(QString &message);

signals:
    // Another start asked this instance to show its window.
    void ShowRequested();

private:
    void AcceptConnections();

    QString FServerName;
    std::unique_ptr<QLockFile> FLock;
    QLocalServer *FServer = nullptr;
};

#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "tools/KeyGeneration.h"

#include <memory>

// Restricts a key in the agent to the server accounts it is recorded for
// (ssh-add -h): the agent then signs with it only for a connection to a server
// that shows one of the host keys Vantrel trusts for those servers, so it is
// never offered to another. ssh-add looks the host keys up by the bare host
// name in the file named by -H, while the trust store files a server on another
// port than 22 under "[host]:port": the trusted keys are copied, under the
// bare name, into a file of a private folder that lives as long as this object.
class TAgentDestinations
{
public:
    TAgentDestinations();
    ~TAgentDestinations();
    TAgentDestinations(const TAgentDestinations &) = delete;
    TAgentDestinations &operator=(const TAgentDestinations &) = delete;

    // False with the message when the key is recorded for no server, when a
    // server's name cannot be handed to ssh-add, or when no host key of a
    // server is trusted yet.
    bool Prepare(const QString &fingerprint, QString &message);

    // "-h user@host" for each account, then "-H file".
    QStringList Arguments() const { return FArguments; }
    // "user@host:port" of each account, for the user.
    QStringList Destinations() const { return FDestinations; }

private:
    std::unique_ptr<QTemporaryDir> FFolder;
    QStringList FArguments;
    QStringList FDestinations;
};

struct TAgentLoadOptions;

// Loads a private key into the agent with the options: the agent's own
// constraints, and the destinations when the key is to be restricted. The
// options are remembered for the key, and a key to be unloaded at lock is noted
// for that. destinations, when given, receives the accounts it was restricted to.
bool LoadKeyWithOptions(const QString &privateKeyPath, const TAgentLoadOptions &options, QString &message,
                        const ConsoleRunner &runConsole, QStringList *destinations = nullptr);

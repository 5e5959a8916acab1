/*
 * Ties a key in the agent to the servers it is recorded for, and loads a key with its options.
 * Prepare turns the key's fingerprint into recorded accounts, the accounts into trusted host keys,
 * and both into ssh-add arguments plus a temporary host-key file. LoadKeyWithOptions adds those
 * arguments to the agent's own constraints, runs the load, and afterwards stores the options and
 * the unload note. The file exists only as long as the TAgentDestinations object, so that object
 * has to outlive the ssh-add run.
 */
#include "AgentDestinations.h"

#include "KeyLocations.h"
#include "KnownHosts.h"
#include "TrustStore.h"
#include "VantrelSshConfig.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "tools/AgentLoadOptions.h"
#include "tools/AgentService.h"

#include <QSet>

TAgentDestinations::TAgentDestinations() = default;
TAgentDestinations::~TAgentDestinations() = default;

bool TAgentDestinations::Prepare(const QString &fingerprint, QString &message)
{
    // Both lists are emptied first and filled only at the very end, so after a failure Arguments
    // and Destinations return nothing from an earlier call.
    message.clear();
    FArguments.clear();
    FDestinations.clear();
    const TKeyLocationList records = LocationsOfKey(fingerprint);
    if (records.empty()) {
        message = QStringLiteral("The key is not recorded for any server, so it cannot be restricted to its servers.");
        return false;
    }
    QStringList store;
    QString error;
    if (!LoadTrustStore(store, error)) {
        message = QStringLiteral("The trust store could not be read: ") + error;
        return false;
    }
    QByteArray hostKeys;
    QSet<QString> constraints;
    QStringList arguments;
    QStringList accounts;
    for (const TKeyLocation &record : records) {
        const QString account = (record.UserName.isEmpty() ? QString() : record.UserName + QLatin1Char('@')) +
                                record.HostName + QLatin1Char(':') + QString::number(record.Port);
        // ssh-add splits a destination at "@" and ">" and the host-key file at white space.
        if (!IsPlainSshHostName(record.HostName) ||
            (!record.UserName.isEmpty() && !IsPlainSshUserName(record.UserName))) {
            message = QStringLiteral("The server %1 has a name ssh-add cannot take.").arg(account);
            return false;
        }
        QStringList keys;
        TrustedKeysForHost(store, KnownHostsPattern(record.HostName, record.Port), keys);
        if (keys.isEmpty()) {
            message = QStringLiteral("No host key of %1 is trusted yet: verify the server's identity first.")
                          .arg(account);
            return false;
        }
        // The bare host name is written whatever the port: a key trusted for "[example.org]:2222"
        // becomes a line starting with "example.org".
        for (const QString &key : keys)
            hostKeys += record.HostName.toUtf8() + ' ' + key.toUtf8() + '\n';
        const QString destination =
            record.UserName.isEmpty() ? record.HostName : record.UserName + QLatin1Char('@') + record.HostName;
        // Records that differ only in port share one destination: user@host on 22 and on 2222
        // gives one -h pair, but two entries in accounts.
        if (!constraints.contains(destination)) {
            constraints.insert(destination);
            arguments << QStringLiteral("-h") << destination;
        }
        accounts << account;
    }
    // Replacing the folder deletes the previous one, and with it the file that arguments from an
    // earlier Prepare name.
    FFolder = std::make_unique<QTemporaryDir>();
    const QString file = FFolder->isValid() ? FFolder->filePath(QStringLiteral("known_hosts")) : QString();
    if (file.isEmpty() || !WriteFileAtomically(file, hostKeys, error)) {
        message = QStringLiteral("The host keys for ssh-add could not be written: ") + error;
        return false;
    }
    FArguments = arguments + QStringList {QStringLiteral("-H"), file};
    FDestinations = accounts;
    return true;
}

bool LoadKeyWithOptions(const QString &privateKeyPath, const TAgentLoadOptions &options, QString &message,
                        const ConsoleRunner &runConsole, QStringList *destinations)
{
    message.clear();
    const QString fingerprint = FingerprintOfKeyFile(privateKeyPath);
    QStringList constraints = AgentConstraintArguments(options);
    // Declared outside the if block so that the host-key file still exists when ssh-add reads it
    // in LoadKeyIntoAgent.
    TAgentDestinations restriction;
    if (options.Restrict) {
        if (fingerprint.isEmpty()) {
            message = QStringLiteral("The key's public half could not be read, so it cannot be restricted.");
            return false;
        }
        if (!restriction.Prepare(fingerprint, message))
            return false;
        constraints += restriction.Arguments();
        if (destinations)
            *destinations = restriction.Destinations();
    }
    if (!LoadKeyIntoAgent(privateKeyPath, constraints, message, runConsole))
        return false;
    if (fingerprint.isEmpty())
        return true;
    // The key is loaded: a store that cannot be written only loses the note.
    QString note;
    if (!(LookupAgentLoadOptions(fingerprint) == options))
        SaveAgentLoadOptions(fingerprint, options, note);
    // The flag passed on is true only when the option is set and the public key lies beside the
    // private one, as id_ed25519.pub beside id_ed25519.
    const QString publicKey = privateKeyPath + QStringLiteral(".pub");
    NoteKeyToUnloadOnLock(fingerprint, publicKey, options.UnloadOnLock && FileExists(publicKey), note);
    return true;
}

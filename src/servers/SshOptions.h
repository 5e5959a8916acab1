#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Pieces shared by every ssh, ssh-keyscan and ssh-keygen run against a server.

// A path as one value inside an ssh option ("name=value"). ssh splits option
// values at white space, reads backslash escapes and expands %-tokens, so the
// path is escaped for that reader: "%" becomes "%%". Windows: backslashes become
// slashes and spaces "\ ". Elsewhere: backslash, both quote characters and space
// are each preceded by a backslash.
QString SshOptionPath(const QString &path);

// False when no escaping lets ssh read the path back unchanged: ssh expands
// "${NAME}" and a leading "~" in file options, and cuts values at tabs and
// other control characters.
bool SshCanCarryPath(const QString &path);

// Hands paths to ssh inside option values for the time of one run. A path that
// ssh cannot carry is handed over as a link with a plain name in a private
// folder (mode 0700) that is removed with this object, so the object must
// outlive the run.
class TSshPathCarrier
{
public:
    TSshPathCarrier();
    ~TSshPathCarrier();
    TSshPathCarrier(const TSshPathCarrier &) = delete;
    TSshPathCarrier &operator=(const TSshPathCarrier &) = delete;

    // The path, escaped by SshOptionPath, or the escaped path of a link to it.
    QString OptionPath(const QString &path);

private:
    std::unique_ptr<QTemporaryDir> FFolder;
    int FLinkCount = 0;
};

// The value as one word of the remote POSIX shell: 'it'"'"'s'.
QString ShellSingleQuote(const QString &value);

// For "id.pub" (any case) the file "id" when it exists; for any other path the
// path itself when it exists; else empty.
QString PrivateKeyForPublicKey(const QString &keyPath);

// The key file a login uses for the given path: PrivateKeyForPublicKey, else
// the trimmed path itself when that file exists (a ".pub" whose private half
// is missing), else empty (the agent's keys).
QString ResolvedIdentityFile(const QString &keyPath);

// -o IdentitiesOnly=yes -o IdentityFile=… for a usable key file, else
// -o IdentitiesOnly=no (ssh then offers the agent's and its default keys).
QStringList IdentityOptions(const QString &keyPath, TSshPathCarrier &paths);

// -o UserKnownHostsFile=<trust store> [<the user's known_hosts when it exists>]
QStringList KnownHostsOptions(TSshPathCarrier &paths);

// -o pairs for each "Name=value".
QStringList SshOptions(const QStringList &settings);

// From BatchMode=yes to PreferredAuthentications=publickey: a strict, public-key-only
// login against the trust store and the user's known_hosts.
QStringList PublicKeyOnlyOptions(TSshPathCarrier &paths);
// From AddKeysToAgent=no to NumberOfPasswordPrompts=0: nothing forwarded, run or asked.
QStringList NoSideEffectOptions();

// Every option of a script run that logs in with a key file or the agent's
// keys, in order, from "-F NUL -T -p PORT" to NumberOfPasswordPrompts=0.
QStringList KeyLoginArguments(int APort, const QString &AIdentityFile, TSshPathCarrier &paths);

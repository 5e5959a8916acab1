#pragma once

#include <QString>
#include <QStringList>

// Pieces shared by every ssh, ssh-keyscan and ssh-keygen run against a server.

// A path as one value inside an ssh option ("name=value"). ssh splits option
// values at white space and reads backslash escapes, so the path is escaped for
// that reader. Windows: backslashes become slashes and spaces "\ ".
// Elsewhere: backslash, both quote characters and space are each preceded by a backslash.
QString SshOptionPath(const QString &path);

// The value as one word of the remote POSIX shell: 'it'"'"'s'.
QString ShellSingleQuote(const QString &value);

// For "id.pub" (any case) the file "id" when it exists; for any other path the
// path itself when it exists; else empty.
QString PrivateKeyForPublicKey(const QString &keyPath);

// -o IdentitiesOnly=yes -o IdentityFile=… for a usable key file, else
// -o IdentitiesOnly=no (ssh then offers the agent's and its default keys).
QStringList IdentityOptions(const QString &keyPath);

// -o UserKnownHostsFile=<trust store> [<the user's known_hosts when it exists>]
QStringList KnownHostsOptions();

// The user's own OpenSSH known_hosts (read only, never written).
QString UserKnownHostsPath();

#pragma once

#include "HostProfiles.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <vector>

// Host profiles from the user's OpenSSH client configuration. The aliases are
// read from the file (and the files it includes); what each alias means is
// asked of the real ssh ("ssh -G"), so Include, Match and ssh's defaults count
// as ssh sees them. Nothing here connects to a server.

// What an alias can become.
enum class TSshConfigHostState
{
    schNew,            // a profile can be made from it
    schAlreadyPresent, // a profile (or an alias above) has the same host, port and user
    schRefused,        // the alias could act as an option or a pattern; ssh is not asked
    schNotResolved,    // ssh gave no usable host name, port or user for it
    schNeedsJumpHost   // ssh reaches it through ProxyJump or ProxyCommand, Vantrel would connect directly
};

struct TSshConfigHost
{
    QString Alias;
    THostProfile Profile; // Name is the alias; the rest as ssh resolves them
    TSshConfigHostState State = TSshConfigHostState::schNew;
    QString Detail; // why it cannot be imported, for the user
};

using TSshConfigHostList = std::vector<TSshConfigHost>;

// The user's ssh client configuration: ".ssh/config" in the profile folder.
QString UserSshConfigPath();

// What the configuration files say before ssh is asked about any alias.
struct TSshConfigRead
{
    // The Host aliases of the file and of the files it includes, in the order
    // ssh reads them, each once. Patterns with wildcards ("*", "?") and
    // negations ("!") are left out: they name no one host.
    QStringList Aliases;
    // A Match block tests "exec": ssh runs that command whenever it reads the
    // configuration for a host, ssh -G included.
    bool RunsMatchExec = false;
    // Why the configuration cannot be read; ssh itself would refuse it or wait
    // on it (an Include loop, a pipe, a device), or it is too large to be one.
    QString Problem;
    // Worth knowing, but the aliases are usable (more hosts than are listed).
    QString Note;
};

// Reads the configuration as ssh reads it, within ssh's limits: Include (also
// in Host and Match blocks) at most 16 levels deep, a missing file skipped.
// Only regular files of at most 1 MB are read (16 MB and 1000 reads in all),
// none twice at one level, and at most kMaxSshConfigAliases aliases are listed,
// so a hostile configuration costs bounded time and memory.
TSshConfigRead ReadSshConfig(const QString &configPath);
constexpr int kMaxSshConfigAliases = 1000;

// What to tell the user before ssh runs the Match exec commands of their configuration.
QString MatchExecNote();

// True when the alias can be handed to ssh as one host name: letters, digits,
// ".", "_" and "-", not beginning with "-" or ".". Anything else could be read
// as an option, a user ("user@host"), a pattern or a token.
bool IsSafeSshAlias(const QString &alias);

// The values "ssh -G" printed ("keyword value" lines, keywords in lower case).
struct TSshResolvedHost
{
    QString HostName;
    int Port = 0;
    QString UserName;
    QStringList IdentityFiles;
    QString ProxyJump;    // empty when ssh connects directly
    QString ProxyCommand; // empty when ssh connects directly
};
TSshResolvedHost ParseSshResolvedHost(const QString &output);

// An IdentityFile value as a path: "~" and ${NAME} expanded, and the tokens
// %%, %d, %h, %l, %L, %n, %p, %r and %u. Empty when it names no file ("none")
// or holds a token or variable that cannot be worked out here.
QString ExpandSshIdentityPath(const QString &value, const QString &alias, const TSshResolvedHost &host,
                              const QString &localUser);

// Every alias of the configuration with what it would become, compared with
// the saved profiles. ssh -G runs for the aliases kSshResolveJobs at a time,
// each within its own time limit; progress(done, total) is called after each
// from the thread that ran it. Setting cancel (from any thread) ends the runs
// at once. False with the message when there is no ssh, the configuration
// cannot be read, or the user cancelled; an alias that ssh cannot resolve is
// listed as not resolved.
bool ResolveSshConfigHosts(const TSshConfigRead &read, const QString &configPath, TSshConfigHostList &hosts,
                           QString &message, const std::atomic_bool *cancel = nullptr,
                           const std::function<void(int done, int total)> &progress = {});
constexpr int kSshResolveJobs = 4;

// ReadSshConfig and ResolveSshConfigHosts in one.
bool ListSshConfigHosts(TSshConfigHostList &hosts, QString &message, const QString &configPath = UserSshConfigPath());

// Appends the picked hosts that are still new (compared afresh with the saved
// profiles and with each other) to hosts.ini. False with the message when the
// store cannot be written; added is the number of profiles saved.
bool ImportSshConfigHosts(const TSshConfigHostList &picked, int &added, QString &message);

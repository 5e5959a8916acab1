#pragma once

#include <QString>
#include <QStringList>

// How a key goes into the agent, remembered per key in agent.ini of the data
// folder under the key's fingerprint, so the next load offers the same.
struct TAgentLoadOptions
{
    bool Confirm = false;    // the agent asks before each use (ssh-add -c)
    int LifetimeSeconds = 0; // the agent drops the key after this long (ssh-add -t); 0: until the agent ends
    bool UnloadOnLock = false; // Vantrel unloads it when the session locks or the machine sleeps
    bool Restrict = false;     // only for the servers the key is recorded for (ssh-add -h)

    bool operator==(const TAgentLoadOptions &other) const
    {
        return Confirm == other.Confirm && LifetimeSeconds == other.LifetimeSeconds &&
               UnloadOnLock == other.UnloadOnLock && Restrict == other.Restrict;
    }
};

// The lifetimes the window offers, in seconds (0 last: until logout).
QList<int> AgentLifetimeChoices();
// "15 min", "1 h", "8 h", "until logout", or the seconds written out as ssh-add reads them.
QString AgentLifetimeText(int seconds);

// A lifetime as ssh-add -t takes it: a number of seconds, or numbers each with
// a unit (s, m, h, d, w), "1h30m"; "0", "none" and "logout" mean no limit.
// False for anything else and for more than a year.
bool ParseAgentLifetime(const QString &text, int &seconds);

// ssh-add's arguments for the agent's own constraints: "-c", "-t SECONDS".
QStringList AgentConstraintArguments(const TAgentLoadOptions &options);

// The full path of agent.ini.
QString AgentOptionsStorePath();

// The remembered options of a key; the defaults (none) when nothing is stored.
TAgentLoadOptions LookupAgentLoadOptions(const QString &fingerprint);
// Remembers the options of a key. False with the reason when the store cannot be written.
bool SaveAgentLoadOptions(const QString &fingerprint, const TAgentLoadOptions &options, QString &message);

// The keys loaded with "unload when the screen locks", by fingerprint, with the
// public-key file that names them to ssh-add -d. Noted at load, dropped at unload.
struct TLockUnloadEntry
{
    QString Fingerprint;
    QString PublicKeyPath;
};
QList<TLockUnloadEntry> KeysToUnloadOnLock();
bool NoteKeyToUnloadOnLock(const QString &fingerprint, const QString &publicKeyPath, bool unloadOnLock,
                           QString &message);

// The confirmation helper beside the running program (VantrelConfirm), which
// the agent starts through SSH_ASKPASS to ask before each use of a key loaded
// with confirmation.
QString ConfirmHelperPath();
// How the agent must be started for confirmation to work, naming the helper.
QString ConfirmHelperAdvice();

// What the agent asks when a key loaded with confirmation is about to be used:
// "Allow use of key COMMENT?\nKey fingerprint FP." and, for some requests, a
// further line (the host). The comment is the key's own text.
struct TAgentConfirmRequest
{
    QString Comment;
    QString Fingerprint;
    QString Extra; // lines after the fingerprint, as the agent wrote them
};
// False when the prompt is not such a question.
bool ParseAgentConfirmPrompt(const QString &prompt, TAgentConfirmRequest &request);

// Unloads from the agent in use every key noted to be unloaded at lock, and
// drops the notes. The number of keys it unloaded.
int UnloadKeysForLock();

#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// Where an agent may be on this machine, and which of them answer. The
// terminals of the session use the socket SSH_AUTH_SOCK names; the desktop, a
// systemd user unit or gpg-agent may run others, and the program may have
// been started with a stale or missing SSH_AUTH_SOCK.

enum class TAgentConstraints
{
    acUntested, // the agent does not answer, or no throwaway key could be made
    acAccepted, // it took a key with -c and -t
    acRefused,  // it refused such a key
};

struct TAgentFinding
{
    QString Source;     // "SSH_AUTH_SOCK", "ssh-agent.service", "GNOME Keyring", "gpg-agent", "systemd user environment"
    QString SocketPath; // empty when the place names none
    bool SocketExists = false;
    bool Answers = false;
    int KeyCount = 0;
    TAgentConstraints Constraints = TAgentConstraints::acUntested;
    QString Note; // the agent's own words when it refused or failed
    bool InUse = false; // the socket this program uses

    // One sentence for the user.
    QString Sentence() const;
};

// What the places to look hold, as read from the environment and the tools.
struct TAgentPlaces
{
    QString AuthSock;        // SSH_AUTH_SOCK
    QString RuntimeDir;      // XDG_RUNTIME_DIR
    QString GpgSocket;       // gpgconf --list-dirs agent-ssh-socket, when gpgconf exists
    QString SessionAuthSock; // SSH_AUTH_SOCK of systemctl --user show-environment, when a user manager runs
    bool UnitInstalled = false; // the ssh-agent.service user unit exists
};

struct TAgentDiagnosis
{
    std::vector<TAgentFinding> Findings; // one per distinct socket, SSH_AUTH_SOCK first
    // A socket that answers when the one in use does not (empty otherwise).
    QString Alternative;
    // No agent answers anywhere and the ssh-agent.service user unit exists.
    bool OfferUnit = false;
    // The findings and what to do, one sentence a line.
    QStringList Sentences() const;
};

// Reads the places from the environment, gpgconf and systemctl (each with a short time limit).
TAgentPlaces ReadAgentPlaces();

// Looks at every place: socket, answer, key count, and whether the agent takes
// constraints (a throwaway key made for the probe is added with -c and -t, then
// removed again; its lifetime ends it in any case).
TAgentDiagnosis DiagnoseAgents(const TAgentPlaces &places);

// ssh-add -l against one socket: false when nothing answers; the key count otherwise.
bool ProbeAgentSocket(const QString &socket, int &keyCount, QString &message);

// Uses another agent socket for the rest of this run (the children inherit it);
// the user's session is not changed.
void UseAgentSocketForThisRun(const QString &socket);

// systemctl --user enable --now ssh-agent. False with the tool's words.
bool EnableAgentUnit(QString &message);
// What the user's shell needs to reach the unit's agent.
QString AgentUnitShellAdvice();

// The agent in use, named for the status line: "ssh-agent.service", "GNOME
// Keyring", "gpg-agent" or "ssh-agent", and its socket; "no agent (SSH_AUTH_SOCK is not set)".
QString DescribeAgentInUse();

#include "PlatformTexts.h"

namespace {

struct Wording
{
    PlatformText text;
    const char *windows;
    const char *other;
};

constexpr Wording kWordings[] = {
    {PlatformText::SshKeygenNotFound,
     "OpenSSH ssh-keygen was not found. Install the Windows OpenSSH Client optional feature.",
     "OpenSSH ssh-keygen was not found. Install the OpenSSH client (Debian package openssh-client)."},
    {PlatformText::SshKeygenNotStarted,
     "OpenSSH ssh-keygen could not be started. Ensure Windows OpenSSH Client is installed.",
     "OpenSSH ssh-keygen could not be started. Ensure the OpenSSH client and a terminal program (for example "
     "xterm) are installed."},
    {PlatformText::AskPassHelperNotFound, "VantrelAskPass.exe was not found next to the application.",
     "VantrelAskPass was not found next to the application."},
    {PlatformText::AgentNotAvailable, "The Windows OpenSSH agent is not available.",
     "The OpenSSH agent (ssh-agent) is not available."},
    {PlatformText::AgentKeyNotAcceptedForUser,
     "Authentication reached the server, but it did not accept any key offered by the Windows agent for user ",
     "Authentication reached the server, but it did not accept any key offered by the agent for user "},
};

} // namespace

QString Text(PlatformText text)
{
    for (const Wording &wording : kWordings) {
        if (wording.text == text) {
#ifdef Q_OS_WIN
            return QString::fromUtf8(wording.windows);
#else
            return QString::fromUtf8(wording.other);
#endif
        }
    }
    return QString();
}

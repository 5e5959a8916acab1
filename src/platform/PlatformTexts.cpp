/*
 * Supplies the wording of messages that differ between Windows and other systems, and turns errno
 * numbers into readable text. Each message is one table row holding a key and both wordings; a
 * lookup scans for the key, and the build's platform decides which wording comes back. Both
 * wordings are compiled into every build, but only one can be reached. The table is constant and
 * the functions keep no state, so calls need no set-up or order.
 */
#include "PlatformTexts.h"

#include <cstring>

namespace {

// Rows are filled by position, so the member order matters: two swapped strings would still
// compile and show each platform the other's message.
struct TWording
{
    // The key should occur in one row only, because the lookup stops at the first match and a
    // second row would never be seen.
    TPlatformText Text;
    const char *Windows;
    const char *Other;
};

// A new enumerator needs a row here, as nothing at compile time checks for one. Neighbouring
// literals join with nothing between them, so a continued piece carries its own space: "(for
// example " and "xterm)" become "(for example xterm)". Leading and trailing spaces, as in "for
// user ", reach the caller untrimmed.
constexpr TWording kWordings[] = {
    {TPlatformText::SshKeygenNotFound,
     "OpenSSH ssh-keygen was not found. Install the Windows OpenSSH Client optional feature.",
     "OpenSSH ssh-keygen was not found. Install the OpenSSH client (Debian package openssh-client)."},
    {TPlatformText::SshKeygenNotStarted,
     "OpenSSH ssh-keygen could not be started. Ensure Windows OpenSSH Client is installed.",
     "OpenSSH ssh-keygen could not be started. Ensure the OpenSSH client and a terminal program (for example "
     "xterm) are installed."},
    {TPlatformText::AskPassHelperNotFound, "VantrelAskPass.exe was not found next to the application.",
     "VantrelAskPass was not found next to the application."},
    {TPlatformText::AgentNotAvailable, "The Windows OpenSSH agent is not available.",
     "The OpenSSH agent (ssh-agent) is not available."},
    {TPlatformText::AgentKeyNotAcceptedForUser,
     "Authentication reached the server, but it did not accept any key offered by the Windows agent for user ",
     "Authentication reached the server, but it did not accept any key offered by the agent for user "},
    {TPlatformText::ConnectionTestProfileMode,
     "Use the staged checks below. Authentication uses the selected profile's key file, or the Windows agent when "
     "none is configured. No shell or remote command is opened.",
     "Use the staged checks below. Authentication uses the selected profile's key file, or the OpenSSH agent when "
     "none is configured. No shell or remote command is opened."},
    {TPlatformText::TrashFailedPrefix,
     "Windows could not move the key files to the Recycle Bin: ", "The key files could not be moved to the Trash: "},
    {TPlatformText::ClipboardCopied, "Public key copied to the Windows clipboard.",
     "Public key copied to the clipboard."},
    {TPlatformText::AgentServiceNotRunning,
     "The Windows OpenSSH Authentication Agent is not running or available. Start the \"OpenSSH Authentication "
     "Agent\" service in Windows Services, then try again.",
     // Vantrel keeps the SSH_AUTH_SOCK it was started with: an agent started later is out of its reach.
     "The OpenSSH agent (ssh-agent) is not running or not available. Start ssh-agent in your desktop session (or "
     "turn on your desktop's own SSH agent), then start Vantrel again from that session and try again."},
    {TPlatformText::Synchronizing, "Synchronizing local keys and Windows OpenSSH agent...",
     "Synchronizing local keys and the OpenSSH agent..."},
    {TPlatformText::KeyStillLoaded,
     "The key is still loaded in the Windows OpenSSH agent, so its files were not removed.",
     "The key is still loaded in the OpenSSH agent, so its files were not removed."},
    {TPlatformText::DeleteGoesToTrash,
     "The files will be moved to the Windows Recycle Bin. If this identity is loaded, it will be unloaded first.",
     "The files will be moved to the Trash. If this identity is loaded, it will be unloaded first."},
    {TPlatformText::DeleteDone, "Key files moved to the Windows Recycle Bin. Server authorizations were not changed.",
     "Key files moved to the Trash. Server authorizations were not changed."},
    {TPlatformText::AgentQuerying, "  Querying the Windows OpenSSH agent...", "  Querying the OpenSSH agent..."},
    {TPlatformText::AgentUnavailableStatus, "  The Windows OpenSSH agent is unavailable.",
     "  The OpenSSH agent is unavailable."},
    {TPlatformText::AgentUnavailableExplanation,
     "The Windows OpenSSH Authentication Agent is not running or is not available.\r\n\r\n"
     "To use agent features, open Windows Services, locate \"OpenSSH Authentication Agent\", start it, and then "
     "click Refresh.\r\n\r\n"
     "Vantrel did not change any Windows service settings.",
     // Shown in a memo without word wrap: the lines are broken here.
     "The OpenSSH agent (ssh-agent) is not running or is not available.\r\n\r\n"
     "Vantrel reaches only the agent that SSH_AUTH_SOCK named when Vantrel was started, so an\r\n"
     "agent started afterwards (in a terminal, for example) is not seen, not even after Refresh.\r\n\r\n"
     "To use agent features, start ssh-agent in your desktop session (or turn on your desktop's\r\n"
     "own SSH agent) and log in again, then start Vantrel again from that session. From a terminal:\r\n"
     "run eval \"$(ssh-agent)\" there and start Vantrel from that same terminal.\r\n\r\n"
     "Vantrel did not start or change any agent or service."},
    {TPlatformText::AboutDescription,
     "Manage OpenSSH keys, the Windows agent, trusted servers, and authorized_keys installations.",
     "Manage OpenSSH keys, the agent, trusted servers, and authorized_keys installations."},
    {TPlatformText::AboutBuiltFor, "Built for Windows OpenSSH.", "Built for OpenSSH on Linux."},
    {TPlatformText::AgentSignInMethod, "Windows ssh-agent (any key already loaded)",
     "ssh-agent (any key already loaded)"},
};

} // namespace

// For AboutBuiltFor this gives "Built for Windows OpenSSH." on Windows and "Built for OpenSSH on
// Linux." in any other build.
QString Text(TPlatformText text)
{
    for (const TWording &wording : kWordings) {
        // Matching on the key rather than using it as an index lets rows stand in a different
        // order from the enumerators.
        if (wording.Text == text) {
#ifdef Q_OS_WIN
            // Q_OS_WIN is defined by Qt's headers, which arrive through PlatformTexts.h; without
            // them the other branch would be compiled silently.
            return QString::fromUtf8(wording.Windows);
#else
            return QString::fromUtf8(wording.Other);
#endif
        }
    }
    // Reached only when the value has no row: the caller gets a null string, with no error raised.
    return QString();
}

// Takes errno numbering, so ENOENT gives the text for a missing file; a GetLastError value would
// give an unrelated message. Save errno right after the failing call, since later calls may
// overwrite it.
QString SystemReason(int code)
{
    // The C library's text is in the locale's encoding, unlike the table's UTF-8. It is copied
    // into the QString at once, because a later strerror call may reuse the buffer.
    return QString::fromLocal8Bit(std::strerror(code));
}

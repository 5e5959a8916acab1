#pragma once

#include <QString>

// User-visible texts that name a Windows facility. The Windows build shows
// them word for word; elsewhere they say what this platform really uses. Every
// such text lives in this one table.
enum class TPlatformText
{
    SshKeygenNotFound,
    SshKeygenNotStarted,
    AskPassHelperNotFound,
    AgentNotAvailable,
    AgentKeyNotAcceptedForUser,
    ConnectionTestProfileMode,
    TrashFailedPrefix,
    ClipboardCopied,
    AgentServiceNotRunning,
    Synchronizing,
    KeyStillLoaded,
    DeleteGoesToTrash,
    DeleteDone,
    AgentQuerying,
    AgentUnavailableStatus,
    AgentUnavailableExplanation,
    AboutDescription,
    AboutBuiltFor,
    AgentSignInMethod,
};

QString Text(TPlatformText text);

// The system's own words for an error number (errno), as strerror gives them.
QString SystemReason(int code);

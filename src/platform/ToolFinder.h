#pragma once

#include <QString>

// The OpenSSH client tools by their base name ("ssh", "ssh-keygen", "ssh-add",
// "ssh-keyscan"); on Windows the ".exe" file is meant. Nothing is cached: every
// call searches again, so a tool installed while the program runs is found.

// ssh-keygen and ssh-add of the system's OpenSSH client.
QString FindSshKeygen();
QString FindSshAdd();

// Any of ssh, ssh-keyscan and ssh-keygen, also from third-party OpenSSH
// installations on Windows.
QString FindOpenSSHTool(const QString &toolName);

// The platform's file name of a tool: "ssh-add.exe" on Windows, "ssh-add" elsewhere.
QString ToolFileName(const QString &toolName);

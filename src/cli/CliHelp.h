#pragma once

#include "CliCommon.h"

// The commands of vantrel-cli with their usage and help texts.
struct TCliCommandInfo
{
    const char *Name;
    CliCommand Run;
    const char *Synopsis;    // the usage lines, without "vantrel-cli "
    const char *Description; // what it does, for "help COMMAND"
};

// The command of that name, or null.
const TCliCommandInfo *FindCommand(const QString &name);

// Every command's name, in the order the help lists them.
QStringList CommandNames();

// "help" alone: the program's usage and every command (standard output, 0).
// "help COMMAND": that command's usage and description (standard output, 0);
// an unknown command is a usage error (standard error, 2).
int PrintHelp(TCliContext &context, const QString &command);

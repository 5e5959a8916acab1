#pragma once

#include "CliCommon.h"

// The commands of vantrel-cli with their usage and help texts.
struct CliCommandInfo
{
    const char *name;
    CliCommand run;
    const char *synopsis;    // the usage lines, without "vantrel-cli "
    const char *description; // what it does, for "help COMMAND"
};

// The command of that name, or null.
const CliCommandInfo *FindCommand(const QString &name);

// Every command's name, in the order the help lists them.
QStringList CommandNames();

// "help" alone: the program's usage and every command (standard output, 0).
// "help COMMAND": that command's usage and description (standard output, 0);
// an unknown command is a usage error (standard error, 2).
int PrintHelp(CliContext &context, const QString &command);

#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

// Shared plumbing of the command-line front end: the output streams and the
// small argument helpers every subcommand uses.
struct CliContext
{
    QTextStream &out;
    QTextStream &err;
    QStringList arguments; // after the subcommand name
    bool outputIsTerminal = false;
};

using CliCommand = int (*)(CliContext &context);

// One field of a tab-separated line: tabs and line breaks would split the
// record, and control characters (a server's or a key file's text) are shown
// escaped so that they cannot steer the terminal.
QString TabField(const QString &text);

// Text for the terminal, line by line: each line's control characters are
// escaped, lines end in LF. Everything the program prints that holds outside
// text goes through here.
QString TerminalText(const QString &text);

// Removes a flag ("--json") from the arguments; true when it was there.
bool TakeFlag(QStringList &arguments, const QString &flag);

// Prints the message on standard error; the exit code of a failed command (1).
int Fail(CliContext &context, const QString &message);

// Prints "usage: vantrel-cli USAGE" and where to find help on standard error;
// the exit code of a command that was called wrongly (2).
int UsageError(CliContext &context, const QString &usage);

// True when an argument looks like an option ("--name") that the command did
// not take out: a misspelt flag is an error, never a host or a file name.
bool HoldsUnknownOption(const QStringList &arguments);

int KeysListCommand(CliContext &context);
int AgentCommand(CliContext &context);
int HostsCommand(CliContext &context);
int ScanCommand(CliContext &context);
int TrustCommand(CliContext &context);
int UntrustCommand(CliContext &context);
int ProbeCommand(CliContext &context);
int SweepCommand(CliContext &context);
int ImportSshConfigCommand(CliContext &context);
int TestAuthCommand(CliContext &context);
int InstallCommand(CliContext &context);
int RemoveCommand(CliContext &context);

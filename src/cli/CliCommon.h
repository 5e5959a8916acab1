#pragma once

#include "tools/KeyGeneration.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

// Shared plumbing of the command-line front end: the output streams and the
// small argument helpers every subcommand uses.
struct TCliContext
{
    QTextStream &Out;
    QTextStream &Err;
    QStringList Arguments; // after the subcommand name
    bool OutputIsTerminal = false;
};

using CliCommand = int (*)(TCliContext &context);

// The exit code of a command that did its work on the servers but could not save
// the record of where keys are installed (the reason on standard error).
constexpr int kRecordNotSaved = 3;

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

// Removes "--option VALUE" from the arguments and gives the value; false when
// the option is there without a value (absent: true, value unchanged).
bool TakeOption(QStringList &arguments, const QString &option, QString &value);

// The program's texts break lines with CR LF; a terminal wants LF.
QString PlainLines(const QString &text);

// Asks on standard output and reads the answer from standard input: true for y or yes.
bool AskYes(TCliContext &context, const QString &question);
// Asks for a typed word; true when the answer, trimmed, is the word in any letter case.
bool AskWord(TCliContext &context, const QString &question, const QString &word);

// Where ssh-keygen and ssh-add ask for a passphrase: right here when the
// program has a terminal or no display (a key without a passphrase needs no
// terminal at all), otherwise in a terminal window of their own.
ConsoleRunner CliConsoleRunner();

// Prints the message on standard error; the exit code of a failed command (1).
int Fail(TCliContext &context, const QString &message);

// Prints "usage: vantrel-cli USAGE" and where to find help on standard error;
// the exit code of a command that was called wrongly (2).
int UsageError(TCliContext &context, const QString &usage);

// A key file named on the command line must be there: a typo would otherwise
// quietly sign in with the agent's keys instead. False after printing "The key
// file was not found: PATH" (an empty path, meaning none, passes).
bool KeyFileGiven(TCliContext &context, const QString &path);

// True when an argument looks like an option ("--name") that the command did
// not take out: a misspelt flag is an error, never a host or a file name.
bool HoldsUnknownOption(const QStringList &arguments);

int KeysListCommand(TCliContext &context);
int DeleteCommand(TCliContext &context);
int GenerateCommand(TCliContext &context);
int AgentCommand(TCliContext &context);
int SshConfigCommand(TCliContext &context);
int HostsCommand(TCliContext &context);
int ScanCommand(TCliContext &context);
int TrustCommand(TCliContext &context);
int UntrustCommand(TCliContext &context);
int ProbeCommand(TCliContext &context);
int SweepCommand(TCliContext &context);
int ImportSshConfigCommand(TCliContext &context);
int TestAuthCommand(TCliContext &context);
int InstallCommand(TCliContext &context);
int RemoveCommand(TCliContext &context);
int WhereCommand(TCliContext &context);
int RotateCommand(TCliContext &context);
int RevokeCommand(TCliContext &context);
int AuditCommand(TCliContext &context);
int PassphraseCommand(TCliContext &context);

#pragma once

#include "CliOutput.h"

#include "servers/ServerRun.h"

// The commands that work through many server accounts at once.

// Takes "--jobs N" (how many accounts at once; 1 to 32) from the arguments;
// without it, the setting. False when the value is missing or not such a number.
bool TakeJobs(QStringList &arguments, int &jobs);

// Runs the step over the accounts (their "user@host:port" texts), up to jobs at
// once, and prints one line per account as it finishes, in list order: the
// account and the step's text.
QList<TServerResult> RunOverAccounts(TCliContext &context, TCliFormat format, const QStringList &accounts,
                                     const TServerRun::Step &step, int jobs);

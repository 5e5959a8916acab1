#pragma once

#include "KeyLocations.h"

#include <QDateTime>
#include <QString>

// How the record of where a key is installed reads, in the windows and on the
// command line alike.

// "user@host:port"; a host that holds ":" (an IPv6 address) in brackets,
// "user@[::1]:22", so the port is told apart, as a hosts file gives it.
QString AccountText(const QString &AUserName, const QString &AHostName, int APort);
QString AccountText(const TKeyLocation &ALocation);

// The time of a record entry in local time ("2026-01-02 03:04"), or "-" when there is none.
QString RecordTimeText(const QDateTime &ATime);

// Where the last verification is shown: a window's sentence ("Signs in",
// "Failed - …", "Not checked yet") or a command-line column ("signs in",
// "failed: …", "not checked"), which scripts read.
enum class TRecordTextUse
{
    rtuWindow,
    rtuCommandLine
};

// The last verification of a record entry.
QString VerificationText(const TKeyLocation &ALocation, TRecordTextUse AUse);
// A verification just made: signed in, or failed with the test's message.
QString VerificationText(bool AVerified, const QString &AMessage, TRecordTextUse AUse);

#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The SHA-256 digest (32 bytes) of the data. Every key fingerprint is one.
// Qt's portable code hashes the first few; a process that goes on hashing
// (a folder of many keys) loads the system's libcrypto for the rest, whose
// code uses the processor's SHA instructions and is several times faster.
// Loading it costs a few milliseconds, more than a handful of keys could win
// back, so a command that hashes one key never pays for it. The digest is the
// same either way.
QByteArray Sha256Digest(QByteArrayView data);

#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The SHA-256 digest (32 bytes) of the data. Every key fingerprint is one, so
// it comes from the system's libcrypto where there is one: its code uses the
// processor's SHA instructions and hashes a key blob several times faster than
// Qt's portable implementation, which stands in elsewhere.
QByteArray Sha256Digest(QByteArrayView data);

#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// OpenSSH certificates ("*-cert.pub") as "ssh-keygen -L -f CERT" describes them.

struct TCertificateInfo
{
    QString CertificateType;      // "ssh-ed25519-cert-v01@openssh.com"
    bool HostCertificate = false; // a host certificate; otherwise a user certificate
    QString PublicKeyFingerprint; // of the certified key
    QString CaKeyType;            // "ED25519", "RSA", ...
    QString CaFingerprint;        // "SHA256:..."
    QString KeyId;
    QString Serial;              // decimal
    QDateTime ValidFrom;         // local time; invalid: valid since always
    QDateTime ValidTo;           // local time; invalid: valid for ever
    QStringList Principals;      // empty: none named
    QStringList CriticalOptions; // "force-command /bin/true", ...
    QStringList Extensions;      // "permit-pty", ...
};

// Reads ssh-keygen -L's description of the certificate at path. Strict: every
// line must be where ssh-keygen puts it, in its order, once. The texts that
// come from the certificate (key ID, principals, options) are printed as they
// are, so one that holds a line break breaks that order and the whole
// description is refused, rather than read as fields it is not.
bool ParseCertificateListing(const QString &output, const QString &path, TCertificateInfo &info);

// Runs ssh-keygen -L on the certificate (hidden, no input, time-limited) and
// parses what it says. False with a message when it cannot be read.
bool ReadCertificate(const QString &path, TCertificateInfo &info, QString &message);

// "user" or "host".
QString CertificateKindText(const TCertificateInfo &info);

// A certificate time in local time, "yyyy-MM-dd HH:mm:ss".
QString CertificateTimeText(const QDateTime &time);

// "forever", "from A to B", "from A" or "until B", in local time.
QString CertificateValidityText(const TCertificateInfo &info);

enum class TCertificateState
{
    csValid,
    csNotYetValid,
    csExpiring, // valid, but for less than the warning time
    csExpired,
};

// How long before its end a certificate counts as expiring.
constexpr int kCertificateWarningDays = 14;

TCertificateState CertificateStateAt(const TCertificateInfo &info, const QDateTime &now);

#pragma once

#include "keys/KeyInfo.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// The health check of the user's keys: weak or outdated keys, private keys
// without a passphrase or in the old format, files and folders that other
// users could read or change, halves missing or not matching, copies, old keys
// on many servers, and certificates that ran out. What is known comes from the
// public-key files, the file system (never more of a private key than its
// first line) and ssh-keygen, which runs hidden, without input and with a time
// limit. Each finding says what is wrong in one sentence, how much it matters,
// and how it can be put right where that can be done here.

enum class TFindingSeverity
{
    fsProblem = 0,     // something to put right: ssh may refuse the key, or others could use it
    fsAdvice = 1,      // works, but is below what is advised today
    fsInformation = 2, // worth knowing
};

enum class TKeyFinding
{
    kfWeakKey,             // DSA, or RSA under 2048 bits
    kfShortRsaKey,         // RSA of 2048 bits: below the 3072 advised today
    kfNoPassphrase,        // ssh-keygen reads the private key with an empty passphrase
    kfOldPrivateKeyFormat, // a PEM private key
    kfPrivateFileOpen,     // group or others have rights to the private-key file
    kfPrivateFileOwner,    // the private-key file belongs to another account
    kfFolderWritable,      // group or others can change the folder of the keys
    kfFolderOwner,         // the folder belongs to another account
    kfPublicHalfMissing,   // a private key without its ".pub"
    kfPrivateHalfMissing,  // a public key without its private key
    kfHalvesDiffer,        // the ".pub" is not the public half of its private key
    kfDuplicate,           // the same key under another file name
    kfOldKeyOnManyServers, // an old key installed on many server accounts
    kfCertificateExpired,
    kfCertificateExpiring, // within kCertificateWarningDays
    kfCertificateNotYetValid,
    kfCertificate, // what the certificate is: kind, principals, CA, validity
    kfNotExamined, // a file that is not a regular file, or a certificate ssh-keygen cannot read
};

// What can be done about a finding from here.
enum class TKeyRepair
{
    krNone,
    krSetFileMode,   // chmod 0600 the private-key file
    krSetFolderMode, // chmod 0700 the folder
    krMakePublicKey, // write the ".pub" from the private key
    krAddPassphrase, // ssh-keygen -p, in a terminal
    krConvertFormat, // ssh-keygen -p -o, in a terminal
    krRotateKey,     // replace the key on its servers (rotation) or by a new one
};

struct TKeyHealthFinding
{
    TKeyFinding Kind = TKeyFinding::kfNotExamined;
    TFindingSeverity Severity = TFindingSeverity::fsInformation;
    QString Text; // one sentence for the user
    TKeyRepair Repair = TKeyRepair::krNone;
    QString KeyName;       // the key's display name, a private key's file name, or the folder
    QString PublicKeyFile; // the key's ".pub" as listed; empty for a lone private key or a folder
    QString Target;        // what the repair works on: the private key, or the folder
    QString Fingerprint;   // empty where the key is not known
};

using TKeyHealthReport = std::vector<TKeyHealthFinding>;

struct TKeyHealthContext
{
    QDateTime Now = QDateTime::currentDateTimeUtc();
    // When each key was installed on each server account it is recorded for
    // (InstallationTimesByKey), by fingerprint.
    QHash<QString, QList<QDateTime>> Installations;
    // Asked between keys; true ends the check early (a newer one is wanted).
    std::function<bool()> Cancelled;
};

// A key this old (by its public-key file or its first recorded installation)...
constexpr int kOldKeyDays = 2 * 365;
// ...recorded on this many server accounts or more is worth replacing.
constexpr int kManyServerAccounts = 3;

// The keys listed from a folder (and any other records given), every private
// key lying in that folder without its public half, and the folder itself.
TKeyHealthReport CheckKeyFolderHealth(const QString &folder, const std::vector<TSSHKeyInfo> &keys,
                                      const TKeyHealthContext &context);

// Named key files, public ("*.pub") or private, with the folders they lie in;
// copies are looked for among the keys of those folders. Paths that are not
// key files are named in unreadable, with the reason.
TKeyHealthReport CheckKeyFilesHealth(const QStringList &paths, const TKeyHealthContext &context,
                                     QStringList &unreadable);

// Worst first; within a severity by key name, then in the order found.
void SortFindings(TKeyHealthReport &report);

// True when a finding is a problem; advice and information are not.
bool HoldsProblem(const TKeyHealthReport &report);

// "2 problem(s), 1 advice, 0 information"
QString FindingCountsText(const TKeyHealthReport &report);

// "problem", "advice", "information".
QString SeverityText(TFindingSeverity severity);
// A name for the finding that scripts can rely on: "no-passphrase", "weak-key", ...
QString FindingName(TKeyFinding kind);
// A name for the repair that scripts can rely on: "set-file-mode", "add-passphrase", ...; empty for none.
QString RepairName(TKeyRepair repair);

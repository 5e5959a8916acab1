#pragma once

#include "keys/KeyInfo.h"

#include <QString>
#include <QStringList>

// Deleting a key's files. Only a key whose public-key file lies directly in the
// key folder may go, and only after the user has seen which files go: a key
// the agent holds is unloaded first, the files then go to the trash in one
// step, and the key's display name is forgotten unless another listed key
// shares it. Nothing here asks the user; callers show the question and the
// messages.

// True when the path lies directly in the key folder, not in a subfolder.
bool IsDirectlyInSshDirectory(const QString &APath);

// Moves the files to the desktop's trash as one operation: when a later file
// cannot follow, the ones already moved are put back.
bool MoveFilesToRecycleBin(const QStringList &AFiles, QString &message);

// What deleting a key removes, worked out before anything is asked or touched.
struct TKeyDeletionPlan
{
    QString Name;
    QString Fingerprint;
    QString PublicKeyPath;  // absolute and normalised
    QString PrivateKeyPath; // empty when the key has no private-key file
    QStringList Files;      // the public key, then the private key when there is one
};

// The safety rule: a ".pub" file that exists, directly in the key folder.
// False with the refusal to show the user (information, not an error).
bool PlanKeyDeletion(const TSSHKeyInfo &key, TKeyDeletionPlan &plan, QString &message);

// The question the user answers before anything is removed (CR LF line breaks).
QString KeyDeletionQuestion(const TKeyDeletionPlan &plan);

enum class TKeyDeletionResult
{
    kdrDeleted,     // files in the trash, display name forgotten
    kdrStillLoaded, // the agent kept the key: no file was touched
    kdrNotMoved,    // the files stayed; the key may have been unloaded on the way
};

// Carries out a plan the user has agreed to. The message (empty when deleted)
// says why the files stayed. The display name belongs to the fingerprint, which
// a certificate shares with the key it certifies and a copy with its original:
// it is forgotten only when no other of the listed keys (the caller's list:
// the window's rows, or the key folder) has the same fingerprint.
TKeyDeletionResult DeleteKeyFiles(const TKeyDeletionPlan &plan, const TSSHKeyList &listedKeys, QString &message);

// True when a listed key other than the plan's own files has the plan's fingerprint.
bool FingerprintListedElsewhere(const TKeyDeletionPlan &plan, const TSSHKeyList &listedKeys);

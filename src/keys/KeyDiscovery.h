#pragma once

#include "KeyInfo.h"
#include "KeyPairing.h"
#include "KeyParsing.h"

#include <QString>
#include <QStringList>

#include <functional>

// The user's key folder: USERPROFILE (HOME on Linux when USERPROFILE is unset)
// joined with ".ssh"; ".ssh" alone when neither is set. Not created or tested.
QString GetSshDirectory();

// Appends a record for every readable public key ("*.pub", any case) directly
// in the folder, ordered by file name as a Windows listing is (SortFileNames);
// invalid files are skipped silently.
// Returns the number of records appended; a missing folder gives 0.
int DiscoverKeys(const QString &folder, TSSHKeyList &keys);
// The same, also naming the "*.pub" files that had to be left out because
// their names are not valid in the system's encoding (UTF-8).
int DiscoverKeys(const QString &folder, TSSHKeyList &keys, QStringList *unreadableNames);
// The same, handing each record to take as soon as it is read, in the same
// order, instead of keeping them: a listing that only passes the keys on holds
// a few hundred at most, however many there are. take is called on the
// calling thread only.
using TKeyReceiver = std::function<void(std::unique_ptr<TSSHKeyInfo> record)>;
int DiscoverKeys(const QString &folder, const TKeyReceiver &take, QStringList *unreadableNames);

// The key's private-key file (its PrivateKeyPath) when a file lies there now,
// else empty: the key can sign in from this computer.
QString ExistingPrivateKeyFile(const TSSHKeyInfo &key);

// Copies of the keys a window lists, so that a dialog offers what the window
// shows; where no list is at hand (null: a dialog opened on its own), the keys
// of the key folder, read now.
TSSHKeyList ListedKeysOrKeyFolder(const TSSHKeyList *listed);

// One key as a listing of its folder reads it, handed on at once: a plain
// one-line key (the kinds nearly everyone has, in ASCII) as its line in the
// file's own bytes, any other key as its record. A listing that only passes
// the keys on spares itself a record of each. Everything here lives until the
// receiver returns.
struct TListedKey
{
    const TPlainKeyLine *Line = nullptr; // a plain key, or null
    std::unique_ptr<TSSHKeyInfo> Record; // any other key
    // Of a plain key:
    const QString *Folder = nullptr;
    QStringView FileName;
    QString DisplayName;     // stored for its fingerprint; empty when none is
    QStringView DefaultName; // the file's name without ".pub"
    const QString *Status = nullptr;

    QStringView Name() const { return DisplayName.isEmpty() ? DefaultName : QStringView(DisplayName); }
    // The key's record: made from the plain line, or the one read.
    std::unique_ptr<TSSHKeyInfo> TakeRecord();
};
using TListedKeyReceiver = std::function<void(TListedKey &key)>;
// DiscoverKeys with each key handed on as it is read, in the same order.
int ListKeyFolder(const QString &folder, const TListedKeyReceiver &take, QStringList *unreadableNames);

// "1 file skipped: its name is not valid UTF-8 (…)" for the names above; empty for none.
QString UnreadableNamesText(const QStringList &unreadableNames);

// Reads one public-key file. Nothing is ever read from the private key: it is
// only looked for by name to tell a key pair from a lone public key.
bool LoadPublicKeyFile(const QString &path, std::unique_ptr<TSSHKeyInfo> &record, QString &message);

class TDisplayNameSnapshot;
// The same with display names taken from a snapshot of the store.
bool LoadPublicKeyFile(const QString &path, std::unique_ptr<TSSHKeyInfo> &record, QString &message,
                       const TDisplayNameSnapshot &names);

// Rewrites a public-key file that holds an RFC 4716 key as one OpenSSH line
// (type, Base64 blob and the file's comment), ending in CR LF, replacing the
// file at once. The key itself is unchanged. False with the reason when the
// file holds no RFC 4716 key or cannot be written.
bool ConvertPublicKeyFileToOpenSsh(const QString &path, QString &message);

// Public-key files are one line; anything far larger is not one and is not read whole.
constexpr qint64 kMaxPublicKeyFileSize = 1024 * 1024;

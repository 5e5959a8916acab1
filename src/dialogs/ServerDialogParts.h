#pragma once

#include "keys/KeyInfo.h"
#include "servers/HostProfiles.h"

#include <QString>

class QAbstractItemView;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QWidget;
class TPrompts;

// Pieces the server dialogs share.

// The caption of a field: 150 x 20 at the given place.
QLabel *AddFieldLabel(QWidget *parent, const QString &caption, int left, int top);

// The bold name line and the grey fingerprint line of the key at the given tops.
void AddKeyLines(QWidget *parent, const TSSHKeyInfo &key, int nameTop, int fingerprintTop, int width = 636);

// One item per profile name, or the single "(No saved host profiles)" item.
void FillProfileBox(QComboBox *box, const THostProfileList &profiles);

// The host, port and user of the profile at that index in the boxes, or the
// boxes emptied when there is no such profile.
void ShowProfileFields(const THostProfileList &profiles, int index, QLineEdit *host, QLineEdit *port, QLineEdit *user);

// The port box text, trimmed, as a port from 1 to 65535.
bool PortFromText(const QString &text, int &port);

// The status line: green when all is well, red otherwise.
void ShowTrustStatus(QLabel *label, bool good, const QString &text);

// "user@host:port" for a confirmation, each typed part kept to one short line.
QString ServerAccountText(const QString &user, const QString &host, int port);

// Shows a text written with CR LF line breaks in a memo.
void ShowInMemo(QPlainTextEdit *memo, const QString &text);

// Texts of that column cut short in the middle, not at the end: a path or an
// account is told apart by its end.
void ElideInTheMiddle(QAbstractItemView *view, int column);

// The "Authenticate with" box: the agent first, then every key of the list
// whose private key lies beside it. Each item carries its key file (empty for
// the agent) and its key's fingerprint.
void FillSignInBox(QComboBox *box, const TSSHKeyList &keys);
// The key file of the chosen item; empty for the agent.
QString SignInIdentity(const QComboBox *box);
// Chooses the sign-in that last worked on the server account, as recorded
// (LastSignInOnAccount), else the agent; never the key with the fingerprint
// AKeyInUse, which is the one being installed or removed.
void SelectRecordedSignIn(QComboBox *box, const QString &AHostName, int APort, const QString &AUserName,
                          const QString &AKeyInUse);

// Before a sign-in to a server the store trusts: scans the keys it presents
// now and compares them with the store. When they have changed (or one is
// revoked), the host key dialog shows it and false comes back: nothing may be
// sent to that server. A server that cannot be scanned, or that the store does
// not know, is left to ssh's own check.
bool HostKeysStillTrusted(QWidget *parent, const QString &AHostName, int APort, const QString &AUserName,
                          TPrompts &prompts);

/*
 * Runs the window that takes one public key out of a saved account's authorized_keys. Choosing a
 * profile fills the host, port and user fields, picks a sign-in and works out the trust state,
 * which decides the two buttons; the later steps read those fields, not the profile. A removal
 * passes the trust store, a warning question, a typed word and a second look at the host keys, in
 * that order, and each can stop it before the remote call. The outcome goes to the memo first and
 * then to a message box.
 */
#include "RemovePublicKeyDialog.h"

#include "HostKeyDialog.h"
#include "ServerDialogParts.h"
#include "keys/KeyDiscovery.h"
#include "keys/KeyInfo.h"
#include "servers/KeyRemoval.h"
#include "servers/RemoteRun.h"
#include "servers/TrustStore.h"
#include "widgets/BusyState.h"
#include "widgets/FormParts.h"
#include "widgets/Prompts.h"
#include "widgets/Theme.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// The first pair ends the current line and the second leaves a blank one, which sets paragraphs
// apart in the question and in the memo.
const QString kEmptyLine = QStringLiteral("\r\n\r\n");
// Two lines: the memo does not wrap (tool output keeps its lines whole).
const QString kResultHint =
    QStringLiteral("Choose a saved host profile.\nThe server identity must be trusted before removal.");
const QString kHostKeyChanged =
    QStringLiteral("The server presented a host key that differs from the trusted one. Nothing was sent to it.");

// Host, port and user come from the profile alone. As they cannot be typed over, the trust status
// shown cannot drift away from the account the removal will use.
QLineEdit *ReadOnlyEdit(QWidget *parent, const QRect &geometry, const QString &objectName)
{
    QLineEdit *edit = MakeEdit(parent, QString(), geometry, objectName);
    MakeReadOnly(edit);
    return edit;
}

} // namespace

TRemovePublicKeyDialog::TRemovePublicKeyDialog(QWidget *AOwner, const TSSHKeyInfo &AKey, TPrompts &prompts,
                                               const TSSHKeyList *AKeys)
    : QDialog(AOwner)
    , FPrompts(prompts)
    , FKey(AKey)
{
    setWindowTitle(QStringLiteral("Remove Public Key from Server"));
    setFixedSize(680, 576);
    ApplyUIFont(this, 9);
    // Read once, before the box is filled; the fields are later looked up in this same list by the
    // box's index.
    LoadHostProfiles(FProfiles);

    MakeHeaderBand(this, QStringLiteral("Remove Public Key from Server"), 58, 15);
    QLabel *intro =
        MakeLabel(this,
                  QStringLiteral("Remove the selected public key from an existing server account. Future logins using "
                                 "this key will stop working. The local key files are not deleted."),
                  QRect(22, 72, 636, 46), QStringLiteral("IntroLabel"));
    intro->setWordWrap(true);
    StyleLabel(intro, 0, false, QColor(128, 0, 0));
    AddKeyLines(this, FKey, 126, 150);

    AddFieldLabel(this, QStringLiteral("Saved host profile"), 22, 192);
    FProfileBox = new QComboBox(this);
    FProfileBox->setObjectName(QStringLiteral("FProfileBox"));
    FProfileBox->setGeometry(178, 188, 310, 25);
    AddFieldLabel(this, QStringLiteral("Host or IP address"), 22, 232);
    FHostEdit = ReadOnlyEdit(this, QRect(178, 228, 310, 25), QStringLiteral("FHostEdit"));
    AddFieldLabel(this, QStringLiteral("Port"), 508, 232);
    FPortEdit = ReadOnlyEdit(this, QRect(554, 228, 80, 25), QStringLiteral("FPortEdit"));
    AddFieldLabel(this, QStringLiteral("Remote user name"), 22, 272);
    FUserEdit = ReadOnlyEdit(this, QRect(178, 268, 310, 25), QStringLiteral("FUserEdit"));
    // Signing in with the key being removed works once: a second removal
    // could not get in to find it gone. Another sign-in is chosen here.
    AddFieldLabel(this, QStringLiteral("Authenticate with"), 22, 312);
    FMethodBox = new QComboBox(this);
    FMethodBox->setObjectName(QStringLiteral("FMethodBox"));
    FMethodBox->setGeometry(178, 308, 480, 25);
    // The sign-in box must have its entries before LoadProfileList runs, because showing the first
    // profile already selects one of them.
    FillSignInBox(FMethodBox, ListedKeysOrKeyFolder(AKeys));

    FTrustStatus = MakeLabel(this, QString(), QRect(22, 344, 636, 24), QStringLiteral("FTrustStatus"));
    StyleLabel(FTrustStatus, 0, true);
    FResult = new QPlainTextEdit(this);
    FResult->setObjectName(QStringLiteral("FResult"));
    FResult->setGeometry(22, 374, 636, 112);
    FResult->setReadOnly(true);
    FResult->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ShowAsToolOutput(FResult);
    FResult->setPlainText(kResultHint);
    QLabel *backup = MakeLabel(this,
                               QStringLiteral("A timestamped server-side backup is created before authorized_keys is "
                                              "replaced. Local key files are never changed."),
                               QRect(22, 494, 636, 34));
    backup->setWordWrap(true);
    StyleLabel(backup, 0, false, Theme::SubtleText);
    // With a wider font than the layout was made for, the note takes two lines:
    // the memo gives up a few pixels so that the second line clears the button bar.
    if (backup->fontMetrics().horizontalAdvance(backup->text()) > backup->width()) {
        // With a line spacing of 17 the note is 36 high and starts at 576 - 56 - 36 = 484, so the
        // memo shrinks to 484 - 6 - 374 = 104. With 13 the note starts at 492 and the memo keeps
        // its 112. The 576 and 56 are the heights of the window and the button bar and must change
        // with them.
        const int noteHeight = 2 * backup->fontMetrics().lineSpacing() + 2;
        const int noteTop = 576 - 56 - noteHeight;
        backup->setGeometry(22, noteTop, 636, noteHeight);
        FResult->setGeometry(22, 374, 636, qMin(112, noteTop - 6 - 374));
    }

    auto *bar = MakeButtonBar(this, 56);
    FVerifyButton = MakeButton(bar, QStringLiteral("Verify Server Identity..."), QRect(16, 12, 168, 30),
                               QStringLiteral("FVerifyButton"));
    connect(FVerifyButton, &QPushButton::clicked, this, &TRemovePublicKeyDialog::VerifyClick);
    FRemoveButton = MakeButton(bar, QStringLiteral("Remove Public Key..."), QRect(192, 12, 160, 30),
                               QStringLiteral("FRemoveButton"));
    connect(FRemoveButton, &QPushButton::clicked, this, &TRemovePublicKeyDialog::RemoveClick);
    auto *close = MakeButton(bar, QStringLiteral("Close"), QRect(576, 12, 88, 30), QStringLiteral("CloseButton"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    // The box is filled before its signal is connected, so filling it does not run ProfileChange
    // for every step on the way; LoadProfileList calls it once itself.
    LoadProfileList();
    connect(FProfileBox, &QComboBox::currentIndexChanged, this, &TRemovePublicKeyDialog::ProfileChange);
}

void TRemovePublicKeyDialog::LoadProfileList()
{
    FillProfileBox(FProfileBox, FProfiles);
    FProfileBox->setCurrentIndex(0);
    // Called directly because the signal is not connected yet, and setting an index that is
    // already current would not emit it anyway.
    ProfileChange();
}

// The fields are filled first, since the sign-in choice and the trust status are both read back
// from them. The old result goes too, so that it is not taken for the new account's.
void TRemovePublicKeyDialog::ProfileChange()
{
    ShowProfileFields(FProfiles, FProfileBox->currentIndex(), FHostEdit, FPortEdit, FUserEdit);
    ClearResult();
    int port = 0;
    // The recorded sign-in is looked up by host, port, user and this key's fingerprint. Without a
    // usable port there is no such account to look up, so the first method is chosen.
    if (TryGetPort(port))
        SelectRecordedSignIn(FMethodBox, FHostEdit->text(), port, FUserEdit->text(), FKey.Fingerprint());
    else
        FMethodBox->setCurrentIndex(0);
    UpdateTrustStatus();
}

void TRemovePublicKeyDialog::ClearResult()
{
    // A result belongs to the server it came from.
    FResult->setPlainText(kResultHint);
}

bool TRemovePublicKeyDialog::TryGetPort(int &APort) const
{
    return PortFromText(FPortEdit->text(), APort);
}

// The one place that sets both buttons and the status line, called after whatever may have changed
// the profile or the trust. Verifying needs complete fields; removing needs a trusted host as
// well.
void TRemovePublicKeyDialog::UpdateTrustStatus()
{
    int port = 0;
    const bool portOk = TryGetPort(port);
    // A key without public text also counts as not ready, as there would be nothing to match on
    // the server. The trust store is asked only when all of this holds, so a port that failed to
    // parse is not looked up.
    const bool ready = !FHostEdit->text().trimmed().isEmpty() && !FUserEdit->text().trimmed().isEmpty() && portOk &&
                       !FKey.PublicKey().trimmed().isEmpty();
    // Only the trust store counts here: removing a key is for servers the user has verified in Vantrel.
    const bool trusted = ready && IsHostTrusted(FHostEdit->text(), port);
    FVerifyButton->setEnabled(ready);
    FRemoveButton->setEnabled(trusted);
    // The order picks the most useful message: the last three cases are all "not ready". A profile
    // with host and port but no user asks for the user name, one with a user but no usable port is
    // called incomplete, and an empty profile list asks for a profile.
    if (ready && trusted)
        ShowTrustStatus(FTrustStatus, true,
                        QStringLiteral("Server identity trusted - remote key removal is available."));
    else if (ready)
        ShowTrustStatus(FTrustStatus, false, QStringLiteral("Server identity not trusted - verify it before removal."));
    else if (!FProfiles.empty() && !FUserEdit->text().trimmed().isEmpty())
        ShowTrustStatus(FTrustStatus, false, QStringLiteral("The selected profile is incomplete."));
    else if (!FProfiles.empty())
        ShowTrustStatus(FTrustStatus, false, QStringLiteral("The selected profile needs a remote user name."));
    else
        ShowTrustStatus(FTrustStatus, false, QStringLiteral("Create a saved host profile before removing a key."));
}

void TRemovePublicKeyDialog::VerifyClick()
{
    int port = 0;
    if (!TryGetPort(port))
        return;
    ShowHostKeyDialog(this, FHostEdit->text(), port, FUserEdit->text().trimmed(), FPrompts);
    // The dialog's outcome is not passed back; the trust store is simply asked again, which also
    // covers a dialog closed without a decision.
    UpdateTrustStatus();
}

// Checks and questions come first, and each failed one returns before the server account is
// touched. The remote call is last, and its result is the only one reported as success or error.
void TRemovePublicKeyDialog::RemoveClick()
{
    int port = 0;
    if (!TryGetPort(port))
        return;
    const QString host = FHostEdit->text();
    // The same rule that enables the button: only servers verified in this program.
    if (!IsHostTrusted(host, port)) {
        FPrompts.Warning(this, QStringLiteral("Verify the server identity before removing a key, or connect once "
                                              "with the normal ssh client so its known_hosts entry exists."));
        // The button was enabled by an earlier look at the store; refreshing brings it and the
        // status line back in step with what was just found.
        UpdateTrustStatus();
        return;
    }
    const QString question =
        QStringLiteral("Remove this public key from the server?") + kEmptyLine + QStringLiteral("Key:  ") +
        MessageLine(FKey.Name()) + QStringLiteral("\r\nFingerprint:  ") + FKey.Fingerprint() +
        QStringLiteral("\r\nServer account:  ") + ServerAccountText(FUserEdit->text(), host, port) +
        QStringLiteral("\r\nRemote file:  ~/.ssh/authorized_keys") + kEmptyLine +
        QStringLiteral("Only entries containing this exact public-key material will be removed. A timestamped backup "
                       "will be created first. The local key will remain unchanged.") +
        kEmptyLine + QStringLiteral("WARNING: Future access may be lost if this is the account's only working key.");
    // No is the default answer, so pressing Enter out of habit does not go on to the removal.
    if (!FPrompts.ConfirmWarning(this, question, TDefaultAnswer::No))
        return;
    QString typed;
    // Cancelling the input ends quietly, while a wrong word below gets a message.
    if (!FPrompts.InputText(
            this, QStringLiteral("Confirm Remote Key Removal"),
            QStringLiteral("Type REMOVE to confirm removal of ") + MessageLine(FKey.Name()) + QLatin1Char(':'), typed))
        return;
    // Spaces around the word and its case do not matter: " remove " passes, "REMOVED" or an empty
    // text does not.
    if (typed.trimmed().compare(QLatin1String("REMOVE"), Qt::CaseInsensitive) != 0) {
        FPrompts.Information(this, QStringLiteral("Confirmation did not match. No server change was made."));
        return;
    }
    // A server whose key has changed gets no signature.
    if (!HostKeysStillTrusted(this, host, port, FUserEdit->text(), FPrompts)) {
        ShowInMemo(FResult, kHostKeyChanged);
        UpdateTrustStatus();
        return;
    }

    // Both are declared outside the block because the closing message box needs them after the
    // busy state has ended.
    bool removed = false;
    QString message;
    {
        ShowInMemo(FResult, QStringLiteral("Connecting, backing up authorized_keys, and locating the exact key..."));
        // The busy state lasts as long as this object, up to the end of the block. It needs its
        // name: an unnamed one would be gone before the remote call began.
        const TBusyState busy({this});
        QString details;
        // The sign-in is whatever the box holds now, which may be another key than the one being
        // removed; that key's own private file goes along as the last argument.
        removed = RemovePublicKeyFromServer(host, port, FUserEdit->text(), FKey.PublicKey(), message, details,
                                            SignInIdentity(FMethodBox), nullptr, ExistingPrivateKeyFile(FKey));
        // On failure the memo keeps the details below the message, while the box afterwards shows
        // the message alone.
        if (!removed && !details.trimmed().isEmpty())
            ShowInMemo(FResult, message + kEmptyLine + details.trimmed());
        else
            ShowInMemo(FResult, message);
    }
    // The box comes after the wait cursor is gone and the window usable again.
    if (removed)
        FPrompts.Information(this, message);
    else
        FPrompts.Error(this, message);
}

void ShowRemovePublicKeyDialog(QWidget *AOwner, const TSSHKeyInfo *AKey, TPrompts &prompts, const TSSHKeyList *AKeys)
{
    if (!AKey)
        return;
    // The dialog lives on the stack and exec returns only once it is closed, so the key and
    // prompts it refers to need to last no longer than this call.
    TRemovePublicKeyDialog dialog(AOwner, *AKey, prompts, AKeys);
    dialog.exec();
}

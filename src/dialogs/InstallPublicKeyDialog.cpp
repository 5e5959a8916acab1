/*
 * Builds a fixed-size form that adds one public key to the authorized_keys file of a server
 * account. A change of host, port or user, typed or taken from a saved profile, clears the old
 * result and leads to UpdateTrustStatus, which looks the server up among the known hosts and opens
 * the way to installation only when it is found. VerifyClick shows the host key window and then
 * repeats that lookup. InstallClick checks the trust again for itself, asks, installs with the
 * password or the chosen identity, and then tries the installed key where its private-key file
 * exists.
 */
#include "InstallPublicKeyDialog.h"

#include "HostKeyDialog.h"
#include "ServerDialogParts.h"
#include "keys/KeyDiscovery.h"
#include "keys/KeyInfo.h"
#include "platform/PlatformTexts.h"
#include "servers/KeyAuthentication.h"
#include "servers/KeyInstallation.h"
#include "servers/KeyLocations.h"
#include "servers/RemoteRun.h"
#include "servers/SshOptions.h"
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
#include <QTimer>

namespace {

// Counts from the last keystroke, because each one restarts the timer: keys typed at 0, 100 and
// 200 ms give one lookup at about 500 ms.
constexpr int kTypingPauseMs = 300;
const QString kEmptyLine = QStringLiteral("\r\n\r\n");
const QString kHostKeyChanged =
    QStringLiteral("The server presented a host key that differs from the trusted one. Nothing was sent to it.");
// Two lines: the memo does not wrap (tool output keeps its lines whole).
const QString kResultHint = QStringLiteral("Choose a saved profile or type a server and user name.\nThe server "
                                           "identity must be trusted before installation.");

} // namespace

// The order matters here. LoadProfileList runs ProfileChange and through it UpdateTrustStatus,
// which use the edits, the method box, the result memo, both action buttons and the timer, so all
// of these must exist before it is called. The widgets have the dialog or its button bar as
// parent, and Qt deletes them with it.
TInstallPublicKeyDialog::TInstallPublicKeyDialog(QWidget *AOwner, const TSSHKeyInfo &AKey, TPrompts &prompts,
                                                 const TSSHKeyList *AKeys)
    : QDialog(AOwner)
    , FPrompts(prompts)
    , FKey(AKey)
{
    setWindowTitle(QStringLiteral("Install Public Key on Server"));
    setFixedSize(680, 620);
    ApplyUIFont(this, 9);
    LoadHostProfiles(FProfiles);

    MakeHeaderBand(this, QStringLiteral("Install Public Key"), 58, 15);
    QLabel *intro = MakeLabel(
        this,
        QStringLiteral("Install the selected public key for an existing server account. The connection uses the "
                       "identity you choose below, or the account password once if you enter one. Private keys are "
                       "never read; passwords are never stored."),
        QRect(22, 72, 636, 54), QStringLiteral("IntroLabel"));
    intro->setWordWrap(true);
    StyleLabel(intro, 0, false, Theme::SubtleText);
    AddKeyLines(this, FKey, 132, 156);

    AddFieldLabel(this, QStringLiteral("Saved host profile"), 22, 198);
    FProfileBox = new QComboBox(this);
    FProfileBox->setObjectName(QStringLiteral("FProfileBox"));
    FProfileBox->setGeometry(178, 194, 310, 25);
    AddFieldLabel(this, QStringLiteral("Host or IP address"), 22, 238);
    FHostEdit = MakeEdit(this, QString(), QRect(178, 234, 310, 25), QStringLiteral("FHostEdit"));
    AddFieldLabel(this, QStringLiteral("Port"), 508, 238);
    FPortEdit = MakeEdit(this, QString(), QRect(554, 234, 80, 25), QStringLiteral("FPortEdit"));
    AddFieldLabel(this, QStringLiteral("Remote user name"), 22, 278);
    FUserEdit = MakeEdit(this, QString(), QRect(178, 274, 310, 25), QStringLiteral("FUserEdit"));
    AddFieldLabel(this, QStringLiteral("Authenticate with"), 22, 318);
    FMethodBox = new QComboBox(this);
    FMethodBox->setObjectName(QStringLiteral("FMethodBox"));
    FMethodBox->setGeometry(178, 314, 480, 25);
    AddFieldLabel(this, QStringLiteral("Server password"), 22, 358);
    FPasswordEdit = MakeEdit(this, QString(), QRect(178, 354, 310, 25), QStringLiteral("FPasswordEdit"));
    FPasswordEdit->setEchoMode(QLineEdit::Password);
    QLabel *passwordNote =
        MakeLabel(this, QStringLiteral("optional - used once, never saved"), QRect(496, 358, 300, 20));
    StyleLabel(passwordNote, 0, false, Theme::SubtleText);
    // The note runs past the window's edge with a wider font than the one the
    // layout was made for: then it takes two lines beside the box instead.
    const int noteRoom = width() - 496 - 8;
    // The room is 680 - 496 - 8 = 176 pixels. The label was made 300 wide and reaches past the
    // window, so its own width says nothing; only the measured text tells whether the note fits on
    // one line.
    if (passwordNote->fontMetrics().horizontalAdvance(passwordNote->text()) > noteRoom) {
        passwordNote->setWordWrap(true);
        passwordNote->setGeometry(496, 350, noteRoom, 36);
    }

    FTrustStatus = MakeLabel(this, QString(), QRect(22, 390, 636, 24), QStringLiteral("FTrustStatus"));
    StyleLabel(FTrustStatus, 0, true);
    FResult = new QPlainTextEdit(this);
    FResult->setObjectName(QStringLiteral("FResult"));
    FResult->setGeometry(22, 420, 636, 112);
    FResult->setReadOnly(true);
    FResult->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ShowAsToolOutput(FResult);
    FResult->setPlainText(kResultHint);
    QLabel *scope = MakeLabel(
        this, QStringLiteral("Only ~/.ssh and ~/.ssh/authorized_keys for the selected account can be changed."),
        QRect(22, 540, 636, 20));
    StyleLabel(scope, 0, false, Theme::SubtleText);

    auto *bar = MakeButtonBar(this, 56);
    FVerifyButton = MakeButton(bar, QStringLiteral("Verify Server Identity..."), QRect(16, 12, 168, 30),
                               QStringLiteral("FVerifyButton"));
    connect(FVerifyButton, &QPushButton::clicked, this, &TInstallPublicKeyDialog::VerifyClick);
    FInstallButton = MakeButton(bar, QStringLiteral("Install Public Key..."), QRect(192, 12, 150, 30),
                                QStringLiteral("FInstallButton"));
    connect(FInstallButton, &QPushButton::clicked, this, &TInstallPublicKeyDialog::InstallClick);
    auto *close = MakeButton(bar, QStringLiteral("Close"), QRect(576, 12, 88, 30), QStringLiteral("CloseButton"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    FTrustTimer = new QTimer(this);
    // Single shot, so one pause in typing gives one lookup and the timer then rests until the next
    // change.
    FTrustTimer->setSingleShot(true);
    FTrustTimer->setInterval(kTypingPauseMs);
    connect(FTrustTimer, &QTimer::timeout, this, &TInstallPublicKeyDialog::UpdateTrustStatus);
    for (QLineEdit *edit : {FHostEdit, FPortEdit, FUserEdit})
        connect(edit, &QLineEdit::textChanged, this, &TInstallPublicKeyDialog::EditChange);

    LoadProfileList();
    // Connected after the first fill, for which LoadProfileList has already called ProfileChange
    // itself.
    connect(FProfileBox, &QComboBox::currentIndexChanged, this, &TInstallPublicKeyDialog::ProfileChange);
    // Comes last because the sign-in is selected for the account that the first profile has just
    // put into the fields.
    LoadMethodList(AKeys);
}

bool TInstallPublicKeyDialog::TrustCheckPending() const
{
    return FTrustTimer->isActive();
}

// With the box's signals blocked, neither filling it nor setting the index reaches ProfileChange.
// The one direct call at the end fills the fields, and does so even when the index was already 0
// and no signal would have come.
void TInstallPublicKeyDialog::LoadProfileList()
{
    const QSignalBlocker quiet(FProfileBox);
    FillProfileBox(FProfileBox, FProfiles);
    FProfileBox->setCurrentIndex(0);
    ProfileChange();
}

void TInstallPublicKeyDialog::ProfileChange()
{
    {
        // One change, one lookup: the boxes are filled together.
        const QSignalBlocker quietHost(FHostEdit);
        const QSignalBlocker quietPort(FPortEdit);
        const QSignalBlocker quietUser(FUserEdit);
        ShowProfileFields(FProfiles, FProfileBox->currentIndex(), FHostEdit, FPortEdit, FUserEdit);
    }
    // The blocked edits did not run EditChange, so the old result is cleared here. The lookup
    // follows at once, without the typing pause, because choosing a profile is a single change.
    ClearResult();
    UpdateTrustStatus();
}

void TInstallPublicKeyDialog::ClearResult()
{
    // A result belongs to the server it came from.
    FResult->setPlainText(kResultHint);
}

// While the dialog is being built, the first UpdateTrustStatus may already have noted an account
// in FSignInAccount although the method box was still empty. Clearing the note makes
// SelectSignInForAccount choose again, now among real entries.
void TInstallPublicKeyDialog::LoadMethodList(const TSSHKeyList *AKeys)
{
    FillSignInBox(FMethodBox, ListedKeysOrKeyFolder(AKeys));
    FSignInAccount.clear();
    SelectSignInForAccount();
}

void TInstallPublicKeyDialog::SelectSignInForAccount()
{
    int port = 0;
    if (!IsReady(port))
        return;
    // Both texts are trimmed before the comparison, so a blank typed after the host or user does
    // not pass for a new account and undo the user's choice of sign-in.
    const QString host = FHostEdit->text().trimmed();
    const QString user = FUserEdit->text().trimmed();
    const QString account = ServerAccountText(user, host, port);
    // Only when the account changes: a sign-in the user chose for it stays.
    if (account == FSignInAccount)
        return;
    FSignInAccount = account;
    SelectRecordedSignIn(FMethodBox, host, port, user, FKey.Fingerprint());
}

QString TInstallPublicKeyDialog::SelectedIdentity() const
{
    return SignInIdentity(FMethodBox);
}

bool TInstallPublicKeyDialog::TryGetPort(int &APort) const
{
    return PortFromText(FPortEdit->text(), APort);
}

// Ready means a host, a user, a valid port and a key with public text. It says nothing about
// trust, which UpdateTrustStatus looks up separately.
bool TInstallPublicKeyDialog::IsReady(int &APort) const
{
    // Read before the other tests, because inside the && chain an empty host would end the
    // evaluation before the port was parsed.
    const bool portOk = TryGetPort(APort);
    return !FHostEdit->text().trimmed().isEmpty() && !FUserEdit->text().trimmed().isEmpty() && portOk &&
           !FKey.PublicKey().trimmed().isEmpty();
}

// Runs on every keystroke in the three edits and therefore never does the lookup itself when the
// fields are complete. Verifying needs only complete fields, so that button is on at once, while
// installing has to wait for the answer.
void TInstallPublicKeyDialog::EditChange()
{
    ClearResult();
    int port = 0;
    if (!IsReady(port)) {
        // Nothing to look up: the status follows at once.
        UpdateTrustStatus();
        return;
    }
    // Until the lookup has run, nothing may be installed on the strength of the old answer.
    FVerifyButton->setEnabled(true);
    FInstallButton->setEnabled(false);
    FTrustTimer->start();
}

// Sets both buttons and the status line from the current fields. It is reached from the timer, a
// profile change, an incomplete entry and the end of a verification, so the same fields and known
// hosts give the same state by any of these ways.
void TInstallPublicKeyDialog::UpdateTrustStatus()
{
    // A lookup made now answers for the typed change too; left running, the timer would repeat it.
    FTrustTimer->stop();
    SelectSignInForAccount();
    int port = 0;
    const bool ready = IsReady(port);
    const QString host = FHostEdit->text();
    // The lookup can start ssh-keygen, so it is skipped while the fields are incomplete.
    const bool trusted = ready && IsHostKnown(host, port);
    FVerifyButton->setEnabled(ready);
    FInstallButton->setEnabled(trusted);
    // Without a complete entry the text depends on whether profiles exist and a user is given.
    // With profiles, user \"root\" and an empty host it says the profile is incomplete; with an
    // empty user it asks for the user name.
    if (ready && trusted)
        ShowTrustStatus(FTrustStatus, true, QStringLiteral("Server identity trusted - installation is available."));
    else if (ready)
        ShowTrustStatus(FTrustStatus, false,
                        QStringLiteral("Server identity not trusted - verify it before installation."));
    else if (!FProfiles.empty() && !FUserEdit->text().trimmed().isEmpty())
        ShowTrustStatus(FTrustStatus, false, QStringLiteral("The selected profile is incomplete."));
    else if (!FProfiles.empty())
        ShowTrustStatus(FTrustStatus, false, QStringLiteral("The selected profile needs a remote user name."));
    else
        ShowTrustStatus(FTrustStatus, false, QStringLiteral("Type the server name and remote user name."));
}

void TInstallPublicKeyDialog::VerifyClick()
{
    int port = 0;
    if (!TryGetPort(port))
        return;
    ShowHostKeyDialog(this, FHostEdit->text(), port, FUserEdit->text().trimmed(), FPrompts);
    // Looked up again however the window was closed, as the user may or may not have accepted the
    // key there.
    UpdateTrustStatus();
}

void TInstallPublicKeyDialog::InstallClick()
{
    int port = 0;
    if (!TryGetPort(port))
        return;
    const QString host = FHostEdit->text();
    // The button only reflects the last lookup, and the known hosts may have changed since then,
    // so the answer is fetched anew before anything is asked or sent.
    if (!IsHostKnown(host, port)) {
        FPrompts.Warning(this, QStringLiteral("Verify the server identity before installing a key, or connect once "
                                              "with the normal ssh client so its known_hosts entry exists."));
        UpdateTrustStatus();
        return;
    }
    const QString user = FUserEdit->text().trimmed();
    // Read once: the password goes to the one ssh run and nowhere else.
    const QString password = FPasswordEdit->text();
    // A password of blanks alone counts as none and leads to the chosen identity. Any other is
    // handed on untrimmed, since blanks can be part of it.
    const bool withPassword = !password.trimmed().isEmpty();
    const QString method =
        withPassword ? QStringLiteral("Vantrel will sign in once with the password you entered. The password is "
                                      "handed to OpenSSH in memory and is never written to disk, the command line, "
                                      "or the log.")
                     : QStringLiteral("Vantrel will authenticate with the identity chosen under \"Authenticate with\" "
                                      "- for a brand-new key, pick a key that already works on this server.");
    const QString question =
        QStringLiteral("Install this public key on the server?") + kEmptyLine + QStringLiteral("Key:  ") +
        MessageLine(FKey.Name()) + QStringLiteral("\r\nFingerprint:  ") + FKey.Fingerprint() +
        QStringLiteral("\r\nServer account:  ") + ServerAccountText(user, host, port) +
        QStringLiteral("\r\nRemote file:  ~/.ssh/authorized_keys") + kEmptyLine + method +
        QStringLiteral(" It will create ~/.ssh if needed, set standard secure permissions, and append this public key "
                       "only if the same key material is not already present.");
    if (!FPrompts.ConfirmWarning(this, question))
        return;
    // A server whose key has changed gets neither the password nor a signature.
    if (!HostKeysStillTrusted(this, host, port, user, FPrompts)) {
        ShowInMemo(FResult, kHostKeyChanged);
        UpdateTrustStatus();
        return;
    }

    QString shown;
    bool installed = false;
    {
        // This scope holds the busy state. It has to end before the closing message box, which
        // needs an enabled window.
        ShowInMemo(FResult, QStringLiteral("Connecting and checking the remote authorized_keys file..."));
        const TBusyState busy({this});
        QString message;
        QString details;
        // Created before the installation and the sign-in test and saved after both, so one Save
        // covers the two steps.
        TKeyLocationBatch record;
        installed = withPassword
                        ? InstallPublicKeyWithPassword(host, port, user, FKey.PublicKey(), password, message, details)
                        : InstallPublicKeyWithIdentity(host, port, user, FKey.PublicKey(), message, details,
                                                       SelectedIdentity());
        shown = message;
        ShowInMemo(FResult, message);
        if (installed) {
            // Without a private-key file there is nothing to sign in with: the test is left out
            // and the result stays as the installation reported it.
            const QString keyPath = ExistingPrivateKeyFile(FKey);
            if (!keyPath.isEmpty()) {
                QString verification;
                QString verificationDetails;
                // A failed test only adds to the text. The key is installed all the same, so the
                // closing box remains an information and not an error.
                if (TestKeyAuthentication(host, port, user, keyPath, verification, verificationDetails))
                    shown += kEmptyLine + QStringLiteral("Verified: signed in with the installed key.");
                else
                    shown += kEmptyLine +
                             QStringLiteral("Installed, but signing in with the installed key did not succeed: ") +
                             verification +
                             QStringLiteral("\r\n(a passphrase-protected key cannot be verified "
                                            "without a prompt)");
                ShowInMemo(FResult, shown);
            }
            // The key is on the server; say so when the record of it is not saved.
            QString notSaved;
            if (!record.Save(notSaved)) {
                shown += kEmptyLine + NotRecordedWarning(notSaved);
                ShowInMemo(FResult, shown);
            }
        } else if (!details.trimmed().isEmpty()) {
            // The details go to the memo alone; the error box below shows just the message.
            ShowInMemo(FResult, message + kEmptyLine + details.trimmed());
        }
    }
    // Used once, as the box promises: the password does not stay for the next run.
    if (installed && withPassword)
        FPasswordEdit->clear();
    // The box comes after the wait cursor is gone and the window usable again.
    if (installed)
        FPrompts.Information(this, shown);
    else
        FPrompts.Error(this, shown);
}

void ShowInstallPublicKeyDialog(QWidget *AOwner, const TSSHKeyInfo *AKey, TPrompts &prompts, const TSSHKeyList *AKeys)
{
    if (!AKey)
        return;
    // The dialog keeps a reference to the key. As exec returns only after closing, the caller's
    // key has to last no longer than this call.
    TInstallPublicKeyDialog dialog(AOwner, *AKey, prompts, AKeys);
    dialog.exec();
}

/*
 * Drives the dialogs that install a public key on a server account and remove it again, and checks
 * what the user sees against what the server holds. Before each test the account's authorized_keys
 * is emptied and old backups are deleted; the test then sets up trust, saved profiles and keys,
 * builds a dialog and works it through its named widgets. Answers are given to m_prompts, and
 * handlers for modal windows set up, before the click that needs them, because the operation has
 * finished by the time the click returns. Afterwards the tests compare the recorded prompts, the
 * status label, the result memo and the account's files read directly from disk.
 */
#include "AgentFixture.h"
#include "DialogFixture.h"
#include "GuiTestSupport.h"
#include "LoopbackListener.h"
#include "ScriptedPrompts.h"
#include "SshdFixture.h"
#include "TestSupport.h"

#include "app/MainForm.h"
#include "dialogs/HostKeyDialog.h"
#include "dialogs/InstallPublicKeyDialog.h"
#include "dialogs/RemovePublicKeyDialog.h"
#include "keys/DisplayNames.h"
#include "keys/KeyDiscovery.h"
#include "platform/PlatformTexts.h"
#include "platform/TextLines.h"
#include "servers/HostProfiles.h"
#include "servers/KeyLocations.h"
#include "servers/RemoteRun.h"
#include "servers/SshOptions.h"
#include "servers/TrustStore.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace testsupport;

namespace {

} // namespace

// The install and remove dialogs against a real sshd on loopback: every
// installation, login and removal is done by the real ssh, the password
// through the real VantrelAskPass.
class KeyTransferDialogsTest : public QObject, protected DialogFixture
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase and cleanupTestCase once, and init and cleanup around each test
    // and around each data row. A slot ending in _data supplies the rows for the slot of the same
    // name, so the two must be renamed together.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void installStatusFollowsProfilesAndTyping();
    void signInStartsOnWhatLastWorked();
    void changedHostKeyStopsBeforeSignIn_data();
    void changedHostKeyStopsBeforeSignIn();
    void resultClearedWhenTheServerChanges();
    void installWithPassword_data();
    void installWithPassword();
    void installWithIdentityThenAlreadyPresent();
    void installThroughTheAgent_data();
    void installThroughTheAgent();
    void installSaysWhenTheRecordIsNotSaved();
    void installTrustGateContactsNothing();
    void installHostKeyDialogUpdatesAtOnce();
    void installWrongPasswordShowsOutput();
    void hostileNamesStayShortText();

    void removeNeedsAProfile();
    void removeConfirmation_data();
    void removeConfirmation();
    void removeKeyAuthorizedElsewhereStillSignsIn();
    void removeFailureShowsOutput();
    void removeKnownOnlyToUserKnownHostsNeedsVerification();
    void removeTwiceSaysNotInstalled();
    void memosShowToolOutputUnwrapped();

    void openedFromTheMainWindow();

private:
    // The remove dialog or the install dialog for the key.
    std::unique_ptr<QDialog> openDialog(bool removing, const TSSHKeyInfo &key);
    // Saves one profile for the fixture's server, so a dialog built afterwards starts with that
    // account filled in. By default a failed QVERIFY returns from this helper alone and the
    // calling test goes on, with the failure recorded.
    void saveServerProfile()
    {
        QVERIFY(SaveProfiles({{"Test server", m_sshd.host(), m_sshd.port(), m_sshd.userName(), ""}}));
    }
    void trustServer();
    // Reads the file from disk instead of asking the dialog, so a comparison shows what the
    // operation really left behind.
    QString authorizedKeys() const { return QString::fromUtf8(ReadFile(m_sshd.authorizedKeysPath())); }
    void setAuthorizedKeys(const QString &contents);
    QStringList backups() const;
    void typeServer(QWidget *dialog, const QString &host, const QString &port, const QString &user);
    // The object names passed to findChild tie the tests to the dialogs: both dialogs must have a
    // QLabel of this name, since the result is used directly.
    QString status(QWidget *dialog) const { return dialog->findChild<QLabel *>("FTrustStatus")->text(); }
    // Returns the text with plain line feeds, as QPlainTextEdit gives it, while the prompts use CR
    // LF. Comparisons between the two have to convert first.
    QString memo(QWidget *dialog) const { return dialog->findChild<QPlainTextEdit *>("FResult")->toPlainText(); }
    bool enabled(QWidget *dialog, const char *name) const
    {
        return dialog->findChild<QPushButton *>(name)->isEnabled();
    }
};

// Makes the keys the tests share. GenerateKey returns the path of the private file, so removing
// that path leaves "lonely" as a .pub file with no private half, the case that cannot sign in by
// itself.
void KeyTransferDialogsTest::initTestCase()
{
    makeProfile();
    GenerateKey(m_ssh, "newkey", "ecdsa", 256, "new@vantrel");
    QFile::remove(GenerateKey(m_ssh, "lonely", "ed25519", 0, "no private half"));
    VANTREL_START_SSHD(m_sshd);
}

// Takes the setup down in the opposite order: the server first, then the profile.
void KeyTransferDialogsTest::cleanupTestCase()
{
    m_sshd.stop();
    m_profile.reset();
}

// Puts the account back to a known start before each test and data row. The admin key is accepted
// through a file other than authorized_keys, which is why tests can sign in with admin and still
// expect authorized_keys to be empty or to hold nothing but the installed key.
void KeyTransferDialogsTest::init()
{
    startTest();
    setAuthorizedKeys(QString());
    QString error;
    QVERIFY2(acceptAdminKey(error), qPrintable(error));
    // A backup left by an earlier removal would upset the tests that expect no backup, or exactly
    // one.
    m_sshd.runAsAccount("rm -f ~/.ssh/authorized_keys.vantrel.bak.*");
}

void KeyTransferDialogsTest::cleanup()
{
    endTest();
}

// Lets a test run the same steps on both dialogs. The parent is null, so the returned pointer is
// the sole owner and the dialog goes when the pointer does.
std::unique_ptr<QDialog> KeyTransferDialogsTest::openDialog(bool removing, const TSSHKeyInfo &key)
{
    if (removing)
        return std::make_unique<TRemovePublicKeyDialog>(nullptr, key, m_prompts);
    return std::make_unique<TInstallPublicKeyDialog>(nullptr, key, m_prompts);
}

void KeyTransferDialogsTest::trustServer()
{
    QString message;
    QVERIFY2(TrustServerKeys(m_sshd.host(), m_sshd.port(), message), qPrintable(message));
}

// Writes the text as given: callers add the line feed after each key line themselves. With an
// empty string, authorizedKeys() then reads back as empty.
void KeyTransferDialogsTest::setAuthorizedKeys(const QString &contents)
{
    QString error;
    QVERIFY2(m_sshd.writeAuthorizedKeys(contents.toUtf8(), error), qPrintable(error));
}

// Gives the bare names of the backup files, without their folder. The result is also empty when
// the folder does not exist, so an empty list means no backup was made.
QStringList KeyTransferDialogsTest::backups() const
{
    return QDir(m_sshd.homeFolder() + "/.ssh").entryList({"authorized_keys.vantrel.bak.*"}, QDir::Files);
}

// Fills in the server as a user would, key by key, and returns once the install dialog has looked
// up the trust for it. The boxes are cleared first because keyClicks adds to the text already
// there.
void KeyTransferDialogsTest::typeServer(QWidget *dialog, const QString &host, const QString &port, const QString &user)
{
    auto *hostEdit = dialog->findChild<QLineEdit *>("FHostEdit");
    auto *portEdit = dialog->findChild<QLineEdit *>("FPortEdit");
    auto *userEdit = dialog->findChild<QLineEdit *>("FUserEdit");
    for (QLineEdit *edit : {hostEdit, portEdit, userEdit})
        edit->clear();
    QTest::keyClicks(hostEdit, host);
    QTest::keyClicks(portEdit, port);
    QTest::keyClicks(userEdit, user);
    auto *install = qobject_cast<TInstallPublicKeyDialog *>(dialog);
    // Typing starts the lookup after a pause, so a status read straight away could belong to a
    // half-typed server. For another kind of dialog the cast gives null and the condition holds at
    // once.
    QTRY_VERIFY(!install || !install->TrustCheckPending());
}

// Follows the status label and the buttons through typed values first and saved profiles second.
// The first dialog sits in its own block and is gone before the profiles are saved; the second is
// built afterwards and starts from them.
void KeyTransferDialogsTest::installStatusFollowsProfilesAndTyping()
{
    const auto key = loadKey("newkey");
    {
        TInstallPublicKeyDialog dialog(nullptr, *key, m_prompts);
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Install Public Key on Server"));
        auto *profiles = dialog.findChild<QComboBox *>("FProfileBox");
        // With nothing saved, the list still has one entry, a placeholder, so a count of 1 does
        // not mean that a profile exists.
        QCOMPARE(profiles->count(), 1);
        QCOMPARE(profiles->itemText(0), QStringLiteral("(No saved host profiles)"));
        // The port box starts empty as well; no default port is filled in.
        for (const char *name : {"FHostEdit", "FPortEdit", "FUserEdit", "FPasswordEdit"})
            QCOMPARE(dialog.findChild<QLineEdit *>(name)->text(), QString());
        QCOMPARE(dialog.findChild<QLineEdit *>("FPasswordEdit")->echoMode(), QLineEdit::Password);
        QCOMPARE(status(&dialog), QStringLiteral("Type the server name and remote user name."));
        QCOMPARE(TextColour(dialog.findChild<QLabel *>("FTrustStatus")), kTrustRed);
        QVERIFY(!enabled(&dialog, "FVerifyButton"));
        QVERIFY(!enabled(&dialog, "FInstallButton"));
        QVERIFY(SaveScreenshot(&dialog, "install-no-profiles"));

        // Typed values count like a chosen profile.
        typeServer(&dialog, m_sshd.host(), QString::number(m_sshd.port()), m_sshd.userName());
        QCOMPARE(status(&dialog), QStringLiteral("Server identity not trusted - verify it before installation."));
        QVERIFY(enabled(&dialog, "FVerifyButton"));
        QVERIFY(!enabled(&dialog, "FInstallButton"));
        // A port out of range makes the window not ready at once, without a lookup.
        dialog.findChild<QLineEdit *>("FPortEdit")->setText("65536");
        // 65536 is one more than 65535, the highest TCP port. With no lookup pending, the status
        // below can be compared without waiting.
        QVERIFY(!dialog.TrustCheckPending());
        QCOMPARE(status(&dialog), QStringLiteral("Type the server name and remote user name."));
        QVERIFY(!enabled(&dialog, "FVerifyButton"));
        // Back to a good port: the lookup follows after the pause.
        dialog.findChild<QLineEdit *>("FPortEdit")->setText(QString::number(m_sshd.port()));
        // Correcting the port does not bring the earlier result back: until the new lookup has
        // reported, installation stays disabled.
        QVERIFY(dialog.TrustCheckPending());
        QVERIFY(!enabled(&dialog, "FInstallButton"));
        // Trust is added after the lookup was seen pending. QTRY_COMPARE keeps the event loop
        // running so that the lookup can finish; a plain QCOMPARE could still read the status from
        // before.
        trustServer();
        QTRY_COMPARE(status(&dialog), QStringLiteral("Server identity trusted - installation is available."));
        QCOMPARE(TextColour(dialog.findChild<QLabel *>("FTrustStatus")), kTrustGreen);
        QVERIFY(enabled(&dialog, "FInstallButton"));
    }

    // Saved profiles: the first applies at once, its own port in the box.
    QVERIFY(SaveProfiles({{"No user", m_sshd.host(), 2222, "", ""},
                          {"Test server", m_sshd.host(), m_sshd.port(), m_sshd.userName(), ""}}));
    TInstallPublicKeyDialog dialog(nullptr, *key, m_prompts);
    dialog.show();
    // Two profiles give exactly two entries, so the placeholder is gone once something is saved.
    QCOMPARE(dialog.findChild<QComboBox *>("FProfileBox")->count(), 2);
    // 2222 belongs to the first profile, which makes it clear that its port is shown and not the
    // one of the second.
    QCOMPARE(dialog.findChild<QLineEdit *>("FPortEdit")->text(), QStringLiteral("2222"));
    // The wording names the profile here, while the same gap without profiles asks the user to
    // type the missing values.
    QCOMPARE(status(&dialog), QStringLiteral("The selected profile needs a remote user name."));
    QVERIFY(!enabled(&dialog, "FVerifyButton"));
    dialog.findChild<QComboBox *>("FProfileBox")->setCurrentIndex(1);
    QCOMPARE(dialog.findChild<QLineEdit *>("FHostEdit")->text(), m_sshd.host());
    QCOMPARE(dialog.findChild<QLineEdit *>("FUserEdit")->text(), m_sshd.userName());
    // Choosing a profile looks the trust up at once, unlike typing, so neither this line nor the
    // next has to wait. The trust entry is the one added earlier in this test.
    QCOMPARE(status(&dialog), QStringLiteral("Server identity trusted - installation is available."));
    QVERIFY(!dialog.TrustCheckPending());
    QVERIFY(SaveScreenshot(&dialog, "install-trusted"));
    dialog.findChild<QLineEdit *>("FHostEdit")->clear();
    // Emptying a box that a profile filled takes effect immediately and is reported as an
    // incomplete profile.
    QCOMPARE(status(&dialog), QStringLiteral("The selected profile is incomplete."));
    QVERIFY(!enabled(&dialog, "FInstallButton"));
}

// Checks which sign-in method a dialog starts on. The choice comes from the recorded sign-ins for
// the account, passes over the key being installed or removed, and falls back to the agent when no
// other key is recorded there.
void KeyTransferDialogsTest::signInStartsOnWhatLastWorked()
{
    saveServerProfile();
    const auto key = loadKey("newkey");
    // A key is listed as its name, two spaces and its fingerprint in brackets, so these strings
    // must match the entries of the box exactly.
    const QString adminEntry = "admin  (" + SshKeygenFingerprint(m_ssh + "/admin.pub") + ")";
    const QString newEntry = "newkey  (" + SshKeygenFingerprint(m_ssh + "/newkey.pub") + ")";
    {
        // Nothing recorded for the account: the agent, never the key being installed.
        TInstallPublicKeyDialog install(nullptr, *key, m_prompts);
        auto *methods = install.findChild<QComboBox *>("FMethodBox");
        QCOMPARE(methods->itemText(0), Text(TPlatformText::AgentSignInMethod));
        // Entry 0 is the agent and the keys follow from 1. They are sorted here because their
        // order in the box is not what is tested. "lonely" is absent from the expected list, since
        // without a private file it cannot sign in.
        QStringList keyMethods;
        for (int i = 1; i < methods->count(); ++i)
            keyMethods << methods->itemText(i);
        keyMethods.sort();
        QCOMPARE(keyMethods, (QStringList {adminEntry, newEntry}));
        QCOMPARE(methods->currentIndex(), 0);
        TRemovePublicKeyDialog remove(nullptr, *key, m_prompts);
        QCOMPARE(remove.findChild<QComboBox *>("FMethodBox")->currentIndex(), 0);
    }

    // A sign-in with admin worked there; later one with the key itself, which cannot be the way in.
    const QString host = m_sshd.host();
    // newkey gets a record for this account too, so that the dialogs have a reason to pick it and
    // must be seen to pass it over.
    RecordKeyInstalled(key->Fingerprint(), host, m_sshd.port(), m_sshd.userName(), KeyLocationMethod::Password);
    RecordKeyInstalled(SshKeygenFingerprint(m_ssh + "/admin.pub"), host, m_sshd.port(), m_sshd.userName(),
                       KeyLocationMethod::Found);
    RecordKeyVerified(SshKeygenFingerprint(m_ssh + "/admin.pub"), host, m_sshd.port(), m_sshd.userName(), true, "");
    // The wait makes newkey's sign-in the later one beyond doubt. For example, times of 10.95 s
    // and 12.05 s are kept as 10 and 12, while without the wait both could be kept as 10 and the
    // order would be lost.
    QTest::qWait(1100); // the record keeps whole seconds
    RecordKeyVerified(key->Fingerprint(), host, m_sshd.port(), m_sshd.userName(), true, "");
    for (const bool removing : {false, true}) {
        const std::unique_ptr<QDialog> dialog = openDialog(removing, *key);
        // newkey has the most recent sign-in, yet both dialogs must start on admin.
        QCOMPARE(dialog->findChild<QComboBox *>("FMethodBox")->currentText(), adminEntry);
    }

    // Another account typed in: nothing recorded there, back to the agent; the user's own choice then stays.
    TInstallPublicKeyDialog install(nullptr, *key, m_prompts);
    install.show();
    auto *methods = install.findChild<QComboBox *>("FMethodBox");
    typeServer(&install, host, QString::number(m_sshd.port()), "someone-else");
    QCOMPARE(methods->currentIndex(), 0);
    QVERIFY(ChooseSignInMethod(&install, "newkey"));
    // typeServer empties the boxes and types every letter again, so the chosen key has to survive
    // the incomplete accounts in between as well.
    typeServer(&install, host, QString::number(m_sshd.port()), "someone-else");
    QCOMPARE(methods->currentText(), newEntry);
    // Returning to the account that has a record selects the recorded key again, even though
    // newkey was chosen by hand a moment ago.
    typeServer(&install, host, QString::number(m_sshd.port()), m_sshd.userName());
    QCOMPARE(methods->currentText(), adminEntry);
}

void KeyTransferDialogsTest::changedHostKeyStopsBeforeSignIn_data()
{
    QTest::addColumn<bool>("removing");
    QTest::newRow("install") << false;
    QTest::newRow("remove") << true;
}

// Checks that both dialogs stop when the server presents another key than the trusted one: the
// host key window opens, no result is reported as a success, and the account's files stay as they
// were.
void KeyTransferDialogsTest::changedHostKeyStopsBeforeSignIn()
{
    QFETCH(bool, removing);
    // The store trusts another key for the server than the one it presents now.
    QTemporaryDir elsewhere;
    // The key pair is made in a temporary folder so that it does not turn up among the keys
    // offered for signing in.
    const QString impostor = KeyLineOf(GenerateKey(elsewhere.path(), "impostor", "ed25519"));
    QString message;
    // A trust record is a known_hosts line: the host pattern, a space and the key. The single
    // record given here names a key that the server does not have.
    QVERIFY2(ReplaceHostTrust(m_sshd.host(), m_sshd.port(),
                              {KnownHostsPattern(m_sshd.host(), m_sshd.port()) + " " + impostor}, message),
             qPrintable(message));
    saveServerProfile();
    // newkey is already in the file, so a removal that went ahead would change it and leave a
    // backup.
    const QString before = keyLine("newkey") + "\n";
    setAuthorizedKeys(before);
    const auto key = loadKey("newkey");
    const std::unique_ptr<QDialog> dialog = openDialog(removing, *key);
    dialog->show();
    // admin would be able to sign in, so the stop below comes from the host key and not from a
    // refused login.
    QVERIFY(ChooseSignInMethod(dialog.get(), "admin"));
    if (!removing)
        dialog->findChild<QLineEdit *>("FPasswordEdit")->setText(m_sshd.password());
    // One yes, for the dialog's own question. Removal also needs the typed word before it goes as
    // far as contacting the server.
    m_prompts.answerYes();
    if (removing)
        m_prompts.answerText("REMOVE");
    // Set inside the handler and checked outside it: a failed comparison in the lambda leaves the
    // lambda alone, and the flag then stays false and fails the test.
    bool replaceAskedWithNoByDefault = false;
    // Set up before the click because the host key window opens while the click is being handled
    // and has to be answered there.
    const auto answered = AnswerWindow<THostKeyDialog>([&](THostKeyDialog *modal) {
        QCOMPARE(modal->TrustState(), THostTrustState::htsChanged);
        QCOMPARE(modal->findChild<QLabel *>("FStatus")->text(),
                 QStringLiteral("WARNING: The server identity keys differ from the trusted keys."));
        auto *replace = modal->findChild<QPushButton *>("FTrustButton");
        QCOMPARE(replace->text(), QStringLiteral("Replace Server Trust..."));
        // Its question is answered No: the change stays.
        QTest::mouseClick(replace, Qt::LeftButton);
        // Read straight after the click on the replace button, while its question is still the
        // last prompt recorded.
        replaceAskedWithNoByDefault = m_prompts.last().kind == "confirmWarning" && m_prompts.last().defaultNo;
        VANTREL_CLICK(modal, "CloseButton");
    });
    VANTREL_CLICK(dialog.get(), removing ? "FRemoveButton" : "FInstallButton");
    // The handler must really have run; if the host key window had not opened, the checks inside
    // it would have been skipped without notice.
    QTRY_VERIFY(*answered);
    QVERIFY(replaceAskedWithNoByDefault);
    // Only the confirmation(s) came before; nothing was sent, nothing changed.
    QCOMPARE(m_prompts.shown.first().kind, QStringLiteral("confirmWarning"));
    // The removal question has No as its default button and the installation question does not.
    QVERIFY(m_prompts.shown.first().defaultNo == removing);
    // A finished operation is reported with an "information" prompt, so none of that kind may
    // appear here.
    QVERIFY(std::none_of(m_prompts.shown.begin(), m_prompts.shown.end(),
                         [](const ScriptedPrompts::Shown &shown) { return shown.kind == "information"; }));
    QCOMPARE(memo(dialog.get()), QStringLiteral("The server presented a host key that differs from the trusted one. "
                                                "Nothing was sent to it."));
    QCOMPARE(authorizedKeys(), before);
    QVERIFY(backups().isEmpty());
    // The early stop must undo the busy state too: the dialog is usable again and the wait cursor
    // is gone.
    QVERIFY(dialog->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
}

// A result belongs to the server it came from. Both dialogs must therefore put the opening hint
// back in the memo as soon as another server is selected, and the install dialog when one is
// typed.
void KeyTransferDialogsTest::resultClearedWhenTheServerChanges()
{
    trustServer();
    QVERIFY(SaveProfiles({{"Test server", m_sshd.host(), m_sshd.port(), m_sshd.userName(), ""},
                          {"Other", "127.0.0.2", 22, "nobody", ""}}));
    const auto key = loadKey("newkey");
    for (const bool removing : {false, true}) {
        const std::unique_ptr<QDialog> dialog = openDialog(removing, *key);
        dialog->show();
        // Taken before the first operation, so it is the text the memo must return to.
        const QString hint = memo(dialog.get());
        QVERIFY(ChooseSignInMethod(dialog.get(), "admin"));
        // With newkey in the file, removal has an entry to take out and installation finds the key
        // already there. Either way the memo gets a result that differs from the hint.
        setAuthorizedKeys(keyLine("newkey") + "\n");
        m_prompts.answerYes();
        if (removing)
            m_prompts.answerText("REMOVE");
        VANTREL_CLICK(dialog.get(), removing ? "FRemoveButton" : "FInstallButton");
        QVERIFY(memo(dialog.get()) != hint);
        dialog->findChild<QComboBox *>("FProfileBox")->setCurrentIndex(1);
        QCOMPARE(memo(dialog.get()), hint);
        if (!removing) {
            // Typing another server clears it too.
            dialog->findChild<QComboBox *>("FProfileBox")->setCurrentIndex(0);
            // A new result is needed because the profile change has just cleared the memo; the
            // comparison with the hint after typing would otherwise prove nothing.
            m_prompts.answerYes();
            VANTREL_CLICK(dialog.get(), "FInstallButton");
            QVERIFY(memo(dialog.get()) != hint);
            // One added letter already makes it a different account.
            QTest::keyClicks(dialog->findChild<QLineEdit *>("FUserEdit"), "x");
            QCOMPARE(memo(dialog.get()), hint);
        }
    }
}

void KeyTransferDialogsTest::installWithPassword_data()
{
    QTest::addColumn<QString>("password");
    // An empty value keeps the password the fixture's account already has.
    QTest::newRow("plain") << QString();
    // Passed exactly as typed: the account's password has the blanks too.
    QTest::newRow("blanks around") << "  pass word  ";
}

// Installs with a typed password and checks the whole exchange: both prompts, the memo, the file,
// and that the password shows up in none of the texts.
void KeyTransferDialogsTest::installWithPassword()
{
    QFETCH(QString, password);
    if (!password.isEmpty()) {
        QString error;
        QVERIFY2(m_sshd.setPassword(password, error), qPrintable(error));
    }
    trustServer();
    saveServerProfile();
    const auto key = loadKey("newkey");
    TInstallPublicKeyDialog dialog(nullptr, *key, m_prompts);
    dialog.show();
    QVERIFY(ChooseSignInMethod(&dialog, "admin")); // not used: a password was typed
    QTest::keyClicks(dialog.findChild<QLineEdit *>("FPasswordEdit"), m_sshd.password());
    m_prompts.answerYes();
    VANTREL_CLICK(&dialog, "FInstallButton");

    // Exactly the question and the report. Both texts are compared in full, so a change of wording
    // in the dialog has to be made here too.
    QCOMPARE(m_prompts.shown.size(), 2);
    QCOMPARE(m_prompts.shown[0].kind, QStringLiteral("confirmWarning"));
    QCOMPARE(m_prompts.shown[0].text,
             "Install this public key on the server?\r\n\r\nKey:  newkey\r\nFingerprint:  " + key->Fingerprint() +
                 "\r\nServer account:  " + m_sshd.userName() + "@127.0.0.1:" + QString::number(m_sshd.port()) +
                 "\r\nRemote file:  ~/.ssh/authorized_keys\r\n\r\n"
                 "Vantrel will sign in once with the password you entered. The password is handed to OpenSSH in "
                 "memory and is never written to disk, the command line, or the log. It will create ~/.ssh if "
                 "needed, set standard secure permissions, and append this public key only if the same key "
                 "material is not already present.");
    // Two sign-ins stand behind this text: the password put the key there, and then the key itself
    // was tried.
    const QString expected = "The public key was installed successfully using the account password.\r\n\r\n"
                             "Verified: signed in with the installed key.";
    QCOMPARE(m_prompts.shown[1].kind, QStringLiteral("information"));
    QCOMPARE(m_prompts.shown[1].text, expected);
    // The copy is needed because replace() changes the string it is called on, and expected is
    // const.
    QCOMPARE(memo(&dialog), QString(expected).replace("\r\n", "\n"));
    // The whole file is compared, which also shows that nothing was added besides the one line.
    QCOMPARE(authorizedKeys(), keyLine("newkey") + "\n");
    QVERIFY(dialog.findChild<QLineEdit *>("FPasswordEdit")->text().isEmpty()); // used once
    QVERIFY(dialog.isEnabled());
    QVERIFY(!QApplication::overrideCursor());
    // Looks at this process's own environment: the variable must not remain set here once the
    // operation is over.
    QVERIFY(!qEnvironmentVariableIsSet("VANTREL_PASSWORD"));
    for (const auto &shown : m_prompts.shown)
        QVERIFY(!shown.text.contains(m_sshd.password()));
    QVERIFY(!memo(&dialog).contains(m_sshd.password()));
    QVERIFY(SaveScreenshot(&dialog, "install-verified"));

    if (password.isEmpty())
        return;
    // The blanks belong to the password: without them the server refuses it.
    setAuthorizedKeys(QString());
    // For "  pass word  " this enters "pass word", keeping the inner blank. The file was emptied
    // just before, so an installation that went through by mistake would show.
    dialog.findChild<QLineEdit *>("FPasswordEdit")->setText(password.trimmed());
    m_prompts.answerYes();
    VANTREL_CLICK(&dialog, "FInstallButton");
    QCOMPARE(m_prompts.last().kind, QStringLiteral("error"));
    QCOMPARE(m_prompts.last().text, "The server rejected the password for user \"" + m_sshd.userName() + "\".");
    QCOMPARE(authorizedKeys(), QString());
}

// Installs with a chosen key, repeats the installation, and then declines it, all in the same
// dialog, so each step also shows that the one before left the dialog usable.
void KeyTransferDialogsTest::installWithIdentityThenAlreadyPresent()
{
    trustServer();
    saveServerProfile();
    const auto key = loadKey("newkey");
    TInstallPublicKeyDialog dialog(nullptr, *key, m_prompts);
    dialog.show();
    QVERIFY(ChooseSignInMethod(&dialog, "admin"));
    // Blanks only: no password, the chosen key signs in.
    dialog.findChild<QLineEdit *>("FPasswordEdit")->setText("   ");
    m_prompts.answerYes();
    VANTREL_CLICK(&dialog, "FInstallButton");
    // Just the end of the question is compared, the part that depends on the way of signing in.
    QVERIFY(m_prompts.shown[0].text.endsWith(
        "Vantrel will authenticate with the identity chosen under \"Authenticate with\" - for a brand-new key, "
        "pick a key that already works on this server. It will create ~/.ssh if needed, set standard secure "
        "permissions, and append this public key only if the same key material is not already present."));
    QCOMPARE(m_prompts.last().kind, QStringLiteral("information"));
    QCOMPARE(m_prompts.last().text, QStringLiteral("The public key was installed successfully.\r\n\r\n"
                                                   "Verified: signed in with the installed key."));

    // Once more: already there, still verified, the line not doubled.
    m_prompts.clear();
    m_prompts.answerYes();
    VANTREL_CLICK(&dialog, "FInstallButton");
    QCOMPARE(m_prompts.last().kind, QStringLiteral("information"));
    QCOMPARE(m_prompts.last().text,
             QStringLiteral("This public key is already installed for the selected server account. No change was "
                            "made.\r\n\r\nVerified: signed in with the installed key."));
    QCOMPARE(authorizedKeys(), keyLine("newkey") + "\n");

    // No after the question: nothing happens.
    m_prompts.clear();
    // The argument false stands for a No. The file is emptied next, so that a key added in spite
    // of the No could not go unnoticed.
    m_prompts.answerYes(false);
    setAuthorizedKeys(QString());
    VANTREL_CLICK(&dialog, "FInstallButton");
    // The question is the only prompt: declining is not followed by a report.
    QCOMPARE(m_prompts.shown.size(), 1);
    QCOMPARE(authorizedKeys(), QString());
}

// Each row pairs a key with the complete report expected for it, so the row without a private key
// also checks that no line about verification appears.
void KeyTransferDialogsTest::installThroughTheAgent_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("reported");
    QTest::newRow("key pair") << "newkey"
                              << "The public key was installed successfully.\r\n\r\n"
                                 "Verified: signed in with the installed key.";
    // Without its private file the key cannot sign in, so nothing is verified;
    // the dialog then offers the agent first.
    QTest::newRow("public key alone") << "lonely"
                                      << "The public key was installed successfully.";
}

// Signs in through an agent that has been given admin alone. Verification of newkey therefore
// rests on its own key file, and a key without one gets no verification.
void KeyTransferDialogsTest::installThroughTheAgent()
{
    QFETCH(QString, key);
    QFETCH(QString, reported);
    AgentFixture agent;
    QString error;
    QVERIFY2(agent.start(error), qPrintable(error));
    // The "--" ends the options, so what follows is taken as a path whatever it begins with.
    QCOMPARE(agent.sshAdd({"--", m_ssh + "/admin"}), 0);
    trustServer();
    saveServerProfile();
    const auto record = loadKey(key);
    TInstallPublicKeyDialog dialog(nullptr, *record, m_prompts);
    auto *method = dialog.findChild<QComboBox *>("FMethodBox");
    if (key == QLatin1String("lonely"))
        QCOMPARE(method->currentIndex(), 0);
    // Set explicitly so that the key pair row uses the agent as well, whatever the dialog chose to
    // start with.
    method->setCurrentIndex(0);
    m_prompts.answerYes();
    VANTREL_CLICK(&dialog, "FInstallButton");
    QCOMPARE(m_prompts.last().kind, QStringLiteral("information"));
    QCOMPARE(m_prompts.last().text, reported);
    QCOMPARE(authorizedKeys(), keyLine(key) + "\n");
}

// Checks that a failure to save the local record does not turn a successful installation into an
// error.
void KeyTransferDialogsTest::installSaysWhenTheRecordIsNotSaved()
{
    // The record's place is taken by a folder: no write can replace it, root's neither.
    QFile::remove(KeyLocationStorePath());
    // The file has to be removed first, because mkpath cannot make a folder where a file of that
    // name exists.
    QVERIFY(QDir().mkpath(KeyLocationStorePath()));
    // A guard, because a failed check returns early: a folder left in place would keep later tests
    // from saving any record.
    const auto cleanup = qScopeGuard([] { QDir(KeyLocationStorePath()).removeRecursively(); });
    trustServer();
    saveServerProfile();
    const auto key = loadKey("newkey");
    TInstallPublicKeyDialog dialog(nullptr, *key, m_prompts);
    QVERIFY(ChooseSignInMethod(&dialog, "admin"));
    m_prompts.answerYes();
    VANTREL_CLICK(&dialog, "FInstallButton");
    // The installation happened and is reported as such, with a warning line that says why nothing was noted.
    QCOMPARE(authorizedKeys(), keyLine("newkey") + "\n");
    QCOMPARE(m_prompts.last().kind, QStringLiteral("information"));
    const QString shown = m_prompts.last().text;
    // Only the beginning is compared; the reason that follows the last colon is left open.
    QVERIFY2(shown.startsWith("The public key was installed successfully.\r\n\r\nVerified: signed in with the "
                              "installed key.\r\n\r\nWarning: the record of where the key is installed could not be "
                              "updated, so revoking or rotating the key will not know of this change. The key "
                              "locations could not be saved: "),
             qPrintable(shown));
    QCOMPARE(memo(&dialog), WithLfLineEnds(shown));
}

// Checks that trust is looked up again at the moment of the click and not taken from the status
// shown earlier. Without trust, the install dialog must give up before any connection is made.
void KeyTransferDialogsTest::installTrustGateContactsNothing()
{
    // A listener stands in for the server: it must never see a connection.
    LoopbackListener listener;
    QString error;
    // Port 0 lets the system pick a free port, which is why the records and the profile below ask
    // the listener for its port.
    QVERIFY2(listener.start("127.0.0.1", 0, {"SSH-2.0-OpenSSH_9.2p1\r\n", 3000, 64, 0}, error), qPrintable(error));
    QStringList records;
    // The records carry the real server's host keys under the listener's address, so that the
    // dialog shows this server as trusted to begin with.
    for (const QString &line : m_sshd.hostKeyLines())
        records << KnownHostsPattern("127.0.0.1", listener.port()) + " " + line;
    QString message;
    QVERIFY(ReplaceHostTrust("127.0.0.1", listener.port(), records, message));
    QVERIFY(SaveProfiles({{"Listener", "127.0.0.1", int(listener.port()), m_sshd.userName(), ""}}));
    const auto key = loadKey("newkey");
    TInstallPublicKeyDialog dialog(nullptr, *key, m_prompts);
    dialog.show();
    // Shows that the button starts out enabled; otherwise the click below would do nothing and the
    // test would not reach the check it is about.
    QVERIFY(enabled(&dialog, "FInstallButton"));

    // Trust withdrawn after the status was shown.
    QVERIFY(RemoveHostTrust("127.0.0.1", listener.port(), message));
    dialog.findChild<QLineEdit *>("FPasswordEdit")->setText("secret");
    VANTREL_CLICK(&dialog, "FInstallButton");
    // One prompt, the warning: the check comes before the question whether to install.
    QCOMPARE(m_prompts.shown.size(), 1);
    QCOMPARE(m_prompts.last().kind, QStringLiteral("warning"));
    QCOMPARE(m_prompts.last().text,
             QStringLiteral("Verify the server identity before installing a key, or connect once with the normal ssh "
                            "client so its known_hosts entry exists."));
    // The refused click also brings the status and the button up to date.
    QCOMPARE(status(&dialog), QStringLiteral("Server identity not trusted - verify it before installation."));
    QVERIFY(!enabled(&dialog, "FInstallButton"));
    // Covers the opening of the dialog as well as the click, and a password was filled in, so a
    // sign-in could have been attempted.
    QCOMPARE(listener.acceptedCount(), 0);
}

// Verifies the server from the install dialog and expects the new trust to show there without
// anything being typed again.
void KeyTransferDialogsTest::installHostKeyDialogUpdatesAtOnce()
{
    saveServerProfile();
    const auto key = loadKey("newkey");
    TInstallPublicKeyDialog dialog(nullptr, *key, m_prompts);
    dialog.show();
    QVERIFY(!enabled(&dialog, "FInstallButton"));
    m_prompts.answerYes(); // the host key dialog's trust question
    const auto answered = AnswerWindow<THostKeyDialog>([](THostKeyDialog *modal) {
        QVERIFY(modal->windowTitle().startsWith("Verify Server Identity - "));
        auto *trust = modal->findChild<QPushButton *>("FTrustButton");
        QVERIFY(trust && trust->isEnabled());
        QTest::mouseClick(trust, Qt::LeftButton);
        // The window itself must change to trusted while it is still open.
        QCOMPARE(modal->TrustState(), THostTrustState::htsTrusted);
    });
    VANTREL_CLICK(&dialog, "FVerifyButton");
    QTRY_VERIFY(*answered);
    // Asks the trust store directly, so the label is not the only evidence.
    QVERIFY(IsHostTrusted(m_sshd.host(), m_sshd.port()));
    QCOMPARE(status(&dialog), QStringLiteral("Server identity trusted - installation is available."));
    QVERIFY(enabled(&dialog, "FInstallButton"));
}

// Signs in with a wrong password and checks that the short message goes to the prompt, while the
// memo holds the same message, a blank line and then the output of ssh.
void KeyTransferDialogsTest::installWrongPasswordShowsOutput()
{
    trustServer();
    saveServerProfile();
    const auto key = loadKey("newkey");
    TInstallPublicKeyDialog dialog(nullptr, *key, m_prompts);
    dialog.show();
    dialog.findChild<QLineEdit *>("FPasswordEdit")->setText("Wr0ng pass");
    m_prompts.answerYes();
    VANTREL_CLICK(&dialog, "FInstallButton");
    const QString message = "The server rejected the password for user \"" + m_sshd.userName() + "\".";
    QCOMPARE(m_prompts.last().kind, QStringLiteral("error"));
    QCOMPARE(m_prompts.last().text, message);
    QVERIFY2(memo(&dialog).startsWith(message + "\n\n"), qPrintable(memo(&dialog)));
    // This is OpenSSH's own wording, which shows that its output was passed on to the memo.
    QVERIFY(memo(&dialog).contains("Permission denied"));
    QVERIFY(!memo(&dialog).contains("Wr0ng pass"));
    QCOMPARE(authorizedKeys(), QString());
    QVERIFY(dialog.isEnabled());
    QVERIFY(SaveScreenshot(&dialog, "install-wrong-password"));
}

// Checks that an awkward display name is shortened where it is shown and is never run as a
// command, on this side or on the server.
void KeyTransferDialogsTest::hostileNamesStayShortText()
{
    // A display name with quotes, substitutions and a very long run; the comment too.
    const QString name = "'$(touch pwned)' \"`touch pwned`\"; " + QString(10000, 'n');
    const QString fingerprint = SshKeygenFingerprint(m_ssh + "/newkey.pub");
    QString message;
    QVERIFY2(SaveDisplayName(fingerprint, name, message), qPrintable(message));
    trustServer();
    QVERIFY(SaveProfiles({{"Test server", m_sshd.host(), m_sshd.port(), m_sshd.userName(), ""}}));
    setAuthorizedKeys(keyLine("newkey") + "\n");
    const auto key = loadKey("newkey");
    // The name is stored and loaded in full, all 10000 letters of the run included; the shortening
    // belongs to the prompts alone.
    QCOMPARE(key->Name(), name);

    TInstallPublicKeyDialog install(nullptr, *key, m_prompts);
    install.show();
    QVERIFY(SaveScreenshot(&install, "install-hostile-name"));
    m_prompts.answerYes(false);
    VANTREL_CLICK(&install, "FInstallButton");
    TRemovePublicKeyDialog remove(nullptr, *key, m_prompts);
    m_prompts.answerYes();
    m_prompts.answerText(QString()); // cancel at the typed confirmation
    VANTREL_CLICK(&remove, "FRemoveButton");
    // The question of the declined installation, the question of the removal, and the input box
    // that was cancelled.
    QCOMPARE(m_prompts.shown.size(), 3);
    for (const auto &shown : m_prompts.shown) {
        // The limit holds for each line, because one overlong line is enough to stretch a message
        // box. On failure no more than 400 characters are printed.
        for (const QString &line : shown.text.split("\r\n"))
            QVERIFY2(line.size() < 320, qPrintable(line.left(400)));
    }
    QVERIFY(m_prompts.shown[0].text.contains("Key:  '$(touch pwned)' \"`touch pwned`\"; nnn"));
    QVERIFY(m_prompts.lastInputPrompt.startsWith("Type REMOVE to confirm removal of '$(touch pwned)'"));
    QVERIFY(m_prompts.lastInputPrompt.size() < 200);
    QCOMPARE(authorizedKeys(), keyLine("newkey") + "\n");
    // Had a shell run either substitution, touch would have left a file named pwned: in the
    // current folder if it ran here, in the home folder if it ran on the server.
    QVERIFY(!QFile::exists(QDir::currentPath() + "/pwned"));
    QCOMPARE(m_sshd.runAsAccount("test ! -e ~/pwned"), 0);
}

// Unlike the install dialog, the remove dialog accepts no typed server: its boxes are read-only,
// and without a saved profile both actions stay disabled.
void KeyTransferDialogsTest::removeNeedsAProfile()
{
    const auto key = loadKey("newkey");
    TRemovePublicKeyDialog dialog(nullptr, *key, m_prompts);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Remove Public Key from Server"));
    QCOMPARE(dialog.findChild<QComboBox *>("FProfileBox")->itemText(0), QStringLiteral("(No saved host profiles)"));
    for (const char *name : {"FHostEdit", "FPortEdit", "FUserEdit"}) {
        auto *edit = dialog.findChild<QLineEdit *>(name);
        QCOMPARE(edit->text(), QString());
        QVERIFY(edit->isReadOnly());
        // Real key presses, because setText would change even a read-only box.
        QTest::keyClicks(edit, "typed");
        QCOMPARE(edit->text(), QString());
    }
    QCOMPARE(status(&dialog), QStringLiteral("Create a saved host profile before removing a key."));
    QCOMPARE(TextColour(dialog.findChild<QLabel *>("FTrustStatus")), kTrustRed);
    QVERIFY(!enabled(&dialog, "FVerifyButton"));
    QVERIFY(!enabled(&dialog, "FRemoveButton"));
    QVERIFY(SaveScreenshot(&dialog, "remove-no-profiles"));
}

// The rows show the rule for the typed word: case does not matter, blanks and tabs around it are
// dropped, and what is left must be the whole word. "REMOVED" therefore fails although it begins
// with it.
void KeyTransferDialogsTest::removeConfirmation_data()
{
    QTest::addColumn<QString>("typed"); // a null string cancels the input box
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("upper") << "REMOVE" << true;
    QTest::newRow("lower") << "remove" << true;
    QTest::newRow("mixed") << "ReMoVe" << true;
    QTest::newRow("blanks around") << "  REMOVE \t" << true;
    QTest::newRow("extra letter") << "REMOVED" << false;
    // Confirming an empty box is a wrong answer and is told so, while cancelling ends without a
    // message; the body tells the two apart by whether the string is null.
    QTest::newRow("empty") << "" << false;
    QTest::newRow("cancel") << QString() << false;
}

// Goes through the two confirmations and then checks both outcomes: the entry gone and a backup
// made, or nothing changed at all.
void KeyTransferDialogsTest::removeConfirmation()
{
    QFETCH(QString, typed);
    QFETCH(bool, confirmed);
    trustServer();
    saveServerProfile();
    const QString other = keyLine("admin");
    // A second entry is there to show that removal takes out the matching line and leaves the
    // other.
    setAuthorizedKeys(other + "\n" + keyLine("newkey") + "\n");
    const auto key = loadKey("newkey");
    TRemovePublicKeyDialog dialog(nullptr, *key, m_prompts);
    dialog.show();
    QCOMPARE(status(&dialog), QStringLiteral("Server identity trusted - remote key removal is available."));
    QCOMPARE(TextColour(dialog.findChild<QLabel *>("FTrustStatus")), kTrustGreen);
    QVERIFY(ChooseSignInMethod(&dialog, "admin"));
    m_prompts.answerYes();
    m_prompts.answerText(typed.isNull() ? QString() : typed);
    VANTREL_CLICK(&dialog, "FRemoveButton");

    QCOMPARE(m_prompts.shown[0].kind, QStringLiteral("confirmWarning"));
    QCOMPARE(m_prompts.shown[0].text,
             "Remove this public key from the server?\r\n\r\nKey:  newkey\r\nFingerprint:  " + key->Fingerprint() +
                 "\r\nServer account:  " + m_sshd.userName() + "@127.0.0.1:" + QString::number(m_sshd.port()) +
                 "\r\nRemote file:  ~/.ssh/authorized_keys\r\n\r\n"
                 "Only entries containing this exact public-key material will be removed. A timestamped backup will "
                 "be created first. The local key will remain unchanged.\r\n\r\n"
                 "WARNING: Future access may be lost if this is the account's only working key.");
    QCOMPARE(m_prompts.shown[1].kind, QStringLiteral("input"));
    QCOMPARE(m_prompts.shown[1].text, QStringLiteral("Confirm Remote Key Removal"));
    QCOMPARE(m_prompts.lastInputPrompt, QStringLiteral("Type REMOVE to confirm removal of newkey:"));
    // The box opens empty, so the word really has to be typed.
    QCOMPARE(m_prompts.lastInputInitial, QString());
    if (confirmed) {
        const QString message = "The public key was removed from the server successfully. One authorized_keys entry "
                                "was removed. A timestamped backup was created on the server.";
        QCOMPARE(m_prompts.shown.size(), 3);
        QCOMPARE(m_prompts.last().kind, QStringLiteral("information"));
        QCOMPARE(m_prompts.last().text, message);
        QCOMPARE(memo(&dialog), message);
        QCOMPARE(authorizedKeys(), other + "\n");
        // init() deleted older backups, so the one found here comes from this removal.
        QCOMPARE(backups().size(), 1);
        QVERIFY(SaveScreenshot(&dialog, "remove-removed"));
    } else {
        if (typed.isNull()) {
            QCOMPARE(m_prompts.shown.size(), 2); // Cancel says nothing
        } else {
            QCOMPARE(m_prompts.shown.size(), 3);
            QCOMPARE(m_prompts.last().kind, QStringLiteral("information"));
            QCOMPARE(m_prompts.last().text, QStringLiteral("Confirmation did not match. No server change was made."));
        }
        QCOMPARE(authorizedKeys(), other + "\n" + keyLine("newkey") + "\n");
        QVERIFY(backups().isEmpty());
    }
    QVERIFY(dialog.isEnabled());
}

// Checks that removal is judged by whether the key still gets in, not just by whether
// authorized_keys lacks it.
void KeyTransferDialogsTest::removeKeyAuthorizedElsewhereStillSignsIn()
{
    trustServer();
    saveServerProfile();
    // The key signs in through the fixture's own file, but authorized_keys does not hold it.
    QString error;
    // Both keys go into the fixture's file: admin so that the dialog can sign in, newkey so that
    // it remains accepted after the removal.
    QVERIFY(m_sshd.writeFixtureKeys((keyLine("admin") + "\n" + keyLine("newkey") + "\n").toUtf8(), error));
    setAuthorizedKeys(keyLine("admin") + "\n");
    const auto key = loadKey("newkey");
    TRemovePublicKeyDialog dialog(nullptr, *key, m_prompts);
    QVERIFY(ChooseSignInMethod(&dialog, "admin"));
    m_prompts.answerYes();
    m_prompts.answerText("remove");
    VANTREL_CLICK(&dialog, "FRemoveButton");
    // Nothing to remove from authorized_keys, yet the key gets in: that is no success.
    QCOMPARE(m_prompts.last().kind, QStringLiteral("error"));
    QCOMPARE(m_prompts.last().text, RemoteTexts::StillSignsIn);
    QCOMPARE(authorizedKeys(), keyLine("admin") + "\n");
    // No entry matched, so the file was not rewritten and no backup was made.
    QVERIFY(backups().isEmpty());
}

// Makes the sign-in itself fail and checks how that is reported; the remote file must stay as it
// was.
void KeyTransferDialogsTest::removeFailureShowsOutput()
{
    trustServer();
    saveServerProfile();
    // The key to remove is accepted nowhere, so a sign-in with it, chosen here, fails.
    setAuthorizedKeys(keyLine("admin") + "\n");
    const auto key = loadKey("newkey");
    TRemovePublicKeyDialog dialog(nullptr, *key, m_prompts);
    QVERIFY(ChooseSignInMethod(&dialog, "newkey"));
    m_prompts.answerYes();
    m_prompts.answerText("REMOVE");
    VANTREL_CLICK(&dialog, "FRemoveButton");
    QCOMPARE(m_prompts.last().kind, QStringLiteral("error"));
    const QString message = m_prompts.last().text;
    // The wording is left open here. What matters is that there is a message and that the memo
    // starts with the same one.
    QVERIFY(!message.isEmpty());
    QVERIFY2(memo(&dialog).startsWith(message + "\n\n"), qPrintable(memo(&dialog)));
    QVERIFY(memo(&dialog).contains("Permission denied"));
    QCOMPARE(authorizedKeys(), keyLine("admin") + "\n");
    QVERIFY(dialog.isEnabled());
    QVERIFY(SaveScreenshot(&dialog, "remove-failed"));
}

// An entry in the user's own known_hosts does not count as trust for a removal; the server has to
// be verified in the program's own store first.
void KeyTransferDialogsTest::removeKnownOnlyToUserKnownHostsNeedsVerification()
{
    QByteArray knownHosts;
    for (const QString &line : m_sshd.hostKeyLines())
        knownHosts += (KnownHostsPattern(m_sshd.host(), m_sshd.port()) + " " + line + "\n").toUtf8();
    QVERIFY(WriteFile(UserKnownHostsPath(), knownHosts));
    // Confirms that the entries were understood, so the "not trusted" status below cannot come
    // from a badly written file.
    QVERIFY(IsHostInUserKnownHosts(m_sshd.host(), m_sshd.port()));
    saveServerProfile();
    setAuthorizedKeys(keyLine("newkey") + "\n");
    const auto key = loadKey("newkey");
    TRemovePublicKeyDialog dialog(nullptr, *key, m_prompts);
    dialog.show();
    QCOMPARE(status(&dialog), QStringLiteral("Server identity not trusted - verify it before removal."));
    QVERIFY(enabled(&dialog, "FVerifyButton"));
    QVERIFY(!enabled(&dialog, "FRemoveButton"));
    QVERIFY(SaveScreenshot(&dialog, "remove-not-trusted"));

    // Answers the trust question that the host key window asks once its button is clicked.
    m_prompts.answerYes();
    const auto answered = AnswerWindow<THostKeyDialog>([](THostKeyDialog *modal) {
        auto *trust = modal->findChild<QPushButton *>("FTrustButton");
        QVERIFY(trust && trust->isEnabled());
        QTest::mouseClick(trust, Qt::LeftButton);
    });
    VANTREL_CLICK(&dialog, "FVerifyButton");
    QTRY_VERIFY(*answered);
    QCOMPARE(status(&dialog), QStringLiteral("Server identity trusted - remote key removal is available."));
    QVERIFY(enabled(&dialog, "FRemoveButton"));
    QVERIFY(SaveScreenshot(&dialog, "remove-trusted"));
}

// Removes the same key twice from one dialog. The first pass takes the entry out; the second finds
// nothing and must say so without treating it as an error.
void KeyTransferDialogsTest::removeTwiceSaysNotInstalled()
{
    trustServer();
    saveServerProfile();
    setAuthorizedKeys(keyLine("admin") + "\n" + keyLine("newkey") + "\n");
    // admin is recorded as signing in there, so it is what the window starts on.
    const QString admin = SshKeygenFingerprint(m_ssh + "/admin.pub");
    RecordKeyInstalled(admin, m_sshd.host(), m_sshd.port(), m_sshd.userName(), KeyLocationMethod::Found);
    RecordKeyVerified(admin, m_sshd.host(), m_sshd.port(), m_sshd.userName(), true, "");
    const auto key = loadKey("newkey");
    TRemovePublicKeyDialog dialog(nullptr, *key, m_prompts);
    dialog.show();
    // The boxes the profile fills cannot be typed into, and look it.
    for (const char *name : {"FHostEdit", "FPortEdit", "FUserEdit"}) {
        auto *edit = dialog.findChild<QLineEdit *>(name);
        QVERIFY(edit->isReadOnly());
        QCOMPARE(edit->palette().color(QPalette::Base), dialog.palette().color(QPalette::Window));
    }
    // Clearing the prompts makes last() belong to the current pass. The file looks the same after
    // both, with admin's line alone, and the text checked after the loop is that of the second
    // pass.
    for (int pass = 0; pass < 2; ++pass) {
        m_prompts.clear();
        m_prompts.answerYes();
        m_prompts.answerText("REMOVE");
        VANTREL_CLICK(&dialog, "FRemoveButton");
        QCOMPARE(m_prompts.last().kind, QStringLiteral("information"));
        QCOMPARE(authorizedKeys(), keyLine("admin") + "\n");
    }
    QCOMPARE(m_prompts.last().text, QStringLiteral("This public key is not installed for the selected server account. "
                                                   "No change was made."));
    QVERIFY(SaveScreenshot(&dialog, "remove-second-time"));
}

// Tool output keeps its own line breaks and columns, so the memo must neither wrap nor use a
// proportional font, and long lines need a way to be scrolled to.
void KeyTransferDialogsTest::memosShowToolOutputUnwrapped()
{
    trustServer();
    saveServerProfile();
    const auto key = loadKey("newkey");
    for (const bool removing : {false, true}) {
        const std::unique_ptr<QDialog> dialog = openDialog(removing, *key);
        dialog->show();
        auto *result = dialog->findChild<QPlainTextEdit *>("FResult");
        QCOMPARE(result->lineWrapMode(), QPlainTextEdit::NoWrap);
        QVERIFY(result->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff);
        QVERIFY(DrawsMonospaced(result));
    }
}

// Opens both dialogs through the main window's actions and checks that they work on the selected
// key and offer the keys that window has listed, then compares this with a dialog opened without
// it.
void KeyTransferDialogsTest::openedFromTheMainWindow()
{
    TMainForm form(m_prompts);
    // Returns an error text, and an empty string means that the window is up.
    const QString shown = ShowMainWindow(form);
    QVERIFY2(shown.isEmpty(), qPrintable(shown));
    auto *list = form.findChild<QTableView *>("FKeyList");
    // Without a selection: the main window's own refusal, no dialog.
    list->clearSelection();
    VANTREL_TRIGGER(&form, "InstallKeyAction");
    QCOMPARE(m_prompts.last().text, QStringLiteral("Select a key first."));
    VANTREL_TRIGGER(&form, "RemoveKeyAction");
    QCOMPARE(m_prompts.last().text, QStringLiteral("Select a key first."));
    QCOMPARE(m_prompts.shown.size(), 2);

    // The dialogs sign in with the keys the window lists: a key imported for
    // the session is offered, a key that came to the folder since the listing
    // is not (a refresh shows it in both).
    const QString imported = GenerateKey(m_profile->root() + "/import", "colleague", "ed25519");
    const QString unlisted = GenerateKey(m_ssh, "unlisted", "ed25519");
    // signInStartsOnWhatLastWorked compares the complete list of offered keys, so an extra pair
    // left in the folder would break it in a later run on the same profile.
    const auto dropUnlisted = qScopeGuard([&] {
        QFile::remove(unlisted);
        QFile::remove(unlisted + ".pub");
    });
    m_prompts.answerText(imported + ".pub");
    VANTREL_TRIGGER(&form, "ImportKeyAction");
    // Counts the prompts so far, including the two refusals, so that the end of the loop can show
    // that opening the dialogs added none.
    const qsizetype prompted = m_prompts.shown.size();
    // Looks a key up by the fingerprint at the end of its entry, so the result does not depend on
    // the name shown for it.
    const auto signInWith = [](QWidget *modal, const QString &publicKey) {
        const QString fingerprint = SshKeygenFingerprint(publicKey);
        const auto *box = modal->findChild<QComboBox *>("FMethodBox");
        for (int i = 0; i < box->count(); ++i) {
            if (box->itemText(i).endsWith("(" + fingerprint + ")"))
                return true;
        }
        return false;
    };

    // The row is searched for by name because its position depends on the other keys listed; -1
    // remains if it is not found.
    int row = -1;
    for (int i = 0; i < list->model()->rowCount(); ++i) {
        if (list->model()->index(i, 0).data().toString() == "newkey")
            row = i;
    }
    QVERIFY(row >= 0);
    list->selectRow(row);
    for (const char *action : {"InstallKeyAction", "RemoveKeyAction"}) {
        const auto answered = AnswerModal([&](QWidget *modal) {
            // Wrapped in a QByteArray so that the text is compared; comparing two const char
            // pointers would compare addresses.
            const bool install = QByteArray(action) == "InstallKeyAction";
            QVERIFY(install ? bool(qobject_cast<TInstallPublicKeyDialog *>(modal))
                            : bool(qobject_cast<TRemovePublicKeyDialog *>(modal)));
            // The main window must be the parent, so that the dialog belongs to it and not to the
            // desktop.
            QCOMPARE(modal->parentWidget(), &form);
            QVERIFY(modal->findChild<QLabel *>("KeyNameLabel")->text().startsWith("newkey  -  ECDSA"));
            QVERIFY(signInWith(modal, imported + ".pub"));
            QVERIFY(!signInWith(modal, unlisted + ".pub"));
            VANTREL_CLICK(modal, "CloseButton");
        });
        VANTREL_TRIGGER(&form, action);
        QTRY_VERIFY(*answered);
    }
    QCOMPARE(m_prompts.shown.size(), prompted);

    // Opened on their own, they read the key folder.
    const std::unique_ptr<TSSHKeyInfo> key = loadKey("newkey");
    // Built without the main window, the dialog has the opposite view: the key new to the folder
    // is offered and the imported one is not.
    TInstallPublicKeyDialog alone(nullptr, *key, m_prompts);
    QVERIFY(signInWith(&alone, unlisted + ".pub"));
    QVERIFY(!signInWith(&alone, imported + ".pub"));
}

// Creates the QApplication that the widgets need and runs the slots. The moc file is included
// after it because a class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(KeyTransferDialogsTest)
#include "tst_key_transfer_dialogs.moc"

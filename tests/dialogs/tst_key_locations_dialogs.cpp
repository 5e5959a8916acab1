/*
 * Drives the key dialogs and the host profile import through their real controls and then compares
 * three things: the text on screen, the authorized_keys files of the servers, and the stored
 * record of where a key is installed. One sshd and a temporary key folder are set up once and
 * shared by the tests, while trust and the three servers' key files are put back before each test
 * and data row. A test usually prepares files and records, queues the answers to coming questions,
 * arms a handler for a window about to open, and only then clicks. That order matters, because a
 * click may not return before the window or run it started has ended. Object names, button
 * positions and message texts are compared literally, so a change to them in the dialogs has to be
 * made here too.
 */
#include "DialogFixture.h"
#include "GuiTestSupport.h"
#include "LoopbackListener.h"
#include "ScriptedPrompts.h"
#include "SeparateHomes.h"
#include "SshdFixture.h"
#include "TestSupport.h"

#include "app/MainForm.h"
#include "dialogs/HostKeyDialog.h"
#include "dialogs/HostProfilesDialog.h"
#include "dialogs/KeyPropertiesDialog.h"
#include "dialogs/RevokeKeyDialog.h"
#include "dialogs/RotateKeyDialog.h"
#include "dialogs/ServerResultList.h"
#include "dialogs/SshConfigImportDialog.h"
#include "keys/KeyDiscovery.h"
#include "platform/PlatformTexts.h"
#include "servers/HostKeyScan.h"
#include "servers/HostProfiles.h"
#include "servers/KeyInstallation.h"
#include "servers/KeyLocations.h"
#include "servers/SshConfigImport.h"
#include "servers/TrustStore.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace testsupport;

namespace {

// Result text of a server left out of a run; it is compared whole for checks, searches and dry
// runs.
const QString kSkipped = QStringLiteral("Skipped - host key not trusted");
// Shown after the typed confirmation was wrong; revokeConfirmation expects it as a third box after
// the question and the input.
const QString kMismatch = QStringLiteral("Confirmation did not match. No server change was made.");
// The order matters: tests match row 0, 1 and 2 of a server list to these addresses, because keys
// are installed and recorded in this order.
const QStringList kServers {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4")};

// Looks through all descendants of root by object name and type. A missing control ends the whole
// test program through qFatal, so callers use the pointer without a null check; where a control
// may rightly be absent, the tests call findChild themselves.
template <typename T> T *Child(const QWidget *root, const char *name)
{
    auto *child = root->findChild<T *>(QLatin1String(name));
    if (!child)
        qFatal("no control named %s", name);
    return child;
}

// isEnabled() gives the effective state, so a control inside a disabled parent counts as disabled
// too.
bool enabled(const QWidget *root, const char *name)
{
    return Child<QWidget>(root, name)->isEnabled();
}

// The control must be a QLabel; a control of another type with this name ends the program in
// Child().
QString text(const QWidget *root, const char *name)
{
    return Child<QLabel>(root, name)->text();
}

// What a window's run over the servers shows while it goes on: each new text
// of its progress bar ("1 of 3 servers"), once, in order; the call sees each
// as it appears, while the run is still going.
class ProgressLog
{
public:
    // The lambda handed to m_pass holds this object's address, so a log has to stay where it was
    // built. It also keeps the plain window pointer, so the window has to outlive the log; the
    // tests declare the dialog first and the log in an inner block.
    explicit ProgressLog(QWidget *window, std::function<void(const QString &)> onNew = {})
        : m_pass([this, window, onNew = std::move(onNew)] {
            // Looked up anew on each pass and allowed to be missing or hidden, since there may be
            // no run to show yet. Child() would end the program here.
            auto *bar = window->findChild<QProgressBar *>("FRunProgress");
            if (!bar || !bar->isVisible())
                return;
            const QString shown = bar->text();
            // Only a repeat of the last text is dropped. The sequence "0 of 3", "0 of 3", "1 of 3"
            // gives two entries, but a text that comes back after another one would be logged
            // again.
            if (!texts.isEmpty() && texts.last() == shown)
                return;
            // Logged before the callback runs. The callback closes windows and takes screenshots,
            // which can bring on another pass; that pass finds the text already last in the list
            // and does not call back a second time.
            texts << shown;
            if (onNew)
                onNew(shown);
        })
    {
    }

    // Read by the tests after the run. They use value(0), which gives an empty string instead of
    // failing when nothing was logged.
    QStringList texts;

private:
    // Declared after texts, so it is destroyed first and no pass can write to a list that is
    // already gone.
    EachEventLoopPass m_pass;
};

// The question asked when a window is closed during a run. The tests leave it unanswered and
// expect the window to stay.
const QString kCloseWhileRunning =
    QStringLiteral("The servers are still being worked on. Cancel the run and close the window?");

} // namespace

// The windows that show where a key is installed, check it there, find it on
// the saved hosts, rotate it and remove it from every server, against one real
// sshd standing in for three independent servers (127.0.0.2, .3 and .4, each
// with an authorized_keys of its own) and, not trusted at first, 127.0.0.1;
// and the import of host profiles from the ssh client configuration.
class KeyLocationsDialogsTest : public QObject, protected DialogFixture
{
    Q_OBJECT

private slots:
    // These four have names Qt Test knows: the first two run once around the whole class, init()
    // and cleanup() around each test function and each of its data rows.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void keysMenuOffersRotateAndRemoveFromAll();
    void propertiesCheckEveryServer();
    void propertiesFindOnSavedHosts();
    void propertiesWithoutPrivateKeyOrProfiles();
    void propertiesListWhatTheRecordCanRead();
    void propertiesOfKeysInOtherFormats();
    void rotateOnThreeServers();
    void rotateDryRunContactsNothing();
    void rotateWithANewKeyMadeThere();
    void revokeIdentityChoices();
    void revokeConfirmation_data();
    void revokeConfirmation();
    void revokeCountsWhatWasNotThere_data();
    void revokeCountsWhatWasNotThere();
    void revokeCancelledWhileServersHang();
    void importFromSshConfig();
    void importSaveFailsChangesNothing();
    void importWithoutConfiguration();
    void importCancelEndsTheSshRuns();

private:
    // Without the line's trailing newline, so the tests add "\n" where they write or compare a
    // whole authorized_keys file.
    QByteArray publicKeyLine(const QString &publicKeyPath) const { return ReadFile(publicKeyPath).trimmed(); }
    // Installs the key on the three servers, signing in with the admin key; the services record it.
    void installOnThreeServers(const QString &publicKeyPath);
    // Verify Server Identity clicked, and the server's keys trusted in the host key dialog.
    void trustThroughVerifyButton(QWidget *window);
    // Builds the form the dialogs show, user@address:port, from the sshd's user and port. The
    // servers differ by address alone.
    QString account(const QString &address) const
    {
        return m_sshd.userName() + "@" + address + ":" + QString::number(m_sshd.port());
    }

    // Built from the m_sshd of the base class, which is constructed before any member here.
    SeparateHomes m_homes {m_sshd};
    QTemporaryDir m_elsewhere; // keys outside the key folder
    // Host key lines by address, scanned once in initTestCase(). init() puts trust back from them,
    // and some tests take them apart to make records for other ports.
    QMap<QString, QStringList> m_hostKeys;
};

// Makes what the tests share: the keys, the running sshd, the separate homes and the scanned host
// keys. A check that fails here keeps the test functions from running at all.
void KeyLocationsDialogsTest::initTestCase()
{
    makeProfile();
    // oldkey is ED25519 and newkey ECDSA on purpose: rotateOnThreeServers() has one server refuse
    // the second type while still accepting the first.
    GenerateKey(m_ssh, "oldkey", "ed25519", 0, "old@vantrel");
    GenerateKey(m_ssh, "newkey", "ecdsa", 256, "new@vantrel");
    // GenerateKey returns the path of the private file, so this deletes the private half at once
    // and leaves lonely.pub alone in the key folder.
    QFile::remove(GenerateKey(m_ssh, "lonely", "ed25519", 0, "no private half"));
    m_sshd.setListenAddresses(QStringList {"127.0.0.1"} + kServers);
    VANTREL_START_SSHD(m_sshd);
    QString error;
    QVERIFY2(m_homes.apply(error), qPrintable(error));
    // Installations sign in with the admin key. It has no entry in the three servers' own files:
    // after an install into an empty file, the tests find only the installed key there.
    QVERIFY2(acceptAdminKey(error), qPrintable(error));
    for (const QString &address : m_sshd.listenAddresses()) {
        QString message;
        // operator[] creates the entry for the address, and the scan fills it in place.
        QVERIFY2(ScanHostKeys(address, m_sshd.port(), m_hostKeys[address], message), qPrintable(message));
    }
}

// The server is stopped before the profile folder it was set up alongside is let go.
void KeyLocationsDialogsTest::cleanupTestCase()
{
    m_sshd.stop();
    m_profile.reset();
}

void KeyLocationsDialogsTest::init()
{
    startTest();
    QFile::remove(m_sshd.authorizedKeysPath());
    // The three servers are trusted; 127.0.0.1 is not.
    QString error;
    for (const QString &address : kServers) {
        QVERIFY(ReplaceHostTrust(address, m_sshd.port(), m_hostKeys[address], error));
        QVERIFY2(m_homes.writeAuthorizedKeys(address, QByteArray(), error), qPrintable(error));
        // revokeConfirmation() expects exactly one backup per server after a removal and none
        // otherwise, so backups of earlier tests must not be left over.
        QDir folder(m_homes.home(address) + "/.ssh");
        for (const QString &backup : folder.entryList({"authorized_keys.vantrel.bak.*"}))
            folder.remove(backup);
    }
}

void KeyLocationsDialogsTest::cleanup()
{
    endTest();
}

// Installs through the real service, so each server's file and the record agree when the test
// starts. A failed check leaves only this helper, not the calling test, which goes on with the
// failure already noted.
void KeyLocationsDialogsTest::installOnThreeServers(const QString &publicKeyPath)
{
    for (const QString &address : kServers) {
        QString message;
        QString details;
        QVERIFY2(InstallPublicKeyWithIdentity(address, m_sshd.port(), m_sshd.userName(),
                                              QString::fromUtf8(publicKeyLine(publicKeyPath)), message, details,
                                              m_ssh + "/admin"),
                 qPrintable(details));
    }
}

// Two things are prepared before the click: the Yes to the trust question, and the handler that
// presses Trust in the host key dialog once it opens. The caller must already have selected a row
// whose host key is not trusted, or the button is disabled.
void KeyLocationsDialogsTest::trustThroughVerifyButton(QWidget *window)
{
    m_prompts.answerYes(); // the host key dialog's trust question
    // The checks inside leave only this lambda when they fail; Qt Test's macros return without a
    // value, so a handler like this has to return void.
    const auto trusted = AnswerWindow<THostKeyDialog>([](THostKeyDialog *hostKeys) {
        VANTREL_CLICK(hostKeys, "FTrustButton");
        QCOMPARE(hostKeys->TrustState(), THostTrustState::htsTrusted);
    });
    VANTREL_CLICK(window, "VerifyServerButton");
    // Waits for the handler, so the caller can look at the changed row straight afterwards.
    QTRY_VERIFY(*trusted);
}

// Checks the place and text of the two menu entries, the message without a selection, and that
// each entry opens its window on the selected key.
void KeyLocationsDialogsTest::keysMenuOffersRotateAndRemoveFromAll()
{
    TMainForm form(m_prompts);
    const QString shown = ShowMainWindow(form);
    QVERIFY2(shown.isEmpty(), qPrintable(shown));
    QStringList names;
    for (QAction *action : Child<QMenu>(&form, "FKeysMenu")->actions())
        names << action->objectName();
    const int remove = names.indexOf("RemoveKeyAction");
    // Without this check a missing entry would give -1, and mid(0, 2) below would compare the
    // first two entries of the menu instead.
    QVERIFY(remove >= 0);
    QCOMPARE(names.mid(remove + 1, 2), (QStringList {"RotateKeyAction", "RevokeKeyAction"}));
    QCOMPARE(Child<QAction>(&form, "RotateKeyAction")->text(), QStringLiteral("R&otate Key on Servers..."));
    QCOMPARE(Child<QAction>(&form, "RevokeKeyAction")->text(), QStringLiteral("Remove Key from All &Servers..."));

    // Both need a key.
    Child<QTableView>(&form, "FKeyList")->clearSelection();
    // The prompts are cleared for each action, so the count of one box belongs to that action
    // alone.
    for (const char *action : {"RotateKeyAction", "RevokeKeyAction"}) {
        m_prompts.clear();
        VANTREL_TRIGGER(&form, action);
        QCOMPARE(m_prompts.shown.size(), 1);
        QCOMPARE(m_prompts.last().kind, QStringLiteral("information"));
        QCOMPARE(m_prompts.last().text, QStringLiteral("Select a key first."));
    }

    // With a key, each opens on it.
    auto *list = Child<QTableView>(&form, "FKeyList");
    // Searches by the displayed name, so the order of the list does not matter. If oldkey is
    // missing nothing gets selected, and the SelectedKey() check after the loop reports it.
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        if (list->model()->index(row, 0).data().toString() == "oldkey")
            list->selectRow(row);
    }
    QVERIFY(form.SelectedKey());
    // Armed before the action is triggered, because the window is modal. The handler rejects it in
    // the end, which lets the trigger return.
    auto done = AnswerModal([](QWidget *modal) {
        QCOMPARE(modal->windowTitle(), QStringLiteral("Rotate Key on Servers"));
        QVERIFY(text(modal, "OldKeyLabel").startsWith("oldkey  -  ED25519"));
        qobject_cast<QDialog *>(modal)->reject();
    });
    VANTREL_TRIGGER(&form, "RotateKeyAction");
    QTRY_VERIFY(*done);
    done = AnswerModal([](QWidget *modal) {
        QCOMPARE(modal->windowTitle(), QStringLiteral("Remove Key from All Servers"));
        QVERIFY(text(modal, "KeyNameLabel").startsWith("oldkey  -  ED25519"));
        qobject_cast<QDialog *>(modal)->reject();
    });
    VANTREL_TRIGGER(&form, "RevokeKeyAction");
    QTRY_VERIFY(*done);
}

void KeyLocationsDialogsTest::propertiesCheckEveryServer()
{
    const QString oldKey = m_ssh + "/oldkey.pub";
    installOnThreeServers(oldKey);
    // A fourth account, recorded but on a server that is not trusted (yet).
    QString error;
    QVERIFY(m_sshd.writeAuthorizedKeys(publicKeyLine(oldKey) + "\n", error));
    const auto key = LoadKey(oldKey);
    RecordKeyInstalled(key->Fingerprint(), "127.0.0.1", m_sshd.port(), m_sshd.userName(), KeyLocationMethod::Agent);
    // One server's file edited by hand.
    QVERIFY(m_homes.writeAuthorizedKeys("127.0.0.3", "# edited by hand\n", error));

    TKeyPropertiesDialog dialog(*key, m_prompts);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The window grew downwards; what it had keeps its place.
    QCOMPARE(dialog.size(), QSize(650, 700));
    // Fixed positions and sizes: moving or resizing these controls in the dialog fails here even
    // if everything still works.
    QCOMPARE(Child<QWidget>(&dialog, "PublicKeyMemo")->geometry(), QRect(24, 238, 600, 76));
    QCOMPARE(Child<QWidget>(&dialog, "CloseButton")->geometry(), QRect(548, 12, 86, 28));
    QCOMPARE(Child<QWidget>(&dialog, "TestAuthenticationButton")->geometry(), QRect(290, 12, 156, 28));
    QCOMPARE(Child<QWidget>(&dialog, "ButtonBar")->geometry(), QRect(0, 646, 650, 54));

    auto *servers = Child<TServerResultList>(&dialog, "FServerList");
    QCOMPARE(servers->Count(), 4);
    QStringList accounts;
    for (int row = 0; row < 4; ++row) {
        accounts << servers->item(row, 0)->text();
        // Nothing is contacted just by opening the window: each row starts unchecked, with "-" in
        // the time column.
        QCOMPARE(servers->Result(row), QStringLiteral("Not checked yet"));
        QCOMPARE(servers->item(row, 1)->text(), QStringLiteral("-"));
    }
    QCOMPARE(accounts,
             (QStringList {account("127.0.0.2"), account("127.0.0.3"), account("127.0.0.4"), account("127.0.0.1")}));
    // When and how the key got there, in the account's tool tip.
    QVERIFY(ShownToolTip(servers->item(0, 0)->toolTip()).endsWith(" (key file)"));
    QVERIFY(ShownToolTip(servers->item(3, 0)->toolTip()).endsWith(" (agent)"));
    QCOMPARE(text(&dialog, "FServerStatus"), QStringLiteral("4 server account(s) recorded for this key."));
    QVERIFY(!enabled(&dialog, "VerifyServerButton"));
    QVERIFY(SaveScreenshot(&dialog, "key-properties-servers"));

    // True means that the window stayed open and working in spite of the attempt to close it. It
    // starts as true, so it is the later check of the first progress text that shows the callback
    // had its moment.
    bool closedWhileRunning = true;
    {
        // The callback acts on the first text only, so there is one attempt to close and one
        // question, as the prompt count after the run expects.
        ProgressLog progress(&dialog, [&](const QString &shown) {
            // Closing while the window works asks first; No (nothing answered) keeps it working.
            if (shown != "0 of 4 servers")
                return;
            dialog.reject();
            closedWhileRunning = dialog.IsRunning() && dialog.isVisible() && enabled(&dialog, "FRunCancelButton");
            QVERIFY(SaveScreenshot(&dialog, "key-properties-checking"));
        });
        // Comes back when the run is over. The closing attempt therefore has to be made from the
        // progress callback, and the results can be read directly afterwards.
        VANTREL_CLICK(&dialog, "CheckNowButton");
        QCOMPARE(progress.texts.value(0), QStringLiteral("0 of 4 servers"));
    }
    QVERIFY(closedWhileRunning);
    // The check itself asks nothing; the one box is the question about closing, with No as its
    // default.
    QCOMPARE(m_prompts.shown.size(), 1);
    QCOMPARE(m_prompts.shown[0].text, kCloseWhileRunning);
    QVERIFY(m_prompts.shown[0].defaultNo);
    m_prompts.clear();
    QCOMPARE(servers->Result(0), QStringLiteral("Signs in"));
    QVERIFY2(servers->Result(1).startsWith("Failed - "), qPrintable(servers->Result(1)));
    QCOMPARE(servers->Result(2), QStringLiteral("Signs in"));
    QCOMPARE(servers->Result(3), kSkipped);
    for (int row = 0; row < 3; ++row)
        QVERIFY(servers->item(row, 1)->text() != "-");
    // A skipped server keeps "-", because it was never asked. The failed one does get a time, as
    // the loop above shows.
    QCOMPARE(servers->item(3, 1)->text(), QStringLiteral("-"));
    // Skipped and failed servers still count in the total: two sign in, one failed and one was
    // skipped, which makes "2 of 4".
    QCOMPARE(text(&dialog, "FServerStatus"),
             QStringLiteral("Check finished: 2 of 4 host(s) sign in with this key. 1 skipped - host key not trusted."));
    QVERIFY(enabled(&dialog, "CloseButton"));
    QVERIFY(!QApplication::overrideCursor());
    // The record has the outcome of every check.
    for (const TKeyLocation &location : LocationsOfKey(key->Fingerprint())) {
        QCOMPARE(location.VerifiedAt.isValid(), location.HostName != "127.0.0.1");
        QCOMPARE(location.Verified, location.HostName == "127.0.0.2" || location.HostName == "127.0.0.4");
    }
    QVERIFY(SaveScreenshot(&dialog, "key-properties-checked"));

    // The skipped server: its identity verified in the host key dialog, it is checked with the rest.
    servers->selectRow(0);
    // The button is for rows that wait for trust; row 0 signs in, so it stays disabled there.
    QVERIFY(!enabled(&dialog, "VerifyServerButton"));
    servers->selectRow(3);
    QVERIFY(enabled(&dialog, "VerifyServerButton"));
    trustThroughVerifyButton(&dialog);
    // Trusting the host key changes the row and the summary but does not check the key; that takes
    // another click on Check Now.
    QCOMPARE(servers->Result(3), QStringLiteral("Host key trusted - not checked yet"));
    QVERIFY(!enabled(&dialog, "VerifyServerButton"));
    // The summary is counted again: nothing is skipped any more.
    QCOMPARE(text(&dialog, "FServerStatus"), QStringLiteral("Check finished: 2 of 4 host(s) sign in with this key."));
    VANTREL_CLICK(&dialog, "CheckNowButton");
    QCOMPARE(servers->Result(3), QStringLiteral("Signs in"));
    // The row selected before the second check is still selected after it.
    QCOMPARE(servers->SelectedRow(), 3);
    QCOMPARE(text(&dialog, "FServerStatus"), QStringLiteral("Check finished: 3 of 4 host(s) sign in with this key."));
}

void KeyLocationsDialogsTest::propertiesFindOnSavedHosts()
{
    QVERIFY(SaveProfiles({{"Two", "127.0.0.2", m_sshd.port(), m_sshd.userName(), ""},
                          {"Three", "127.0.0.3", m_sshd.port(), m_sshd.userName(), ""},
                          {"Four", "127.0.0.4", m_sshd.port(), m_sshd.userName(), ""},
                          {"One", "127.0.0.1", m_sshd.port(), m_sshd.userName(), ""}}));
    // Put on .2 and .4 by hand; .2 was recorded before (installed with a password).
    const QString oldKey = m_ssh + "/oldkey.pub";
    QString error;
    for (const QString &address : {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.4")})
        QVERIFY(m_homes.writeAuthorizedKeys(address, publicKeyLine(oldKey) + "\n", error));
    const auto key = LoadKey(oldKey);
    // Recorded as installed with a password, so the test can tell later whether the search
    // overwrote the method.
    RecordKeyInstalled(key->Fingerprint(), "127.0.0.2", m_sshd.port(), m_sshd.userName(), KeyLocationMethod::Password);
    // .3 holds it too, but no longer shows the host key it is trusted with: the search cannot look there.
    QVERIFY(m_homes.writeAuthorizedKeys("127.0.0.3", publicKeyLine(oldKey) + "\n", error));
    // The first field of a known_hosts line is the host pattern. It is joined with the type and
    // key data of newkey.pub, without its comment, so the record is well formed but holds a key
    // the server does not have. init() puts the real keys back for the next test.
    const QString pattern = m_hostKeys["127.0.0.3"].first().section(' ', 0, 0);
    QVERIFY(ReplaceHostTrust("127.0.0.3", m_sshd.port(),
                             {pattern + ' ' + QString::fromUtf8(publicKeyLine(m_ssh + "/newkey.pub")).section(' ', 0, 1)},
                             error));

    TKeyPropertiesDialog dialog(*key, m_prompts);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *servers = Child<TServerResultList>(&dialog, "FServerList");
    QCOMPARE(servers->Count(), 1);
    // Tab leaves every list of the dialog for its next control.
    for (const QAbstractItemView *view : dialog.findChildren<QAbstractItemView *>())
        QVERIFY2(!view->tabKeyNavigation(), qPrintable(view->objectName()));
    servers->selectRow(0);
    {
        ProgressLog progress(&dialog);
        VANTREL_CLICK(&dialog, "FindOnSavedHostsButton");
        QCOMPARE(progress.texts.value(0), QStringLiteral("0 of 4 servers"));
    }
    // The numbers add up to the four saved hosts: 2 found, 1 skipped and 1 not searchable. The
    // last two are named apart because only the skipped one can be settled by trusting its key.
    QCOMPARE(text(&dialog, "FServerStatus"),
             QStringLiteral("Found on 2 of 4 saved host(s). 1 skipped - host key not trusted. 1 could not be "
                            "searched."));
    // The servers not searched are listed with why: the skipped one can be verified from here, and the changed
    // host key does not pass for a key that is not there.
    QCOMPARE(servers->Count(), 4);
    // Found accounts come first, then those not searched in the order of the profiles: .3 was
    // saved before 127.0.0.1.
    QCOMPARE(servers->item(0, 0)->text(), account("127.0.0.2"));
    QCOMPARE(servers->item(1, 0)->text(), account("127.0.0.4"));
    QCOMPARE(servers->item(2, 0)->text(), account("127.0.0.3"));
    QCOMPARE(servers->item(3, 0)->text(), account("127.0.0.1"));
    QCOMPARE(servers->Result(0), QStringLiteral("Found - signs in"));
    QCOMPARE(servers->Result(1), QStringLiteral("Found - signs in"));
    // Compared by its beginning only, since the rest carries the details of the failure.
    QVERIFY2(servers->Result(2).startsWith("Not searched - Host-key verification failed."),
             qPrintable(servers->Result(2)));
    QCOMPARE(servers->Result(3), kSkipped);
    QVERIFY(servers->NeedsTrust(3));
    // The selection survives the list's refill.
    QCOMPARE(servers->SelectedRow(), 0);
    QVERIFY(SaveScreenshot(&dialog, "key-properties-found"));

    // Recorded: how the key got onto .2 stays as it was; .4 is new, as found. Both verified now.
    const TKeyLocationList recorded = LocationsOfKey(key->Fingerprint());
    // Only the two found accounts are on record. The two that could not be searched appear in the
    // list but are not recorded as holding the key.
    QCOMPARE(recorded.size(), std::size_t(2));
    // A second finding does not replace how the key was first installed: .2 keeps Password and
    // only .4 gets Found.
    QCOMPARE(recorded[0].Method, KeyLocationMethod::Password);
    QCOMPARE(recorded[1].Method, KeyLocationMethod::Found);
    for (const TKeyLocation &location : recorded)
        QVERIFY(location.Verified && location.VerifiedAt.isValid());
    QVERIFY(ShownToolTip(servers->item(1, 0)->toolTip()).endsWith(" (found)"));
    QVERIFY(m_prompts.shown.isEmpty());

    servers->selectRow(3);
    QVERIFY(enabled(&dialog, "VerifyServerButton"));
    trustThroughVerifyButton(&dialog);
    QCOMPARE(servers->Result(3), QStringLiteral("Host key trusted - not checked yet"));
    // The skipped part of the summary is gone, while "2 of 4" stays, because trusting the host did
    // not search it.
    QCOMPARE(text(&dialog, "FServerStatus"), QStringLiteral("Found on 2 of 4 saved host(s). 1 could not be searched."));
    // Trusting a host key was asked with No as the default answer.
    QVERIFY(m_prompts.last().defaultNo);
}

// Covers both reasons for a search that cannot start. Without a private file the buttons are
// disabled; with one but without saved profiles, the search button works and explains what is
// missing.
void KeyLocationsDialogsTest::propertiesWithoutPrivateKeyOrProfiles()
{
    {
        // loadKey() takes a key's name, while LoadKey() used elsewhere takes the path of its
        // public file.
        const auto lonely = loadKey("lonely");
        TKeyPropertiesDialog dialog(*lonely, m_prompts);
        QVERIFY(!enabled(&dialog, "CheckNowButton"));
        QVERIFY(!enabled(&dialog, "FindOnSavedHostsButton"));
        QCOMPARE(text(&dialog, "FServerStatus"),
                 QStringLiteral("No server is recorded for this key yet. Installing it from Vantrel, or Find on "
                                "Saved Hosts, records where it is. Without its private-key file it cannot be checked "
                                "here."));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(SaveScreenshot(&dialog, "key-properties-no-private-key"));
    }
    const auto key = loadKey("oldkey");
    TKeyPropertiesDialog dialog(*key, m_prompts);
    // This key could sign in, but nothing is recorded for it, so there is nothing to check.
    // Searching is still offered, as that is how a record can begin.
    QVERIFY(!enabled(&dialog, "CheckNowButton"));
    VANTREL_CLICK(&dialog, "FindOnSavedHostsButton");
    QCOMPARE(m_prompts.shown.size(), 1);
    QCOMPARE(m_prompts.last().kind, QStringLiteral("information"));
    QCOMPARE(m_prompts.last().text, QStringLiteral("There are no saved host profiles to look on. Add the servers under "
                                                   "Tools, Host Profiles first."));
}

// Feeds the window a damaged record: a stray line, a host name with a blank, and a port of 99999,
// above the highest possible 65535. Only the third entry can be used, so one row is expected, and
// the broken ones before it must not stop the reading.
void KeyLocationsDialogsTest::propertiesListWhatTheRecordCanRead()
{
    const auto key = loadKey("oldkey");
    const QByteArray fingerprint = key->Fingerprint().toUtf8();
    // 300 characters, far more than the column can show, to force the shortening checked below.
    const QString longUser = QString(300, 'u');
    QVERIFY(WriteFile(KeyLocationStorePath(),
                      "garbage\r\n[Location.0]\r\nFingerprint=" + fingerprint +
                          "\r\nHostName=two words\r\nPort=22\r\nUserName=u\r\n"
                          "[Location.1]\r\nFingerprint=" +
                          fingerprint + "\r\nHostName=127.0.0.2\r\nPort=99999\r\nUserName=u\r\n" +
                          "[Location.2]\r\nFingerprint=" + fingerprint +
                          "\r\nHostName=127.0.0.2\r\nPort=22\r\nUserName=" + longUser.toUtf8() +
                          "\r\nInstalled=2026-01-02T03:04:05Z\r\nMethod=password\r\nVerified=2026-01-03T00:00:00Z"
                          "\r\nVerification=failed\r\nVerificationMessage=<b>" +
                          QByteArray(497, 'm') + "\r\n"));
    TKeyPropertiesDialog dialog(*key, m_prompts);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *servers = Child<TServerResultList>(&dialog, "FServerList");
    QCOMPARE(servers->Count(), 1);
    // A long name is cut short on its one line, the server's address kept; the whole message is in the tip.
    const QString shown = servers->item(0, 0)->text();
    // The 300 characters of the user name do not fit under this limit, so the check passes only if
    // the name was really shortened.
    QVERIFY(shown.size() < 100);
    QVERIFY(shown.endsWith("@127.0.0.2:22"));
    const QString message = "Failed - <b>" + QString(497, 'm');
    // Unlike the account, the result is compared at full length: it is not cut in the item's text.
    QCOMPARE(servers->Result(0), message);
    // The message is shown as it was written, never as markup.
    QCOMPARE(ShownToolTip(servers->item(0, 2)->toolTip()), message);
    // The long account may not push the other columns out of sight: it gets a third of the list at
    // most, with one pixel allowed for rounding.
    QVERIFY(servers->columnWidth(0) <= servers->width() / 3 + 1);
    QVERIFY(SaveScreenshot(&dialog, "key-properties-long-record"));
}

// Opens the window on a public key in RFC 4716 form, converts the file in place, and checks that
// the offer is gone afterwards. An SSH-1 key follows, which has neither a fingerprint nor a
// conversion.
void KeyLocationsDialogsTest::propertiesOfKeysInOtherFormats()
{
    // A folder of its own, so the shared key folder never sees these files and its list of keys
    // stays as other tests expect it.
    QTemporaryDir folder;
    const QString original = GenerateKey(folder.path(), "original", "ed25519") + ".pub";
    const QString exported = ExportRfc4716(original);
    QVERIFY(exported.startsWith("---- BEGIN SSH2 PUBLIC KEY ----"));
    const QString path = folder.filePath("putty.pub");
    QVERIFY(WriteFile(path, exported.toUtf8()));
    std::unique_ptr<TSSHKeyInfo> key;
    QString error;
    QVERIFY(LoadPublicKeyFile(path, key, error));
    {
        TKeyPropertiesDialog dialog(*key, m_prompts);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The fingerprint is taken over the key data and not the file format, so the exported file
        // must give the same one as the original.
        QCOMPARE(text(&dialog, "FingerprintValue"), SshKeygenFingerprint(original));
        auto *convert = Child<QPushButton>(&dialog, "ConvertButton");
        QCOMPARE(convert->text(), QStringLiteral("Convert to OpenSSH format"));
        // The button's text must fit in whole; the width is measured with the button's own font.
        QVERIFY(convert->width() >= convert->fontMetrics().horizontalAdvance(convert->text()));
        QVERIFY(SaveScreenshot(&dialog, "key-properties-rfc4716"));
        // No: the file stays as it is.
        m_prompts.answerYes(false);
        VANTREL_CLICK(&dialog, "ConvertButton");
        QVERIFY(m_prompts.last().defaultNo);
        // After a No, the file must still match the export it was written from.
        QCOMPARE(QString::fromUtf8(ReadFile(path)), exported);
        m_prompts.answerYes();
        VANTREL_CLICK(&dialog, "ConvertButton");
        QCOMPARE(m_prompts.last().kind, QStringLiteral("information"));
    }
    // Dropping the last four characters, ".pub", gives the path of the private file that KeyLineOf
    // takes. Type and key data must match and be followed by a blank; what comes after, the
    // comment, is left open.
    QVERIFY(QString::fromUtf8(ReadFile(path)).startsWith(KeyLineOf(original.chopped(4)).section(' ', 0, 1) + " "));
    QCOMPARE(SshKeygenFingerprint(path), SshKeygenFingerprint(original));
    // Loaded again, because the object in hand still describes the file as it was before the
    // conversion.
    QVERIFY(LoadPublicKeyFile(path, key, error));
    {
        TKeyPropertiesDialog dialog(*key, m_prompts);
        // findChild instead of Child(), since here the control has to be missing.
        QVERIFY(!dialog.findChild<QPushButton *>("ConvertButton"));
    }

    // An SSH-1 key: no fingerprint, the reason in its place.
    QVERIFY(WriteFile(folder.filePath("legacy.pub"), "1024 65537 1234567890123456789 old@host\n"));
    // An SSH-1 public line is made of numbers: bits, exponent and modulus, then a comment. Loading
    // it succeeds, so the window has to cope with a key that has no fingerprint.
    QVERIFY(LoadPublicKeyFile(folder.filePath("legacy.pub"), key, error));
    TKeyPropertiesDialog legacy(*key, m_prompts);
    QVERIFY2(text(&legacy, "FingerprintValue").startsWith("(none) An SSH-1 key"),
             qPrintable(text(&legacy, "FingerprintValue")));
    QVERIFY(!legacy.findChild<QPushButton *>("ConvertButton"));
}

// Starts a removal on three servers that never answer, checks that all three are waited for at the
// same time, and then cancels. The window must get free quickly, with no process left behind and
// the record unchanged.
void KeyLocationsDialogsTest::revokeCancelledWhileServersHang()
{
    // Three trusted servers that accept the connection and never say a word,
    // as hung servers do: each ssh of the run waits for them.
    QStringList records;
    QString message;
    // One scan is enough: its keys only serve to make the silent servers trusted, since an
    // untrusted one would be skipped and never contacted.
    QVERIFY2(ScanHostKeys("127.0.0.2", m_sshd.port(), records, message), qPrintable(message));
    const auto key = loadKey("oldkey");
    // Declared before the dialog, so the listeners are still there when the dialog is destroyed.
    std::vector<std::unique_ptr<LoopbackListener>> hung;
    for (const QString &address : kServers) {
        hung.push_back(std::make_unique<LoopbackListener>());
        QString error;
        // Port 0 lets the system choose a free port, which is why port() is read only after the
        // start. The empty greeting leaves ssh waiting for the server's first line.
        QVERIFY2(hung.back()->start(address, 0, {QByteArray(), 120000}, error), qPrintable(error));
        // The real server's keys, named for the silent one.
        QStringList named;
        for (const QString &record : records)
            named << QStringLiteral("[%1]:%2 ").arg(address).arg(hung.back()->port()) + record.section(' ', 1);
        QVERIFY2(ReplaceHostTrust(address, hung.back()->port(), named, message), qPrintable(message));
        // The window lists what the record holds, so each silent server is entered with its own
        // port.
        RecordKeyInstalled(key->Fingerprint(), address, hung.back()->port(), m_sshd.userName(),
                           KeyLocationMethod::KeyFile);
    }

    TRevokeKeyDialog dialog(nullptr, *key, m_prompts);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Both confirmations are queued beforehand: the Yes to the question and the typed text, whose
    // number must match the three accounts.
    m_prompts.answerYes();
    m_prompts.answerText("REMOVE 3");
    // Clicked without waiting for the run: the window must answer while it goes on.
    QTest::mouseClick(Child<QPushButton>(&dialog, "FRemoveButton"), Qt::LeftButton);
    auto *servers = Child<TServerResultList>(&dialog, "FServerList");
    // Each listener must have taken exactly one connection. As none of them answers, three
    // connections with all rows still at "Removing..." show that the servers are worked on side by
    // side and not one after another.
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(hung.cbegin(), hung.cend(), [](const auto &server) { return server->acceptedCount() == 1; }),
        30000);
    QVERIFY(dialog.IsRunning());
    for (int row = 0; row < 3; ++row)
        QCOMPARE(servers->Result(row), QStringLiteral("Removing..."));
    QVERIFY(!enabled(&dialog, "FRemoveButton"));
    QCOMPARE(text(&dialog, "FStatus"), QStringLiteral("Removing the key from 3 server(s)..."));
    QVERIFY(SaveScreenshot(&dialog, "revoke-hanging"));
    // Cancel ends the waiting ssh processes at once, well before their 8-second connect limit.
    QTest::mouseClick(Child<QPushButton>(&dialog, "FRunCancelButton"), Qt::LeftButton);
    // An empty text means that the run ended in time. Five seconds is less than the connect limit,
    // so a run that merely waited for its ssh to give up would fail here.
    const QString ended = WaitForServerRuns(&dialog, 5000);
    QVERIFY2(ended.isEmpty(), qPrintable(ended));
    for (int row = 0; row < 3; ++row)
        QCOMPARE(servers->Result(row), QStringLiteral("Cancelled"));
    QCOMPARE(text(&dialog, "FStatus"), QStringLiteral("Removal finished: 0 removed, 3 cancelled."));
    // No ssh of the run is left, and the record forgot nothing.
    QProcess children;
    // -P keeps to children of this test process and -x to the exact name "ssh", so other ssh
    // processes on the machine do not disturb the result.
    children.start("pgrep", {"-x", "-P", QString::number(QCoreApplication::applicationPid()), "ssh"});
    QVERIFY(children.waitForFinished());
    // The output is what counts: pgrep prints nothing when no process matches, and it then also
    // ends with a nonzero exit code, which is therefore not checked.
    QCOMPARE(children.readAllStandardOutput(), QByteArray());
    // A cancelled removal has confirmed nothing, so the three accounts stay on record and the
    // removal can be started again.
    QCOMPARE(LocationsOfKey(key->Fingerprint()).size(), std::size_t(3));
    QVERIFY(enabled(&dialog, "FRemoveButton"));
}

// Takes one dialog through its start, a dry run and a real rotation. On .3 the new key can be
// installed but not used, which shows the rule of the rotation: the old key goes only after the
// new one has signed in.
void KeyLocationsDialogsTest::rotateOnThreeServers()
{
    const QString oldKey = m_ssh + "/oldkey.pub";
    const QString newKey = m_ssh + "/newkey.pub";
    installOnThreeServers(oldKey);
    // 127.0.0.3 lets the new key (ECDSA) in, but not sign in.
    QString error;
    // Set up before the configuration is changed, so a check that fails and leaves the test early
    // still gives .3 its normal settings back for the tests that follow.
    const auto restore = qScopeGuard([this] {
        QString ignored;
        m_homes.apply(ignored);
    });
    // With this setting .3 accepts only ED25519 signatures. The old key can still sign in and
    // install the new one, but the ECDSA key is refused when it is verified.
    QVERIFY2(m_homes.apply(error, {{"127.0.0.3", "PubkeyAcceptedAlgorithms ssh-ed25519"}}), qPrintable(error));
    const auto key = LoadKey(oldKey);

    TRotateKeyDialog dialog(nullptr, *key, m_prompts);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Rotate Key on Servers"));
    QCOMPARE(text(&dialog, "OldKeyLabel"), QStringLiteral("oldkey  -  ED25519 256-bit"));
    QCOMPARE(text(&dialog, "OldKeyFingerprintLabel"), "Fingerprint:  " + key->Fingerprint());
    auto *servers = Child<TServerResultList>(&dialog, "FServerList");
    QCOMPARE(servers->Count(), 3);
    // Every recorded account starts out checked, so a rotation covers them all unless the user
    // takes some out.
    QCOMPARE(servers->CheckedCount(), 3);
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(servers->item(row, 0)->text(), account(kServers.at(row)));
        QCOMPARE(servers->Result(row), QStringLiteral("Not rotated"));
    }
    QCOMPARE(text(&dialog, "FStatus"), QStringLiteral("3 server account(s) recorded for the old key."));
    QCOMPARE(text(&dialog, "FDetail"), QStringLiteral("Select a server to see the whole of its result here."));
    // The new key: a key of the folder with its private file, not the old key; none chosen yet.
    auto *chooser = Child<QComboBox>(&dialog, "FNewKeyBox");
    QCOMPARE(chooser->currentIndex(), -1);
    QCOMPARE(chooser->placeholderText(), QStringLiteral("(Choose the new key)"));
    QStringList offered;
    // An entry is the name, two blanks and a bracket; cutting at "  (" leaves the name.
    for (int i = 0; i < chooser->count(); ++i)
        offered << chooser->itemText(i).section("  (", 0, 0);
    // Sorted, so the test does not depend on the order the box offers. Of the keys in the folder,
    // oldkey is missing as the key being replaced, and lonely because it has no private file.
    offered.sort();
    QCOMPARE(offered, (QStringList {"admin", "newkey"}));
    QVERIFY(!enabled(&dialog, "FRotateButton"));
    QVERIFY(!enabled(&dialog, "FDryRunButton"));
    QVERIFY(SaveScreenshot(&dialog, "rotate-start"));
    // The "  (" after the name keeps the search from stopping at a longer name that also begins
    // with "newkey".
    chooser->setCurrentIndex(chooser->findText("newkey  (", Qt::MatchStartsWith));
    QVERIFY(enabled(&dialog, "FRotateButton"));

    // A dry run of two of the three: it says what would happen and changes nothing.
    servers->item(2, 0)->setCheckState(Qt::Unchecked);
    VANTREL_CLICK(&dialog, "FDryRunButton");
    // The path named is that of the private file, the identity the dialog would sign in with.
    const QString would =
        "Would install the new key signing in with " + m_ssh + "/oldkey, verify it, then remove the old key";
    QCOMPARE(servers->Result(0), would);
    QCOMPARE(servers->Result(1), would);
    QCOMPARE(servers->Result(2), QStringLiteral("Not rotated"));
    // Two and not three: the row unchecked above is neither counted nor given a new result.
    QCOMPARE(text(&dialog, "FStatus"), QStringLiteral("Dry run, nothing was contacted: 2 would be rotated."));
    // The files must hold the old key's line and nothing else, on the unchecked server as well.
    for (const QString &address : kServers)
        QCOMPARE(m_homes.authorizedKeys(address), publicKeyLine(oldKey) + "\n");
    QVERIFY(m_prompts.shown.isEmpty());
    QVERIFY(SaveScreenshot(&dialog, "rotate-dry-run"));

    // The rotation, after one question.
    servers->item(2, 0)->setCheckState(Qt::Checked);
    // Only one answer is queued. It is used up by the question that starts the rotation, so the
    // closing question during the run finds none and counts as No.
    m_prompts.answerYes();
    bool closedWhileRunning = true;
    {
        // The attempt to close is made at the first progress text. Besides the window staying
        // open, the Rotate button must be disabled then, so that a second run cannot be started on
        // top of the first.
        ProgressLog progress(&dialog, [&](const QString &shown) {
            if (shown != "0 of 3 servers")
                return;
            dialog.reject();
            closedWhileRunning = !enabled(&dialog, "FRotateButton") && dialog.IsRunning() && dialog.isVisible();
            QVERIFY(SaveScreenshot(&dialog, "rotate-running"));
        });
        VANTREL_CLICK(&dialog, "FRotateButton");
        QCOMPARE(progress.texts.value(0), QStringLiteral("0 of 3 servers"));
    }
    QVERIFY(closedWhileRunning);
    // The order of the boxes follows from the queue: first the question that starts the run, then
    // the one asked when closing was tried.
    QCOMPARE(m_prompts.shown.size(), 2);
    QCOMPARE(m_prompts.shown[1].text, kCloseWhileRunning);
    QCOMPARE(m_prompts.shown[0].kind, QStringLiteral("confirm"));
    QCOMPARE(m_prompts.shown[0].text,
             QStringLiteral("Rotate \"oldkey\" to \"newkey\" on 3 server(s)?\r\n\r\nOn each server the new key is "
                            "installed (signing in with the old key), a sign-in with the new key is verified, and "
                            "only then is the old key removed. Where the new key does not verify, the old key "
                            "stays."));
    QCOMPARE(servers->Result(0), QStringLiteral("Rotated"));
    // The reason after the colon comes from the failed sign-in, so only the fixed beginning is
    // compared.
    QVERIFY2(servers->Result(1).startsWith("New key installed; old key kept - verification failed: "),
             qPrintable(servers->Result(1)));
    QCOMPARE(servers->Result(2), QStringLiteral("Rotated"));
    QCOMPARE(text(&dialog, "FStatus"), QStringLiteral("Rotation finished: 2 rotated, 1 kept the old key."));
    // Only NEW where it verified; both where it did not.
    QCOMPARE(m_homes.authorizedKeys("127.0.0.2"), publicKeyLine(newKey) + "\n");
    QCOMPARE(m_homes.authorizedKeys("127.0.0.4"), publicKeyLine(newKey) + "\n");
    // The new line was added after the old one, and the old one was not touched when the
    // verification failed.
    QCOMPARE(m_homes.authorizedKeys("127.0.0.3"), publicKeyLine(oldKey) + "\n" + publicKeyLine(newKey) + "\n");
    // The record follows the servers: the old key is left on .3 alone, while the new key is
    // recorded on three accounts, including .3, where it is installed though it could not sign in.
    const TKeyLocationList oldLeft = LocationsOfKey(key->Fingerprint());
    QCOMPARE(oldLeft.size(), std::size_t(1));
    QCOMPARE(oldLeft[0].HostName, QStringLiteral("127.0.0.3"));
    QCOMPARE(LocationsOfKey(loadKey("newkey")->Fingerprint()).size(), std::size_t(3));
    // The rotated servers are done; what is left stays checked for another try.
    QCOMPARE(servers->CheckedCount(), 1);
    // Rows 0 and 2 are finished and no longer checked. Row 1 stays open, so another click on
    // Rotate would try that server only.
    QVERIFY(servers->IsDone(0) && !servers->IsDone(1) && servers->IsDone(2));
    QVERIFY(enabled(&dialog, "FCloseButton"));
    QVERIFY(enabled(&dialog, "FRotateButton"));
    QVERIFY(!QApplication::overrideCursor());
    // The whole of a result the column cuts short, for the selected server.
    servers->selectRow(1);
    QCOMPARE(text(&dialog, "FDetail"), account("127.0.0.3") + ":  " + servers->Result(1));
    QVERIFY(SaveScreenshot(&dialog, "rotate-finished"));
}

// Shows that a dry run of either window opens no connection at all. One recorded server counts the
// connections it takes; the other is not trusted and must be reported as skipped.
void KeyLocationsDialogsTest::rotateDryRunContactsNothing()
{
    // A trusted server that only counts connections, and one that is not trusted.
    LoopbackListener counter;
    QString error;
    QVERIFY(counter.start("127.0.0.1", 0, {"SSH-2.0-counter\r\n", 100}, error));
    QStringList records;
    // Host keys of .2 are renamed to the counter's address and port. They need not be the
    // counter's own, since trust here only has to keep the row from being skipped.
    for (const QString &line : m_hostKeys.value("127.0.0.2"))
        records << KnownHostsPattern("127.0.0.1", counter.port()) + " " + line.section(' ', 1);
    QVERIFY(ReplaceHostTrust("127.0.0.1", counter.port(), records, error));
    const auto key = loadKey("oldkey");
    RecordKeyInstalled(key->Fingerprint(), "127.0.0.1", counter.port(), "someone", KeyLocationMethod::Agent);
    // This address gets no trust record, so its row asks for verification.
    RecordKeyInstalled(key->Fingerprint(), "127.0.0.9", 22, "someone", KeyLocationMethod::Agent);

    TRotateKeyDialog dialog(nullptr, *key, m_prompts);
    auto *servers = Child<TServerResultList>(&dialog, "FServerList");
    QCOMPARE(servers->Result(0), QStringLiteral("Not rotated"));
    QCOMPARE(servers->Result(1), QStringLiteral("Host key not trusted - verify it to include this server"));
    servers->selectRow(1);
    // The button follows the selected row: enabled for the untrusted server and disabled for the
    // trusted one.
    QVERIFY(enabled(&dialog, "FVerifyButton"));
    servers->selectRow(0);
    QVERIFY(!enabled(&dialog, "FVerifyButton"));
    auto *chooser = Child<QComboBox>(&dialog, "FNewKeyBox");
    chooser->setCurrentIndex(chooser->findText("newkey  (", Qt::MatchStartsWith));
    VANTREL_CLICK(&dialog, "FDryRunButton");
    QVERIFY(servers->Result(0).startsWith("Would install the new key"));
    QCOMPARE(servers->Result(1), kSkipped);
    QCOMPARE(text(&dialog, "FStatus"),
             QStringLiteral("Dry run, nothing was contacted: 1 would be rotated, 1 skipped - host key not trusted."));
    // Proves the words "nothing was contacted": the trusted server that would have been rotated
    // has not seen one connection.
    QCOMPARE(counter.acceptedCount(), 0);
    // The dry run leaves the record alone as well, with both accounts still there.
    QCOMPARE(LocationsOfKey(key->Fingerprint()).size(), std::size_t(2));

    // The same for the removal from all servers.
    TRevokeKeyDialog revoke(nullptr, *key, m_prompts);
    VANTREL_CLICK(&revoke, "FDryRunButton");
    auto *revokeServers = Child<TServerResultList>(&revoke, "FServerList");
    // No identity was chosen here, so the removal proposes to sign in with the key itself.
    QCOMPARE(revokeServers->Result(0), "Would remove the key signing in with " + m_ssh + "/oldkey");
    QCOMPARE(revokeServers->Result(1), kSkipped);
    QCOMPARE(text(&revoke, "FStatus"),
             QStringLiteral("Dry run, nothing was contacted: 1 would be removed, 1 skipped - host key not trusted."));
    QCOMPARE(counter.acceptedCount(), 0);
    QVERIFY(m_prompts.shown.isEmpty());

    // One placement of the buttons in every window, as in Install and Remove: the actions from the
    // left in the order they are used, Close alone at the right.
    for (QDialog *window : {static_cast<QDialog *>(&dialog), static_cast<QDialog *>(&revoke)}) {
        const QPushButton *verify = Child<QPushButton>(window, "FVerifyButton");
        const QPushButton *dryRun = Child<QPushButton>(window, "FDryRunButton");
        const QPushButton *action = Child<QPushButton>(window, window == &dialog ? "FRotateButton" : "FRemoveButton");
        const QPushButton *close = Child<QPushButton>(window, "FCloseButton");
        QCOMPARE(verify->x(), 16);
        // QRect::right() is the last pixel inside the button, so adding 9 leaves a gap of 8. A
        // button at x 16 with a width of 100 ends at 115, and the next one starts at 124.
        QCOMPARE(dryRun->x(), verify->geometry().right() + 9);
        QCOMPARE(action->x(), dryRun->geometry().right() + 9);
        QVERIFY(action->geometry().right() < window->width() / 2 + 150);
        // The same counting from the other side: in a window 650 wide the last pixel of Close is
        // 633, which leaves 16 pixels free, as at the left edge.
        QCOMPARE(close->geometry().right(), window->width() - 17);
    }
    dialog.show();
    revoke.show();
    QVERIFY(SaveScreenshot(&dialog, "rotate-buttons"));
    QVERIFY(SaveScreenshot(&revoke, "revoke-buttons"));
}

// Makes a new key from inside the rotate window, with the generate wizard opened on top of it. The
// key must be chosen in the box at once and appear in the main window's list after the rotate
// window has closed.
void KeyLocationsDialogsTest::rotateWithANewKeyMadeThere()
{
    // ssh-keygen in a "terminal" that gives it no passphrase.
    UseTerminalStandIn(*m_environment, m_profile->root(), "");
    TMainForm form(m_prompts);
    const QString shown = ShowMainWindow(form);
    QVERIFY2(shown.isEmpty(), qPrintable(shown));
    auto *list = Child<QTableView>(&form, "FKeyList");
    // Gives the row of a key by its displayed name, or -1. It looks at the model on each call, so
    // it still works after the new key has joined the list.
    const auto rowOf = [list](const QString &name) {
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            if (list->model()->index(row, 0).data().toString() == name)
                return row;
        }
        return -1;
    };
    list->selectRow(rowOf("oldkey"));
    // Removes the private and public file even if a check fails. The next tests expect the
    // identity box to offer exactly admin and newkey, and a leftover key would show up there.
    const auto cleanupKey = qScopeGuard([this] {
        for (const QString &file : QDir(m_ssh).entryList({"id_ed25519_fresh_2026*"}))
            QFile::remove(m_ssh + "/" + file);
    });
    const auto done = AnswerModal([this](QWidget *modal) {
        auto *rotate = qobject_cast<TRotateKeyDialog *>(modal);
        QVERIFY(rotate);
        // A handler armed within a handler: the outer one runs while the rotate window is open,
        // and the click on New Key opens the wizard that this one fills in.
        const auto wizard = AnswerModal([](QWidget *wizardWindow) {
            QCOMPARE(wizardWindow->windowTitle(), QStringLiteral("Generate SSH Key"));
            Child<QLineEdit>(wizardWindow, "FNameEdit")->setText("Fresh 2026");
            // The same button is clicked three times, as it leads through the wizard and finally
            // makes the key.
            for (int page = 0; page < 3; ++page)
                VANTREL_CLICK(wizardWindow, "FNextButton");
        });
        VANTREL_CLICK(rotate, "FNewKeyButton");
        // No waiting is needed: the click comes back after the wizard has been dealt with.
        QVERIFY(*wizard);
        // The new key is made, listed and chosen.
        QVERIFY(rotate->GeneratedKey());
        QVERIFY(rotate->SelectedNewKey());
        QCOMPARE(rotate->SelectedNewKey()->Name(), QStringLiteral("Fresh 2026"));
        QVERIFY(Child<QComboBox>(rotate, "FNewKeyBox")->currentText().startsWith("Fresh 2026  (SHA256:"));
        QCOMPARE(text(rotate, "FStatus"), QStringLiteral("Key generated successfully by OpenSSH."));
        QVERIFY(m_prompts.shown.isEmpty());
        QVERIFY(SaveScreenshot(rotate, "rotate-new-key-made"));
        // The window is closed without rotating anything; the key made in it stays.
        rotate->reject();
    });
    VANTREL_TRIGGER(&form, "RotateKeyAction");
    QTRY_VERIFY(*done);
    // The main window lists the new key once the window has closed.
    QVERIFY(rowOf("Fresh 2026") >= 0);
    // The name given was "Fresh 2026"; the file carries the key type and the name in lower case
    // with an underscore for the blank.
    QVERIFY(QFile::exists(m_ssh + "/id_ed25519_fresh_2026"));
}

// Checks which identities the removal offers and in what order, and that its buttons stay disabled
// while no account is recorded.
void KeyLocationsDialogsTest::revokeIdentityChoices()
{
    const auto key = loadKey("oldkey");
    TRevokeKeyDialog dialog(nullptr, *key, m_prompts);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Remove Key from All Servers"));
    auto *identities = Child<QComboBox>(&dialog, "FIdentityBox");
    // The key itself first and chosen, then the other keys that can sign in, then the agent.
    QCOMPARE(identities->currentIndex(), 0);
    QCOMPARE(identities->itemText(0), QStringLiteral("The key itself"));
    QCOMPARE(dialog.SelectedIdentity(), m_ssh + "/oldkey");
    QCOMPARE(identities->itemText(identities->count() - 1), Text(TPlatformText::AgentSignInMethod));
    QStringList others;
    // Leaves out the first entry, the key itself, and the last, the agent, and takes the names in
    // between. lonely is not among them, as it cannot sign in without its private file.
    for (int i = 1; i < identities->count() - 1; ++i)
        others << identities->itemText(i).section("  (", 0, 0);
    others.sort();
    QCOMPARE(others, (QStringList {"admin", "newkey"}));
    // Nothing recorded: nothing to remove.
    QVERIFY(!enabled(&dialog, "FRemoveButton"));
    QVERIFY(!enabled(&dialog, "FDryRunButton"));
    QCOMPARE(text(&dialog, "FStatus"),
             QStringLiteral("No server is recorded for this key. Key Properties can find it on the saved hosts."));
}

// Each row gives the answers to the two confirmations and what must follow. Only a Yes together
// with the right text removes anything.
void KeyLocationsDialogsTest::revokeConfirmation_data()
{
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("typed"); // null: the input box is cancelled
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QString>("message"); // the box after the input, if any

    QTest::newRow("typed as asked") << true << "REMOVE 3" << true << QString();
    // The comparison overlooks case and the blanks around the text.
    QTest::newRow("any case, blanks around") << true << "  remove 3 " << true << QString();
    // The number has to be that of the server accounts, 3 here, so a text typed for another count
    // is refused.
    QTest::newRow("wrong number") << true << "REMOVE 2" << false << kMismatch;
    QTest::newRow("the single-server word") << true << "REMOVE" << false << kMismatch;
    // The null text stands for a cancelled input box. Unlike a wrong text, it ends the removal
    // without a further message.
    QTest::newRow("input cancelled") << true << QString() << false << QString();
    QTest::newRow("No to the question") << false << QString() << false << QString();
}

// Runs once per row with a key whose private file is gone, so another key has to sign in for the
// removal. It compares the full wording of the confirmation, then the servers, the backups and the
// record.
void KeyLocationsDialogsTest::revokeConfirmation()
{
    QFETCH(bool, yes);
    QFETCH(QString, typed);
    QFETCH(bool, removed);
    QFETCH(QString, message);
    // A key that is lost: only its public half is left, outside the key folder.
    const QString folder = m_elsewhere.path();
    // The folder is shared by the rows, so the files of the previous row have to go before a key
    // of the same name is made again.
    for (const QString &file : {QStringLiteral("lostkey"), QStringLiteral("lostkey.pub")})
        QFile::remove(folder + "/" + file);
    // Deletes the private file straight away and checks that it worked, since a private file left
    // there would make the key itself a possible identity.
    QVERIFY(QFile::remove(GenerateKey(folder, "lostkey", "ed25519", 0, "lost@vantrel")));
    const QString lost = folder + "/lostkey.pub";
    // The installation signs in with the admin key, so it works for a key that has no private
    // half.
    installOnThreeServers(lost);
    const auto key = LoadKey(lost);

    TRevokeKeyDialog dialog(nullptr, *key, m_prompts);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *identities = Child<QComboBox>(&dialog, "FIdentityBox");
    // Without its private file the key cannot sign in: the agent is proposed, another key may be chosen.
    QCOMPARE(identities->currentText(), Text(TPlatformText::AgentSignInMethod));
    QCOMPARE(identities->findText("The key itself"), -1);
    const int admin = identities->findText("admin  (", Qt::MatchStartsWith);
    QVERIFY(admin >= 0);
    identities->setCurrentIndex(admin);
    QCOMPARE(dialog.SelectedIdentity(), m_ssh + "/admin");
    // One row is enough for the picture; the others would show the same window.
    if (QTest::currentDataTag() == QLatin1String("typed as asked"))
        QVERIFY(SaveScreenshot(&dialog, "revoke-start"));

    m_prompts.answerYes(yes);
    m_prompts.answerText(typed);
    VANTREL_CLICK(&dialog, "FRemoveButton");
    const QString adminFingerprint = loadKey("admin")->Fingerprint();
    QCOMPARE(m_prompts.shown[0].kind, QStringLiteral("confirmWarning"));
    // Compared word for word, including the accounts in the order of the record. The identity
    // named is the one chosen in the box, admin, and not the agent that was proposed first.
    QCOMPARE(m_prompts.shown[0].text,
             "Remove this public key from 3 server account(s)?\r\n\r\nKey:  lostkey\r\nFingerprint:  " +
                 key->Fingerprint() + "\r\nSign in with:  admin  (" + adminFingerprint + ")\r\nServer accounts:\r\n  " +
                 account("127.0.0.2") + "\r\n  " + account("127.0.0.3") + "\r\n  " + account("127.0.0.4") +
                 "\r\n\r\nOnly entries containing this exact public-key material will be removed. A timestamped "
                 "backup will be created first on each server. The local key will remain unchanged.\r\n\r\n"
                 "WARNING: Future access may be lost where this is the account's only working key.");
    if (yes) {
        QCOMPARE(m_prompts.shown[1].kind, QStringLiteral("input"));
        QCOMPARE(m_prompts.shown[1].text, QStringLiteral("Confirm Remote Key Removal"));
        QCOMPARE(m_prompts.lastInputPrompt, QStringLiteral("Type REMOVE 3 to confirm removal of lostkey from 3 "
                                                           "server(s):"));
    }
    // One box if the question was answered No; two if the input was right or cancelled; three if
    // the text was wrong, as with "REMOVE 2": question, input and message.
    const int expectedBoxes = !yes ? 1 : message.isEmpty() ? 2 : 3;
    QCOMPARE(m_prompts.shown.size(), expectedBoxes);
    if (!message.isEmpty()) {
        QCOMPARE(m_prompts.last().kind, QStringLiteral("information"));
        QCOMPARE(m_prompts.last().text, message);
    }

    auto *servers = Child<TServerResultList>(&dialog, "FServerList");
    for (int row = 0; row < 3; ++row) {
        const QString address = kServers.at(row);
        QCOMPARE(servers->Result(row), removed ? QStringLiteral("Removed") : QStringLiteral("Not removed"));
        // contains() instead of an exact comparison: what matters is whether this key's line is in
        // the file.
        QCOMPARE(m_homes.authorizedKeys(address).contains(publicKeyLine(lost)), !removed);
        // Where a removal took place there is exactly one backup. Where it was called off there is
        // none, which shows that the server was not written to.
        QCOMPARE(QDir(m_homes.home(address) + "/.ssh").entryList({"authorized_keys.vantrel.bak.*"}).size(),
                 removed ? 1 : 0);
    }
    // The record loses the accounts only when the key was really removed.
    QCOMPARE(LocationsOfKey(key->Fingerprint()).size(), std::size_t(removed ? 0 : 3));
    if (removed) {
        QCOMPARE(text(&dialog, "FStatus"), QStringLiteral("Removal finished: 3 removed."));
        // Nothing is left to remove.
        QVERIFY(!enabled(&dialog, "FRemoveButton"));
        QVERIFY(enabled(&dialog, "FCloseButton"));
        if (QTest::currentDataTag() == QLatin1String("typed as asked"))
            QVERIFY(SaveScreenshot(&dialog, "revoke-finished"));
    } else {
        QCOMPARE(text(&dialog, "FStatus"), QStringLiteral("3 server account(s) recorded for this key."));
        QVERIFY(enabled(&dialog, "FRemoveButton"));
    }
}

// The same situation read in two ways: a different key can sign in and see that the entry is
// missing, whereas the key itself is simply refused.
void KeyLocationsDialogsTest::revokeCountsWhatWasNotThere_data()
{
    QTest::addColumn<bool>("withTheKeyItself");
    QTest::addColumn<QString>("result"); // on the server where the key was taken out by hand
    QTest::addColumn<QString>("summary");
    QTest::newRow("another key signs in") << false << "Not installed"
                                          << "Removal finished: 2 removed, 1 not installed.";
    QTest::newRow("the key itself signs in") << true << "No longer signs in - removed from the record"
                                             << "Removal finished: 2 removed, 1 no longer signs in.";
}

// The key is taken off .3 by hand before the removal. With admin signing in, that server reports
// "Not installed"; with the key itself, the refused sign-in leads to one more question about
// dropping the account from the record.
void KeyLocationsDialogsTest::revokeCountsWhatWasNotThere()
{
    QFETCH(bool, withTheKeyItself);
    QFETCH(QString, result);
    QFETCH(QString, summary);
    installOnThreeServers(m_ssh + "/oldkey.pub");
    QString error;
    // Only the file is emptied. The record still lists .3, so the removal goes there and still
    // asks for three accounts.
    QVERIFY(m_homes.writeAuthorizedKeys("127.0.0.3", QByteArray(), error)); // taken out by hand
    const auto key = loadKey("oldkey");
    TRevokeKeyDialog dialog(nullptr, *key, m_prompts);
    auto *identities = Child<QComboBox>(&dialog, "FIdentityBox");
    // Otherwise the box is left at its first entry, the key itself.
    if (!withTheKeyItself)
        identities->setCurrentIndex(identities->findText("admin  (", Qt::MatchStartsWith));
    m_prompts.answerYes();
    m_prompts.answerText("REMOVE 3");
    // A third answer is needed only in this case, because the question about the refused account
    // comes after the run.
    if (withTheKeyItself)
        m_prompts.answerYes(); // drop the accounts where the key no longer signs in
    VANTREL_CLICK(&dialog, "FRemoveButton");

    auto *servers = Child<TServerResultList>(&dialog, "FServerList");
    QCOMPARE(servers->Result(0), QStringLiteral("Removed"));
    QCOMPARE(servers->Result(1), result);
    QCOMPARE(servers->Result(2), QStringLiteral("Removed"));
    QCOMPARE(text(&dialog, "FStatus"), summary);
    if (withTheKeyItself) {
        QCOMPARE(m_prompts.last().kind, QStringLiteral("confirm"));
        QCOMPARE(m_prompts.last().text,
                 "The key no longer signs in on 1 server account(s):\r\n  " + account("127.0.0.3") +
                     "\r\n\r\nThe server refused a sign-in with the key itself, so nothing was removed there. "
                     "Remove these accounts from the record of where this key is installed?");
        QVERIFY(SaveScreenshot(&dialog, "revoke-no-longer-signs-in"));
    } else {
        QCOMPARE(m_prompts.shown.size(), 2); // the two confirmations, nothing after the run
    }
    // Both ways end with no account on record: in one the missing entry was seen on the server, in
    // the other the user agreed to drop it.
    QVERIFY(LocationsOfKey(key->Fingerprint()).empty());
    QVERIFY(!enabled(&dialog, "FRemoveButton"));
}

// Imports from a configuration with one case per entry: alpha is new, beta and gamma share a line
// and so a target, same equals a saved profile, *.wild is a pattern, and inner needs a jump host.
// The import window is opened three times: cancelled, with alpha picked, and with what is left.
void KeyLocationsDialogsTest::importFromSshConfig()
{
    QVERIFY(WriteFile(m_ssh + "/config", "Host alpha\n"
                                         "    HostName 127.0.0.2\n"
                                         "    Port 2202\n"
                                         "    User alice\n"
                                         "    IdentityFile ~/.ssh/admin\n"
                                         "Host beta gamma\n"
                                         "    HostName 127.0.0.3\n"
                                         "    User bob\n"
                                         "Host same\n"
                                         "    HostName saved.example\n"
                                         "    User carol\n"
                                         "Host *.wild\n"
                                         "    User nobody\n"
                                         "Host inner\n"
                                         "    HostName 10.0.0.8\n"
                                         "    ProxyJump alpha\n"));
    // Matches the entry "same" in host, user and port, as ssh takes port 22 when none is given.
    // The different name, "Saved", shows that names play no part in the comparison.
    QVERIFY(SaveProfiles({{"Saved", "saved.example", 22, "carol", ""}}));
    // The key folder is shared by the tests, and importWithoutConfiguration() needs it to have no
    // config file.
    const auto cleanupConfig = qScopeGuard([this] { QFile::remove(m_ssh + "/config"); });

    THostProfilesDialog profiles(nullptr, m_prompts);
    profiles.show();
    QVERIFY(QTest::qWaitForWindowExposed(&profiles));
    // The bar's buttons all fit at the smallest width.
    QVERIFY(profiles.minimumWidth() >= 620);
    profiles.resize(profiles.minimumWidth(), profiles.height());
    // The new size may take a moment to come into effect; the positions below are worth comparing
    // only after that.
    QTRY_COMPARE(profiles.width(), profiles.minimumWidth());
    auto *importButton = Child<QPushButton>(&profiles, "ImportButton");
    auto *closeButton = Child<QPushButton>(&profiles, "CloseButton");
    QVERIFY(importButton->geometry().right() < closeButton->geometry().left());
    QVERIFY(importButton->width() >= importButton->fontMetrics().horizontalAdvance(importButton->text()));
    QVERIFY(SaveScreenshot(&profiles, "profiles-import-button"));
    profiles.resize(720, 430);

    // Cancel: nothing is saved.
    auto done = AnswerWindow<TSshConfigImportDialog>([](TSshConfigImportDialog *import) { import->reject(); });
    VANTREL_CLICK(&profiles, "ImportButton");
    QTRY_VERIFY(*done);
    // Only the profile saved at the start is there.
    QCOMPARE(profiles.Profiles().size(), std::size_t(1));

    done = AnswerWindow<TSshConfigImportDialog>([this](TSshConfigImportDialog *import) {
        QCOMPARE(import->windowTitle(), QStringLiteral("Import from SSH Config"));
        // The aliases at once; ssh's answers come in from the thread that asks it.
        auto *hosts = Child<QTableWidget>(import, "FHostList");
        // Five rows from four Host lines: "beta gamma" gives two, and the pattern gives none.
        QCOMPARE(hosts->rowCount(), 5);
        QStringList aliases;
        for (int row = 0; row < hosts->rowCount(); ++row)
            aliases << hosts->item(row, 0)->text();
        QCOMPARE(aliases, (QStringList {"alpha", "beta", "gamma", "same", "inner"}));
        // The columns filled from ssh's answers can be compared only after the last host has been
        // resolved.
        QTRY_VERIFY(!import->IsResolving());
        // alpha as ssh resolves it.
        QCOMPARE(hosts->item(0, 1)->text(), QStringLiteral("127.0.0.2"));
        QCOMPARE(hosts->item(0, 2)->text(), QStringLiteral("2202"));
        QCOMPARE(hosts->item(0, 3)->text(), QStringLiteral("alice"));
        // The configuration says ~/.ssh/admin; the row shows the full path.
        QCOMPARE(hosts->item(0, 4)->text(), m_ssh + "/admin");
        QCOMPARE(hosts->item(0, 5)->text(), QStringLiteral("New"));
        // gamma is beta over again; same is a saved profile: neither can be checked.
        QCOMPARE(hosts->item(2, 5)->text(), QStringLiteral("Same host, port and user as \"beta\"."));
        QCOMPARE(hosts->item(3, 5)->text(), QStringLiteral("Saved already as the profile \"Saved\"."));
        // inner is reached through alpha: a profile would go straight to it.
        QCOMPARE(hosts->item(4, 5)->text(), QStringLiteral("Needs a jump host - not imported: ssh reaches it through "
                                                           "ProxyJump alpha, and Vantrel connects to servers "
                                                           "directly."));
        // Rows 2 to 4 are gamma, same and inner; without the flag they have no check box a user
        // could tick.
        for (int row = 2; row < 5; ++row)
            QVERIFY(!(hosts->item(row, 0)->flags() & Qt::ItemIsUserCheckable));
        // New are alpha and beta, and both start out checked; the other three count only in the
        // total.
        QCOMPARE(text(import, "FStatus"), QStringLiteral("5 host(s) in the configuration, 2 new, 2 checked."));
        QVERIFY(SaveScreenshot(import, "ssh-config-import"));
        // One placement of the buttons in every window: the action at the left, Cancel at the right.
        QCOMPARE(Child<QPushButton>(import, "FImportButton")->x(), 16);
        QVERIFY(Child<QPushButton>(import, "CancelButton")->x() > import->width() / 2);
        // Widened, the Note column takes the room: a long note can be read whole.
        const int noteWidth = hosts->columnWidth(5);
        import->resize(1200, 560);
        QTRY_VERIFY(hosts->columnWidth(5) > noteWidth);
        const QString note = hosts->item(3, 5)->text();
        // The longest note worth checking here must fit on one line, measured with the list's own
        // font.
        QVERIFY(hosts->columnWidth(5) >= hosts->fontMetrics().horizontalAdvance(note));
        QCOMPARE(Child<QWidget>(import, "Header")->width(), 1200);
        QVERIFY(Child<QPushButton>(import, "CancelButton")->geometry().right() > 1100);
        QVERIFY(SaveScreenshot(import, "ssh-config-import-widened"));
        // The user picks alpha only.
        hosts->item(1, 0)->setCheckState(Qt::Unchecked);
        QCOMPARE(text(import, "FStatus"), QStringLiteral("5 host(s) in the configuration, 2 new, 1 checked."));
        hosts->item(0, 0)->setCheckState(Qt::Unchecked);
        // With the last check mark gone there is nothing to import, so the button is disabled
        // until alpha is checked again.
        QVERIFY(!enabled(import, "FImportButton"));
        hosts->item(0, 0)->setCheckState(Qt::Checked);
        VANTREL_CLICK(import, "FImportButton");
    });
    VANTREL_CLICK(&profiles, "ImportButton");
    QTRY_VERIFY(*done);
    // The list is the store, the imported profile chosen and shown.
    auto *list = Child<QListWidget>(&profiles, "FList");
    QStringList listed;
    for (int i = 0; i < list->count(); ++i)
        listed << list->item(i)->text();
    QCOMPARE(listed, (QStringList {"Saved", "alpha"}));
    THostProfileList stored;
    // Read back from the file, so the test sees what was saved and not only what the window shows.
    LoadHostProfiles(stored);
    QCOMPARE(stored.size(), std::size_t(2));
    QCOMPARE(stored[1]->Name, QStringLiteral("alpha"));
    QCOMPARE(stored[1]->HostName, QStringLiteral("127.0.0.2"));
    // The port comes from the configuration, not the default of 22.
    QCOMPARE(stored[1]->Port, 2202);
    QCOMPARE(stored[1]->UserName, QStringLiteral("alice"));
    QCOMPARE(stored[1]->IdentityFile, m_ssh + "/admin");
    QCOMPARE(list->currentRow(), 1);
    QVERIFY(Child<QPlainTextEdit>(&profiles, "FDetails")->toPlainText().startsWith("alpha\n\nHost:\t127.0.0.2\n"));
    QVERIFY(m_prompts.shown.isEmpty());
    QVERIFY(SaveScreenshot(&profiles, "profiles-imported"));

    // Once more: alpha is saved now, beta is still new.
    done = AnswerWindow<TSshConfigImportDialog>([](TSshConfigImportDialog *import) {
        QTRY_VERIFY(!import->IsResolving());
        auto *hosts = Child<QTableWidget>(import, "FHostList");
        QCOMPARE(hosts->item(0, 5)->text(), QStringLiteral("Saved already as the profile \"alpha\"."));
        // Nothing is unchecked this time, so the import takes the one row that is still new.
        QCOMPARE(hosts->item(1, 5)->text(), QStringLiteral("New"));
        VANTREL_CLICK(import, "FImportButton");
    });
    VANTREL_CLICK(&profiles, "ImportButton");
    QTRY_VERIFY(*done);
    // The saved profile, alpha from the second window and beta from this one.
    QCOMPARE(profiles.Profiles().size(), std::size_t(3));
    QCOMPARE(list->currentItem()->text(), QStringLiteral("beta"));
}

// Lets the saving of an import fail and checks that the file, the list and the selection are what
// they were before. The message must be the only box shown.
void KeyLocationsDialogsTest::importSaveFailsChangesNothing()
{
    QVERIFY(WriteFile(m_ssh + "/config", "Host alpha\n    HostName 127.0.0.2\n"));
    const auto cleanupConfig = qScopeGuard([this] { QFile::remove(m_ssh + "/config"); });
    QVERIFY(SaveProfiles({{"A", "a.example", 22, "", ""}, {"B", "b.example", 22, "", ""}}));
    // The bytes before the attempt; comparing them later would also show a file that was only
    // partly rewritten.
    const QByteArray before = ReadFile(HostProfileStorePath());
    THostProfilesDialog profiles(nullptr, m_prompts);
    auto *list = Child<QListWidget>(&profiles, "FList");
    // The second row is selected, so a jump back to the first or on to the imported one would be
    // noticed.
    list->setCurrentRow(1);
    const auto done = AnswerWindow<TSshConfigImportDialog>([](TSshConfigImportDialog *import) {
        QTRY_VERIFY(!import->IsResolving());
        VANTREL_CLICK(import, "FImportButton");
    });
    {
        // A full disk: no write gets past the first bytes.
        FileSizeLimit full(16);
        // The limit holds only inside this block; it is lifted before the checks, which may write
        // test output of their own.
        VANTREL_CLICK(&profiles, "ImportButton");
        QTRY_VERIFY(*done);
    }
    QCOMPARE(m_prompts.shown.size(), 1);
    QCOMPARE(m_prompts.last().kind, QStringLiteral("error"));
    // Only the fixed beginning is compared, as the reason below it comes from the failed write.
    QVERIFY(m_prompts.last().text.startsWith("The host profiles could not be saved.\r\n\r\n"));
    QCOMPARE(ReadFile(HostProfileStorePath()), before);
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->currentRow(), 1);
    QCOMPARE(profiles.Profiles().size(), std::size_t(2));
}

// Two reasons for having nothing to offer, each with its own message: no configuration file, and a
// file with patterns only. In neither case does a window open that would need an answer.
void KeyLocationsDialogsTest::importWithoutConfiguration()
{
    THostProfilesDialog profiles(nullptr, m_prompts);
    VANTREL_CLICK(&profiles, "ImportButton");
    QCOMPARE(m_prompts.shown.size(), 1);
    QCOMPARE(m_prompts.last().kind, QStringLiteral("information"));
    QCOMPARE(m_prompts.last().text, "There is no ssh configuration file at " + m_ssh + "/config.");

    // Only patterns: nothing to offer.
    QVERIFY(WriteFile(m_ssh + "/config", "Host *\n    User everyone\nHost *.lan !x.lan\n    Port 2222\n"));
    const auto cleanupConfig = qScopeGuard([this] { QFile::remove(m_ssh + "/config"); });
    // The same window is used again, so the file is looked for at each click and not only when the
    // window was opened.
    VANTREL_CLICK(&profiles, "ImportButton");
    QCOMPARE(m_prompts.shown.size(), 2);
    QCOMPARE(m_prompts.last().text,
             "The ssh configuration at " + m_ssh + "/config has no Host entry without wildcards.");
    QVERIFY(profiles.Profiles().empty());
}

// Has ssh wait on a long command for each of eight hosts, first to see that the user can refuse
// before anything runs, then that Cancel ends the processes already started.
void KeyLocationsDialogsTest::importCancelEndsTheSshRuns()
{
    // Every alias keeps ssh -G waiting on a Match exec command of the user's.
    const QString marker = QStringLiteral("vantrel-cancel-%1").arg(QCoreApplication::applicationPid());
    // The colon is a shell command that does nothing, but its argument puts the marker into the
    // shell's command line, where ps can show it. The process number in the marker keeps other
    // runs of this test out of the count.
    QVERIFY(WriteFile(m_ssh + "/config", "Match exec \"sleep 300; : " + marker.toUtf8() +
                                             "\"\n    User never\nHost a b c d e f g h\n    HostName 10.0.0.9\n"));
    const auto cleanupConfig = qScopeGuard([this] { QFile::remove(m_ssh + "/config"); });
    // Counts how often the marker appears among the arguments of all processes; 0 means that no
    // command of this test is running.
    const auto runningCommands = [&marker] {
        QString processes;
        RunProgram("ps", {"-eo", "args"}, &processes);
        return processes.count(marker);
    };
    THostProfilesDialog profiles(nullptr, m_prompts);

    // The user hears first that ssh will run those commands, and may stop there.
    m_prompts.answerYes(false);
    VANTREL_CLICK(&profiles, "ImportButton");
    QCOMPARE(m_prompts.last().kind, QStringLiteral("confirm"));
    QCOMPARE(m_prompts.last().text, MatchExecNote() + "\r\n\r\nContinue with the import?");
    // After the No, not one of the commands has been started.
    QCOMPARE(runningCommands(), 0);

    // Yes: the window stays answerable while ssh waits, shows how far it got,
    // and Cancel ends every run at once.
    m_prompts.answerYes();
    // Set inside the handler and checked after it, so the test also fails if the waiting state was
    // never seen.
    bool sawWaiting = false;
    const auto done = AnswerWindow<TSshConfigImportDialog>([&](TSshConfigImportDialog *import) {
        QVERIFY(import->IsResolving());
        // Waits until at least one command has really started; cancelling earlier would not show
        // that running ones are ended.
        QTRY_VERIFY(runningCommands() >= 1);
        // The eight aliases a to h come from one Host line. None can be done yet, since each waits
        // on a command that sleeps for 300 seconds.
        sawWaiting = text(import, "FStatus").startsWith("Asking ssh how it reads each host: 0 of 8 done");
        QVERIFY(SaveScreenshot(import, "ssh-config-import-waiting"));
        VANTREL_CLICK(import, "CancelButton");
        QVERIFY(!import->isVisible());
    });
    VANTREL_CLICK(&profiles, "ImportButton");
    QTRY_VERIFY(*done);
    QVERIFY(sawWaiting);
    // Checked without waiting: the commands must already be gone when the cancelled import has
    // returned.
    QCOMPARE(runningCommands(), 0);
    QVERIFY(profiles.Profiles().empty());
    // A cancelled import does not even create an empty profile store.
    QVERIFY(!QFile::exists(HostProfileStorePath()));
}

// Supplies main() with the application object the windows need. The generated file included after
// it is required because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(KeyLocationsDialogsTest)
#include "tst_key_locations_dialogs.moc"

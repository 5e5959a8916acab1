#include "GuiTestSupport.h"
#include "ScriptedPrompts.h"
#include "TestSupport.h"

#include "app/KeyListModel.h"
#include "app/MainForm.h"
#include "dialogs/HealthFindingList.h"
#include "dialogs/KeyPropertiesDialog.h"
#include "keys/KeyDiscovery.h"
#include "widgets/GradientPanel.h"
#include "widgets/Theme.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QtTest>

using namespace testsupport;

namespace {

// Protects the fixtures that must not count as unprotected, and is typed again as the old
// passphrase in changePassphraseFromTheMenu.
const QString kPassphrase = QStringLiteral("secret pass");

// Builds the object name of a navigation button from the tag's integer value: a tag of value 3
// gives "NavButton3".
QString nav(TNavigationTag tag)
{
    return QStringLiteral("NavButton%1").arg(int(tag));
}

} // namespace

// Qt Test runs initTestCase once, then init and cleanup around each of the test slots, so only
// m_fixtures carries files from one test to the next.
class KeyHealthWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void healthViewWorstFirst();
    void badgesOnRowsWithProblems();
    void repairsFromTheView();
    void changePassphraseFromTheMenu();
    void propertiesListTheKeysFindings();
    void propertiesShowTheCertificate();

private:
    // The caller owns the form. As a local of the test it is destroyed before cleanup removes the
    // profile it works on.
    std::unique_ptr<TMainForm> makeForm();
    QTableView *keyList(TMainForm &form) const { return form.findChild<QTableView *>("FKeyList"); }
    // Takes any widget, because the main window and the properties dialog each hold a list of this
    // object name.
    THealthFindingList *healthList(QWidget &window) const
    {
        return window.findChild<THealthFindingList *>("FHealthList");
    }
    int rowOf(TMainForm &form, const QString &name) const;
    // The record of a public-key file of the key folder, or null.
    // The row of the view's list that holds the key's finding, or -1.
    int findingRow(THealthFindingList *list, const QString &keyName, TKeyFinding kind) const;
    bool reportHolds(TMainForm &form, const QString &keyName, TKeyFinding kind) const;
    // Each line of the answers replies to one question of ssh-keygen. A new passphrase takes two
    // lines, entered and repeated; changing an existing one puts the old passphrase in front.
    void useTerminal(const QByteArray &answers) { UseTerminalStandIn(*m_environment, m_profile->root(), answers); }

    // Lives as long as the test object. Tests work on the copies that init makes, so these
    // originals keep their passphrases and modes.
    QTemporaryDir m_fixtures;
    std::unique_ptr<IsolatedProfile> m_profile;
    // Declared after the profile and so destroyed before it, the same order that cleanup uses.
    std::unique_ptr<ScopedEnvironment> m_environment;
    // Shared by the windows under test. init clears it, so last() and shown speak of the current
    // test alone.
    ScriptedPrompts m_prompts;
    QString m_ssh;
};

// Gives the fixtures their defects: id_plain has no passphrase, id_rsa is short and the
// certificate has expired, while id_ed25519 is the healthy one to compare with. The defect of
// "exposed" is its file mode, which init sets on the copy.
void KeyHealthWindowTest::initTestCase()
{
    // Made once: RSA keys take long to make.
    const QString f = m_fixtures.path();
    // Passing -N keeps ssh-keygen from asking for a passphrase, as nobody is there to type it.
    QVERIFY(RunSshKeygen({"-q", "-t", "ed25519", "-N", kPassphrase, "-C", "laptop", "-f", f + "/id_ed25519"}));
    QVERIFY(RunSshKeygen({"-q", "-t", "ed25519", "-N", "", "-C", "build robot", "-f", f + "/id_plain"}));
    QVERIFY(
        RunSshKeygen({"-q", "-t", "rsa", "-b", "2048", "-N", kPassphrase, "-C", "old server", "-f", f + "/id_rsa"}));
    // Has a passphrase, so that the open file mode is what gets it reported.
    QVERIFY(RunSshKeygen({"-q", "-t", "ed25519", "-N", kPassphrase, "-C", "exposed", "-f", f + "/exposed"}));
    // The signing key stays in the fixture folder. init does not copy it, or it would show up as
    // one more key without a passphrase and change the problem count.
    QVERIFY(RunSshKeygen({"-q", "-t", "ed25519", "-N", "", "-f", f + "/ca"}));
    // Writes id_ed25519-cert.pub beside the signed key, so both keys must exist by now. The
    // validity lies wholly in the past, which makes the certificate expired on any run;
    // propertiesShowTheCertificate reads back the ID, principals and serial given here.
    QVERIFY(RunSshKeygen({"-q", "-s", f + "/ca", "-I", "laptop@example", "-n", "me,admin", "-z", "7", "-V",
                          "20200101:20200201", f + "/id_ed25519.pub"}));
}

void KeyHealthWindowTest::init()
{
    m_profile = std::make_unique<IsolatedProfile>();
    m_environment = std::make_unique<ScopedEnvironment>();
    // A path inside the new profile where no test here opens a socket, so that an agent of the
    // surrounding session plays no part.
    m_environment->set("SSH_AUTH_SOCK", m_profile->root() + "/no-agent.sock");
    // With a display or an askpass program set, OpenSSH tools can ask in a window instead of on
    // their terminal, where the prepared answers are. The test's own QApplication already exists
    // by now, so its windows keep their connection.
    m_environment->unset("DISPLAY");
    m_environment->unset("WAYLAND_DISPLAY");
    m_environment->unset("SSH_ASKPASS");
    m_prompts.clear();
    m_ssh = m_profile->sshFolder();
    // Mode 0700, as OpenSSH wants the folder, so that the defects under test are those of the key
    // files.
    QVERIFY(QFile::setPermissions(m_ssh, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // QFile::copy takes the permissions along, so private files keep the mode ssh-keygen gave
    // them. It does not overwrite, which works here because the profile is new.
    for (const char *file : {"id_ed25519", "id_ed25519.pub", "id_ed25519-cert.pub", "id_plain", "id_plain.pub",
                             "id_rsa", "id_rsa.pub", "exposed", "exposed.pub"})
        QVERIFY(QFile::copy(m_fixtures.filePath(file), m_ssh + "/" + file));
    // Mode 0644: group and others may read this private key, which is what kfPrivateFileOpen
    // reports. It has to follow the copying, which would bring the original mode.
    QVERIFY(QFile::setPermissions(m_ssh + "/exposed",
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
}

// Undoes init in reverse: the environment was changed on top of the profile, so it goes back
// first. Qt Test calls this after a failed test too.
void KeyHealthWindowTest::cleanup()
{
    m_environment.reset();
    m_profile.reset();
}

std::unique_ptr<TMainForm> KeyHealthWindowTest::makeForm()
{
    auto form = std::make_unique<TMainForm>(m_prompts);
    form->resize(880, 600);
    const QString shown = ShowMainWindow(*form);
    // Only a warning, because QVERIFY returns without a value and cannot be used in a function
    // that returns one. The form is handed back either way, and the test's own checks then decide.
    if (!shown.isEmpty())
        qWarning("%s", qPrintable(shown));
    return form;
}

// Compares the text shown in the name column and returns the first match, or -1. A certificate has
// a row of its own, named like "id_ed25519-cert".
int KeyHealthWindowTest::rowOf(TMainForm &form, const QString &name) const
{
    const QAbstractItemModel *model = keyList(form)->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, TKeyListModel::ColName).data().toString() == name)
            return row;
    }
    return -1;
}

// Name and kind must both match, since one key can have several findings. The row holds only until
// the list is filled again, so look it up anew after a repair or refresh.
int KeyHealthWindowTest::findingRow(THealthFindingList *list, const QString &keyName, TKeyFinding kind) const
{
    for (int row = 0; row < list->Count(); ++row) {
        if (list->Finding(row).KeyName == keyName && list->Finding(row).Kind == kind)
            return row;
    }
    return -1;
}

// Asks the form's report rather than the list widget, so that a repair can be checked in the
// result of the health check and, apart from that, in what the list shows.
bool KeyHealthWindowTest::reportHolds(TMainForm &form, const QString &keyName, TKeyFinding kind) const
{
    for (const TKeyHealthFinding &finding : form.HealthReport()) {
        if (finding.KeyName == keyName && finding.Kind == kind)
            return true;
    }
    return false;
}

void KeyHealthWindowTest::healthViewWorstFirst()
{
    auto form = makeForm();
    // The check may still run after the window has appeared. This keeps processing events until it
    // ends, or fails after 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!form->HealthChecking(), 30000);
    VANTREL_CLICK(form.get(), nav(TNavigationTag::ntKeyHealth));
    QCOMPARE(form->ViewMode(), TViewMode::vmKeyHealth);
    QCOMPARE(form->windowTitle(), QStringLiteral("Vantrel - Key Health"));
    QCOMPARE(form->findChild<TGradientPanel *>("FHeader")->Caption(), QStringLiteral("Key Health"));
    THealthFindingList *list = healthList(*form);
    QVERIFY(list->isVisible());
    QVERIFY(!keyList(*form)->isVisible());
    QCOMPARE(list->Count(), int(form->HealthReport().size()));
    // The three problems are id_plain without a passphrase, the readable "exposed" and the expired
    // certificate; the advice is the 2048-bit id_rsa. The text is compared only up to there, which
    // leaves the count of plain information open.
    QVERIFY(form->StatusText().startsWith("Key health: 3 problem(s), 1 advice, "));

    // Worst first: the problems, then the advice, then what is worth knowing.
    QCOMPARE(list->item(0, 0)->text(), QStringLiteral("Problem"));
    // Relies on the severity values rising from worst to mildest. Neighbours may be equal;
    // starting at 1 gives each row one before it.
    for (int row = 1; row < list->Count(); ++row)
        QVERIFY(list->Finding(row - 1).Severity <= list->Finding(row).Severity);
    QVERIFY(findingRow(list, "id_plain", TKeyFinding::kfNoPassphrase) >= 0);
    QVERIFY(findingRow(list, "exposed", TKeyFinding::kfPrivateFileOpen) >= 0);
    QVERIFY(findingRow(list, "id_ed25519-cert", TKeyFinding::kfCertificateExpired) >= 0);
    const int advice = findingRow(list, "id_rsa", TKeyFinding::kfShortRsaKey);
    QVERIFY(advice >= 0);
    QCOMPARE(list->RepairButton(advice)->text(), QStringLiteral("Rotate Key..."));
    // A finding without a repair has no button.
    QVERIFY(!list->RepairButton(findingRow(list, "id_ed25519-cert", TKeyFinding::kfCertificateExpired)));

    // Selecting a finding shows its key below.
    list->selectRow(findingRow(list, "id_plain", TKeyFinding::kfNoPassphrase));
    // The detail pane joins the key's name and the severity of the selected finding.
    QCOMPARE(form->findChild<QLabel *>("FDetailName")->text(), QStringLiteral("id_plain  -  Problem"));
    QCOMPARE(form->findChild<QLabel *>("FDetailLocation")->text(), "Location:  " + m_ssh + "/id_plain.pub");
    QVERIFY(SaveScreenshot(form.get(), "main-key-health"));

    // Back to the keys.
    VANTREL_CLICK(form.get(), nav(TNavigationTag::ntAllKeys));
    QVERIFY(keyList(*form)->isVisible());
    QVERIFY(!list->isVisible());
}

void KeyHealthWindowTest::badgesOnRowsWithProblems()
{
    auto form = makeForm();
    QTRY_VERIFY_WITH_TIMEOUT(!form->HealthChecking(), 30000);
    const QAbstractItemModel *model = keyList(*form)->model();
    // Draws the decoration of the key's row at 24 by 24 pixels, so that single pixels can be
    // compared at fixed places.
    const auto icon = [&](const QString &name) {
        return model->index(rowOf(*form, name), TKeyListModel::ColName)
            .data(Qt::DecorationRole)
            .value<QIcon>()
            .pixmap(24, 24)
            .toImage();
    };
    // The badge: a red mark in the icon's lower right corner.
    const auto badged = [&](const QString &name) { return icon(name).pixelColor(14, 17) == Theme::Problem; };
    // The key without a passphrase and the open file carry it; the healthy key of the same kind does not.
    QVERIFY(badged("id_plain"));
    QVERIFY(badged("exposed"));
    QVERIFY(badged("id_ed25519-cert"));
    QVERIFY(!badged("id_ed25519"));
    // Both are ed25519 pairs with a problem, so the images match pixel for pixel: the badge does
    // not depend on which problem it is.
    QCOMPARE(icon("exposed"), icon("id_plain"));
    // Advice is no badge.
    QVERIFY(!badged("id_rsa"));
    // An expired certificate says so.
    QCOMPARE(model->index(rowOf(*form, "id_ed25519-cert"), TKeyListModel::ColStatus).data().toString(),
             QStringLiteral("Expired"));
    // The certificate's expiry stays on the certificate's own row; the key pair it was made for is
    // still shown as healthy.
    QCOMPARE(model->index(rowOf(*form, "id_ed25519"), TKeyListModel::ColStatus).data().toString(),
             QStringLiteral("Key pair"));
    QVERIFY(SaveScreenshot(form.get(), "main-badges"));
}

// Covers both sorts of repair: one the program carries out itself and one that ssh-keygen does in
// a terminal. Findings are looked up again in between, as their rows can move.
void KeyHealthWindowTest::repairsFromTheView()
{
    auto form = makeForm();
    QTRY_VERIFY_WITH_TIMEOUT(!form->HealthChecking(), 30000);
    VANTREL_CLICK(form.get(), nav(TNavigationTag::ntKeyHealth));
    THealthFindingList *list = healthList(*form);

    // One click sets the mode.
    int row = findingRow(list, "exposed", TKeyFinding::kfPrivateFileOpen);
    QVERIFY(row >= 0);
    QCOMPARE(list->RepairButton(row)->text(), QStringLiteral("Set Mode 0600"));
    // Repair buttons are named after their row: the finding in row 1 has "RepairButton1".
    VANTREL_CLICK(form.get(), QStringLiteral("RepairButton%1").arg(row));
    QTRY_COMPARE(FileMode(m_ssh + "/exposed"), 0600);
    QCOMPARE(form->StatusText(), "Mode 0600 set on " + m_ssh + "/exposed.");
    // Setting the mode neither asks for confirmation nor reports in a prompt; the status line is
    // enough.
    QVERIFY(m_prompts.shown.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!form->HealthChecking(), 30000);
    QVERIFY(!reportHolds(*form, "exposed", TKeyFinding::kfPrivateFileOpen));

    // A passphrase, typed into ssh-keygen in its terminal. The user takes a
    // moment, and meanwhile the keys are listed and checked again, which
    // fills the list anew: the clicked button goes with its row.
    useTerminal("added pass phrase\nadded pass phrase\n");
    const QString terminal = qEnvironmentVariable("TERMINAL");
    WriteScript(terminal, "sleep 2\n" + ReadFile(terminal).mid(int(qstrlen("#!/bin/sh\n"))));
    row = findingRow(list, "id_plain", TKeyFinding::kfNoPassphrase);
    QVERIFY(row >= 0);
    QCOMPARE(list->RepairButton(row)->text(), QStringLiteral("Add Passphrase..."));
    // QPointer turns null when the button is deleted, which is how the test sees that its row was
    // replaced.
    const QPointer<QPushButton> clicked = list->RepairButton(row);
    bool refilledDuringRepair = false;
    // Started before the click, so that it fires while the repair is still waiting for the
    // terminal. With the form as context object, the timer is dropped if the form goes first.
    QTimer::singleShot(300, form.get(), [&] {
        form->RefreshKeys();
        QDeadlineTimer deadline(20000);
        // Processes events itself so that the new check can finish inside this callback, within 20
        // seconds; only then does the pointer tell whether the list was refilled.
        while (form->HealthChecking() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        refilledDuringRepair = clicked.isNull();
    });
    VANTREL_CLICK(form.get(), QStringLiteral("RepairButton%1").arg(row));
    QTRY_COMPARE_WITH_TIMEOUT(m_prompts.last().text,
                              QStringLiteral("ssh-keygen saved the key with the new passphrase."), 30000);
    // Proves that the button really vanished in the middle of the repair. Without this, a late
    // timer would let the test pass without having tried that case.
    QVERIFY(refilledDuringRepair);
    // Checked both ways: the empty passphrase no longer opens the file and the new one does.
    QVERIFY(!SshKeygenOpens(m_ssh + "/id_plain", ""));
    QVERIFY(SshKeygenOpens(m_ssh + "/id_plain", "added pass phrase"));
    QTRY_VERIFY_WITH_TIMEOUT(!form->HealthChecking(), 30000);
    QVERIFY(!reportHolds(*form, "id_plain", TKeyFinding::kfNoPassphrase));
    QCOMPARE(findingRow(list, "id_plain", TKeyFinding::kfNoPassphrase), -1);
    // The key list's badge went with it.
    const QImage icon = keyList(*form)
                            ->model()
                            ->index(rowOf(*form, "id_plain"), TKeyListModel::ColName)
                            .data(Qt::DecorationRole)
                            .value<QIcon>()
                            .pixmap(24, 24)
                            .toImage();
    QVERIFY(icon.pixelColor(14, 17) != Theme::Problem);
}

void KeyHealthWindowTest::changePassphraseFromTheMenu()
{
    auto form = makeForm();
    // No row has been selected in the new window, so the command must stop at a prompt.
    VANTREL_TRIGGER(form.get(), "ChangePassphraseAction");
    QCOMPARE(m_prompts.last().text, QStringLiteral("Select a key first."));

    // The certificate file is id_ed25519-cert.pub, and there is no id_ed25519-cert beside it. The
    // private key of the pair it was signed for does not count.
    keyList(*form)->selectRow(rowOf(*form, "id_ed25519-cert"));
    VANTREL_TRIGGER(form.get(), "ChangePassphraseAction");
    QVERIFY(m_prompts.last().text.startsWith("The selected key has no private-key file beside it"));

    useTerminal((kPassphrase + "\nchanged pass\nchanged pass\n").toUtf8());
    keyList(*form)->selectRow(rowOf(*form, "id_ed25519"));
    VANTREL_TRIGGER(form.get(), "ChangePassphraseAction");
    // Read at once, without waiting: the command has to be finished when the trigger returns.
    QCOMPARE(m_prompts.last().kind, QStringLiteral("information"));
    QVERIFY(SshKeygenOpens(m_ssh + "/id_ed25519", "changed pass"));
    QCOMPARE(form->StatusText(), QStringLiteral("Passphrase changed by OpenSSH."));

    // A wrong old passphrase: ssh-keygen fails and says so in its window; the key stays as it was.
    useTerminal("not the passphrase\n");
    // Selects the key again by name, because rows and selection from before the first change may
    // no longer hold.
    keyList(*form)->selectRow(rowOf(*form, "id_ed25519"));
    VANTREL_TRIGGER(form.get(), "ChangePassphraseAction");
    QCOMPARE(m_prompts.last().kind, QStringLiteral("error"));
    QVERIFY(m_prompts.last().text.endsWith("The passphrase was not changed."));
    QVERIFY(SshKeygenOpens(m_ssh + "/id_ed25519", "changed pass"));
}

void KeyHealthWindowTest::propertiesListTheKeysFindings()
{
    const auto key = LoadKey(m_ssh + "/id_plain.pub");
    QVERIFY(key);
    // Works on the loaded key directly, without a main window. The key is declared first and so
    // outlives the dialog.
    TKeyPropertiesDialog dialog(*key, m_prompts);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *tabs = dialog.findChild<QTabWidget *>("FPropertyTabs");
    // The servers stay in front; the health tab says how many findings wait.
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(tabs->tabText(1), QStringLiteral("Health (1)"));
    tabs->setCurrentIndex(1);
    THealthFindingList *list = healthList(dialog);
    QCOMPARE(list->Count(), 1);
    QCOMPARE(list->Finding(0).Kind, TKeyFinding::kfNoPassphrase);
    QCOMPARE(dialog.findChild<QLabel *>("FHealthStatus")->text(),
             QStringLiteral("1 problem(s), 0 advice, 0 information."));
    QVERIFY(SaveScreenshot(&dialog, "key-properties-health"));

    useTerminal("properties pass\nproperties pass\n");
    // The only finding sits in row 0, hence the button's name.
    VANTREL_CLICK(&dialog, "RepairButton0");
    // Waits for the end of the repair; the file, the list and the tab title are compared after
    // that.
    QTRY_VERIFY(dialog.KeyFilesChanged());
    QVERIFY(SshKeygenOpens(m_ssh + "/id_plain", "properties pass"));
    QVERIFY(dialog.KeyFilesChanged());
    // The dialog checks the key again by itself: the list is emptied, and the tab title loses its
    // number instead of showing "(0)".
    QCOMPARE(list->Count(), 0);
    QCOMPARE(tabs->tabText(1), QStringLiteral("Health"));

    // Change Passphrase from here too.
    useTerminal("properties pass\nlater pass\nlater pass\n");
    // The file is protected by now, so ssh-keygen asks for the old passphrase before the new one,
    // hence three answers instead of two.
    VANTREL_CLICK(&dialog, "ChangePassphraseButton");
    QVERIFY(SshKeygenOpens(m_ssh + "/id_plain", "later pass"));
}

void KeyHealthWindowTest::propertiesShowTheCertificate()
{
    const auto certificate = LoadKey(m_ssh + "/id_ed25519-cert.pub");
    QVERIFY(certificate);
    TKeyPropertiesDialog dialog(*certificate, m_prompts);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *tabs = dialog.findChild<QTabWidget *>("FPropertyTabs");
    // A certificate opens on its own tab, whereas the plain key in propertiesListTheKeysFindings
    // opens on the first one.
    QCOMPARE(tabs->tabText(tabs->currentIndex()), QStringLiteral("Certificate"));
    auto *table = dialog.findChild<QTableWidget *>("FCertificateList");
    QVERIFY(table);
    // Label to value, so that the checks do not depend on the order of the rows.
    QMap<QString, QString> fields;
    for (int row = 0; row < table->rowCount(); ++row)
        fields.insert(table->item(row, 0)->text(), table->item(row, 1)->text());
    QCOMPARE(fields.value("Type"), QStringLiteral("user certificate (ssh-ed25519-cert-v01@openssh.com)"));
    QCOMPARE(fields.value("Key ID"), QStringLiteral("laptop@example"));
    QCOMPARE(fields.value("Serial"), QStringLiteral("7"));
    QCOMPARE(fields.value("Principals"), QStringLiteral("me, admin"));
    // ssh-keygen read the dates given to -V as local time, so the dialog must show local time for
    // the midnights to agree.
    QCOMPARE(fields.value("Valid from"), QStringLiteral("2020-01-01 00:00:00"));
    QCOMPARE(fields.value("Valid to"), QStringLiteral("2020-02-01 00:00:00 (expired)"));
    // The expected fingerprint comes from ssh-keygen, run on the signing key left in the fixture
    // folder, and not from the program's own code.
    QCOMPARE(fields.value("Signing CA"), "ED25519 " + SshKeygenFingerprint(m_fixtures.filePath("ca.pub")));
    // The signing call passed no -O options, so there are no critical options, while ssh-keygen
    // adds its default extensions for user certificates, permit-pty among them.
    QCOMPARE(fields.value("Critical options"), QStringLiteral("(none)"));
    QVERIFY(fields.value("Extensions").contains("permit-pty"));
    QVERIFY(SaveScreenshot(&dialog, "key-properties-certificate"));
    // No private key of its own: nothing to change the passphrase of.
    QVERIFY(!dialog.findChild<QPushButton *>("ChangePassphraseButton")->isEnabled());
}

QTEST_MAIN(KeyHealthWindowTest)
#include "tst_key_health_window.moc"

/*
 * Drives the program's dialogs and main window through their real widgets: a test builds a window,
 * looks up its children by object name, types or clicks, and compares the resulting text, page or
 * request. Questions and file choices go to one shared scripted prompt object, which supplies the
 * answers and records what was asked. QtTest calls init before and cleanup after each test or data
 * row, so every run gets its own key folder and environment. Renaming a widget breaks these tests
 * at run time, not at compile time, because findChild then returns null.
 */
#include "GuiTestSupport.h"
#include "ScriptedPrompts.h"
#include "TestSupport.h"

#ifndef Q_OS_WIN
#include "AgentFixture.h"
#endif

#include "app/MainForm.h"
#include "dialogs/AboutDialog.h"
#include "dialogs/AgentKeysDialog.h"
#include "dialogs/GenerateKeyWizard.h"
#include "dialogs/KeyPropertiesDialog.h"
#include "keys/KeyDiscovery.h"
#include "platform/PlatformTexts.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QtTest>

using namespace testsupport;

class DialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void wizardStartsWithTheProposedPath();
    void wizardAlgorithmChangesNameAndStrengths();
    void wizardSlug_data();
    void wizardSlug();
    void wizardFindsAFreeName();
    void wizardPinsTypedOrBrowsedPaths();
    void wizardPageZeroChecks();
    void wizardFinishAndReview();
    void wizardFinishChecksEveryPage_data();
    void wizardFinishChecksEveryPage();
    void wizardCancelLeavesRequestEmpty();

    void propertiesShowTheKey();
    void mainWindowListsTheKeyFolder();
    void agentDialogStates();
    void aboutDialogCloses();

private:
    // Dereferences m_profile, so it is valid only between init and cleanup. The _data functions
    // run before init and must not call it.
    QString ssh() const { return m_profile->sshFolder(); }
    QString writeKeyPair() const;
    // A file of the key folder as the program names it (with backslashes on Windows).
    QString keyFolderPath(const QString &name) const { return QDir::toNativeSeparators(ssh() + "/" + name); }

    // Declared before m_environment, so that even without cleanup the environment is destroyed
    // first and the profile it points into last.
    std::unique_ptr<IsolatedProfile> m_profile;
    std::unique_ptr<ScopedEnvironment> m_environment;
    // Lives as long as the test object and is handed to the windows by reference. Recorded prompts
    // would carry over from one test to the next if init did not clear them.
    ScriptedPrompts m_prompts;
};

// Builds the profile first, because the environment needs a path inside it.
void DialogsTest::init()
{
    m_profile = std::make_unique<IsolatedProfile>();
    m_environment = std::make_unique<ScopedEnvironment>();
    // Nothing here creates this socket, so ssh-add cannot reach an agent that happens to run on
    // the developer's machine. The first block of agentDialogStates relies on it as its missing
    // agent.
    m_environment->set("SSH_AUTH_SOCK", m_profile->root() + "/no-agent.sock");
    m_prompts.clear();
}

// A key pair made once by ssh-keygen, so that the Windows build, which has no
// ssh-keygen to run, shows it too. Returns the private key's path.
QString DialogsTest::writeKeyPair() const
{
    const QString key = ssh() + "/id_ed25519";
    // The blank after the key data is followed by no comment, which is why propertiesShowTheKey
    // expects an empty comment label.
    WriteFile(key + ".pub", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIITbG5n4LM1zHh86/yFJ9vtnxFvQTgBdt39qtPjVPqqg \n");
    // This is not a real private key. It only has to exist beside the .pub file, so tests using
    // this pair cannot sign with it or load it into an agent.
    WriteFile(key, "private");
    return key;
}

// Undoes init in reverse order. A failed QCOMPARE returns from the test at once, so the teardown
// belongs here and not at the end of a test. Without the resets, the next init would build its new
// objects while the old ones still existed, since assigning to a unique_ptr destroys the old
// object last.
void DialogsTest::cleanup()
{
    m_environment.reset();
    m_profile.reset();
}

void DialogsTest::wizardStartsWithTheProposedPath()
{
    TGenerateKeyWizard wizard(m_prompts);
    QCOMPARE(wizard.windowTitle(), QStringLiteral("Generate SSH Key"));
    QCOMPARE(wizard.findChild<QLineEdit *>("FOutputEdit")->text(), keyFolderPath("id_ed25519_new"));
    QCOMPARE(wizard.findChild<QLineEdit *>("FNameEdit")->text(), QStringLiteral("New SSH Key"));
    QCOMPARE(wizard.findChild<QLineEdit *>("FCommentEdit")->text(), QStringLiteral("tolvin@workstation"));
    QVERIFY(!wizard.findChild<QPushButton *>("FBackButton")->isEnabled());
    QCOMPARE(wizard.findChild<QPushButton *>("FNextButton")->text(), QStringLiteral("Next >"));
    QCOMPARE(wizard.findChild<QLabel *>("FStepLabel")->text(),
             QStringLiteral("1  Identity\n\n2  Algorithm\n\n3  Review"));
    QStringList items;
    auto *algorithms = wizard.findChild<QComboBox *>("FAlgorithmCombo");
    for (int i = 0; i < algorithms->count(); ++i)
        items << algorithms->itemText(i);
    // The other tests pick algorithms by row number: 2 is ECDSA, 4 is RSA, 5 the hybrid and 6 DSA.
    // Adding or moving a row means changing those numbers too. The checks below also tie the rows
    // of the combo box to the entries of Algorithms() with the same index.
    QCOMPARE(items.size(), 7);
    QCOMPARE(items.at(5), QStringLiteral("ML-DSA-44 + ED25519 (hybrid post-quantum)"));
    QCOMPARE(TGenerateKeyWizard::Algorithms()[5].Kind, TSSHKeyKind::skMLDSA44Ed25519);
    QCOMPARE(TGenerateKeyWizard::Algorithms()[6].Kind, TSSHKeyKind::skDSA);
    wizard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wizard));
    QVERIFY(SaveScreenshot(&wizard, "wizard-identity"));
}

void DialogsTest::wizardAlgorithmChangesNameAndStrengths()
{
    TGenerateKeyWizard wizard(m_prompts);
    auto *algorithms = wizard.findChild<QComboBox *>("FAlgorithmCombo");
    auto *strengths = wizard.findChild<QComboBox *>("FStrengthCombo");
    // The new algorithm replaces the middle of the proposed name, id_ed25519_new becoming
    // id_rsa_new, while the part taken from the key's name stays.
    algorithms->setCurrentIndex(4);
    QCOMPARE(wizard.findChild<QLineEdit *>("FOutputEdit")->text(), keyFolderPath("id_rsa_new"));
    QCOMPARE(strengths->count(), 2);
    QCOMPARE(strengths->itemText(0), QStringLiteral("3072-bit"));
    QCOMPARE(strengths->itemText(1), QStringLiteral("4096-bit"));
    QCOMPARE(strengths->currentText(), QStringLiteral("3072-bit"));
    // Picks 4096-bit, then goes to another algorithm and back. The list is filled anew for RSA and
    // its first entry, 3072-bit, is selected again.
    strengths->setCurrentIndex(1);
    algorithms->setCurrentIndex(2);
    algorithms->setCurrentIndex(4);
    QCOMPARE(strengths->currentText(), QStringLiteral("3072-bit")); // the earlier choice is not kept
}

// Together the rows fix the rules: the name is lowercased, a run of characters other than ASCII
// letters, digits, hyphens and underscores becomes one underscore, underscores at the end are
// dropped, and an empty result becomes "new". So "key #1 !!" turns into "key_1_" and then "key_1".
void DialogsTest::wizardSlug_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("slug");
    // The initial name is a special case. By the general rules it would give "new_ssh_key".
    QTest::newRow("initial") << "New SSH Key"
                             << "new";
    QTest::newRow("initial, other case and spaces") << "  new ssh KEY "
                                                    << "new";
    QTest::newRow("words and punctuation") << "My Work Key!"
                                           << "my_work_key";
    QTest::newRow("only punctuation") << "!!!"
                                      << "new";
    QTest::newRow("only non-ASCII letters") << QString::fromUtf8("Schlüssel") << "schl_ssel";
    QTest::newRow("all non-ASCII") << QString::fromUtf8("鍵鍵") << "new";
    QTest::newRow("leading underscores kept") << "__deploy"
                                              << "__deploy";
    // Each pair of blanks becomes one underscore, but the two hyphens are allowed characters and
    // stay as they are.
    QTest::newRow("runs collapse") << "a  --  b"
                                   << "a_--_b";
    QTest::newRow("trailing removed") << "key #1 !!"
                                      << "key_1";
}

void DialogsTest::wizardSlug()
{
    QFETCH(QString, name);
    QFETCH(QString, slug);
    QCOMPARE(TGenerateKeyWizard::NameSlug(name), slug);
}

void DialogsTest::wizardFindsAFreeName()
{
    // Only the public half exists, yet the name counts as taken and the proposal moves on to _2.
    WriteFile(ssh() + "/id_ed25519_new.pub", "x");
    {
        TGenerateKeyWizard wizard(m_prompts);
        QCOMPARE(wizard.DefaultOutputFile(), keyFolderPath("id_ed25519_new_2"));
    }
    // Now only a private half is added, which blocks _2 just as well. The wizard below is built
    // after the file is written, so its first proposal is already _3.
    WriteFile(ssh() + "/id_ed25519_new_2", "x");
    TGenerateKeyWizard wizard(m_prompts);
    QCOMPARE(wizard.findChild<QLineEdit *>("FOutputEdit")->text(), keyFolderPath("id_ed25519_new_3"));
}

// The proposed path follows the name and the algorithm until the user types in the field or picks
// a file. After that neither may change it.
void DialogsTest::wizardPinsTypedOrBrowsedPaths()
{
    {
        TGenerateKeyWizard wizard(m_prompts);
        auto *output = wizard.findChild<QLineEdit *>("FOutputEdit");
        // An empty answer stands for a cancelled file dialog. The name change below still moves
        // the path to id_ed25519_second, which proves that cancelling pinned nothing.
        m_prompts.answerText(QString()); // Browse cancelled: nothing pinned
        VANTREL_CLICK(&wizard, "BrowseButton");
        QCOMPARE(m_prompts.fileRequests.last().Title, QStringLiteral("Choose the private-key filename"));
        wizard.findChild<QLineEdit *>("FNameEdit")->setText("Second");
        QCOMPARE(output->text(), keyFolderPath("id_ed25519_second"));
        // A key event makes the line edit emit textEdited as real typing does, which setText would
        // not. The cursor stands at the end after the wizard set the text, so the x is appended.
        QTest::keyClick(output, Qt::Key_X);
        wizard.findChild<QLineEdit *>("FNameEdit")->setText("Third");
        // With the path unpinned, these two changes would have led to id_rsa_third.
        wizard.findChild<QComboBox *>("FAlgorithmCombo")->setCurrentIndex(4);
        QCOMPARE(output->text(), keyFolderPath("id_ed25519_secondx"));
    }
    // A new wizard is needed, since the path of the first one is already pinned by typing.
    TGenerateKeyWizard wizard(m_prompts);
    m_prompts.answerText("/chosen/by/browse");
    VANTREL_CLICK(&wizard, "BrowseButton");
    wizard.findChild<QLineEdit *>("FNameEdit")->setText("Other");
    QCOMPARE(wizard.findChild<QLineEdit *>("FOutputEdit")->text(), QStringLiteral("/chosen/by/browse"));
}

void DialogsTest::wizardPageZeroChecks()
{
    TGenerateKeyWizard wizard(m_prompts);
    auto *pages = wizard.findChild<QTabWidget *>("FPages");
    // Blanks alone count as no name. The output field still holds its proposal here, so only the
    // name can cause the refusal.
    wizard.findChild<QLineEdit *>("FNameEdit")->setText("   ");
    VANTREL_CLICK(&wizard, "FNextButton");
    QCOMPARE(m_prompts.last().kind, QStringLiteral("warning"));
    QCOMPARE(m_prompts.last().text, QStringLiteral("Enter a name for the key."));
    QCOMPARE(pages->currentIndex(), 0);

    wizard.findChild<QLineEdit *>("FNameEdit")->setText("Name");
    wizard.findChild<QLineEdit *>("FOutputEdit")->setText("  ");
    VANTREL_CLICK(&wizard, "FNextButton");
    QCOMPARE(m_prompts.last().text, QStringLiteral("Choose an output filename."));

    // As with the proposal, a lone .pub file is enough to make the typed path a taken one.
    WriteFile(ssh() + "/taken.pub", "x");
    wizard.findChild<QLineEdit *>("FOutputEdit")->setText(ssh() + "/taken");
    VANTREL_CLICK(&wizard, "FNextButton");
    QCOMPARE(m_prompts.last().text, QStringLiteral("A key already exists at this location. Choose another filename."));
    QCOMPARE(pages->currentIndex(), 0);
}

void DialogsTest::wizardFinishAndReview()
{
    TGenerateKeyWizard wizard(m_prompts);
    // The blanks around the name and the comment must be gone from the review, the output name and
    // the finished request.
    wizard.findChild<QLineEdit *>("FNameEdit")->setText("  Work key ");
    wizard.findChild<QLineEdit *>("FCommentEdit")->setText(" me@work ");
    VANTREL_CLICK(&wizard, "FNextButton");
    QCOMPARE(wizard.findChild<QLabel *>("FStepLabel")->text(),
             QStringLiteral("1  Identity  [done]\n\n2  Algorithm\n\n3  Review"));
    QVERIFY(wizard.findChild<QPushButton *>("FBackButton")->isEnabled());
    // Row 2 is ECDSA and its second strength is nistp384. The path was not edited, so it follows
    // to id_ecdsa_work_key.
    wizard.findChild<QComboBox *>("FAlgorithmCombo")->setCurrentIndex(2);
    wizard.findChild<QComboBox *>("FStrengthCombo")->setCurrentIndex(1);
    VANTREL_CLICK(&wizard, "FNextButton");
    QCOMPARE(wizard.findChild<QPushButton *>("FNextButton")->text(), QStringLiteral("Finish"));
    QCOMPARE(wizard.findChild<QPlainTextEdit *>("FReviewMemo")->toPlainText(),
             "Name:       Work key\nComment:    me@work\nAlgorithm:  ECDSA\nParameters: nistp384\n"
             "Output:     " +
                 keyFolderPath("id_ecdsa_work_key") + "\n\nPassphrase: entered directly in the OpenSSH console");
    wizard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wizard));
    QVERIFY(SaveScreenshot(&wizard, "wizard-review"));
    VANTREL_CLICK(&wizard, "FBackButton");
    QCOMPARE(wizard.findChild<QPushButton *>("FNextButton")->text(), QStringLiteral("Next >"));
    QVERIFY(SaveScreenshot(&wizard, "wizard-algorithm"));

    // Shown without modality above: Execute shows it again as a modal window.
    wizard.hide();
    TKeyGenerationRequest request;
    // Has to be set up before Execute, which does not return until the modal window closes. Two
    // clicks are enough because Back left the wizard on the algorithm page and Execute keeps that
    // page: the first click leads to the review, the second finishes.
    const auto finished = AnswerModal([](QWidget *modal) {
        VANTREL_CLICK(modal, "FNextButton");
        VANTREL_CLICK(modal, "FNextButton");
    });
    QVERIFY(wizard.Execute(request));
    // Polls the flag, so it may still turn true shortly after Execute has returned.
    QTRY_VERIFY(*finished);
    QCOMPARE(request.Name, QStringLiteral("Work key"));
    QCOMPARE(request.Kind, TSSHKeyKind::skECDSA);
    // The request carries the strength as its text, not as the index of the combo box.
    QCOMPARE(request.Strength, QStringLiteral("nistp384"));
    QCOMPARE(request.Comment, QStringLiteral("me@work"));
    QCOMPARE(request.OutputFile, keyFolderPath("id_ecdsa_work_key"));
}

void DialogsTest::wizardFinishChecksEveryPage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("output"); // empty: the proposal
    QTest::addColumn<QString>("refusal");
    QTest::newRow("no name") << "  " << QString() << "Enter a name for the key.";
    QTest::newRow("no output") << "Key"
                               << "   "
                               << "Choose an output filename.";
    // QtTest collects the rows before init has made a profile, so the real path cannot be built
    // here. The word "taken" is a marker that the test turns into a path in the key folder.
    QTest::newRow("taken") << "Key"
                           << "taken"
                           << "A key already exists at this location. Choose another filename.";
}

void DialogsTest::wizardFinishChecksEveryPage()
{
    QFETCH(QString, name);
    QFETCH(QString, output);
    QFETCH(QString, refusal);
    // Written for every row, though only the "taken" row points at it. The other two must be
    // refused for their own reasons.
    WriteFile(ssh() + "/taken.pub", "x");
    TGenerateKeyWizard wizard(m_prompts);
    wizard.findChild<QLineEdit *>("FNameEdit")->setText(name);
    auto *outputEdit = wizard.findChild<QLineEdit *>("FOutputEdit");
    if (output == "taken")
        outputEdit->setText(ssh() + "/taken");
    else if (!output.isEmpty())
        outputEdit->setText(output);
    wizard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wizard));

    // Straight to the last page by its tab: the page and the buttons follow the tab.
    auto *pages = wizard.findChild<QTabWidget *>("FPages");
    auto *tabs = pages->tabBar();
    // A click on the third tab skips both Next buttons and so the checks they make. Finish is then
    // the first point at which the bad input can be caught.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());
    QCOMPARE(pages->currentIndex(), 2);
    auto *next = wizard.findChild<QPushButton *>("FNextButton");
    QCOMPARE(next->text(), QStringLiteral("Finish"));
    // The review is filled on arrival by tab as well. For the blank name the expected line is just
    // the label and its padding.
    QVERIFY(wizard.findChild<QPlainTextEdit *>("FReviewMemo")
                ->toPlainText()
                .startsWith("Name:       " + name.trimmed() + "\n"));
    QCOMPARE(wizard.findChild<QLabel *>("FStepLabel")->text(),
             QStringLiteral("1  Identity  [done]\n\n2  Algorithm  [done]\n\n3  Review"));

    // Finish makes every check Next makes, and shows the refusal on its page.
    VANTREL_CLICK(&wizard, "FNextButton");
    QCOMPARE(m_prompts.last().kind, QStringLiteral("warning"));
    QCOMPARE(m_prompts.last().text, refusal);
    QCOMPARE(pages->currentIndex(), 0);
    QCOMPARE(next->text(), QStringLiteral("Next >"));
    QVERIFY(wizard.isVisible());
    // Rejected is also the initial result of a QDialog. Together with the window still being
    // visible, it shows that Finish did not accept the dialog.
    QCOMPARE(wizard.result(), int(QDialog::Rejected));
    QWidget *offending =
        name.trimmed().isEmpty() ? static_cast<QWidget *>(wizard.findChild<QLineEdit *>("FNameEdit")) : outputEdit;
    // Focus goes to the field at fault: the name for the blank name, the output path for the other
    // two rows.
    QCOMPARE(wizard.focusWidget(), offending);
    if (name.trimmed().isEmpty())
        QVERIFY(SaveScreenshot(&wizard, "wizard-refused-on-finish"));

    // Mended, Finish from the tab goes through.
    wizard.findChild<QLineEdit *>("FNameEdit")->setText("Key");
    outputEdit->setText(ssh() + "/free");
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());
    VANTREL_CLICK(&wizard, "FNextButton");
    // The window was opened with show and not Execute, so the outcome is read from result() and
    // Request().
    QCOMPARE(wizard.result(), int(QDialog::Accepted));
    QCOMPARE(wizard.Request().OutputFile, ssh() + "/free");
}

void DialogsTest::wizardCancelLeavesRequestEmpty()
{
    TGenerateKeyWizard wizard(m_prompts);
    // A choice other than the default, so that the check for skEd25519 below can tell a reset
    // request from one filled in by the cancelled wizard.
    wizard.findChild<QComboBox *>("FAlgorithmCombo")->setCurrentIndex(6);
    TKeyGenerationRequest request;
    // Old content in the caller's request must be wiped on cancel, not merely left alone.
    request.Name = "stale";
    const auto cancelled = AnswerModal([](QWidget *modal) { VANTREL_CLICK(modal, "CancelButton"); });
    QVERIFY(!wizard.Execute(request));
    QTRY_VERIFY(*cancelled);
    QVERIFY(request.Name.isEmpty() && request.OutputFile.isEmpty() && request.Strength.isEmpty());
    QCOMPARE(request.Kind, TSSHKeyKind::skEd25519);

    // The DSA row finishes the wizard; generation refuses it later.
    const auto finished = AnswerModal([](QWidget *modal) {
        // The cancelled run never left the first page, so it takes three clicks: two for Next and
        // one for Finish. The DSA choice was made before the cancel and is still in place.
        for (int page = 0; page < 3; ++page)
            VANTREL_CLICK(modal, "FNextButton");
    });
    QVERIFY(wizard.Execute(request));
    QTRY_VERIFY(*finished);
    QCOMPARE(request.Kind, TSSHKeyKind::skDSA);
}

void DialogsTest::propertiesShowTheKey()
{
    const QString key = writeKeyPair();
    // Declared before the dialog that is given the record, so the record outlives it.
    std::unique_ptr<TSSHKeyInfo> record;
    QString message;
    QVERIFY(LoadPublicKeyFile(key + ".pub", record, message));
    TKeyPropertiesDialog dialog(*record, m_prompts);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("id_ed25519 - Key Properties"));
    QCOMPARE(dialog.findChild<QLabel *>("KindLabel")->text(), QStringLiteral("ED25519  256-bit"));
    QCOMPARE(dialog.findChild<QLabel *>("FingerprintValue")->text(), record->Fingerprint());
    QCOMPARE(dialog.findChild<QLabel *>("CommentValue")->text(), QString());
    QCOMPARE(dialog.findChild<QLabel *>("LocationValue")->text(), key + ".pub");
    // Only the .pub file was loaded. The status comes out as a pair because the private file lies
    // beside it under the same name.
    QCOMPARE(dialog.findChild<QLabel *>("StatusValue")->text(), QStringLiteral("Key pair"));
    QCOMPARE(dialog.findChild<QPlainTextEdit *>("PublicKeyMemo")->toPlainText(), record->PublicKey());
    QVERIFY(!dialog.findChild<QLabel *>("Picture")->pixmap().isNull());
    // Both buttons write to the same clipboard, so each copy is checked before the next one
    // replaces it.
    VANTREL_CLICK(&dialog, "CopyFingerprintButton");
    QCOMPARE(QGuiApplication::clipboard()->text(), record->Fingerprint());
    VANTREL_CLICK(&dialog, "CopyPublicKeyButton");
    QCOMPARE(QGuiApplication::clipboard()->text(), record->PublicKey());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(SaveScreenshot(&dialog, "key-properties"));
    // Esc does not close it; Close does.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(dialog.isVisible());
    VANTREL_CLICK(&dialog, "CloseButton");
    QVERIFY(!dialog.isVisible());
}

void DialogsTest::mainWindowListsTheKeyFolder()
{
    // The main window's first look in the platform's own style: the keys of the user's key folder.
    writeKeyPair();
    TMainForm form(m_prompts);
    form.resize(880, 600);
    // ShowMainWindow reports a problem as text and success as an empty string, so the text doubles
    // as the failure message.
    const QString shown = ShowMainWindow(form);
    QVERIFY2(shown.isEmpty(), qPrintable(shown));
    QCOMPARE(form.windowTitle(), QStringLiteral("Vantrel - All Keys"));
    const QAbstractItemModel *keys = form.findChild<QTableView *>("FKeyList")->model();
    // The folder holds two files, but the private key and its .pub form one row, named without the
    // extension.
    QCOMPARE(keys->rowCount(), 1);
    QCOMPARE(keys->index(0, 0).data().toString(), QStringLiteral("id_ed25519"));
    QVERIFY(SaveScreenshot(&form, "main-window"));
}

void DialogsTest::agentDialogStates()
{
#ifndef Q_OS_WIN // ssh-add's own answers tell these apart
    {
        // The socket is gone.
        TAgentKeysDialog dialog(m_prompts);
        // The dialog has not been shown yet: it queries the agent while it is being constructed.
        // The environment must therefore be set before each dialog here is built.
        QCOMPARE(dialog.windowTitle(), QStringLiteral("OpenSSH Agent - Loaded Keys"));
        QCOMPARE(dialog.findChild<QLabel *>("FStatus")->text(), Text(TPlatformText::AgentUnavailableStatus));
        QVERIFY(dialog.findChild<QPlainTextEdit *>("FOutput")->toPlainText().startsWith(
            "The OpenSSH agent (ssh-agent) is not running"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(SaveScreenshot(&dialog, "agent-unavailable"));
    }
    {
        // No socket variable at all must give the same status as a variable naming a dead socket.
        m_environment->unset("SSH_AUTH_SOCK");
        TAgentKeysDialog dialog(m_prompts);
        QCOMPARE(dialog.findChild<QLabel *>("FStatus")->text(), Text(TPlatformText::AgentUnavailableStatus));
    }
#endif
    {
        // A separate scope just for PATH. It ends with this block, because the agent section below
        // needs the OpenSSH programs to be found again.
        ScopedEnvironment path;
        path.set("PATH", m_profile->root() + "/empty");
        TAgentKeysDialog dialog(m_prompts);
        QCOMPARE(dialog.findChild<QPlainTextEdit *>("FOutput")->toPlainText(),
                 QStringLiteral("OpenSSH ssh-add was not found."));
        QCOMPARE(dialog.findChild<QLabel *>("FStatus")->text(),
                 QStringLiteral("  The OpenSSH agent could not be queried."));
    }
#ifndef Q_OS_WIN // a private ssh-agent
    // Started before the dialog is built, so that the dialog's first query already finds an agent,
    // though one without keys.
    AgentFixture agent;
    QString error;
    VANTREL_REQUIRE(agent.start(error), error);
    TAgentKeysDialog dialog(m_prompts);
    auto *output = dialog.findChild<QPlainTextEdit *>("FOutput");
    QCOMPARE(output->toPlainText(), QStringLiteral("The agent has no identities."));
    QCOMPARE(dialog.findChild<QLabel *>("FStatus")->text(),
             QStringLiteral("  Current identities reported by ssh-add -l"));
    const QString key = GenerateKey(ssh(), "id_ed25519", "ed25519", 0, "me@laptop");
    // Adds the key behind the dialog's back, so the list can show it only after Refresh.
    QCOMPARE(agent.sshAdd({key}), 0);
    VANTREL_CLICK(&dialog, "RefreshButton");
    QVERIFY(output->toPlainText().contains("me@laptop (ED25519)"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(SaveScreenshot(&dialog, "agent-keys"));
    // Close is no cancel button: Esc leaves the dialog open, as in Key Properties.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(dialog.isVisible());

    // Answers the confirmation with no first: the key must still be listed. Only the second click,
    // answered with yes, may unload it.
    m_prompts.answerYes(false);
    VANTREL_CLICK(&dialog, "UnloadAllButton");
    QVERIFY(output->toPlainText().contains("me@laptop"));
    m_prompts.answerYes();
    VANTREL_CLICK(&dialog, "UnloadAllButton");
    QCOMPARE(
        m_prompts.last().text,
        QStringLiteral("Unload every identity from the running OpenSSH agent?\r\n\r\nNo key files will be deleted."));
    // The list is empty without another click on Refresh, so unloading queries the agent again by
    // itself.
    QCOMPARE(output->toPlainText(), QStringLiteral("The agent has no identities."));
    VANTREL_CLICK(&dialog, "CloseButton");
    QVERIFY(!dialog.isVisible());
#endif
}

void DialogsTest::aboutDialogCloses()
{
    // Unlike the agent and key properties dialogs, this one closes on Esc as well as on Return.
    // Each key needs a new dialog, since the key before has closed the last one.
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        TAboutDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.findChild<QLabel *>("TitleLabel")->text(), QStringLiteral("Vantrel - RC5"));
        QVERIFY(!dialog.findChild<QLabel *>("Picture")->pixmap().isNull());
        if (key == Qt::Key_Escape)
            QVERIFY(SaveScreenshot(&dialog, "about"));
        QTest::keyClick(&dialog, key);
        QVERIFY(!dialog.isVisible());
    }
}

// Also creates the application object that the widgets and the clipboard need. The moc output is
// included below because the Q_OBJECT class is defined in a .cpp file, and it has to come after
// that class.
QTEST_MAIN(DialogsTest)
#include "tst_dialogs.moc"

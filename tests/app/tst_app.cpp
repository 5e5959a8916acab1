/*
 * Drives a whole main window as a user would, by clicks, key presses and menu actions, and checks
 * the list, the status text, the questions asked and the files left on disk. Before each test
 * function or data row, init() makes a fresh profile and environment and copies one prepared set
 * of keys into its key folder. makeForm() then shows a window on that folder. Answers to questions
 * are queued in the shared scripted prompts before a command is triggered, and what was asked is
 * read back afterwards. Handlers for real modal dialogs are likewise armed before the click that
 * opens them. cleanup() takes the environment down before the profile whose paths it names.
 */
#include "GuiTestSupport.h"
#include "ScriptedPrompts.h"
#include "TestSupport.h"
#ifndef Q_OS_WIN
#include "AgentFixture.h"
#endif

#include "app/KeyListModel.h"
#include "app/MainForm.h"
#include "dialogs/AboutDialog.h"
#include "dialogs/GenerateKeyWizard.h"
#include "dialogs/KeyPropertiesDialog.h"
#include "keys/DisplayNames.h"
#include "keys/KeyDiscovery.h"
#include "platform/PlatformTexts.h"
#include "platform/Trash.h"
#include "widgets/GradientPanel.h"
#include "widgets/NavigationButton.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace testsupport;

namespace {

// The object name of a navigation entry.
QString nav(TNavigationTag tag)
{
    // The number of the enumerator is the suffix, so a tag with the value 3 looks for NavButton3.
    // The window has to name its buttons by the same rule, otherwise findChild() gives a null
    // pointer.
    return QStringLiteral("NavButton%1").arg(int(tag));
}

// A path as the window shows it: with backslashes on Windows.
QString shown(const QString &path)
{
    // Only for comparing with texts the window displays. File operations in the tests keep the
    // forward slashes, which Qt accepts on each platform.
    return QDir::toNativeSeparators(path);
}

#ifdef Q_OS_WIN
// Answers No in the shell's own "Confirm file deletion" box (Wine's, when its
// trash cannot take a file) whenever it comes up while the object lives, so
// that an unexpected question fails a test instead of waiting for a person.
class ShellDeletionQuestion : public QObject
{
public:
    // Starts polling at once, so the object has to be built before the command that may bring up
    // the box. The timer fires from the event handling of the thread that made the object, which
    // therefore has to go on dispatching messages while the box is open.
    ShellDeletionQuestion()
    {
        m_timer.setInterval(50);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // The box is found by its title alone, whatever its window class. The title and the
            // button's caption are the English ones, so the search depends on the shell speaking
            // English.
            const HWND box = FindWindowW(nullptr, L"Confirm file deletion");
            const HWND no = box ? FindWindowExW(box, nullptr, L"Button", L"&No") : nullptr;
            // Neither the box nor its button may be there yet at this tick; the next one, 50 ms
            // later, looks again.
            if (!no)
                return;
            asked = true;
            // Posting returns at once and leaves the click to the box's own message loop, so the
            // timer handler does not wait inside the box that it is closing.
            PostMessageW(no, BM_CLICK, 0, 0);
        });
        m_timer.start();
    }
    // Stays true once a question was answered, so a test can read it after the deletion has
    // finished.
    bool asked = false;

private:
    // A member, so that the polling stops when the object goes out of scope.
    QTimer m_timer;
};
#endif

} // namespace

// Qt Test runs the private slots in the order they are declared: initTestCase() once, then init()
// and cleanup() around each test function and around each row of a function that has a _data
// partner. A new test therefore has to be declared among the slots; the helpers further down are
// plain private members and are not run as tests. A slot inside a platform condition needs its
// definition under the same condition.
class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startUpState();
    void keysListedRightAfterTheFirstPaint();
    void keysListedWithoutAPaint();
    void workBeforeTheFirstListing_data();
    void workBeforeTheFirstListing();
    void emptyKeyFolder();
    void viewsFollowTheDisk();
    void searchRules_data();
    void searchRules();
    void leavingSearchEmptiesTheBox();
#ifndef Q_OS_WIN // a private ssh-agent
    void agentMarkingAndSync();
#endif
    void detailsFollowSelection();
    void selectionSurvivesRefills();
    void listFollowsFileNames();
    void menuButtonsDropTheirMenus();
    void trayOpenRestoresTheWindow();
    void commandsNeedASelection_data();
    void commandsNeedASelection();
    void outsideTextIsPlainText();
    void menusShowTheirKeys_data();
    void menusShowTheirKeys();
    void keysReachTheCommands();
    void listKeysStayInTheSearchBox();
    void navigationByKeyboard();
    void assistiveTechnologyNames();

    void importExportCopy();
    void renameShowsAfterRefresh();
    void loadAndUnloadWithTheAgent();
#ifndef Q_OS_WIN // a private ssh-agent
    void loadedMeansTheAgentsOwnFingerprint();
#endif
    void unreadableKeysListedWithTheirReason();
    void deleteMovesFilesToTrash();
#ifdef Q_OS_WIN
    void deleteCancelledInTheRecycleBinsQuestion();
#endif
    void deleteRefusals();
#ifndef Q_OS_WIN // a POSIX shell stands in for ssh-add
    void deleteStopsWhenUnloadIsRefused();
#endif
    void deleteKeepsNamesOfKeysStillListed();
#ifndef Q_OS_WIN // ssh-keygen itself, and a POSIX shell as the terminal (tst_console starts the Windows console)
    void generateKeyEndToEnd();
#endif
    void generateKeyFailures();
    void firstKeyMakesTheKeyFolder();
#ifndef Q_OS_WIN
    void windowKeepsPaintingWhileConsoleWaits();
    // The desktop session is an X11 or Wayland display.
    void startWithoutDisplayExplains();
#endif

private:
    // The window is owned by the test and goes at the test's end, before cleanup() takes away the
    // profile that it works on.
    std::unique_ptr<TMainForm> makeForm();
    // Found by object name on each call, so no pointer outlives its window. A renamed list would
    // give null here, and the helpers that build on this one use the result without a check.
    QTableView *list(TMainForm &form) const
    {
        return form.findChild<QTableView *>("FKeyList");
    }
    int rows(TMainForm &form) const
    {
        return list(form)->model()->rowCount();
    }
    // The displayed text of a cell. Columns count from 0 in the order that startUpState() checks:
    // name, type, bits or curve, comment, status; so cell(form, row, 4) is the status.
    QString cell(TMainForm &form, int row, int column) const
    {
        return list(form)->model()->index(row, column).data().toString();
    }
    int rowOf(TMainForm &form, const QString &name) const;
    // The result must be looked at: after a failed selection the next command would run without a
    // key or with the former one, hence the attribute and the QVERIFY around the calls.
    [[nodiscard]] bool select(TMainForm &form, const QString &name);
    void useTerminal(const QByteArray &answers)
    {
        UseTerminalStandIn(*m_environment, m_profile->root(), answers);
    }
    // A key pair without a passphrase, made by the real ssh-keygen.
    QString makeKey(const QString &folder, const QString &name,
                    const QString &comment = QStringLiteral("test@vantrel"));

    // Made anew by init() and dropped by cleanup(), so nothing a test writes to its key folder
    // reaches the next test. It is declared before m_environment so that the reverse order of
    // destruction also takes the environment first.
    std::unique_ptr<IsolatedProfile> m_profile;
    // The tests make their changes of environment variables through this object, so that they end
    // with the test. Its values name paths inside the profile.
    std::unique_ptr<ScopedEnvironment> m_environment;
    // One object for all tests, handed to each window. Answers are queued before the command that
    // asks, while shown, last() and fileRequests are read after it; init() empties it, as
    // leftovers would answer the next test's questions.
    ScriptedPrompts m_prompts;
    // The key folder of the running test, inside its profile. Tests may change or delete what is
    // in it, since init() fills a new one from m_fixtureKeys each time.
    QString m_ssh;
    // The key folder every test starts with, made once: an RSA-3072 key takes ssh-keygen a while.
    QTemporaryDir m_fixture;
    // Where init() copies from: inside m_fixture, or on Windows a folder prepared at build time.
    // Tests only read it, and deleteMovesFilesToTrash() uses it as the reference for files whose
    // originals are gone.
    QString m_fixtureKeys;
#ifdef Q_OS_WIN
    // Counts up through the whole run and is not reset by init(), so that no two calls of
    // makeKey() get the same key. The build has to provide at least as many spare keys as the
    // tests ask for.
    int m_spareKeys = 0;
    // Wine's shell moves what goes to the Recycle Bin into the freedesktop trash
    // of XDG_DATA_HOME, a Unix path (the suite gives the program one of its own).
    QString m_wineTrash;
#endif
};

// The order matters: the profile gives the paths that the environment needs, and both have to
// stand before the keys are copied and before a test builds its window. The prompts are emptied
// here rather than in cleanup(), so each test starts clean however the one before it ended.
void MainWindowTest::init()
{
    m_profile = std::make_unique<IsolatedProfile>();
    m_environment = std::make_unique<ScopedEnvironment>();
    // No test may reach the developer's own agent or ask on a terminal.
    m_environment->set("SSH_AUTH_SOCK", m_profile->root() + "/no-agent.sock");
    // Qt's application object was made before the first test, so its own connection to the display
    // is not affected; what changes is what child processes inherit. OpenSSH's tools can start an
    // askpass program when DISPLAY and SSH_ASKPASS are set, and such a window would wait for a
    // person.
    m_environment->unset("DISPLAY");
    m_environment->unset("SSH_ASKPASS");
    m_prompts.clear();
    m_ssh = m_profile->sshFolder();
#ifdef Q_OS_WIN
    // Wine's shell reads XDG_DATA_HOME from the program's environment when it moves a file to the trash.
    if (!m_wineTrash.isEmpty())
        m_environment->set("XDG_DATA_HOME", QFileInfo(m_wineTrash).path());
    // What earlier tests and runs put into Wine's trash goes, so each deletion finds its own names there.
    for (const char *folder : {"/files", "/info"}) {
        // With no trash folder known this path would be "/files" at the root of the drive. The
        // check inside the loop keeps files from being removed there.
        QDir trashed(m_wineTrash + folder);
        for (const QString &name : trashed.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (!m_wineTrash.isEmpty())
                trashed.remove(name);
        }
    }
#endif
    // Copies, so that a test can delete, replace or unload its keys while the prepared set stays
    // whole for the next one.
    const QDir fixture(m_fixtureKeys);
    for (const QString &name : fixture.entryList(QDir::Files)) {
        QVERIFY(QFile::copy(fixture.filePath(name), m_ssh + "/" + name));
        // The permissions are carried over explicitly because OpenSSH refuses a private key that
        // other users may read.
        QVERIFY(QFile::setPermissions(m_ssh + "/" + name, QFile::permissions(fixture.filePath(name))));
    }
}

// Prepares the set behind the four rows most tests start from: the pairs id_ed25519 and id_rsa, a
// lone public key deploy, and the certificate id_ed25519-cert. Tests rely on these names, comments
// and sizes, for example on "build server" being the comment of id_rsa alone, so a change here has
// to be followed through their expected values.
void MainWindowTest::initTestCase()
{
#ifdef Q_OS_WIN
    // ssh-keygen cannot run under Wine: the build machine's made the same folder.
    m_fixtureKeys = QStringLiteral(VANTREL_APP_KEY_FOLDER "/ssh");
    QVERIFY(QFile::exists(m_fixtureKeys + "/id_rsa"));
    if (!qEnvironmentVariableIsEmpty("XDG_DATA_HOME")) {
        // init() derives XDG_DATA_HOME back from this path by taking its parent, so /data gives
        // /data/Trash here and /data again there.
        m_wineTrash = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash";
        // Wine makes them when it first finds no trash, but not again when one went.
        QVERIFY(QDir().mkpath(m_wineTrash + "/files") && QDir().mkpath(m_wineTrash + "/info"));
    }
#else
    QVERIFY(m_fixture.isValid());
    m_fixtureKeys = m_fixture.path() + "/ssh";
    const QString ssh = m_fixtureKeys;
    GenerateKey(ssh, "id_ed25519", "ed25519", 0, "me@laptop");
    GenerateKey(ssh, "id_rsa", "rsa", 3072, "build server");
    // GenerateKey() returns the path of the private file. Removing that file below leaves only
    // deploy.pub, the one key in the set that shows the status "Public key".
    const QString lone = GenerateKey(ssh, "deploy", "ecdsa", 384, "deploy key");
    QFile::remove(lone);
    // The signing key is made one level above the key folder, otherwise init() would copy it too
    // and the list would have a fifth row.
    const QString ca = GenerateKey(m_fixture.path(), "ca", "ed25519");
    // ssh-keygen writes the certificate beside the public key that it signs, as
    // id_ed25519-cert.pub, so id_ed25519 must exist by now. -I gives the certificate's identity
    // and -n the user name it is valid for.
    RunProgram("ssh-keygen", {"-q", "-s", ca, "-I", "id", "-n", "me", ssh + "/id_ed25519.pub"});
#endif
}

// The environment goes first because its variables point into the profile's folder, which is given
// up right after.
void MainWindowTest::cleanup()
{
    m_environment.reset();
    m_profile.reset();
}

// The keys are read as the window comes up, so key files, stored names and agents that the start
// should see have to be in place before this call. A problem in showing the window is only logged:
// the QVERIFY macros return without a value and cannot be used in a function that returns one, so
// the test's own checks have to catch it.
std::unique_ptr<TMainForm> MainWindowTest::makeForm()
{
    auto form = std::make_unique<TMainForm>(m_prompts);
    const QString shown = ShowMainWindow(*form);
    if (!shown.isEmpty())
        qWarning("%s", qPrintable(shown));
    return form;
}

// Compares the whole displayed name, with case, and gives the first match or -1. Two rows can
// share a name, such as a key and its certificate once a display name is stored for their
// fingerprint; deleteKeepsNamesOfKeysStillListed() tells those apart by status.
int MainWindowTest::rowOf(TMainForm &form, const QString &name) const
{
    for (int row = 0; row < rows(form); ++row) {
        if (cell(form, row, 0) == name)
            return row;
    }
    return -1;
}

// Selects through the list, as a user would, and then asks the window whether it has a selected
// key, so a row that is marked but not taken up by the window counts as a failure.
bool MainWindowTest::select(TMainForm &form, const QString &name)
{
    const int row = rowOf(form, name);
    if (row < 0)
        return false;
    list(form)->selectRow(row);
    return form.SelectedKey() != nullptr;
}

// The caller gets the path of the private file; the public one is the same path with ".pub". The
// folder is made when it is missing, and may lie outside the key folder, as for keys to be
// imported.
QString MainWindowTest::makeKey(const QString &folder, const QString &name, const QString &comment)
{
#ifdef Q_OS_WIN
    // One the build machine's ssh-keygen made, each used once, with the comment given.
    const QString spare = QStringLiteral(VANTREL_APP_KEY_FOLDER "/spare/key%1").arg(++m_spareKeys);
    const QString path = folder + "/" + name;
    QDir().mkpath(folder);
    // QFile::copy() does not overwrite, so it fails when the name is already taken as well as when
    // the spare is missing. The warning names the spare, and the test's later checks decide.
    if (!QFile::copy(spare, path))
        qWarning("no spare key %s", qPrintable(spare));
    // Keeps the first two fields of the key line, the type and the key data, and puts the wanted
    // comment in place of the old one: "ssh-ed25519 AAAA spare" with the comment "me" becomes
    // "ssh-ed25519 AAAA me".
    WriteFile(path + ".pub", (KeyLineOf(spare).section(' ', 0, 1) + ' ' + comment + '\n').toUtf8());
    return path;
#else
    return GenerateKey(folder, name, "ed25519", 0, comment);
#endif
}

// Fixes what the other tests take for granted about a new window: the active view, the hidden
// search box, the four rows with their cells, the column order and the status text.
void MainWindowTest::startUpState()
{
    auto form = makeForm();
    QCOMPARE(form->windowTitle(), QStringLiteral("Vantrel - All Keys"));
    QVERIFY(form->findChild<TSSHNavigationButton *>(nav(TNavigationTag::ntAllKeys))->Active());
    QVERIFY(!form->findChild<TSSHNavigationButton *>(nav(TNavigationTag::ntPrivateKeys))->Active());
    QVERIFY(!form->findChild<QLineEdit *>("FSearchEdit")->isVisible());
    QCOMPARE(form->findChild<TGradientPanel *>("FHeader")->Caption(), QStringLiteral("All Keys"));
    QCOMPARE(rows(*form), 4);
    QCOMPARE(form->StatusText(), QStringLiteral("4 key(s) shown - scan of ") + shown(m_ssh));
    QCOMPARE(form->minimumSize(), QSize(760, 500));
    // Centred on the screen; a window larger than the screen keeps its top left corner on it.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect window = form->frameGeometry();
    // Takes one axis at a time. On a screen from 0 to 1919, a window from 520 to 1399 has 520
    // pixels on both sides. One from 520 to 1400 has 520 and 519, and passes too, since an odd
    // remainder cannot be halved; hence the tolerance of 1.
    const auto centredOrPinned = [](int start, int end, int screenStart, int screenEnd) {
        if (end - start > screenEnd - screenStart)
            return start == screenStart;
        return std::abs((start - screenStart) - (screenEnd - end)) <= 1;
    };
    QVERIFY2(centredOrPinned(window.left(), window.right(), screen.left(), screen.right()), "horizontally");
    QVERIFY2(centredOrPinned(window.top(), window.bottom(), screen.top(), screen.bottom()), "vertically");
    QCOMPARE(cell(*form, rowOf(*form, "id_rsa"), 1), QStringLiteral("RSA"));
    QCOMPARE(cell(*form, rowOf(*form, "id_rsa"), 2), QStringLiteral("3072-bit"));
    QCOMPARE(cell(*form, rowOf(*form, "id_rsa"), 3), QStringLiteral("build server"));
    QCOMPARE(cell(*form, rowOf(*form, "id_ed25519-cert"), 4), QStringLiteral("Certificate"));
    QCOMPARE(cell(*form, rowOf(*form, "deploy"), 4), QStringLiteral("Public key"));
    // The first column carries an icon next to its text, which the model hands out under the
    // decoration role.
    QVERIFY(!list(*form)->model()->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    const QStringList columns {"Key Name", "Type", "Bits / Curve", "Comment", "Status"};
    QCOMPARE(list(*form)->model()->columnCount(), int(columns.size()));
    for (int column = 0; column < columns.size(); ++column)
        QCOMPARE(list(*form)->model()->headerData(column, Qt::Horizontal).toString(), columns.at(column));
    // Starting up asks and reports nothing. Tests that count prompts after makeForm(), such as
    // commandsNeedASelection(), build on this.
    QVERIFY(m_prompts.shown.isEmpty());
}

// Follows the window from construction through the first paint to the listing and the health
// check. It builds the window itself because makeForm() would already have shown it.
void MainWindowTest::keysListedRightAfterTheFirstPaint()
{
    TMainForm form(m_prompts);
    // Built, not yet painted: nothing is read, and the window says what comes.
    QVERIFY(!form.KeysListed());
    QCOMPARE(rows(form), 0);
    QCOMPARE(form.StatusText(), "Listing the keys in " + shown(m_ssh) + "...");
    // The check counts as running before there is a listing, so that a caller who waits for it to
    // end cannot take the unlisted state for a finished check with no findings.
    QVERIFY(form.HealthChecking());
    QVERIFY(form.findChild<QLabel *>("FAgentText")->text().startsWith("Agent: "));
    // Whether the keys were still to come when the first paint was done.
    class FirstPaint : public QObject
    {
    public:
        explicit FirstPaint(TMainForm &form)
            : m_form(form)
        {
        }
        bool painted = false;
        bool listedBefore = false;

    protected:
        bool eventFilter(QObject *, QEvent *event) override
        {
            // An event filter sees an event before the widget handles it, so what is noted here is
            // the state just before the first paint. Later paints are ignored, as by then the keys
            // may be listed.
            if (event->type() == QEvent::Paint && !painted) {
                painted = true;
                listedBefore = m_form.KeysListed();
            }
            // Not consumed: the paint has to reach the window for the listing to follow it.
            return false;
        }

    private:
        TMainForm &m_form;
    } paint(form);
    form.installEventFilter(&paint);
    // Set up before the window is shown, so that the very first signal is counted and the count of
    // exactly 1 below means something.
    QSignalSpy listings(&form, &TMainForm::KeysShown);
    form.show();
    // The wait runs the event loop, which is what delivers the paint and the listing after it.
    QVERIFY(QTest::qWaitFor([&] { return form.KeysListed(); }));
    QVERIFY(paint.painted);
    QVERIFY(!paint.listedBefore);
    QCOMPARE(listings.count(), 1);
    QCOMPARE(rows(form), 4);
    QCOMPARE(form.StatusText(), QStringLiteral("4 key(s) shown - scan of ") + shown(m_ssh));
    // The health check follows the listing as after every other.
    QVERIFY(QTest::qWaitFor([&] { return !form.HealthChecking(); }, 60000));
    QVERIFY(!form.HealthReport().empty());
    // Later paints list nothing again.
    form.update();
    // Gives a second listing the time to happen; without the pause the count would be checked
    // before the new paint was even delivered.
    QTest::qWait(50);
    QCOMPARE(listings.count(), 1);
}

// The counterpart of the test before it: the listing must not depend on a paint alone.
void MainWindowTest::keysListedWithoutAPaint()
{
    // A window the platform never paints (one that could not make its window)
    // still lists its keys.
    class NoPaint : public QObject
    {
    protected:
        // Returning true consumes the event, so the window never gets a paint, while all its other
        // events pass.
        bool eventFilter(QObject *, QEvent *event) override { return event->type() == QEvent::Paint; }
    } noPaint;
    // Declared after the filter, so the window goes first and the filter is there for as long as
    // the window gets events.
    TMainForm form(m_prompts);
    form.installEventFilter(&noPaint);
    form.show();
    QVERIFY(QTest::qWaitFor([&] { return form.KeysListed(); }, 5000));
    QCOMPARE(rows(form), 4);
}

void MainWindowTest::workBeforeTheFirstListing_data()
{
    // What the user does between the window's appearing and its list: the rows
    // and status text once the keys are listed.
    QTest::addColumn<QString>("work");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("status");
    // "%1" stands for the key folder, which differs from run to run and is filled in by the test.
    // "build" finds id_rsa through its comment "build server".
    QTest::newRow("search typed") << "search" << QStringList {"id_rsa"} << "1 key(s) shown - scan of %1";
    QTest::newRow("private keys view") << "private view" << QStringList {"id_ed25519", "id_rsa"}
                                       << "2 key(s) shown - scan of %1";
    // The rows are given in sorted order, because the test sorts what it reads. This status has no
    // "%1" and is compared as it stands: the message of the import has to survive the window's
    // appearing.
    QTest::newRow("import") << "import" << QStringList {"deploy", "id_ed25519", "id_ed25519-cert", "id_rsa", "shared"}
                            << "Public key imported for this session; no files were copied.";
    QTest::newRow("refresh") << "refresh" << QStringList {"deploy", "id_ed25519", "id_ed25519-cert", "id_rsa"}
                             << "4 key(s) shown - scan of %1";
}

// Each row does its work on a window that is built but not shown, so nothing has been listed yet;
// then the window is shown and the result compared. Import and refresh have to list the folder
// themselves, which KeysListed() confirms right after the command, while the search and the view
// only set what the later listing is filtered by.
void MainWindowTest::workBeforeTheFirstListing()
{
    QFETCH(QString, work);
    // This local list hides the helper of the same name, so the helper is called as this->rows()
    // in this function.
    QFETCH(QStringList, rows);
    QFETCH(QString, status);
    // Lies outside the key folder, so it appears only in the row that imports it. It is made
    // before the window, though the other rows do not use it.
    const QString elsewhere = makeKey(m_profile->root() + "/import", "shared");
    TMainForm form(m_prompts);
    if (work == "search") {
        VANTREL_TRIGGER(&form, "SearchKeysAction");
        QTest::keyClicks(form.findChild<QLineEdit *>("FSearchEdit"), "build");
        // Nothing to find yet, and the status says why.
        QCOMPARE(this->rows(form), 0);
        QCOMPARE(form.StatusText(), "0 key(s) shown - still listing the keys in " + shown(m_ssh));
    } else if (work == "private view") {
        form.SetViewMode(TViewMode::vmPrivateKeys, QStringLiteral("Private Keys"), false);
    } else if (work == "import") {
        // The import joins the folder's keys rather than being dropped by their listing.
        m_prompts.answerText(elsewhere + ".pub");
        VANTREL_TRIGGER(&form, "ImportKeyAction");
        QVERIFY(form.KeysListed());
    } else if (work == "refresh") {
        VANTREL_TRIGGER(&form, "RefreshAction");
        QVERIFY(form.KeysListed());
    }
    const QString why = ShowMainWindow(form);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QTest::qWait(50); // a listing still queued would come now
    QStringList names;
    for (int row = 0; row < this->rows(form); ++row)
        names << cell(form, row, 0);
    // Takes the order of the list out of the comparison; listFollowsFileNames() is where the order
    // is checked.
    names.sort();
    QCOMPARE(names, rows);
    QCOMPARE(form.StatusText(), status.contains("%1") ? status.arg(shown(m_ssh)) : status);
}

void MainWindowTest::emptyKeyFolder()
{
    // Takes away the folder itself and not just its files, so the start has to cope with a missing
    // folder and still name it in the status text.
    QDir(m_ssh).removeRecursively();
    auto form = makeForm();
    QCOMPARE(rows(*form), 0);
    QCOMPARE(form->StatusText(), QStringLiteral("0 key(s) shown - no public keys in ") + shown(m_ssh) +
                                     QStringLiteral(" - use Generate Key"));
}

// A view filters the records in memory but looks at the disk for the private files each time it
// fills. The test removes a private key behind the program's back and changes views without a
// refresh to show both halves of that.
void MainWindowTest::viewsFollowTheDisk()
{
    auto form = makeForm();
    VANTREL_CLICK(form.get(), nav(TNavigationTag::ntPrivateKeys));
    QCOMPARE(form->windowTitle(), QStringLiteral("Vantrel - Private Keys"));
    QCOMPARE(form->findChild<TGradientPanel *>("FHeader")->Caption(), QStringLiteral("Private Keys"));
    QVERIFY(form->findChild<TSSHNavigationButton *>(nav(TNavigationTag::ntPrivateKeys))->Active());
    QVERIFY(!form->findChild<TSSHNavigationButton *>(nav(TNavigationTag::ntAllKeys))->Active());
    QCOMPARE(rows(*form), 2); // id_ed25519 and id_rsa
    QCOMPARE(form->StatusText(), QStringLiteral("2 key(s) shown - scan of ") + shown(m_ssh));
    QVERIFY(SaveScreenshot(form.get(), "main-private-keys"));

    // The private key goes away outside the program: the next fill sees it.
    QFile::remove(m_ssh + "/id_rsa");
    // Goes to another view and back so that the private keys are filled again. Of the two pairs
    // only id_ed25519 still has its private file.
    VANTREL_CLICK(form.get(), nav(TNavigationTag::ntAllKeys));
    VANTREL_CLICK(form.get(), nav(TNavigationTag::ntPrivateKeys));
    QCOMPARE(rows(*form), 1);
    VANTREL_CLICK(form.get(), nav(TNavigationTag::ntPublicKeys));
    // The three are deploy, the certificate, and id_rsa, which counts as a public key now that its
    // private file is gone. Its status cell still comes from the record that was read at the
    // start.
    QCOMPARE(rows(*form), 3);
    QCOMPARE(cell(*form, rowOf(*form, "id_rsa"), 4), QStringLiteral("Key pair")); // until the next refresh
    QVERIFY(rowOf(*form, "id_ed25519-cert") >= 0); // a certificate has no private key of its own name
    QVERIFY(SaveScreenshot(form.get(), "main-public-keys"));

    // Navigation to other windows leaves the active view as it is.
    const auto answered = AnswerModal([](QWidget *dialog) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("OpenSSH Agent - Loaded Keys"));
        VANTREL_CLICK(dialog, "CloseButton");
    });
    VANTREL_CLICK(form.get(), nav(TNavigationTag::ntLoadedKeys));
    QTRY_VERIFY(*answered);
    QVERIFY(form->findChild<TSSHNavigationButton *>(nav(TNavigationTag::ntPublicKeys))->Active());
}

void MainWindowTest::searchRules_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("type text") << "ed25519" << QStringList {"id_ed25519", "id_ed25519-cert"};
    QTest::newRow("spaces and case") << "  ED25519  " << QStringList {"id_ed25519", "id_ed25519-cert"};
    QTest::newRow("comment") << "server" << QStringList {"id_rsa"};
    // A query of spaces counts as no query and lists all four keys, just as the spaces around
    // "ED25519" above are dropped.
    QTest::newRow("only spaces") << "   " << QStringList {"id_ed25519", "id_rsa", "deploy", "id_ed25519-cert"};
    QTest::newRow("fingerprints are not searched") << "SHA256" << QStringList {};
    // The two queries differ only in the case of their first letter, and the stored name has the
    // capital. Only the second finds it, so letters outside ASCII are compared exactly while
    // "ED25519" above matches in any case.
    QTest::newRow("only ASCII folded") << QString::fromUtf8("ärger") << QStringList {};
    QTest::newRow("non-ASCII as typed") << QString::fromUtf8("Ärger") << QStringList {"id_rsa"};
}

// Stores a display name for id_rsa before the window is built, so that the start picks it up, then
// puts the query into the box and compares the names left in the list.
void MainWindowTest::searchRules()
{
    QFETCH(QString, query);
    QFETCH(QStringList, names);
    // A display name with a non-ASCII capital.
    std::unique_ptr<TSSHKeyInfo> record;
    QString message;
    QVERIFY(LoadPublicKeyFile(m_ssh + "/id_rsa.pub", record, message));
    // Names are stored by fingerprint, which is why the public key file is read first.
    QVERIFY(SaveDisplayName(record->Fingerprint(), QString::fromUtf8("id_rsa Ärger"), message));
    auto form = makeForm();
    VANTREL_CLICK(form.get(), nav(TNavigationTag::ntSearchKeys));
    auto *search = form->findChild<QLineEdit *>("FSearchEdit");
    QVERIFY(search->isVisible());
    search->setText(query); // as typed: the change handler filters
    // Cuts each name at its first space, so "id_rsa Ärger" is compared as "id_rsa". The names in
    // the data rows can then be the same whether or not a display name is involved.
    QStringList shown;
    for (int row = 0; row < rows(*form); ++row)
        shown << cell(*form, row, 0).section(' ', 0, 0);
    QStringList expected = names;
    shown.sort();
    expected.sort();
    QCOMPARE(shown, expected);
}

// Entering the search a second time must not bring back the former query. Leaving it also has to
// lift the filter, which the return from one row to four shows.
void MainWindowTest::leavingSearchEmptiesTheBox()
{
    auto form = makeForm();
    VANTREL_CLICK(form.get(), nav(TNavigationTag::ntSearchKeys));
    auto *search = form->findChild<QLineEdit *>("FSearchEdit");
    QTest::keyClicks(search, "rsa");
    QCOMPARE(rows(*form), 1);
    QVERIFY(SaveScreenshot(form.get(), "main-search"));
    VANTREL_CLICK(form.get(), nav(TNavigationTag::ntAllKeys));
    QVERIFY(!search->isVisible());
    QVERIFY(search->text().isEmpty());
    QCOMPARE(rows(*form), 4);
    VANTREL_CLICK(form.get(), nav(TNavigationTag::ntSearchKeys));
    QVERIFY(search->text().isEmpty());
}

#ifndef Q_OS_WIN
// Covers what the agent adds to the list: the status of each listed key, and the number of loaded
// keys in the status text after a sync, with the agent running and after it has stopped.
void MainWindowTest::agentMarkingAndSync()
{
    AgentFixture agent;
    QString error;
    VANTREL_REQUIRE(agent.start(error), error);
    // A key that the agent holds but the list does not show. The sync then reports 2 loaded
    // although only id_rsa is marked, so the number is that of the agent's keys and not of the
    // marked rows.
    const QString outsider = GenerateKey(m_profile->root() + "/elsewhere", "outsider", "ed25519");
    QCOMPARE(agent.sshAdd({m_ssh + "/id_rsa", outsider}), 0);
    auto form = makeForm();
    QCOMPARE(cell(*form, rowOf(*form, "id_rsa"), 4), QStringLiteral("Loaded"));
    QCOMPARE(cell(*form, rowOf(*form, "id_ed25519"), 4), QStringLiteral("Key pair"));

    QTest::mouseClick(form->findChild<QToolButton *>("SyncButton"), Qt::LeftButton);
    // The time is on a 12-hour clock without a leading zero for the hour: "9:05:07 am" fits,
    // "09:05:07 am" and "13:05:07 pm" do not.
    const QRegularExpression synced(
        "^Synchronized at ([1-9]|1[0-2]):[0-5]\\d:[0-5]\\d (am|pm) - 4 key\\(s\\) shown, 2 loaded in the agent\\.$");
    QVERIFY2(synced.match(form->StatusText()).hasMatch(), qPrintable(form->StatusText()));

    // With the agent gone the next sync has to report none loaded and set the row back to what the
    // files alone say, instead of keeping the former marking.
    agent.stop();
    VANTREL_CLICK(form.get(), "SyncButton");
    QVERIFY2(form->StatusText().endsWith("4 key(s) shown, 0 loaded in the agent."), qPrintable(form->StatusText()));
    QCOMPARE(cell(*form, rowOf(*form, "id_rsa"), 4), QStringLiteral("Key pair"));
}
#endif

// With nothing selected the panel shows a hint; after a selection it shows name, type and size,
// fingerprint and the path of the public file. The size set near the end is for the screenshot
// only.
void MainWindowTest::detailsFollowSelection()
{
    auto form = makeForm();
    auto *name = form->findChild<QLabel *>("FDetailName");
    QCOMPARE(name->text(), QStringLiteral("Select a key to view its details"));
    QVERIFY(select(*form, "id_rsa"));
    const TSSHKeyInfo *key = form->SelectedKey();
    QVERIFY(key);
    QCOMPARE(name->text(), QStringLiteral("id_rsa  -  RSA 3072-bit"));
    QCOMPARE(form->findChild<QLabel *>("FDetailFingerprint")->text(), "Fingerprint:  " + key->Fingerprint());
    QCOMPARE(form->findChild<QLabel *>("FDetailLocation")->text(), "Location:  " + shown(m_ssh + "/id_rsa.pub"));
    form->resize(880, 600);
    QVERIFY(SaveScreenshot(form.get(), "main-all-keys"));
}

void MainWindowTest::selectionSurvivesRefills()
{
    auto form = makeForm();
    auto *name = form->findChild<QLabel *>("FDetailName");
    auto *location = form->findChild<QLabel *>("FDetailLocation");
    // Asks the window for its selected key each time. A refresh makes new records, so a pointer
    // kept from before it must not be used.
    const auto selectedName = [&form] { return form->SelectedKey() ? form->SelectedKey()->Name() : QString(); };
    QVERIFY(select(*form, "id_rsa"));

    // Every fill that keeps the key listed keeps it selected, and the details with it.
    VANTREL_TRIGGER(form.get(), "RefreshAction"); // new records
    QCOMPARE(selectedName(), QStringLiteral("id_rsa"));
    VANTREL_CLICK(form.get(), "SyncButton");
    QCOMPARE(selectedName(), QStringLiteral("id_rsa"));
    // Imports a file that the list already has, which adds a row without reading the folder again;
    // the selection stays on id_rsa.
    m_prompts.answerText(m_ssh + "/deploy.pub");
    VANTREL_TRIGGER(form.get(), "ImportKeyAction");
    QCOMPARE(selectedName(), QStringLiteral("id_rsa"));
    VANTREL_CLICK(form.get(), nav(TNavigationTag::ntPrivateKeys));
    QCOMPARE(selectedName(), QStringLiteral("id_rsa"));
    m_prompts.answerText("Build server");
    VANTREL_TRIGGER(form.get(), "RenameKeyAction");
    QCOMPARE(selectedName(), QStringLiteral("Build server"));
    QCOMPARE(name->text(), QStringLiteral("Build server  -  RSA 3072-bit"));
    QCOMPARE(location->text(), "Location:  " + shown(m_ssh + "/id_rsa.pub"));
    // With the record emptied first, a later "Select a key first." would show up as the only
    // prompt, which is how the copy proves that it still had its key.
    m_prompts.clear();
    VANTREL_TRIGGER(form.get(), "CopyPublicKeyAction"); // the next command has its key
    QVERIFY(m_prompts.shown.isEmpty());

    // A key the view leaves out is no longer selected, and the details say so.
    VANTREL_CLICK(form.get(), nav(TNavigationTag::ntPublicKeys));
    // id_rsa still has its private file, so this view leaves it out. Going back to all keys does
    // not select it again: the selection is dropped for good, not set aside.
    QVERIFY(!form->SelectedKey());
    QCOMPARE(name->text(), QStringLiteral("Select a key to view its details"));
    QVERIFY(location->text().isEmpty());
    VANTREL_CLICK(form.get(), nav(TNavigationTag::ntAllKeys));
    QVERIFY(!form->SelectedKey());
    QCOMPARE(name->text(), QStringLiteral("Select a key to view its details"));

    // Nor is a key whose file went away outside the program.
    QVERIFY(select(*form, "deploy"));
    QFile::remove(m_ssh + "/deploy.pub");
    VANTREL_TRIGGER(form.get(), "RefreshAction");
    QVERIFY(!form->SelectedKey());
    QCOMPARE(name->text(), QStringLiteral("Select a key to view its details"));

    // A search that drops the key drops the selection; one that keeps it keeps it.
    VANTREL_CLICK(form.get(), nav(TNavigationTag::ntSearchKeys));
    QVERIFY(select(*form, "Build server"));
    auto *search = form->findChild<QLineEdit *>("FSearchEdit");
    // "build" matches the display name "Build server" given above, so the selected row stays
    // through each letter; with the "x" the query is "buildx" and matches nothing.
    QTest::keyClicks(search, "build");
    QCOMPARE(selectedName(), QStringLiteral("Build server"));
    QTest::keyClicks(search, "x");
    QVERIFY(!form->SelectedKey());
    QCOMPARE(name->text(), QStringLiteral("Select a key to view its details"));
}

void MainWindowTest::listFollowsFileNames()
{
    // Names whose order differs between upper-casing (a Windows listing) and
    // lower-casing: '_' lies between the capitals and the small letters.
    for (const char *name : {"Zeta", "alpha", "Alpha", "idA"})
        QFile::copy(m_ssh + "/id_rsa.pub", m_ssh + "/" + QString::fromLatin1(name) + ".pub");
    // The order is that of the file names with their extension, upper-cased. "idA" comes before
    // "id_ed25519" because 'A' sorts before '_', while a lower-case 'a' would sort after it.
    // "id_ed25519-cert.pub" comes before "id_ed25519.pub" because '-' sorts before '.'. Names
    // equal but for case, as Alpha and alpha, have the capital first.
    QStringList expected {"Alpha", "alpha", "deploy", "idA", "id_ed25519-cert", "id_ed25519", "id_rsa", "Zeta"};
#ifdef Q_OS_WIN
    // Windows file names ignore case: Alpha.pub is alpha.pub there.
    expected.removeOne("Alpha");
#endif
    auto form = makeForm();
    QStringList shown;
    for (int row = 0; row < rows(*form); ++row)
        shown << cell(*form, row, 0);
    QCOMPARE(shown, expected);

    // vantrel-cli lists the same keys in the same order.
    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"list", "--json"}, &output), 0);
    // The names are taken from each key's file path, cut to the part before ".pub", so that they
    // can be compared with the list of file names above.
    QStringList listed;
    for (const QJsonValue &key : QJsonDocument::fromJson(output.toUtf8()).array())
        listed << QFileInfo(key.toObject().value("location").toString()).completeBaseName();
    QCOMPARE(listed, expected);
}

void MainWindowTest::menuButtonsDropTheirMenus()
{
    auto form = makeForm();
    // Left to right: the six menu buttons, the separator, the six command buttons, none clipping its caption.
    QStringList names;
    for (const char *menu : {"File", "Edit", "View", "Tools", "Keys", "Help"})
        names << QString::fromLatin1(menu) + "MenuButton";
    names << "FToolbarSeparator";
    for (const char *command : {"Sync", "Test Connection", "Copy Public Key", "Export", "Import", "New Key"})
        names << QString::fromLatin1(command) + "Button";
    // The right edge of the control before. geometry().right() is the last pixel inside a control,
    // so a control from 10 to 59 leaves 59 and the next has to start at 60 or later; an overlap or
    // a wrong order fails with the name of the control.
    int right = 0;
    for (const QString &name : names) {
        auto *control = form->findChild<QWidget *>(name);
        QVERIFY2(control, qPrintable(name));
        QVERIFY2(control->x() > right, qPrintable(name));
        right = control->geometry().right();
        // The separator is no tool button and is only checked for its place. For a button, text
        // and icon width together are the least it needs, without any padding.
        if (auto *button = qobject_cast<QToolButton *>(control)) {
            const int textWidth = QFontMetrics(button->font()).horizontalAdvance(button->text());
            const int iconWidth = button->icon().isNull() ? 0 : button->iconSize().width();
            QVERIFY2(button->width() >= textWidth + iconWidth, qPrintable(name));
        }
    }

    auto *fileButton = form->findChild<QToolButton *>("FileMenuButton");
    VANTREL_CLICK(form.get(), "FileMenuButton");
    auto *menu = form->findChild<QMenu *>("FFileMenu");
    QTRY_VERIFY(menu->isVisible());
    // The menu opens with its top left corner at the lower left corner of its button, in screen
    // coordinates.
    QCOMPARE(menu->pos(), fileButton->mapToGlobal(QPoint(0, fileButton->height())));
    QStringList items;
    // Separators have no text and are written as "-", so that their place between the items is
    // compared too. The ampersands mark the letters for keyboard access.
    for (QAction *action : menu->actions())
        items << (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(items, (QStringList {"&New Key...", "&Import Public Key...", "-", "E&xit"}));
    // An open popup menu takes the mouse and keyboard input, so it is closed before the window
    // goes.
    menu->hide();
}

// The states are waited for rather than read at once, since minimising and restoring can take
// effect only after the window system has answered.
void MainWindowTest::trayOpenRestoresTheWindow()
{
    auto form = makeForm();
    form->showMinimized();
    QTRY_VERIFY(form->isMinimized());
    VANTREL_TRIGGER(form.get(), "TrayOpenAction");
    QTRY_VERIFY(!form->isMinimized());
    QVERIFY(form->isVisible());
}

void MainWindowTest::commandsNeedASelection_data()
{
    // How the command is offered: a menu action or a command button, by object name.
    QTest::addColumn<bool>("isAction");
    QTest::addColumn<QString>("control");
    // Each command that works on one key belongs in this list: its row checks that it stops with a
    // message when no key is selected. The buttons repeat two of the menu commands under their own
    // object names, which contain the caption with its spaces.
    for (const char *action : {"KeyPropertiesAction", "CopyPublicKeyAction", "RenameKeyAction", "LoadIntoAgentAction",
                               "LoadWithOptionsAction", "UnloadFromAgentAction", "ExportKeyAction", "InstallKeyAction",
                               "RemoveKeyAction", "DeleteKeyAction"})
        QTest::newRow(action) << true << QString::fromLatin1(action);
    for (const char *button : {"Copy Public KeyButton", "ExportButton"})
        QTest::newRow(button) << false << QString::fromLatin1(button);
}

void MainWindowTest::commandsNeedASelection()
{
    QFETCH(bool, isAction);
    QFETCH(QString, control);
    auto form = makeForm();
    if (isAction)
        VANTREL_TRIGGER(form.get(), control);
    else
        VANTREL_CLICK(form.get(), control);
    // Exactly one prompt: the command must end with the message and not go on to a question or a
    // file dialog.
    QCOMPARE(m_prompts.shown.size(), 1);
    QCOMPARE(m_prompts.last().kind, QStringLiteral("information"));
    QCOMPARE(m_prompts.last().text, QStringLiteral("Select a key first."));
    // A double-click on the list with nothing selected says the same.
    m_prompts.clear();
    QTest::mouseDClick(list(*form)->viewport(), Qt::LeftButton, {}, QPoint(200, 200));
    QCOMPARE(m_prompts.last().text, QStringLiteral("Select a key first."));
}

// File names and key comments come from outside the program, and Qt's labels and tool tips take
// text that looks like markup for rich text. The test puts markup into both and follows it through
// the details panel, the list, the tool tips and the properties dialog.
void MainWindowTest::outsideTextIsPlainText()
{
    // A key file whose name and comment are markup.
#ifdef Q_OS_WIN
    // Windows file names cannot hold < and >; rich text would show an entity as its character.
    const QString name = QStringLiteral("&lt;i&gt;work &amp; key");
#else
    const QString name = QStringLiteral("<i>work key");
#endif
    // And a comment that a right-to-left override would make read as "alice@example.com".
    const QString comment = QStringLiteral("<img src=\"x.png\"><b>boss</b> <a href=\"http://x\">x</a> alice@") +
                            QChar(0x202E) + "moc.elpmaxe";
    const QString shownComment = QString(comment).replace(QChar(0x202E), "\\u202E");
    const QString location = m_ssh + "/" + name + ".pub";
    makeKey(m_ssh, name, comment);
    // A QVERIFY2 inside a lambda returns from the lambda only: the failure is recorded, but the
    // test function itself goes on.
    const auto labelsArePlain = [](QWidget *window) {
        for (QLabel *label : window->findChildren<QLabel *>())
            QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName() + ": " + label->text()));
    };
    // Rich text would drop the tags and take less room than the text as written.
    const auto shownAsWritten = [](QLabel *label) {
        return label->sizeHint().width() >= QFontMetrics(label->font()).horizontalAdvance(label->text());
    };

    auto form = makeForm();
    QVERIFY(select(*form, name));
    labelsArePlain(form.get());
    auto *detailName = form->findChild<QLabel *>("FDetailName");
    auto *detailLocation = form->findChild<QLabel *>("FDetailLocation");
    QCOMPARE(detailName->text(), name + "  -  ED25519 256-bit");
    QCOMPARE(detailLocation->text(), "Location:  " + shown(location));
    QVERIFY(shownAsWritten(detailName));
    QVERIFY(shownAsWritten(detailLocation));
    QCOMPARE(list(*form)->model()->index(rowOf(*form, name), TKeyListModel::ColComment).data().toString(),
             shownComment);
    // A tool tip reads markup as markup unless it is handed over escaped.
    for (const int column : {int(TKeyListModel::ColName), int(TKeyListModel::ColComment)}) {
        const QModelIndex index = list(*form)->model()->index(rowOf(*form, name), column);
        // The cell shows its text as it is, while the tool tip's text is escaped. What the tool
        // tip displays after reading its markup has to equal the cell's text.
        QCOMPARE(ShownToolTip(index.data(Qt::ToolTipRole).toString()), index.data().toString());
    }

    const auto inspected = AnswerModal([&](QWidget *dialog) {
        QCOMPARE(dialog->windowTitle(), name + " - Key Properties");
        labelsArePlain(dialog);
        QCOMPARE(dialog->findChild<QLabel *>("NameLabel")->text(), name);
        QCOMPARE(dialog->findChild<QLabel *>("CommentValue")->text(), shownComment);
        QCOMPARE(dialog->findChild<QLabel *>("LocationValue")->text(), shown(location));
        for (const char *label : {"NameLabel", "CommentValue", "LocationValue"})
            QVERIFY2(shownAsWritten(dialog->findChild<QLabel *>(label)), label);
        QVERIFY(SaveScreenshot(dialog, "key-properties-markup"));
        VANTREL_CLICK(dialog, "CloseButton");
    });
    VANTREL_TRIGGER(form.get(), "KeyPropertiesAction");
    QTRY_VERIFY(*inspected);
}

void MainWindowTest::menusShowTheirKeys_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("keys");
    QTest::newRow("new key") << "NewKeyAction"
                             << "Ctrl+N";
    QTest::newRow("import") << "ImportKeyAction"
                            << "Ctrl+I";
    QTest::newRow("exit") << "ExitAction"
                          << "Ctrl+Q";
    QTest::newRow("properties") << "KeyPropertiesAction"
                                << "Return";
    QTest::newRow("copy") << "CopyPublicKeyAction"
                          << "Ctrl+C";
    QTest::newRow("refresh") << "RefreshAction"
                             << "F5";
    QTest::newRow("search") << "SearchKeysAction"
                            << "Ctrl+F";
    QTest::newRow("delete") << "DeleteKeyAction"
                            << "Del";
    QTest::newRow("about") << "AboutAction"
                           << "F1";
    QTest::newRow("rename has none") << "RenameKeyAction"
                                     << "";
}

// Reads the shortcut in its portable form, which does not change with the platform or the
// language. The parent check makes sure that the action is an item of a menu, where the shortcut
// is printed.
void MainWindowTest::menusShowTheirKeys()
{
    QFETCH(QString, action);
    QFETCH(QString, keys);
    auto form = makeForm();
    auto *item = form->findChild<QAction *>(action);
    QVERIFY(item);
    // What the open menu prints beside the item.
    QCOMPARE(item->shortcut().toString(QKeySequence::PortableText), keys);
    QVERIFY(qobject_cast<QMenu *>(item->parent()));
}

// Sends real key presses to the focused widget instead of triggering actions, so it also covers
// where each shortcut is valid. Most keys are pressed on the list; the last one is pressed in the
// search box, to show that ending the program works from there too.
void MainWindowTest::keysReachTheCommands()
{
    auto form = makeForm();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QTableView *keys = list(*form);
    // After a modal window the desktop gives the focus back to the main window; offscreen, the test does.
    const auto backToTheList = [&] {
        form->activateWindow();
        keys->setFocus();
        return QTest::qWaitForWindowActive(form.get()) && QApplication::focusWidget() == keys;
    };
    QVERIFY(backToTheList());
    QVERIFY(select(*form, "id_rsa"));

    // Ctrl+C and Enter act on the selected key while the list has the focus.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(keys, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8(ReadFile(m_ssh + "/id_rsa.pub").trimmed()));
    // The main Enter key and the one on the number pad are two key codes in Qt, and the second
    // comes with the keypad modifier. Both have to open the properties although the menu shows
    // only "Return".
    for (const Qt::Key enter : {Qt::Key_Return, Qt::Key_Enter}) {
        QString opened;
        auto answered = AnswerWindow<TKeyPropertiesDialog>([&](TKeyPropertiesDialog *dialog) {
            opened = dialog->windowTitle();
            dialog->reject();
        });
        QTest::keyClick(keys, enter, enter == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QTRY_VERIFY(*answered);
        QVERIFY2(!opened.isEmpty(), "Enter did not open the key's properties");
        QTRY_VERIFY(backToTheList());
    }
    // Delete asks first; No keeps the files.
    m_prompts.clear();
    // The answer is queued before the key is pressed, because the question is asked and answered
    // within the key press.
    m_prompts.answerYes(false);
    QTest::keyClick(keys, Qt::Key_Delete);
    QCOMPARE(m_prompts.last().kind, QStringLiteral("confirmWarning"));
    QVERIFY(m_prompts.last().text.startsWith("Are you sure you want to delete \"id_rsa\"?"));
    QVERIFY(QFile::exists(m_ssh + "/id_rsa.pub"));

    // F5 lists what the disk holds now.
    makeKey(m_ssh, "added_later");
    QTest::keyClick(keys, Qt::Key_F5);
    QVERIFY(rowOf(*form, "added_later") >= 0);

    // Ctrl+I asks for the file to import; Ctrl+N opens the wizard; F1 the about box.
    m_prompts.answerText(QString());
    QTest::keyClick(keys, Qt::Key_I, Qt::ControlModifier);
    QCOMPARE(m_prompts.fileRequests.last().Title, QStringLiteral("Import an OpenSSH public key for this session"));
    auto wizard = AnswerWindow<TGenerateKeyWizard>([](TGenerateKeyWizard *) {});
    QTest::keyClick(keys, Qt::Key_N, Qt::ControlModifier);
    QTRY_VERIFY(*wizard);
    QTRY_VERIFY(backToTheList());
    auto about = AnswerWindow<TAboutDialog>([](TAboutDialog *) {});
    QTest::keyClick(keys, Qt::Key_F1);
    QTRY_VERIFY(*about);
    QTRY_VERIFY(backToTheList());

    // Ctrl+F opens the search with the focus in its box, from anywhere in the window.
    QTest::keyClick(keys, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(form->ViewMode(), TViewMode::vmSearchKeys);
    auto *search = form->findChild<QLineEdit *>("FSearchEdit");
    QVERIFY(search->isVisible());
    QTRY_COMPARE(QApplication::focusWidget(), search);

    // Ctrl+Q ends the program: the window closes.
    QTest::keyClick(search, Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(!form->isVisible());
}

// The list's shortcuts are keys that a text box needs for editing. The test gives each of them a
// chance to do harm, with a key selected and the focus in the box, and then checks that only the
// box has changed.
void MainWindowTest::listKeysStayInTheSearchBox()
{
    // In the search box Delete, Ctrl+C and Enter are the box's own keys: no key is deleted, copied or opened.
    auto form = makeForm();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QVERIFY(select(*form, "id_rsa"));
    QTest::keyClick(list(*form), Qt::Key_F, Qt::ControlModifier);
    auto *search = form->findChild<QLineEdit *>("FSearchEdit");
    QTRY_COMPARE(QApplication::focusWidget(), search);
    QTest::keyClicks(search, "rsa");
    // Selected again after the search has refilled the list, so that a shortcut that did reach the
    // list would have a key to act on.
    QVERIFY(select(*form, "id_rsa"));
    search->setFocus();
    m_prompts.clear();
    // A known text that neither command leaves in place: after Ctrl+C "rsa" means that the box
    // copied its selection, where a key line would mean that the list's command ran.
    QGuiApplication::clipboard()->setText("before");
    search->selectAll();
    QTest::keyClick(search, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("rsa"));
    QTest::keyClick(search, Qt::Key_Return);
    // End and Left put the cursor between the "s" and the "a" of "rsa", so Delete takes the "a"
    // and leaves "rs". With the cursor at the end it would have nothing to remove.
    QTest::keyClick(search, Qt::Key_End);
    QTest::keyClick(search, Qt::Key_Left);
    QTest::keyClick(search, Qt::Key_Delete);
    QCOMPARE(search->text(), QStringLiteral("rs"));
    QVERIFY2(m_prompts.shown.isEmpty(), qPrintable(m_prompts.last().text));
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(QFile::exists(m_ssh + "/id_rsa.pub"));
}

void MainWindowTest::navigationByKeyboard()
{
    auto form = makeForm();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    auto *all = form->findChild<TSSHNavigationButton *>(nav(TNavigationTag::ntAllKeys));
    auto *priv = form->findChild<TSSHNavigationButton *>(nav(TNavigationTag::ntPrivateKeys));
    auto *pub = form->findChild<TSSHNavigationButton *>(nav(TNavigationTag::ntPublicKeys));
    auto *search = form->findChild<TSSHNavigationButton *>(nav(TNavigationTag::ntSearchKeys));
    auto *loaded = form->findChild<TSSHNavigationButton *>(nav(TNavigationTag::ntLoadedKeys));
    QVERIFY(all && priv && pub && search && loaded);
    const QImage unfocused = all->grab().toImage();

    // From the key list, where the window starts, Tab leaves the list with the
    // selected key kept, and going round the window comes to the entries.
    auto *list = form->findChild<QTableView *>("FKeyList");
    list->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(list->hasFocus());
    // A table view can use Tab to step from cell to cell. Comparing the current cell before and
    // after shows that Tab moved the focus out and left the cell alone.
    const QModelIndex selected = list->currentIndex();
    QTest::keyClick(list, Qt::Key_Tab);
    QVERIFY(!list->hasFocus());
    QCOMPARE(list->currentIndex(), selected);
    bool reached = false;
    // Tab goes round the window, so the loop needs a bound: 40 presses without meeting an entry is
    // a failure instead of an endless run.
    for (int i = 0; i < 40 && !reached; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached = qobject_cast<TSSHNavigationButton *>(QApplication::focusWidget()) != nullptr;
    }
    QVERIFY(reached);

    // Tab reaches the entries; the arrows walk them, across the section titles, and stop at the ends.
    all->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(all->hasFocus());
    QTest::keyClick(all, Qt::Key_Tab);
    QTRY_VERIFY(priv->hasFocus());
    QTest::keyClick(priv, Qt::Key_Up);
    QVERIFY(all->hasFocus());
    QTest::keyClick(all, Qt::Key_Up);
    QVERIFY(all->hasFocus());
    // More presses than there are entries, so the focus has to stop at the last one; if the arrows
    // wrapped round, it could end elsewhere.
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), loaded);
    // Moving the focus chooses nothing.
    QCOMPARE(form->ViewMode(), TViewMode::vmAllKeys);

    // Space and Enter choose the entry with the focus.
    pub->setFocus(Qt::TabFocusReason);
    QTest::keyClick(pub, Qt::Key_Space);
    QCOMPARE(form->ViewMode(), TViewMode::vmPublicKeys);
    QVERIFY(pub->Active() && !all->Active());
    search->setFocus(Qt::TabFocusReason);
    QTest::keyClick(search, Qt::Key_Return);
    QCOMPARE(form->ViewMode(), TViewMode::vmSearchKeys);

    // The entry with the focus shows a frame that the others do not have.
    all->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(all->hasFocus());
    const QImage focused = all->grab().toImage();
    QVERIFY(focused != unfocused);
    QVERIFY(SaveScreenshot(form.get(), "main-keyboard-focus"));
}

// Reads the window through Qt's accessibility interfaces, as a screen reader does. The navigation
// entries and the header paint themselves, so their role, name and state have to be supplied by
// their own classes.
void MainWindowTest::assistiveTechnologyNames()
{
    auto form = makeForm();
    struct Entry
    {
        TNavigationTag tag;
        const char *name;
    };
    for (const Entry &entry :
         {Entry {TNavigationTag::ntAllKeys, "All Keys"}, Entry {TNavigationTag::ntPrivateKeys, "Private Keys"},
          Entry {TNavigationTag::ntPublicKeys, "Public Keys"}, Entry {TNavigationTag::ntSearchKeys, "Search for Keys"},
          Entry {TNavigationTag::ntKeyHealth, "Key Health"}, Entry {TNavigationTag::ntHosts, "Hosts"},
          Entry {TNavigationTag::ntTestConnection, "Test Connection"},
          Entry {TNavigationTag::ntLoadedKeys, "Loaded Keys"}}) {
        auto *button = form->findChild<QWidget *>(nav(entry.tag));
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::Button);
        QCOMPARE(accessible->text(QAccessible::Name), QString::fromLatin1(entry.name));
        QVERIFY2(!accessible->text(QAccessible::Description).isEmpty(), entry.name);
        QVERIFY(accessible->state().focusable);
        // The entry of the view on show reports itself as checked, which is how the active view
        // can be told without seeing its colour.
        QCOMPARE(bool(accessible->state().checked), entry.tag == TNavigationTag::ntAllKeys);
        QVERIFY(accessible->actionInterface());
    }
    // Pressing through the assistive technology chooses the view, as a click does.
    QAccessibleInterface *priv =
        QAccessible::queryAccessibleInterface(form->findChild<QWidget *>(nav(TNavigationTag::ntPrivateKeys)));
    // Goes through the action interface and not a mouse event, and must end in the same change of
    // view; the header's name below then follows that view.
    priv->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(form->ViewMode(), TViewMode::vmPrivateKeys);
    QVERIFY(priv->state().checked);

    QAccessibleInterface *header = QAccessible::queryAccessibleInterface(form->findChild<QWidget *>("FHeader"));
    QCOMPARE(header->role(), QAccessible::Heading);
    QCOMPARE(header->text(QAccessible::Name), QStringLiteral("Private Keys"));
    QVERIFY(!header->text(QAccessible::Description).isEmpty());

    QAccessibleInterface *keys = QAccessible::queryAccessibleInterface(list(*form));
    QCOMPARE(keys->role(), QAccessible::Table);
    QCOMPARE(keys->text(QAccessible::Name), QStringLiteral("Keys"));
    QVERIFY(!keys->text(QAccessible::Description).isEmpty());
    QVERIFY(keys->tableInterface());
    QCOMPARE(keys->tableInterface()->columnCount(), 5);

    QAccessibleInterface *search = QAccessible::queryAccessibleInterface(form->findChild<QWidget *>("FSearchEdit"));
    QCOMPARE(search->role(), QAccessible::EditableText);
    QVERIFY(!search->text(QAccessible::Name).isEmpty());
    // The buttons of the bar are named by their captions.
    for (QToolButton *button : form->findChildren<QToolButton *>()) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
        QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(), qPrintable(button->objectName()));
    }
}

// An import adds a row for this session and leaves the key folder untouched, an export writes one
// line to a new file, and a sync reads the folder again and so drops the import.
void MainWindowTest::importExportCopy()
{
    auto form = makeForm();
    const QString elsewhere = makeKey(m_profile->root() + "/import", "shared", "from a colleague");
    // A key type with no key data after it, which is enough to fail as a public key.
    WriteFile(m_profile->root() + "/import/broken.pub", "ssh-ed25519\n");

    m_prompts.answerText(QString()); // cancelled
    VANTREL_TRIGGER(form.get(), "ImportKeyAction");
    QCOMPARE(rows(*form), 4);
    m_prompts.answerText(m_profile->root() + "/import/broken.pub");
    VANTREL_TRIGGER(form.get(), "ImportKeyAction");
    QCOMPARE(m_prompts.last().kind, QStringLiteral("error"));
    QCOMPARE(m_prompts.last().text, QStringLiteral("The file is not a valid one-line OpenSSH public key."));
    QCOMPARE(rows(*form), 4);
    m_prompts.answerText(elsewhere + ".pub");
    VANTREL_TRIGGER(form.get(), "ImportKeyAction");
    QCOMPARE(m_prompts.fileRequests.last().Title, QStringLiteral("Import an OpenSSH public key for this session"));
    QCOMPARE(rows(*form), 5);
    // Row 4 is the fifth row: an import goes to the end and is not sorted in. deleteRefusals()
    // relies on this when it selects the last row.
    QCOMPARE(cell(*form, 4, 0), QStringLiteral("shared")); // appended last
    QCOMPARE(form->StatusText(), QStringLiteral("Public key imported for this session; no files were copied."));
    QVERIFY(!QFile::exists(m_ssh + "/shared.pub"));

    QVERIFY(select(*form, "id_rsa"));
    const QString target = m_profile->root() + "/exported.pub";
    m_prompts.answerText(target);
    VANTREL_CLICK(form.get(), "ExportButton");
    QCOMPARE(m_prompts.fileRequests.last().InitialPath, QStringLiteral("id_rsa.pub"));
    QVERIFY(m_prompts.fileRequests.last().ConfirmOverwrite);
    // The exported line is the trimmed key line followed by a carriage return and a line feed,
    // whatever line end the source file has.
    QCOMPARE(ReadFile(target), ReadFile(m_ssh + "/id_rsa.pub").trimmed() + "\r\n");
    QCOMPARE(form->StatusText(), "Public key exported to " + target);

    VANTREL_CLICK(form.get(), "Copy Public KeyButton");
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8(ReadFile(m_ssh + "/id_rsa.pub").trimmed()));
    QCOMPARE(form->StatusText(), Text(TPlatformText::ClipboardCopied));

    // Sync drops the session-only import.
    VANTREL_CLICK(form.get(), "SyncButton");
    QCOMPARE(rows(*form), 4);
}

void MainWindowTest::renameShowsAfterRefresh()
{
    auto form = makeForm();
    // The same deploy.pub by a roundabout path: with the profile in /tmp/p this is
    // /tmp/p/../p/.ssh/deploy.pub. It is listed as a fifth row, which the refresh after the
    // renaming then drops.
    m_prompts.answerText(m_profile->root() + "/../" + QFileInfo(m_profile->root()).fileName() + "/.ssh/deploy.pub");
    VANTREL_TRIGGER(form.get(), "ImportKeyAction");
    QCOMPARE(rows(*form), 5);
    QVERIFY(select(*form, "id_rsa"));
    // Only spaces: the name is trimmed before it is checked, so this counts as empty and gets a
    // message, whereas the null text further down is a cancel and gets none.
    m_prompts.answerText("   ");
    VANTREL_TRIGGER(form.get(), "RenameKeyAction");
    QCOMPARE(m_prompts.lastInputInitial, QStringLiteral("id_rsa"));
    QCOMPARE(m_prompts.last().text, QStringLiteral("Enter a key name."));
    m_prompts.answerText(QString());
    VANTREL_TRIGGER(form.get(), "RenameKeyAction"); // cancelled
    QVERIFY(rowOf(*form, "id_rsa") >= 0);
    m_prompts.answerText("  Build server key ");
    VANTREL_TRIGGER(form.get(), "RenameKeyAction");
    QVERIFY(rowOf(*form, "Build server key") >= 0);
    // A successful renaming reads the folder again to show the new name, and session imports do
    // not survive that.
    QCOMPARE(rows(*form), 4); // the import is gone with the refresh
    QCOMPARE(form->StatusText(), QStringLiteral("Key display name updated. Key files were not renamed."));
    QVERIFY(QFile::exists(m_ssh + "/id_rsa.pub"));
}

#ifndef Q_OS_WIN
void MainWindowTest::loadedMeansTheAgentsOwnFingerprint()
{
    AgentFixture agent;
    QString error;
    VANTREL_REQUIRE(agent.start(error), error);
    // The agent holds a key whose comment is id_ed25519's fingerprint: that does not make id_ed25519 loaded.
    QTemporaryDir elsewhere;
    // The agent's listing prints each key's comment on the same line as its fingerprint. With this
    // comment the fingerprint of id_ed25519 stands in the line of another key, so a search through
    // the whole line would mark the wrong one.
    const QString decoy =
        GenerateKey(elsewhere.path(), "decoy", "ed25519", 0, SshKeygenFingerprint(m_ssh + "/id_ed25519.pub"));
    // "--" ends the options, so the path after it is taken as a file name whatever it begins with.
    QCOMPARE(agent.sshAdd({"--", decoy}), 0);
    auto form = makeForm();
    QCOMPARE(cell(*form, rowOf(*form, "id_ed25519"), 4), QStringLiteral("Key pair"));
    QVERIFY(select(*form, "id_ed25519"));
    useTerminal("");
    VANTREL_TRIGGER(form.get(), "LoadIntoAgentAction");
    QCOMPARE(m_prompts.last().text, QStringLiteral("The selected key was loaded into the OpenSSH agent."));
    // The loading really went through a terminal once. Had the decoy been taken for the key, the
    // command would have reported it as loaded without starting one.
    QCOMPARE(TerminalStarts(m_profile->root()), 1);
    QCOMPARE(cell(*form, rowOf(*form, "id_ed25519"), 4), QStringLiteral("Loaded"));

    // Unloading asks with No as the default answer.
    m_prompts.answerYes(false);
    VANTREL_TRIGGER(form.get(), "UnloadFromAgentAction");
    QCOMPARE(m_prompts.last().kind, QStringLiteral("confirm"));
    QVERIFY(m_prompts.last().defaultNo);
}
#endif

void MainWindowTest::unreadableKeysListedWithTheirReason()
{
    // An SSH-1 key: listed, with why it cannot be read, and no fingerprint to name it by.
    QVERIFY(WriteFile(m_ssh + "/legacy.pub", "1024 65537 123456789012345678901234567890 old@host\n"));
    const auto removeLegacy = qScopeGuard([this] { QFile::remove(m_ssh + "/legacy.pub"); });
    auto form = makeForm();
    const int row = rowOf(*form, "legacy");
    QVERIFY(row >= 0);
    QCOMPARE(cell(*form, row, 1), QStringLiteral("Unknown"));
    // The comment column carries the reason when a key cannot be read, so the row explains itself
    // without a further dialog.
    QVERIFY2(cell(*form, row, 3).contains("SSH-1"), qPrintable(cell(*form, row, 3)));
    QVERIFY(select(*form, "legacy"));
    // Queued but not to be used: names are stored by fingerprint, this row has none, and so the
    // command has to refuse before it asks. The answer left over is dropped at the end of the
    // test.
    m_prompts.answerText("a name for it");
    VANTREL_TRIGGER(form.get(), "RenameKeyAction");
    QCOMPARE(m_prompts.last().kind, QStringLiteral("information"));
    QVERIFY(m_prompts.last().text.startsWith("No key could be read from this file, so it cannot be given a display "
                                             "name."));
    QVERIFY(rowOf(*form, "legacy") >= 0);
    // Either no name was ever stored and there is no file, or the file exists without this name;
    // both are right.
    QVERIFY(!QFile::exists(DisplayNameStorePath()) || !ReadFile(DisplayNameStorePath()).contains("a name for it"));
    m_prompts.clearAnswers();
}

// Takes one window through loading and unloading, first without an agent and then with one started
// while the window is open. Each step relies on the agent's contents after the step before it, so
// the order has to be kept.
void MainWindowTest::loadAndUnloadWithTheAgent()
{
    auto form = makeForm();
    QVERIFY(select(*form, "id_rsa"));
    VANTREL_TRIGGER(form.get(), "LoadIntoAgentAction");
    QCOMPARE(m_prompts.last().text, Text(TPlatformText::AgentServiceNotRunning));
#ifdef Q_OS_WIN
    QSKIP("the rest needs a running agent, which OpenSSH for Windows provides and Wine cannot run");
#else
    AgentFixture agent;
    QString error;
    VANTREL_REQUIRE(agent.start(error), error);
    useTerminal("");
    VANTREL_TRIGGER(form.get(), "LoadIntoAgentAction");
    QCOMPARE(m_prompts.last().text, QStringLiteral("The selected key was loaded into the OpenSSH agent."));
    QCOMPARE(form->StatusText(), QStringLiteral("Key loaded into the OpenSSH agent."));
    QVERIFY(form->isEnabled());
    // While the terminal tool runs the window is disabled and shows a wait cursor. Both have to be
    // undone once the command is over, or the window would stay unusable.
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(cell(*form, rowOf(*form, "id_rsa"), 4), QStringLiteral("Loaded"));
    const int starts = TerminalStarts(m_profile->root());
    QCOMPARE(starts, 1);

    QVERIFY(select(*form, "id_rsa"));
    VANTREL_TRIGGER(form.get(), "LoadIntoAgentAction");
    QCOMPARE(m_prompts.last().text, QStringLiteral("This key is already loaded in the OpenSSH agent."));
    // The count of terminals has not changed: the command sees that the key is loaded and does not
    // ask for a passphrase in vain.
    QCOMPARE(TerminalStarts(m_profile->root()), starts);

    // A key whose private half is missing.
    QVERIFY(select(*form, "deploy"));
    VANTREL_TRIGGER(form.get(), "LoadIntoAgentAction");
    QCOMPARE(m_prompts.last().kind, QStringLiteral("error"));
    QCOMPARE(m_prompts.last().text, QStringLiteral("The matching private-key file was not found."));

    QVERIFY(select(*form, "id_ed25519"));
    VANTREL_TRIGGER(form.get(), "UnloadFromAgentAction");
    QCOMPARE(m_prompts.last().text, QStringLiteral("The selected key is not currently loaded in the agent."));

    QVERIFY(select(*form, "id_rsa"));
    m_prompts.answerYes(false);
    VANTREL_TRIGGER(form.get(), "UnloadFromAgentAction");
    QCOMPARE(m_prompts.last().text, QStringLiteral("Unload the selected identity from the OpenSSH agent?\r\n\r\n"
                                                   "The key files will not be deleted."));
    QCOMPARE(cell(*form, rowOf(*form, "id_rsa"), 4), QStringLiteral("Loaded"));
    m_prompts.answerYes();
    VANTREL_TRIGGER(form.get(), "UnloadFromAgentAction");
    QCOMPARE(cell(*form, rowOf(*form, "id_rsa"), 4), QStringLiteral("Key pair"));
    QCOMPARE(form->StatusText(), QStringLiteral("Selected identity unloaded from the OpenSSH agent."));

    QCOMPARE(agent.sshAdd({m_ssh + "/id_rsa", m_ssh + "/id_ed25519"}), 0);
    QString listing;
    agent.sshAdd({"-l"}, &listing);
    // Counts the agent's keys by their fingerprints, one to a line. The exact number is taken from
    // the agent and not written down here, and serves to show that a No to unloading all changes
    // nothing.
    const int loaded = int(listing.count("SHA256:")); // ssh-add takes the key's certificate along
    QVERIFY(loaded >= 2);
    m_prompts.answerYes(false);
    VANTREL_TRIGGER(form.get(), "UnloadAllAction");
    agent.sshAdd({"-l"}, &listing);
    QCOMPARE(int(listing.count("SHA256:")), loaded);
    m_prompts.answerYes();
    VANTREL_TRIGGER(form.get(), "UnloadAllAction");
    QCOMPARE(form->StatusText(), QStringLiteral("All identities unloaded from the OpenSSH agent."));
    QVERIFY(form->AgentFingerprints().isEmpty());
#endif
}

// Deletes a pair and then a lone public key. It checks the question, the files in the trash with
// their place of origin, the stored name and the rows that remain; outside Windows also that the
// key has left the agent.
void MainWindowTest::deleteMovesFilesToTrash()
{
#ifdef Q_OS_WIN
    VANTREL_REQUIRE(!m_wineTrash.isEmpty(), "XDG_DATA_HOME, where Wine keeps the Recycle Bin");
    const QString trash = m_wineTrash + "/files";
    // The files go to the Recycle Bin without the shell asking anything.
    const ShellDeletionQuestion shellQuestion;
    // Runs at each way out of the test, also after a failed check. It is declared after the object
    // that it reads, so it runs while that object still exists.
    const auto unasked =
        qScopeGuard([&shellQuestion] { QVERIFY2(!shellQuestion.asked, "the shell asked to delete for good"); });
#else
    // The key is loaded: the deletion unloads it before its files go.
    AgentFixture agent;
    QString error;
    VANTREL_REQUIRE(agent.start(error), error);
    QCOMPARE(agent.sshAdd({m_ssh + "/id_rsa"}), 0);
    const QString trash = m_profile->root() + "/.local/share/Trash/files";
#endif
    auto form = makeForm();
    QVERIFY(select(*form, "id_rsa"));
    QString message;
    QVERIFY(SaveDisplayName(form->SelectedKey()->Fingerprint(), "named", message));
    VANTREL_TRIGGER(form.get(), "RefreshAction");
    QVERIFY(select(*form, "named"));

    m_prompts.answerYes(false);
    VANTREL_TRIGGER(form.get(), "DeleteKeyAction");
    QCOMPARE(m_prompts.last().kind, QStringLiteral("confirmWarning"));
    QVERIFY(QFile::exists(m_ssh + "/id_rsa"));
    // The question lists the files that will go, each by its full path, under the display name of
    // the key. The text is kept for the checks because later prompts replace the last one.
    const QString question = m_prompts.last().text;
    QVERIFY(question.startsWith("Are you sure you want to delete \"named\"?\r\n\r\n"));
    QVERIFY2(question.contains("Public key:\r\n" + shown(m_ssh + "/id_rsa.pub") + "\r\n\r\nPrivate key:\r\n" +
                               shown(m_ssh + "/id_rsa")),
             qPrintable(QString(question).replace("\r\n", " | ")));

    // Taken before the deletion, since the record of the key goes with it and the fingerprint is
    // needed afterwards to look for its name and its entry in the agent.
    const QString fingerprint = form->SelectedKey()->Fingerprint();
    m_prompts.answerYes();
    VANTREL_TRIGGER(form.get(), "DeleteKeyAction");
    QVERIFY(!QFile::exists(m_ssh + "/id_rsa.pub"));
    QVERIFY(!QFile::exists(m_ssh + "/id_rsa"));
    // The originals are gone by now, so the trashed files are compared with the prepared set that
    // they were copied from.
    QCOMPARE(ReadFile(trash + "/id_rsa"), ReadFile(m_fixtureKeys + "/id_rsa"));
    QCOMPARE(ReadFile(trash + "/id_rsa.pub"), ReadFile(m_fixtureKeys + "/id_rsa.pub"));
    // Where they came from, for a restore: the key folder (under Wine the Unix path of the C: drive's folder).
    const QByteArray info = ReadFile(QFileInfo(trash).path() + "/info/id_rsa.pub.trashinfo");
    QVERIFY2(info.contains("\nPath=") &&
                 info.contains(QFile::encodeName(QFileInfo(m_profile->root()).fileName()) + "/.ssh/id_rsa.pub\n"),
             info.constData());
    QCOMPARE(form->StatusText(), Text(TPlatformText::DeleteDone));
    QCOMPARE(form->findChild<QLabel *>("FDetailName")->text(), QStringLiteral("Select a key to view its details"));
    // The second argument is what the lookup returns when no name is stored, so getting "gone"
    // back proves that the name was removed along with its key.
    QCOMPARE(LookupDisplayName(fingerprint, "gone"), QStringLiteral("gone"));
#ifndef Q_OS_WIN
    QString listing;
    agent.sshAdd({"-l"}, &listing);
    QVERIFY(!listing.contains(fingerprint)); // unloaded before its files went
#endif

    // A lone public key: one file in the question and in the trash.
    QVERIFY(select(*form, "deploy"));
    m_prompts.answerYes();
    VANTREL_TRIGGER(form.get(), "DeleteKeyAction");
    // The last prompt is still the question, because a successful deletion reports in the status
    // text and opens no box.
    QVERIFY(!m_prompts.shown[m_prompts.shown.size() - 1].text.contains("Private key:"));
    QVERIFY(QFile::exists(trash + "/deploy.pub"));
    // What remains are id_ed25519 and its certificate.
    QCOMPARE(rows(*form), 2);
}

#ifdef Q_OS_WIN
void MainWindowTest::deleteCancelledInTheRecycleBinsQuestion()
{
    // A file that cannot go to the Recycle Bin makes the shell ask whether to
    // delete it for good (Vantrel asks it to warn). Wine asks so when its trash
    // cannot take the file: here a file stands where its folder belongs. The
    // shell asks in a window of its own only where Qt runs on the window system.
    if (QGuiApplication::platformName() != QLatin1String("windows"))
        QSKIP("the shell's question needs Qt on the window system: run with -platform windows");
    VANTREL_REQUIRE(!m_wineTrash.isEmpty(), "XDG_DATA_HOME, where Wine keeps the Recycle Bin");
    QVERIFY(QDir(m_wineTrash + "/files").removeRecursively());
    QVERIFY(WriteFile(m_wineTrash + "/files", "in the way"));
    // Puts the folder back at each way out of the test, also when a check fails, since later tests
    // need a working trash.
    const auto restore = qScopeGuard([this] {
        QFile::remove(m_wineTrash + "/files");
        QDir().mkpath(m_wineTrash + "/files");
    });
    auto form = makeForm();
    QVERIFY(select(*form, "id_rsa"));
    // The shell's question (Wine's own box) is answered No, as at the window.
    const ShellDeletionQuestion question;
    m_prompts.answerYes();
    VANTREL_TRIGGER(form.get(), "DeleteKeyAction");
    QVERIFY2(question.asked, "the shell asked nothing");
    QCOMPARE(m_prompts.last().kind, QStringLiteral("error"));
    QCOMPARE(m_prompts.last().text, QStringLiteral("The delete operation was cancelled."));
    QVERIFY(QFile::exists(m_ssh + "/id_rsa.pub"));
    QVERIFY(QFile::exists(m_ssh + "/id_rsa"));
    QVERIFY(rowOf(*form, "id_rsa") >= 0);
}
#endif

// A key may only be deleted when its public file has the .pub extension and lies directly in the
// key folder. Each part breaks one of these rules by way of an import and checks that the file is
// still there afterwards.
void MainWindowTest::deleteRefusals()
{
    makeKey(m_ssh + "/nested", "inner");
    auto form = makeForm();
    m_prompts.answerText(m_ssh + "/nested/inner.pub");
    VANTREL_TRIGGER(form.get(), "ImportKeyAction");
    QVERIFY(select(*form, "inner"));
    VANTREL_TRIGGER(form.get(), "DeleteKeyAction");
    QCOMPARE(m_prompts.last().text, "For safety, Vantrel only deletes keys stored directly in " + shown(m_ssh) +
                                        ".\r\n\r\nSession-only imports must be removed from their original location "
                                        "manually.");
    QVERIFY(QFile::exists(m_ssh + "/nested/inner.pub"));

    // An import from a file that is not a .pub file.
    WriteFile(m_profile->root() + "/key.txt", ReadFile(m_ssh + "/id_rsa.pub"));
    m_prompts.answerText(m_profile->root() + "/key.txt");
    VANTREL_TRIGGER(form.get(), "ImportKeyAction");
    // Selected by position and not by name: the import comes last, and it holds the same key as
    // id_rsa.
    list(*form)->selectRow(rows(*form) - 1);
    VANTREL_TRIGGER(form.get(), "DeleteKeyAction");
    QCOMPARE(m_prompts.last().text, QStringLiteral("The selected item is not a deletable public-key file."));
    QVERIFY(QFile::exists(m_profile->root() + "/key.txt"));

#ifndef Q_OS_WIN // Windows folder names ignore case: .SSH is the key folder there
    // ~/.SSH is another folder than ~/.ssh here: its keys are no keys of the key folder.
    const QString upper = GenerateKey(m_profile->root() + "/.SSH", "upper", "ed25519");
    m_prompts.answerText(upper + ".pub");
    VANTREL_TRIGGER(form.get(), "ImportKeyAction");
    QVERIFY(select(*form, "upper"));
    // No question is expected here. The Yes is queued so that a question asked by mistake would
    // lead to a deletion, which the checks on the files below would catch.
    m_prompts.answerYes();
    VANTREL_TRIGGER(form.get(), "DeleteKeyAction");
    QCOMPARE(m_prompts.last().kind, QStringLiteral("information"));
    QVERIFY(m_prompts.last().text.startsWith("For safety, Vantrel only deletes keys stored directly in " + m_ssh +
                                             ".\r\n"));
    QVERIFY(QFile::exists(upper + ".pub"));
    QVERIFY(QFile::exists(upper));
#endif
}

// A display name belongs to a fingerprint, and several listed files can share one. The name may be
// removed only when the deletion leaves no other listed file with that fingerprint; the test goes
// through a certificate, a copy elsewhere and the same file listed twice.
void MainWindowTest::deleteKeepsNamesOfKeysStillListed()
{
    // Needed because a key and its certificate show the same display name, so rowOf() would find
    // whichever comes first.
    const auto rowWithStatus = [this](TMainForm &form, const QString &status) {
        for (int row = 0; row < rows(form); ++row) {
            if (cell(form, row, 4) == status)
                return row;
        }
        return -1;
    };
    auto form = makeForm();
    QVERIFY(select(*form, "id_ed25519"));
    const QString key = form->SelectedKey()->Fingerprint();
    QVERIFY(select(*form, "id_rsa"));
    const QString rsa = form->SelectedKey()->Fingerprint();
    QString message;
    QVERIFY(SaveDisplayName(key, "Laptop", message));
    QVERIFY(SaveDisplayName(rsa, "Build", message));
    VANTREL_TRIGGER(form.get(), "RefreshAction");

    // A certificate shares its key's fingerprint: deleting it leaves the key its name.
    const int certificate = rowWithStatus(*form, "Certificate");
    QVERIFY(certificate >= 0);
    list(*form)->selectRow(certificate);
    m_prompts.answerYes();
    VANTREL_TRIGGER(form.get(), "DeleteKeyAction");
    QCOMPARE(form->StatusText(), Text(TPlatformText::DeleteDone));
    QVERIFY(!QFile::exists(m_ssh + "/id_ed25519-cert.pub"));
    QCOMPARE(LookupDisplayName(key, "gone"), QStringLiteral("Laptop"));
    QCOMPARE(cell(*form, rowOf(*form, "Laptop"), 4), QStringLiteral("Key pair"));

    // So does a copy of the key elsewhere that the list shows.
    const QString copy = m_profile->root() + "/backup/id_rsa.pub";
    QDir().mkpath(m_profile->root() + "/backup");
    QVERIFY(QFile::copy(m_ssh + "/id_rsa.pub", copy));
    m_prompts.answerText(copy);
    VANTREL_TRIGGER(form.get(), "ImportKeyAction");
    QVERIFY(select(*form, "Build"));
    // Two rows are called "Build" by now. The check makes sure that the one in the key folder is
    // selected, as the copy elsewhere would be refused.
    QCOMPARE(form->SelectedKey()->Location(), shown(m_ssh + "/id_rsa.pub"));
    m_prompts.answerYes();
    VANTREL_TRIGGER(form.get(), "DeleteKeyAction");
    QVERIFY(!QFile::exists(m_ssh + "/id_rsa.pub"));
    QCOMPARE(LookupDisplayName(rsa, "gone"), QStringLiteral("Build"));

    // The same file listed twice keeps nothing: both rows go with it.
    m_prompts.answerText(m_ssh + "/id_ed25519.pub");
    VANTREL_TRIGGER(form.get(), "ImportKeyAction");
    // At this point the certificate and id_rsa are deleted, and the refresh after the last
    // deletion has dropped the imported copy.
    QCOMPARE(rows(*form), 3); // deploy and the key twice (the refresh dropped the copy)
    QVERIFY(select(*form, "Laptop"));
    m_prompts.answerYes();
    VANTREL_TRIGGER(form.get(), "DeleteKeyAction");
    QVERIFY(!QFile::exists(m_ssh + "/id_ed25519.pub"));
    QCOMPARE(LookupDisplayName(key, "gone"), QStringLiteral("gone"));
}

#ifndef Q_OS_WIN
// When the agent will not give up a key, the deletion has to stop before any file is touched;
// otherwise the key would stay usable in the agent while its files are gone.
void MainWindowTest::deleteStopsWhenUnloadIsRefused()
{
    auto form = makeForm();
    QVERIFY(select(*form, "id_ed25519"));
    const QString fingerprint = form->SelectedKey()->Fingerprint();
    // An ssh-add that lists the key as loaded but refuses to remove it.
    const QString bin = m_profile->root() + "/bin";
    QDir().mkpath(bin);
    WriteScript(bin + "/ssh-add", "case \"$1\" in\n"
                                  "-l) echo '256 " +
                                      fingerprint.toLatin1() +
                                      " me@laptop (ED25519)'; exit 0;;\n"
                                      "-L) echo '" +
                                      KeyLineOf(m_ssh + "/id_ed25519").section(' ', 0, 1).toLatin1() +
                                      " me@laptop'; exit 0;;\n"
                                      "-d) echo 'Could not remove identity: agent refused operation'; exit 1;;\n"
                                      "esac\nexit 2\n");
    m_environment->set("PATH", bin + ":/usr/bin:/bin");
    m_prompts.answerYes();
    VANTREL_TRIGGER(form.get(), "DeleteKeyAction");
    QCOMPARE(m_prompts.last().kind, QStringLiteral("error"));
    // The tool's own message is passed on below the program's explanation, so the user sees why
    // the agent refused.
    QCOMPARE(m_prompts.last().text,
             Text(TPlatformText::KeyStillLoaded) + "\r\n\r\nCould not remove identity: agent refused operation");
    QVERIFY(QFile::exists(m_ssh + "/id_ed25519.pub"));
    QVERIFY(QFile::exists(m_ssh + "/id_ed25519"));
}
#endif

namespace {

// Finishes the generate key wizard with its proposals; a name replaces the proposed one.
std::shared_ptr<bool> finishWizard(const QString &name = QString())
{
    // The handler runs later, when the wizard is open, so it takes the name by value. The returned
    // flag turns true once it has run.
    return AnswerModal([name](QWidget *wizard) {
        QCOMPARE(wizard->windowTitle(), QStringLiteral("Generate SSH Key"));
        // A null name leaves the proposal as it is, while an empty but non-null text would be
        // typed in as the name.
        if (!name.isNull())
            wizard->findChild<QLineEdit *>("FNameEdit")->setText(name);
        // Three clicks for three pages; the last one finishes the wizard and starts the
        // generation. A page more or less has to be followed here and in the tests that click
        // through by themselves.
        for (int page = 0; page < 3; ++page)
            VANTREL_CLICK(wizard, "FNextButton");
    });
}

} // namespace

#ifndef Q_OS_WIN
void MainWindowTest::generateKeyEndToEnd()
{
    // Two equal lines, because ssh-keygen asks for the passphrase and then for its repetition.
    useTerminal("long passphrase\nlong passphrase\n");
    auto form = makeForm();
    const auto finished = finishWizard("Laptop 2026");
    VANTREL_CLICK(form.get(), "New KeyButton");
    QTRY_VERIFY(*finished);
    QCOMPARE(m_prompts.last().kind, QStringLiteral("information"));
    QCOMPARE(m_prompts.last().text, QStringLiteral("The key pair was generated successfully. The public-key list has "
                                                   "been refreshed."));
    QCOMPARE(form->StatusText(), QStringLiteral("Key generated successfully by OpenSSH."));
    const int row = rowOf(*form, "Laptop 2026");
    QVERIFY(row >= 0);
    QCOMPARE(cell(*form, row, 3), QStringLiteral("tolvin@workstation"));
    // The file name is proposed from the name in the wizard: "Laptop 2026" becomes laptop_2026
    // behind the key type's prefix, while the list shows the name as it was typed.
    QVERIFY(QFile::exists(m_ssh + "/id_ed25519_laptop_2026"));
    // Deriving the public key from the private file works only with the right passphrase, so exit
    // code 0 shows that the typed lines reached ssh-keygen.
    QCOMPARE(RunProgram("ssh-keygen", {"-y", "-P", "long passphrase", "-f", m_ssh + "/id_ed25519_laptop_2026"}), 0);
    QVERIFY(form->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
}
#endif

// Goes through a cancelled wizard, a failing ssh-keygen and a key whose name cannot be stored, all
// in one window, so each part also shows that the window works again after the one before it.
void MainWindowTest::generateKeyFailures()
{
    useTerminal("");
    auto form = makeForm();
    // Cancelled: nothing happens.
    const auto cancelled = AnswerModal([](QWidget *wizard) { VANTREL_CLICK(wizard, "CancelButton"); });
    VANTREL_TRIGGER(form.get(), "NewKeyAction");
    QTRY_VERIFY(*cancelled);
    QVERIFY(m_prompts.shown.isEmpty());
#ifdef Q_OS_WIN
    QSKIP("the rest has a POSIX shell stand in for ssh-keygen");
#else

    // ssh-keygen fails.
    const QString bin = m_profile->root() + "/bin";
    QDir().mkpath(bin);
    // Stands in for ssh-keygen and fails at once, without writing a key.
    WriteScript(bin + "/ssh-keygen", "exit 1\n");
    m_environment->set("PATH", bin + ":/usr/bin:/bin");
    auto finished = finishWizard();
    VANTREL_TRIGGER(form.get(), "NewKeyAction");
    QTRY_VERIFY(*finished);
    QCOMPARE(m_prompts.last().kind, QStringLiteral("error"));
    QCOMPARE(m_prompts.last().text, QStringLiteral("ssh-keygen exited with code 1. No successful key was reported."));
    QVERIFY(form->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
    QFile::remove(bin + "/ssh-keygen");

    // Generated, but the name cannot be stored: a warning instead of the success box.
    WriteFile(m_profile->root() + "/not-a-folder", "x");
    // The names are stored below this folder. A plain file in its place means that no folder can
    // be made there, so the saving fails while the generation succeeds.
    m_environment->set("LOCALAPPDATA", m_profile->root() + "/not-a-folder");
    finished = finishWizard();
    VANTREL_TRIGGER(form.get(), "NewKeyAction");
    QTRY_VERIFY(*finished);
    QCOMPARE(m_prompts.last().kind, QStringLiteral("warning"));
    QVERIFY2(m_prompts.last().text.startsWith("The key was generated, but its display name could not be saved. "
                                              "The key name could not be saved: "),
             qPrintable(m_prompts.last().text));
    // The key is there all the same, under the name of its file, because no display name could be
    // stored for it.
    QVERIFY(rowOf(*form, "id_ed25519_new") >= 0);
#endif
}

// Only the key folder itself may be made on demand. The test first asks for another missing folder
// and then, in the same window, for a key at the proposed place.
void MainWindowTest::firstKeyMakesTheKeyFolder()
{
    QVERIFY(QDir(m_ssh).removeRecursively());
    useTerminal("");
    auto form = makeForm();

    // A missing folder other than the key folder is still refused, and not made.
    const QString elsewhere = m_profile->root() + "/missing/id_new";
    const auto refused = AnswerModal([elsewhere](QWidget *wizard) {
        wizard->findChild<QLineEdit *>("FOutputEdit")->setText(elsewhere);
        for (int page = 0; page < 3; ++page)
            VANTREL_CLICK(wizard, "FNextButton");
    });
    VANTREL_TRIGGER(form.get(), "NewKeyAction");
    QTRY_VERIFY(*refused);
    QCOMPARE(m_prompts.last().kind, QStringLiteral("error"));
    QCOMPARE(m_prompts.last().text, QStringLiteral("The selected output folder does not exist."));
    QVERIFY(!QFileInfo::exists(m_profile->root() + "/missing"));
    // The refusal must leave nothing behind, not even the key folder, so that the part below
    // starts from a missing folder.
    QVERIFY(!QFileInfo::exists(m_ssh));
    VANTREL_REQUIRE_OPENSSH(); // ssh-keygen makes the key

    // A new user's first key: the key folder is made, open to its owner only, as ssh-keygen makes it.
    const auto finished = finishWizard("First key");
    VANTREL_CLICK(form.get(), "New KeyButton");
    QTRY_VERIFY(*finished);
    QCOMPARE(m_prompts.last().kind, QStringLiteral("information"));
    QVERIFY(QFile::exists(m_ssh + "/id_ed25519_first_key"));
    QVERIFY(QFile::exists(m_ssh + "/id_ed25519_first_key.pub"));
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // All nine permission bits are kept and only the owner's three may be set, which is mode 0700;
    // a folder with 0755 would leave the read and execute bits of the others and fail. The mask
    // also drops the extra flags that Qt reports for the current user.
    QCOMPARE(QFileInfo(m_ssh).permissions() & (others | owner), owner);
    QVERIFY(rowOf(*form, "First key") >= 0);
}

#ifndef Q_OS_WIN
namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    // Counts from here on, since it installs itself as the widget's event filter.
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        // The base class lets the event pass, so the counted widget still paints as usual.
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void MainWindowTest::windowKeepsPaintingWhileConsoleWaits()
{
    // A terminal by the name of xterm that notes its title and holds the tool
    // back until the test lets it go (at most 20 seconds).
    const QByteArray root = QFile::encodeName(m_profile->root());
    const QString go = m_profile->root() + "/go";
    WriteFile(m_profile->root() + "/answers", "");
    QDir().mkpath(m_profile->root() + "/bin");
    // Called as "xterm -T title -e tool arguments". The script writes its first two arguments to
    // the file "title", drops all up to and including -e, and waits for "go" in steps of 0.05
    // seconds, at most 400 times, which makes 20 seconds. Then it turns into the tool, which reads
    // the empty file "answers".
    m_environment->set("TERMINAL", WriteScript(m_profile->root() + "/bin/xterm",
                                               "printf '%s\\n' \"$1\" \"$2\" > '" + root +
                                                   "/title'\n"
                                                   "while [ \"$1\" != -e ]; do shift; done; shift\n"
                                                   "n=0\n"
                                                   "while [ ! -e '" +
                                                   root +
                                                   "/go' ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n + 1)); done\n"
                                                   "exec \"$@\" < '" +
                                                   root + "/answers' > /dev/null 2>&1\n"));
    auto form = makeForm();
    QWidget *viewport = list(*form)->viewport();
    auto *menu = form->findChild<QMenu *>("FFileMenu");
    PaintCounter listPaints(viewport);
    PaintCounter menuPaints(menu);

    // What the window did while the console waited; only the wait's own event processing runs these steps.
    struct
    {
        bool disabled = false;
        bool waitCursor = false;
        bool wizardGone = false;
        // The -1 says that the first timer has not run; the second one checks for it, so that a
        // step left out cannot pass for a repainted list.
        int paintsBefore = -1;
        bool listRepainted = false;
        bool menuShown = false;
        bool stillWaiting = false;
    } seen;
    const auto finished = AnswerModal([&](QWidget *wizard) {
        wizard->findChild<QLineEdit *>("FNameEdit")->setText("Painted");
        // The wizard may be deleted while the console waits, and a plain pointer would then
        // dangle; this one turns null, which counts as gone.
        const QPointer<QWidget> closing(wizard);
        for (int page = 0; page < 3; ++page)
            VANTREL_CLICK(wizard, "FNextButton");
        // The pointer to the wizard is copied because it is local to the handler, which ends long
        // before the timer fires. The other names belong to the test function, which is still
        // inside the click at that time. The window as context cancels the timer if the window
        // goes first.
        QTimer::singleShot(300, form.get(), [&, closing] {
            seen.disabled = !form->isEnabled();
            seen.waitCursor =
                QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            seen.wizardGone = !closing || !closing->isVisible();
            seen.paintsBefore = listPaints.count;
            // Only asks for a paint. The count rises when the event loop delivers it, so a window
            // that is blocked by the wait would show no increase 600 ms later.
            viewport->update();
            menu->popup(form->mapToGlobal(QPoint(4, 35)));
        });
        QTimer::singleShot(900, form.get(), [&] {
            seen.listRepainted = seen.paintsBefore >= 0 && listPaints.count > seen.paintsBefore;
            seen.menuShown = menu->isVisible() && menuPaints.count > 0;
            menu->hide();
            // The key's file does not exist yet, so what was seen above really happened during the
            // wait and not after it.
            seen.stillWaiting = !QFile::exists(m_ssh + "/id_ed25519_painted");
            SaveScreenshot(form.get(), "main-while-console-waits");
            // Comes last, because it lets the tool run on and with it ends the state that is being
            // looked at.
            WriteFile(go, "");
        });
    });
    VANTREL_CLICK(form.get(), "New KeyButton");
    QTRY_VERIFY(*finished);
    QVERIFY(seen.stillWaiting);
    QVERIFY(seen.disabled);
    QVERIFY(seen.waitCursor);
    QVERIFY(seen.wizardGone);
    QVERIFY(seen.listRepainted);
    QVERIFY(seen.menuShown);
    QCOMPARE(m_prompts.last().kind, QStringLiteral("information"));
    QVERIFY(rowOf(*form, "Painted") >= 0);
    QVERIFY(form->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
    // The terminal window says what waits in it.
    QCOMPARE(ReadFile(m_profile->root() + "/title"), QByteArray("-T\nVantrel - ssh-keygen\n"));
}

// Runs the program as a separate process, since the lack of a display can only be seen at its
// start and ends it.
void MainWindowTest::startWithoutDisplayExplains()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes as well: with a value such as "offscreen", Qt would start without any
    // display and the case would not come up.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VANTREL_GUI_PATH), {});
    QVERIFY(program.waitForFinished(60000));
    // Its own explanation and exit code, not Qt's abort with a core dump.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    const QString said = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(said.startsWith("Vantrel needs a desktop session: neither DISPLAY nor WAYLAND_DISPLAY is set"),
             qPrintable(said));
    // The message names the command-line program by its full path with links resolved, so the
    // expected path is resolved in the same way before it is compared.
    const QString cli = QFileInfo(QStringLiteral(VANTREL_CLI_PATH)).canonicalFilePath();
    QVERIFY2(said.contains("    " + cli + " --help\n"), qPrintable(said));
    QVERIFY(program.readAllStandardOutput().isEmpty());
}
#endif

// Supplies main(): it makes the QApplication that the windows need and runs the slots of the
// class. The generated code has to be included below because a class with Q_OBJECT is defined in a
// source file and not in a header.
QTEST_MAIN(MainWindowTest)
#include "tst_app.moc"

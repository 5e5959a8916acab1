/*
 * Qt tests for the dialogs and the lock watcher that decide how keys get into an ssh-agent, stay
 * there and leave it. The dialog tests build a dialog, drive its widgets by object name and read
 * back the answer, the options or the text shown. The tests that need an agent start a private
 * ssh-agent on a temporary socket and point SSH_AUTH_SOCK at it before the code under test runs.
 * The lock test also runs a private D-Bus daemon, sends it lock and sleep signals, then asks
 * ssh-add which keys are left. That daemon is started by the first row that needs it and serves
 * the later rows until cleanupTestCase.
 */
#include "GuiTestSupport.h"
#include "ScriptedPrompts.h"
#include "TestSupport.h"

#include "app/SessionLockWatcher.h"
#include "dialogs/AgentKeysDialog.h"
#include "dialogs/AgentLoadDialogs.h"
#include "tools/AgentLoadOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QtTest>

using namespace testsupport;

namespace {

// The comment holds a line that poses as the prompt's own fingerprint line.
const TAgentConfirmRequest kRequest {"<b>evil</b>\x1b[2J comment\nKey fingerprint SHA256:AAAA.",
                                     "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU",
                                     "Request for admin on host 127.0.0.2"};

// An ssh-agent on a socket of the test's choosing.
class PrivateAgent
{
public:
    // Returns once the socket file exists, the process fails to start or about ten seconds have
    // passed. It reports no failure itself, so callers check isRunning() before relying on the
    // agent. The -D option keeps ssh-agent in the foreground, so m_agent stays the real agent
    // process and terminate() reaches it.
    explicit PrivateAgent(const QString &socket)
        : m_socket(socket)
    {
        m_agent.start("ssh-agent", {"-D", "-a", socket});
        const QDeadlineTimer deadline(10000);
        while (m_agent.waitForStarted(1000) && !QFileInfo::exists(socket) && !deadline.hasExpired())
            QThread::msleep(10);
    }
    // Waiting for the exit matters because the rows of the lock test reuse one socket path: a
    // socket file left by the old agent would end the next constructor's wait too early.
    ~PrivateAgent()
    {
        m_agent.terminate();
        m_agent.waitForFinished(5000);
    }
    // Looks at the socket file, not at the process state.
    bool isRunning() const { return QFileInfo::exists(m_socket); }

private:
    QString m_socket;
    QProcess m_agent;
};

} // namespace

// Functions ending in _data supply the rows for the test of the same name. The bus members outlive
// a single row, while agents, keys and watchers are local to one.
class AgentDialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void confirmationAnswers_data();
    void confirmationAnswers();
    void confirmationShowsOutsideTextAsText();
    void loadOptionsRoundTrip();
    void diagnoseOffersTheAgentThatAnswers();
    void lockAndSleepUnloadMarkedKeys_data();
    void lockAndSleepUnloadMarkedKeys();

private:
    std::unique_ptr<IsolatedProfile> m_profile;
    QProcess m_bus;
    // Empty until the bus has printed its address; that emptiness is what tells a row to start the
    // daemon.
    QString m_busAddress;
    QTemporaryDir m_scratch;
};

void AgentDialogsTest::initTestCase()
{
    m_profile = std::make_unique<IsolatedProfile>();
}

// Harmless when the bus was never started: terminate() then has no process to signal and
// waitForFinished() returns at once.
void AgentDialogsTest::cleanupTestCase()
{
    m_bus.terminate();
    m_bus.waitForFinished(5000);
}

void AgentDialogsTest::confirmationAnswers_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("Allow") << "allow" << true;
    QTest::newRow("Deny") << "deny" << false;
    QTest::newRow("Enter takes the default, Deny") << "enter" << false;
    QTest::newRow("Esc") << "escape" << false;
    QTest::newRow("closed") << "close" << false;
}

void AgentDialogsTest::confirmationAnswers()
{
    QFETCH(QString, how);
    QFETCH(bool, allowed);
    TConfirmKeyUseDialog dialog(kRequest, "Work key");
    // Set up before exec(), which blocks until the dialog closes. The handler therefore has to do
    // the closing, and each branch ends the dialog in its own way.
    auto done = AnswerModal([how](QWidget *modal) {
        if (how == "allow")
            QVERIFY(ClickWidget(modal, "FAllow").isEmpty());
        else if (how == "deny")
            QVERIFY(ClickWidget(modal, "FDeny").isEmpty());
        else if (how == "enter")
            QTest::keyClick(modal->focusWidget() ? modal->focusWidget() : modal, Qt::Key_Return);
        else if (how == "escape")
            QTest::keyClick(modal, Qt::Key_Escape);
        else
            modal->close();
    });
    const int result = dialog.exec();
    QTRY_VERIFY(*done);
    // Only Accepted counts as permission, so every other way out of the dialog has to come back as
    // a refusal.
    QCOMPARE(result == QDialog::Accepted, allowed);
}

// Feeds markup, an escape character and a line break through the prompt. The expected text uses
// octal: escape is 27, shown as \033, and line feed is 10, shown as \012.
void AgentDialogsTest::confirmationShowsOutsideTextAsText()
{
    TConfirmKeyUseDialog dialog(kRequest, "<i>named</i>");
    dialog.show();
    for (const char *name : {"FKeyName", "FComment", "FFingerprint", "FExtra"}) {
        auto *label = dialog.findChild<QLabel *>(name);
        QVERIFY2(label, name);
        // QLabel's default format guesses, and would render <b>evil</b> as bold text instead of
        // showing the tags.
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }
    // Its line break and escape show as escapes: one line, plainly part of the comment.
    QCOMPARE(dialog.findChild<QLabel *>("FComment")->text(),
             QStringLiteral("<b>evil</b>\\033[2J comment\\012Key fingerprint SHA256:AAAA."));
    QCOMPARE(dialog.findChild<QLabel *>("FExtra")->text(), kRequest.Extra);
    QVERIFY(dialog.findChild<QPushButton *>("FDeny")->isDefault());
    QVERIFY(!dialog.findChild<QPushButton *>("FAllow")->isDefault());
    QVERIFY(SaveScreenshot(&dialog, "confirm-key-use"));
}

void AgentDialogsTest::loadOptionsRoundTrip()
{
    TAgentLoadOptions options;
    options.Confirm = true;
    options.LifetimeSeconds = 7200; // not one of the offered choices: kept as one
    options.Restrict = true;
    TAgentLoadOptionsDialog dialog("Work key", options);
    // Read back before any widget is touched, so merely opening the dialog must not alter the
    // options, the unusual 7200 seconds included.
    QCOMPARE(dialog.Options(), options);
    auto *lifetime = dialog.findChild<QComboBox *>("FLifetime");
    QCOMPARE(lifetime->count(), 5);
    // The first entry is 15 minutes, read back below as 900 seconds.
    lifetime->setCurrentIndex(0);
    dialog.findChild<QCheckBox *>("FConfirm")->setChecked(false);
    dialog.findChild<QCheckBox *>("FUnloadOnLock")->setChecked(true);
    const TAgentLoadOptions chosen = dialog.Options();
    QCOMPARE(chosen.LifetimeSeconds, 15 * 60);
    // Restrict was not touched after loading, so it must still be set beside the two changed
    // boxes.
    QVERIFY(!chosen.Confirm && chosen.UnloadOnLock && chosen.Restrict);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Asking each time brings its note, and the window makes room for all of it.
    dialog.findChild<QCheckBox *>("FConfirm")->setChecked(true);
    // Lets the layout react to the note that has just appeared; the sizes measured next would
    // otherwise be stale.
    QApplication::processEvents();
    auto *note = dialog.findChild<QLabel *>("FConfirmAdvice");
    QVERIFY(note->isVisible());
    // heightForWidth() gives the height the wrapped text needs at the present width; a smaller
    // label would cut lines off.
    QVERIFY2(note->height() >= note->heightForWidth(note->width()),
             qPrintable(QStringLiteral("%1 < %2").arg(note->height()).arg(note->heightForWidth(note->width()))));
    auto *load = dialog.findChild<QPushButton *>("FLoad");
    QVERIFY(note->geometry().bottom() < load->geometry().top());
    QVERIFY(SaveScreenshot(&dialog, "agent-load-options"));
}

void AgentDialogsTest::diagnoseOffersTheAgentThatAnswers()
{
    QTemporaryDir runtime;
    PrivateAgent agent(runtime.filePath("openssh_agent"));
    VANTREL_REQUIRE(agent.isRunning(), "ssh-agent");
    ScopedEnvironment environment;
    environment.set("XDG_RUNTIME_DIR", runtime.path());
    // A path where nothing listens, while the live agent sits at openssh_agent in the runtime
    // directory. The dialog has to start out unavailable and find the other socket by diagnosis.
    environment.set("SSH_AUTH_SOCK", runtime.filePath("gone.sock"));
    ScriptedPrompts prompts;
    TAgentKeysDialog dialog(prompts);
    QCOMPARE(dialog.findChild<QLabel *>("FStatus")->text(), QStringLiteral("  The OpenSSH agent is unavailable."));
    // The answer is queued first because the question is asked while the click is still being
    // handled.
    prompts.answerYes();
    QVERIFY(ClickWidget(&dialog, "DiagnoseButton").isEmpty());
    QCOMPARE(prompts.last().kind, QStringLiteral("confirm"));
    QVERIFY(prompts.last().text.contains(runtime.filePath("openssh_agent")));
    // Used for this run: the listing now comes from the agent that answers.
    QCOMPARE(qEnvironmentVariable("SSH_AUTH_SOCK"), runtime.filePath("openssh_agent"));
    QCOMPARE(dialog.findChild<QLabel *>("FStatus")->text(),
             QStringLiteral("  Current identities reported by ssh-add -l"));

    // Asked again with the right agent in use, it lists what it found and offers nothing.
    prompts.clear();
    QVERIFY(ClickWidget(&dialog, "DiagnoseButton").isEmpty());
    QVERIFY(prompts.shown.isEmpty());
    const QString findings = dialog.findChild<QPlainTextEdit *>("FOutput")->toPlainText();
    QVERIFY2(findings.contains("SSH_AUTH_SOCK (ssh-agent.service) at " + runtime.filePath("openssh_agent") +
                               ", used by Vantrel, answers and holds 0 key(s); it takes keys with confirmation"),
             qPrintable(findings));
    dialog.show();
    QVERIFY(SaveScreenshot(&dialog, "agent-diagnose"));
}

// The first string of each row names the bus the signal belongs to on a real desktop. The test
// drops it and sends everything over the private bus.
void AgentDialogsTest::lockAndSleepUnloadMarkedKeys_data()
{
    QTest::addColumn<QStringList>("signal"); // dbus-send arguments after --type=signal
    QTest::addColumn<bool>("unloads");
    QTest::newRow("screen saver on") << QStringList {"--session", "/org/freedesktop/ScreenSaver",
                                                     "org.freedesktop.ScreenSaver.ActiveChanged", "boolean:true"}
                                     << true;
    QTest::newRow("screen saver off") << QStringList {"--session", "/ScreenSaver",
                                                      "org.freedesktop.ScreenSaver.ActiveChanged", "boolean:false"}
                                      << false;
    QTest::newRow("going to sleep") << QStringList {"--system", "/org/freedesktop/login1",
                                                    "org.freedesktop.login1.Manager.PrepareForSleep", "boolean:true"}
                                    << true;
    QTest::newRow("waking up") << QStringList {"--system", "/org/freedesktop/login1",
                                               "org.freedesktop.login1.Manager.PrepareForSleep", "boolean:false"}
                               << false;
}

void AgentDialogsTest::lockAndSleepUnloadMarkedKeys()
{
    QFETCH(QStringList, signal);
    QFETCH(bool, unloads);
    // One private bus stands for both: the desktop's session bus and logind's system bus.
    if (m_busAddress.isEmpty()) {
        // With --nofork the daemon stays a child that cleanupTestCase can stop, and
        // --print-address=1 writes its address to standard output, read below.
        m_bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        VANTREL_REQUIRE(m_bus.waitForStarted(10000), "dbus-daemon (package dbus)");
        // Waits for a whole line, since reading earlier could yield a cut-off address.
        QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), 10000);
        m_busAddress = QString::fromLatin1(m_bus.readLine().trimmed());
    }
    const QString address = m_busAddress;
    const QDBusConnection connection = QDBusConnection::connectToBus(address, "private bus");
    QVERIFY(connection.isConnected());
    QTemporaryDir keys;
    PrivateAgent agent(m_scratch.filePath("lock.sock"));
    VANTREL_REQUIRE(agent.isRunning(), "ssh-agent");
    ScopedEnvironment environment;
    environment.set("SSH_AUTH_SOCK", m_scratch.filePath("lock.sock"));
    // Two keys, of which only the first gets marked; the second shows that unloading leaves other
    // keys alone.
    const QString marked = GenerateKey(keys.path(), "marked", "ed25519");
    const QString other = GenerateKey(keys.path(), "other", "ed25519");
    QCOMPARE(RunProgram("ssh-add", {"--", marked}), 0);
    QCOMPARE(RunProgram("ssh-add", {"--", other}), 0);
    QString message;
    QVERIFY(NoteKeyToUnloadOnLock(SshKeygenFingerprint(marked + ".pub"), marked + ".pub", true, message));

    TSessionLockWatcher watcher(connection, connection);
    QVERIFY(watcher.IsListening());
    // Must be attached before the signal is sent, or the emission could be missed.
    QSignalSpy unloaded(&watcher, &TSessionLockWatcher::KeysUnloaded);
    // Both buses are the private one here. dbus-send signs on to it as a bus
    // client only through the variable (with --address its signal goes nowhere).
    environment.set("DBUS_SESSION_BUS_ADDRESS", address);
    // mid(1) skips the bus name. "going to sleep" thus sends /org/freedesktop/login1, the
    // PrepareForSleep member and boolean:true.
    QCOMPARE(RunProgram("dbus-send", QStringList {"--session", "--type=signal"} + signal.mid(1)), 0);
    QString listing;
    if (unloads) {
        // Keeps the event loop turning while it waits, which the watcher needs to receive the
        // signal.
        QTRY_COMPARE_WITH_TIMEOUT(unloaded.size(), 1, 10000);
        // The signal's argument is the number of keys unloaded: one of the two.
        QCOMPARE(unloaded.first().first().toInt(), 1);
        RunProgram("ssh-add", {"-l"}, &listing);
        QVERIFY(!listing.contains(SshKeygenFingerprint(marked + ".pub")));
        QVERIFY(listing.contains(SshKeygenFingerprint(other + ".pub")));
        QVERIFY(KeysToUnloadOnLock().isEmpty());
    } else {
        // Nothing announces that a signal was ignored, so the test gives a wrong unload half a
        // second to show up.
        QTest::qWait(500);
        QCOMPARE(unloaded.size(), 0);
        RunProgram("ssh-add", {"-l"}, &listing);
        QVERIFY(listing.contains(SshKeygenFingerprint(marked + ".pub")));
        QCOMPARE(KeysToUnloadOnLock().size(), 1);
        // Here the mark survives the signal and is taken back by hand. Left in place, it would add
        // to the marks of a later row, which expects none or exactly one.
        NoteKeyToUnloadOnLock(SshKeygenFingerprint(marked + ".pub"), QString(), false, message);
    }
}

QTEST_MAIN(AgentDialogsTest)
#include "tst_agent_dialogs.moc"

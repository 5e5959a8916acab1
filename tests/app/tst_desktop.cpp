// The program among the desktop's services: notifications on the session bus
// and one running instance per user and set of files.

#include "GuiTestSupport.h"
#include "ScriptedPrompts.h"
#include "TestSupport.h"

#include "app/ApplicationIdentity.h"
#include "app/MainForm.h"
#include "app/SingleInstance.h"
#include "dialogs/DeployToLanDialog.h"
#include "widgets/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QLabel>
#include <QLocalServer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace testsupport;

namespace {

// A private session bus for the whole test program, started before the
// application object so that nothing in it ever meets the developer's own bus.
// No service can be started on it: only what a test registers is there.
struct PrivateBus
{
    // Holds both the configuration and the bus socket. It is declared before the daemon, so it is
    // removed only after the process object is gone.
    QTemporaryDir folder;
    QProcess daemon;
    QString address;
    QString error;

    // Writes the configuration, starts the daemon and reads the address from the first line it
    // prints. The address cannot be known beforehand, because with unix:dir= the daemon picks the
    // socket's name in the folder itself.
    bool start()
    {
        const QString config = folder.filePath("bus.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=" +
                   QFile::encodeName(folder.path()) +
                   "</listen><auth>EXTERNAL</auth>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        // Closing flushes the text, so the daemon finds a complete file when it starts.
        file.close();
        // With --nofork the daemon stays the process that QProcess started, so the destructor's
        // terminate() reaches it.
        daemon.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"});
        if (!daemon.waitForStarted(10000)) {
            error = "dbus-daemon did not start: " + daemon.errorString();
            return false;
        }
        QDeadlineTimer deadline(10000);
        // Waits for a whole line, so that a half-written address is not taken for the full one;
        // after ten seconds it goes on with whatever is there.
        while (!daemon.canReadLine() && !deadline.hasExpired())
            daemon.waitForReadyRead(100);
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        if (address.isEmpty())
            error = "dbus-daemon gave no address: " + QString::fromLocal8Bit(daemon.readAllStandardError());
        return !address.isEmpty();
    }

    ~PrivateBus()
    {
        daemon.terminate();
        daemon.waitForFinished(5000);
    }
};

// Set in main() before the tests run and pointing at its local object; registerStandIn() takes the
// bus address from it.
PrivateBus *theBus = nullptr;

// Stands in for the desktop's notification service and writes down each call.
class NotificationStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call
    {
        QString application;
        QString icon;
        QString summary;
        QString body;
        QVariantMap hints;
    };
    QList<Call> calls;

public slots:
    // The parameter types form the D-Bus signature callers use, so the ones that are ignored must
    // stay in place too. The returned id is the number of calls so far, so the first notification
    // gets 1 and none gets 0.
    uint Notify(const QString &application, uint, const QString &icon, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &hints, int)
    {
        calls.append({application, icon, summary, body, hints});
        return uint(calls.size());
    }
};

} // namespace

class DesktopTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void notifiesOnlyWhenNotLookedAt();
    void sweepEndNotifies();

    void privateFolderMustBeTheUsers_data();
    void privateFolderMustBeTheUsers();
    void secondStartRaisesTheFirst();
    void twoStartsAtOnceLeaveOne();

private:
    [[nodiscard]] bool registerStandIn(NotificationStandIn &standIn);
    void unregisterStandIn();
    QProcess *startProgram(const QStringList &arguments);

    std::unique_ptr<IsolatedProfile> m_profile;
    std::unique_ptr<ScopedEnvironment> m_environment;
    // One folder for the whole run, unlike the profile and the environment, which are renewed for
    // each test.
    QTemporaryDir m_runtime;
    ScriptedPrompts m_prompts;
    // Owns the started processes until cleanup(). The pointers startProgram() hands out stay valid
    // when the vector grows, since only the unique_ptrs move.
    std::vector<std::unique_ptr<QProcess>> m_programs;
};

void DesktopTest::init()
{
    m_profile = std::make_unique<IsolatedProfile>();
    m_environment = std::make_unique<ScopedEnvironment>();
    m_environment->set("SSH_AUTH_SOCK", m_profile->root() + "/no-agent.sock");
    m_environment->set("XDG_RUNTIME_DIR", m_runtime.path());
    // Only the owner may enter: TSingleInstance refuses a folder with wider rights, as
    // privateFolderMustBeTheUsers() shows with mode 0711.
    QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_prompts.clear();
}

void DesktopTest::cleanup()
{
    // The programs must have ended before the profile they work in is released.
    for (auto &program : m_programs) {
        program->kill();
        program->waitForFinished(10000);
    }
    m_programs.clear();
    m_environment.reset();
    m_profile.reset();
}

// Uses a connection of its own, apart from sessionBus(), so notifications travel over the bus as
// they would to another program. The object is registered before the service name: whoever sees
// the name finds the object ready to answer.
bool DesktopTest::registerStandIn(NotificationStandIn &standIn)
{
    QDBusConnection service = QDBusConnection::connectToBus(theBus->address, "notification-stand-in");
    return service.isConnected() &&
           service.registerObject("/org/freedesktop/Notifications", &standIn, QDBusConnection::ExportAllSlots) &&
           service.registerService("org.freedesktop.Notifications");
}

void DesktopTest::unregisterStandIn()
{
    // Looks up the connection that registerStandIn() opened under this name. It takes back the
    // name and the object but leaves the connection open.
    QDBusConnection service(QStringLiteral("notification-stand-in"));
    service.unregisterService("org.freedesktop.Notifications");
    service.unregisterObject("/org/freedesktop/Notifications");
}

void DesktopTest::notifiesOnlyWhenNotLookedAt()
{
    // No service on the bus: nothing is sent, nothing waits, nothing fails.
    QApplication::setActiveWindow(nullptr);
    NotifyRunFinished("Deploy Key Across the LAN", "Deployment finished.");

    NotificationStandIn standIn;
    QVERIFY(registerStandIn(standIn));
    const auto unregister = qScopeGuard([this] { unregisterStandIn(); });
    QTRY_VERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.Notifications"));

    // A window of the program is active: the user sees the result there.
    QWidget window;
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Sent with the service present, so only the active window can hold it back. Its texts differ
    // from the next call's, so the comparisons below would notice if it had arrived.
    NotifyRunFinished("Deploy Key Across the LAN", "Deployment finished.");

    // None is: the summary goes to the desktop, as text even where the service reads markup.
    QApplication::setActiveWindow(nullptr);
    QVERIFY(!QApplication::activeWindow());
    // The body carries <, > and &, which must arrive as &lt;, &gt; and &amp;.
    NotifyRunFinished("Remove Key from All Servers", "Removal finished: 2 removed, 1 failed <b>&</b>.");
    QTRY_COMPARE(standIn.calls.size(), 1);
    const NotificationStandIn::Call call = standIn.calls.first();
    QCOMPARE(call.application, QStringLiteral("Vantrel"));
    QCOMPARE(call.summary, QStringLiteral("Remove Key from All Servers"));
    QCOMPARE(call.body, QStringLiteral("Removal finished: 2 removed, 1 failed &lt;b&gt;&amp;&lt;/b&gt;."));
    QCOMPARE(call.hints.value("desktop-entry").toString(), QStringLiteral("example.vantrel.Vantrel"));
    // The first, sent while the window was active, never arrived.
    QTest::qWait(200);
    QCOMPARE(standIn.calls.size(), 1);
}

void DesktopTest::sweepEndNotifies()
{
    NotificationStandIn standIn;
    QVERIFY(registerStandIn(standIn));
    const auto unregister = qScopeGuard([this] { unregisterStandIn(); });
    QTRY_VERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.Notifications"));

    // A sweep of this machine's own loopback /24 (nothing listens on port 22
    // inside the suite's namespace): it ends while the user is elsewhere.
    TDeployToLanDialog dialog(
        nullptr, [] { return QStringLiteral("127.0.0.1"); }, m_prompts);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    for (const bool looking : {true, false}) {
        if (looking) {
            dialog.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&dialog));
        }
        VANTREL_CLICK(&dialog, "FScanButton");
        // Done between the click and the wait: the sweep is started from an active window and ends
        // with none active.
        if (!looking)
            QApplication::setActiveWindow(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.IsScanning(), 60000);
        const QString summary = dialog.findChild<QLabel *>("FStatus")->text();
        QVERIFY2(summary.contains("SSH host(s) found"), qPrintable(summary));
        if (looking) {
            // Gives an unwanted call time to arrive; checking at once would prove nothing.
            QTest::qWait(200);
            QCOMPARE(standIn.calls.size(), 0);
        } else {
            QTRY_COMPARE(standIn.calls.size(), 1);
            QCOMPARE(standIn.calls.first().summary, dialog.windowTitle());
            QCOMPARE(standIn.calls.first().body, summary);
        }
    }
}

// An empty refusal means the folder is accepted. In the last row the target's mode is fine, so
// only the link itself can be the reason for refusing.
void DesktopTest::privateFolderMustBeTheUsers_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("link");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("private") << 0700 << false << "";
    QTest::newRow("others may enter") << 0711 << false << "can be opened by other users";
    QTest::newRow("open to all") << 0777 << false << "can be opened by other users";
    QTest::newRow("a link to a private folder") << 0700 << true << "is not a folder";
}

void DesktopTest::privateFolderMustBeTheUsers()
{
    QFETCH(int, mode);
    QFETCH(bool, link);
    QFETCH(QString, refusal);
    QTemporaryDir base;
    const QString real = base.filePath("real");
    QVERIFY(QDir().mkdir(real));
    // The mode is set by chmod after the folder is made, because the umask could take bits away
    // from a mode given at creation; 0777 would often become 0755.
    QCOMPARE(::chmod(QFile::encodeName(real).constData(), mode_t(mode)), 0);
    QString folder = real;
    if (link) {
        folder = base.filePath("link");
        QVERIFY(QFile::link(real, folder));
    }
    m_environment->set("XDG_RUNTIME_DIR", folder);
    QString error;
    const QString chosen = TSingleInstance::PrivateFolder(error);
    if (refusal.isEmpty()) {
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(chosen, folder);
        return;
    }
    QVERIFY2(error.contains(refusal), qPrintable(error));
    QVERIFY(chosen.isEmpty());
    // A refused folder must also stop the start: the outcome is oUnavailable, not a start as first
    // instance in some other place.
    TSingleInstance instance;
    QCOMPARE(instance.Start(error), TSingleInstance::TOutcome::oUnavailable);
}

QProcess *DesktopTest::startProgram(const QStringList &arguments)
{
    auto program = std::make_unique<QProcess>();
    // Output and errors share one channel, so the tests find the program's message in readAll()
    // whichever stream it was written to.
    program->setProcessChannelMode(QProcess::MergedChannels);
    program->start(QStringLiteral(VANTREL_GUI_PATH), arguments);
    program->waitForStarted(10000);
    m_programs.push_back(std::move(program));
    return m_programs.back().get();
}

void DesktopTest::secondStartRaisesTheFirst()
{
    // This test is the first instance: its window is minimised.
    TSingleInstance first;
    QString error;
    QCOMPARE(first.Start(error), TSingleInstance::TOutcome::oFirst);
    // The server's file has to lie in the runtime folder that init() set, where the programs
    // started below look as well.
    QVERIFY(QFileInfo(first.ServerName()).absolutePath() == m_runtime.path());
    TMainForm form(m_prompts);
    connect(&first, &TSingleInstance::ShowRequested, &form, &TMainForm::BringToFront);
    form.showMinimized();
    QTRY_VERIFY(form.isMinimized());

    // The second start hands over and ends.
    QProcess *second = startProgram({});
    QVERIFY(second->waitForFinished(60000));
    QCOMPARE(second->exitCode(), 0);
    QVERIFY2(second->readAll().startsWith("Vantrel is already running: its window was brought to the front."),
             "no word about the running instance");
    // waitForFinished() above runs no event loop, so the form can react to the request only while
    // this macro processes events.
    QTRY_VERIFY(!form.isMinimized());
    QVERIFY(form.isVisible());

    // With --new-instance it runs beside the first and does not ask it.
    form.showMinimized();
    QTRY_VERIFY(form.isMinimized());
    QProcess *another = startProgram({"--new-instance"});
    QVERIFY(!another->waitForFinished(3000));
    // waitForFinished() also returns false for a process that never started, so the state is
    // checked as well.
    QCOMPARE(another->state(), QProcess::Running);
    QVERIFY(form.isMinimized());

    // Another set of files is another instance: it does not meet this one.
    m_environment->set("LOCALAPPDATA", m_profile->root() + "/Other");
    QProcess *elsewhere = startProgram({});
    QVERIFY(!elsewhere->waitForFinished(3000));
    QVERIFY(form.isMinimized());
}

void DesktopTest::twoStartsAtOnceLeaveOne()
{
    // What an instance that ended without cleaning up leaves behind does not count.
    TSingleInstance probe;
    QString error;
    QCOMPARE(probe.Start(error), TSingleInstance::TOutcome::oFirst);
    const QString name = probe.ServerName();
    QFile::remove(name);
    QVERIFY(WriteFile(name, "stale"));
    QProcess *a = startProgram({});
    QProcess *b = startProgram({});
    // One of the two hands over to the other, whichever came first.
    QTRY_VERIFY_WITH_TIMEOUT(a->state() == QProcess::NotRunning || b->state() == QProcess::NotRunning, 60000);
    QProcess *ended = a->state() == QProcess::NotRunning ? a : b;
    QProcess *running = ended == a ? b : a;
    // Exit code 0 together with the message shows that the program handed over, and did not just
    // crash or give up.
    QCOMPARE(ended->exitCode(), 0);
    QVERIFY(ended->readAll().startsWith("Vantrel is already running"));
    QVERIFY(!running->waitForFinished(2000));
}

int main(int argc, char *argv[])
{
    // Declared before the application object, so the bus is stopped only after the application has
    // been destroyed.
    PrivateBus bus;
    if (!bus.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(bus.error));
        // Without a bus no test runs at all: the result is 1 under CI and 77 elsewhere.
        return RunningUnderCi() ? 1 : 77;
    }
    // Must come before anything uses QDBusConnection::sessionBus(), which takes its address from
    // this variable. The programs started by the tests inherit it and so use the private bus too.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
    theBus = &bus;
    QApplication application(argc, argv);
    SetApplicationIdentity();
    DesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop.moc"

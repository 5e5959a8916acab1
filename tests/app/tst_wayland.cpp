// The program under a real Wayland compositor: Weston without a screen
// (its headless backend), started by this test inside the suite's namespace.
// What the compositor itself sees (weston-debug's scene graph) says which
// app id and title each window has.

#include "GuiTestSupport.h"
#include "ScriptedPrompts.h"
#include "TestSupport.h"

#include "app/ApplicationIdentity.h"
#include "app/MainForm.h"
#include "dialogs/AboutDialog.h"

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

using namespace testsupport;

namespace {

const char *const kSocket = "vantrel-wayland-0";
const QString kAppId = QStringLiteral("example.vantrel.Vantrel");

// The compositor's own list of the windows it shows.
QString sceneGraph()
{
    QProcess debug;
    debug.setProcessChannelMode(QProcess::MergedChannels);
    debug.start(QStringLiteral("weston-debug"), {QStringLiteral("scene-graph")});
    if (!debug.waitForFinished(10000))
        debug.kill();
    return QString::fromUtf8(debug.readAll());
}

// "top-level window 'TITLE' of APP_ID" is how Weston names a window.
QString windowEntry(const QString &title)
{
    return QStringLiteral("top-level window '%1' of %2").arg(title, kAppId);
}

} // namespace

class WaylandTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void windowsCarryTheDesktopEntryName();
    void programStartsUnderWayland();

private:
    std::unique_ptr<IsolatedProfile> m_profile;
    ScriptedPrompts m_prompts;
};

void WaylandTest::init()
{
    m_profile = std::make_unique<IsolatedProfile>();
    qputenv("SSH_AUTH_SOCK", QFile::encodeName(m_profile->root() + "/no-agent.sock"));
    GenerateKey(m_profile->sshFolder(), "id_ed25519", "ed25519", 0, "me@laptop");
}

void WaylandTest::cleanup()
{
    m_profile.reset();
}

void WaylandTest::windowsCarryTheDesktopEntryName()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
    TMainForm form(m_prompts);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTRY_VERIFY_WITH_TIMEOUT(sceneGraph().contains(windowEntry("Vantrel - All Keys")), 20000);
    // The desktop entry of that name is the one the package installs.
    QVERIFY(QFile::exists(QStringLiteral(VANTREL_TEST_SOURCE_DIR "/../../src/resources/linux/") + kAppId +
                          QStringLiteral(".desktop")));

    // A dialog opens over it, placed by the compositor.
    TAboutDialog about(&form);
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QTRY_VERIFY_WITH_TIMEOUT(sceneGraph().contains(windowEntry(about.windowTitle())), 20000);
    QVERIFY(about.isVisible() && form.isVisible());
    QVERIFY(SaveScreenshot(&form, "wayland-main"));
    QVERIFY(SaveScreenshot(&about, "wayland-about"));
}

void WaylandTest::programStartsUnderWayland()
{
    // The program itself, as a desktop starts it: its window appears under the app id.
    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(VANTREL_GUI_PATH), {QStringLiteral("--new-instance")});
    QVERIFY(program.waitForStarted(10000));
    const auto stop = qScopeGuard([&program] {
        program.terminate();
        if (!program.waitForFinished(10000))
            program.kill();
    });
    QTRY_VERIFY2_WITH_TIMEOUT(sceneGraph().contains(windowEntry("Vantrel - All Keys")),
                              qPrintable(QString::fromLocal8Bit(program.readAll()) + sceneGraph()), 60000);
    QCOMPARE(program.state(), QProcess::Running);
}

int main(int argc, char *argv[])
{
    // Without the compositor there is nothing to test: said, and skipped
    // (failed under CI, where it must run).
    auto cannotRun = [](const QString &reason) {
        std::fprintf(stderr, "The Wayland run cannot start: %s\n", qPrintable(reason));
        return RunningUnderCi() ? 1 : 77;
    };
    for (const char *tool : {"weston", "weston-debug"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return cannotRun(QStringLiteral("%1 is not installed (Debian package weston)").arg(tool));
    }
    QTemporaryDir runtime; // 0700, as a runtime folder must be
    if (!runtime.isValid())
        return cannotRun(QStringLiteral("no temporary folder"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QProcess weston;
    weston.setProcessChannelMode(QProcess::MergedChannels);
    weston.setWorkingDirectory(runtime.path());
    weston.start(QStringLiteral("weston"),
                 {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--socket=") + QLatin1String(kSocket),
                  QStringLiteral("--no-config"), QStringLiteral("--idle-time=0"), QStringLiteral("--debug")});
    const QString socket = runtime.filePath(QLatin1String(kSocket));
    QDeadlineTimer deadline(20000);
    while (!QFile::exists(socket) && weston.state() != QProcess::NotRunning && !deadline.hasExpired())
        weston.waitForFinished(50);
    if (!QFile::exists(socket))
        return cannotRun(QStringLiteral("weston did not open its socket:\n") +
                         QString::fromLocal8Bit(weston.readAll()));
    qputenv("WAYLAND_DISPLAY", kSocket);
    qputenv("QT_QPA_PLATFORM", "wayland");
    qunsetenv("DISPLAY");

    int code = 0;
    {
        QApplication application(argc, argv);
        SetApplicationIdentity();
        WaylandTest test;
        code = QTest::qExec(&test, argc, argv);
    }
    weston.terminate();
    if (!weston.waitForFinished(10000))
        weston.kill();
    return code;
}

#include "tst_wayland.moc"

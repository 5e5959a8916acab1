#include "ApplicationIdentity.h"
#include "MainForm.h"
#include "SingleInstance.h"
#include "platform/Paths.h"
#ifdef VANTREL_HAVE_DBUS
#include "SessionLockWatcher.h"
#endif
#include "servers/VantrelSshConfig.h"
#include "widgets/Prompts.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

namespace {

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)

bool EnvironmentHas(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

// Without a display Qt cannot open a window and ends the program with an abort
// and a core dump, which tells a user nothing. Someone who set QT_QPA_PLATFORM
// has chosen a platform (offscreen, vnc, ...) and is left to it.
bool ExplainMissingDisplay()
{
    if (EnvironmentHas("DISPLAY") || EnvironmentHas("WAYLAND_DISPLAY") || EnvironmentHas("QT_QPA_PLATFORM"))
        return false;
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    const QString cli = self.isEmpty() ? QStringLiteral("vantrel-cli")
                                       : QFileInfo(self).absolutePath() + QStringLiteral("/vantrel-cli");
    const QByteArray text =
        "Vantrel needs a desktop session: neither DISPLAY nor WAYLAND_DISPLAY is set, so there is no screen to show "
        "its window on.\n"
        "Start Vantrel from a graphical desktop session (X11 or Wayland), or over SSH with X forwarding (ssh -X).\n"
        "Without a desktop, vantrel-cli offers the same key services on the command line:\n"
        "    " +
        QFile::encodeName(cli) + " --help\n";
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stderr);
    return true;
}

#else

bool ExplainMissingDisplay()
{
    return false;
}

#endif

} // namespace

int main(int argc, char *argv[])
{
    DropRelativeXdgVariables();
    if (ExplainMissingDisplay())
        return 1;
    QApplication application(argc, argv);
    SetApplicationIdentity();

    TSingleInstance instance;
    if (!QApplication::arguments().contains(QStringLiteral("--new-instance"))) {
        QString error;
        switch (instance.Start(error)) {
        case TSingleInstance::TOutcome::oHandedOver:
            std::fputs("Vantrel is already running: its window was brought to the front. Start Vantrel with "
                       "--new-instance to open another window.\n",
                       stdout);
            return 0;
        case TSingleInstance::TOutcome::oUnavailable:
            std::fprintf(stderr, "Vantrel cannot tell whether it is running already (%s); it starts anyway.\n",
                         error.toLocal8Bit().constData());
            break;
        case TSingleInstance::TOutcome::oFirst:
            break;
        }
    }
    // The ssh config written from the profiles and records follows their changes.
    KeepVantrelSshConfigCurrent();
    TQtPrompts prompts;
    TMainForm mainForm(prompts);
    QObject::connect(&instance, &TSingleInstance::ShowRequested, &mainForm, &TMainForm::BringToFront);
#ifdef VANTREL_HAVE_DBUS
    TSessionLockWatcher lockWatcher;
    QObject::connect(&lockWatcher, &TSessionLockWatcher::KeysUnloaded, &mainForm, &TMainForm::KeysUnloadedOnLock);
#endif
    mainForm.show();
    return application.exec();
}

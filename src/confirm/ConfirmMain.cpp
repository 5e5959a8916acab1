// VantrelConfirm: the agent's question before each use of a key loaded with
// confirmation (ssh-add -c). ssh-agent starts the program named by SSH_ASKPASS
// with its question as the only argument and SSH_ASKPASS_PROMPT=confirm, and
// takes exit code 0 as yes. Anything else (Deny, Esc, a closed window, a crash,
// no display) denies.

#include "dialogs/AgentLoadDialogs.h"
#include "keys/DisplayNames.h"
#include "tools/AgentLoadOptions.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    const QByteArray kind = qgetenv("SSH_ASKPASS_PROMPT");
    if (argc != 2 || (!kind.isEmpty() && kind != "confirm")) {
        std::fputs("VantrelConfirm only answers an agent's question about using a key; it reads no passphrase.\n",
                   stderr);
        return 1;
    }
    const QString prompt = QString::fromLocal8Bit(argv[1]);
    TAgentConfirmRequest request;
    if (!ParseAgentConfirmPrompt(prompt, request)) {
        std::fputs("VantrelConfirm: this is not an agent's question about using a key.\n", stderr);
        return 1;
    }
#ifdef Q_OS_LINUX
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs("VantrelConfirm needs a desktop session; the use of the key is denied.\n", stderr);
        return 1;
    }
#endif
    QApplication application(argc, argv);
    const QString name = LookupDisplayName(request.Fingerprint, request.Comment);
    TConfirmKeyUseDialog dialog(request, name);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    return dialog.exec() == QDialog::Accepted ? 0 : 1;
}

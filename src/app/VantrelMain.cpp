#include "MainForm.h"
#include "widgets/Prompts.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vantrel"));
    QApplication::setDesktopFileName(QStringLiteral("vantrel"));
    QtPrompts prompts;
    TMainForm mainForm(prompts);
    mainForm.show();
    return application.exec();
}

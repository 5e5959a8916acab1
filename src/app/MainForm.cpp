#include "MainForm.h"

TMainForm::TMainForm(QWidget *AOwner)
    : QMainWindow(AOwner)
{
    setWindowTitle(QStringLiteral("Vantrel - All Keys"));
    setMinimumSize(760, 500);
    resize(960, 600);
}

#include "BusyState.h"

#include <QApplication>

TBusyState::TBusyState(std::initializer_list<QWidget *> disabled, TRepaint repaint)
{
    for (QWidget *widget : disabled) {
        FDisabled.append({QPointer<QWidget>(widget), widget->testAttribute(Qt::WA_Disabled)});
        widget->setEnabled(false);
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The pass paints; a key press or click waits for the run to end, so that
    // no field the run is about to read changes under it.
    if (repaint == RepaintFirst)
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

TBusyState::~TBusyState()
{
    QApplication::restoreOverrideCursor();
    for (const auto &[widget, wasDisabled] : FDisabled) {
        if (widget)
            widget->setEnabled(!wasDisabled);
    }
}

#include "BusyState.h"

#include <QApplication>

TBusyState::TBusyState(std::initializer_list<QWidget *> disabled, TRepaint repaint)
{
    for (QWidget *widget : disabled) {
        FDisabled.append({QPointer<QWidget>(widget), widget->testAttribute(Qt::WA_Disabled)});
        widget->setEnabled(false);
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (repaint == RepaintFirst)
        QApplication::processEvents();
}

TBusyState::~TBusyState()
{
    QApplication::restoreOverrideCursor();
    for (const auto &[widget, wasDisabled] : FDisabled) {
        if (widget)
            widget->setEnabled(!wasDisabled);
    }
}

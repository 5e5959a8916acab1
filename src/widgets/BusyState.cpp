#include "BusyState.h"

#include <QApplication>

BusyState::BusyState(std::initializer_list<QWidget *> disabled, Repaint repaint)
{
    for (QWidget *widget : disabled) {
        m_disabled.append({QPointer<QWidget>(widget), widget->testAttribute(Qt::WA_Disabled)});
        widget->setEnabled(false);
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (repaint == RepaintFirst)
        QApplication::processEvents();
}

BusyState::~BusyState()
{
    QApplication::restoreOverrideCursor();
    for (const auto &[widget, wasDisabled] : m_disabled) {
        if (widget)
            widget->setEnabled(!wasDisabled);
    }
}

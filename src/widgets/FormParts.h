#pragma once

#include <QColor>
#include <QRect>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;
class QWidget;

// Small builders shared by the windows, which are laid out in code with fixed geometry.

void SetBackground(QWidget *widget, const QColor &colour);
QLabel *MakeLabel(QWidget *parent, const QString &text, const QRect &geometry);
QPushButton *MakeButton(QWidget *parent, const QString &text, const QRect &geometry);
// A panel for a window's buttons, with a line along its top edge.
QFrame *MakeButtonBar(QWidget *parent, const QRect &geometry);

#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <initializer_list>
#include <utility>

// A long synchronous run on the GUI thread: the wait cursor, the given widgets
// disabled and, unless told otherwise, one pass of the event loop (without user
// input) so that a progress text set just before is painted. Cursor and enabled states come
// back when the scope ends, also when an exception passes.
class TBusyState
{
public:
    enum TRepaint
    {
        RepaintFirst,
        NoRepaint,
    };

    explicit TBusyState(std::initializer_list<QWidget *> disabled = {}, TRepaint repaint = RepaintFirst);
    ~TBusyState();
    TBusyState(const TBusyState &) = delete;
    TBusyState &operator=(const TBusyState &) = delete;

private:
    // Each widget with whether it was disabled on its own before.
    QList<std::pair<QPointer<QWidget>, bool>> FDisabled;
};

#pragma once

#include <QString>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

class QWidget;

namespace testsupport {

// Clicks the widget of that object name below root (a button, a navigation
// entry) with the mouse. Empty when it was clicked; otherwise why it could not
// be: missing, hidden or disabled.
QString ClickWidget(QWidget *root, const QString &name);

// Triggers the menu action of that object name below root. Empty when it was
// triggered; otherwise why not: missing or disabled.
QString TriggerAction(QWidget *root, const QString &name);

// Schedules the answer for the modal window that the next call opens. The
// flag turns true once the answer has run; a test checks it with QTRY_VERIFY
// after the call, so an answer that never ran fails the test.
std::shared_ptr<bool> AnswerModal(std::function<void(QWidget *modal)> answer);

// Calls the function at every pass of the event loop while the object lives
// (a zero-interval timer): what a window shows between the steps of a long
// run that lets events through, such as its progress line.
class EachEventLoopPass
{
public:
    explicit EachEventLoopPass(std::function<void()> call);
    EachEventLoopPass(const EachEventLoopPass &) = delete;
    EachEventLoopPass &operator=(const EachEventLoopPass &) = delete;

private:
    QTimer m_timer;
};

} // namespace testsupport

// A click or trigger that fails the test when the control is not there to use.
#define VANTREL_CLICK(root, name)                                                                                      \
    do {                                                                                                               \
        const QString why_ = testsupport::ClickWidget((root), (name));                                                 \
        QVERIFY2(why_.isEmpty(), qPrintable(why_));                                                                    \
    } while (false)

#define VANTREL_TRIGGER(root, name)                                                                                    \
    do {                                                                                                               \
        const QString why_ = testsupport::TriggerAction((root), (name));                                               \
        QVERIFY2(why_.isEmpty(), qPrintable(why_));                                                                    \
    } while (false)

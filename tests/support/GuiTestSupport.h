#pragma once

#include <QApplication>
#include <QColor>
#include <QString>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

class QWidget;
class TMainForm;

namespace testsupport {

// Clicks the widget of that object name below root (a button, a navigation
// entry) with the mouse. Empty when it was clicked; otherwise why it could not
// be: missing, hidden or disabled. A run over the servers that the click
// started is waited for, as a person waits for its results.
QString ClickWidget(QWidget *root, const QString &name);

// Triggers the menu action of that object name below root. Empty when it was
// triggered; otherwise why not: missing or disabled.
QString TriggerAction(QWidget *root, const QString &name);

// Schedules the answer for the modal window that the next call opens. The
// flag turns true once the answer has run; a test checks it with QTRY_VERIFY
// after the call, so an answer that never ran fails the test.
std::shared_ptr<bool> AnswerModal(std::function<void(QWidget *modal)> answer);

// Runs the answer on the window of that type once it is the modal one,
// however long it takes to get there (a host key dialog scans before it opens,
// letting events run meanwhile, so an answer for the next pass of the event
// loop would come too early). A window the answer leaves open, or a failed
// check leaves open, is cancelled. The flag turns true when the answer has run.
template <typename Window> std::shared_ptr<bool> AnswerWindow(std::function<void(Window *)> answer)
{
    auto done = std::make_shared<bool>(false);
    auto *timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer = std::move(answer), done] {
        auto *window = qobject_cast<Window *>(QApplication::activeModalWidget());
        if (!window)
            return;
        timer->stop();
        timer->deleteLater();
        answer(window);
        *done = true;
        if (window->isVisible())
            window->reject();
    });
    timer->start();
    return done;
}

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

// Waits until no run over the servers goes on in the window; empty when none
// does, else why not.
QString WaitForServerRuns(QWidget *window, int timeoutMs = 180000);

// Saves a picture of the widget as it would paint now (pending events run
// first) as NAME.png in the build's screenshot folder; false when it could not.
bool SaveScreenshot(QWidget *widget, const QString &name);

// The colour a label's text is drawn in.
QColor TextColour(const QWidget *widget);
// Whether the widget's text is drawn with every letter as wide as any other.
// QFontInfo::fixedPitch() is no test of that: some monospaced fonts (Noto Sans
// Mono, the monospace of many a desktop) do not declare themselves so.
bool DrawsMonospaced(const QWidget *widget);
// The text a tool tip shows: Qt reads it as markup when its first line looks like markup.
QString ShownToolTip(const QString &tip);
// The trust status of the server dialogs: green when trusted, red when not or changed.
inline const QColor kTrustGreen {0, 128, 0};
inline const QColor kTrustRed {255, 0, 0};

// Picks the sign-in method of that key name ("name  (kind)") in a server
// dialog's "Authenticate with" box; false when the box does not offer it.
bool ChooseSignInMethod(QWidget *dialog, const QString &keyName);

// Shows the main window and waits until it is painted and has listed the
// keys, which it does right after its first paint. Empty when it did; else why not.
QString ShowMainWindow(TMainForm &form);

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

/*
 * Drives the program's windows from tests: widgets and actions are found by object name, used
 * through Qt, and waited for while the event loop keeps running. Helpers that can fail for several
 * reasons return the reason as text, empty on success. An answer to a modal window has to be
 * scheduled before the call that opens it, because that call returns only after the window closes.
 */
#include "GuiTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFontMetrics>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>

#include "app/MainForm.h"
#include "dialogs/ServerRunView.h"

#include <algorithm>

namespace testsupport {

QString ClickWidget(QWidget *root, const QString &name)
{
    auto *target = root->findChild<QWidget *>(name);
    if (!target)
        return QStringLiteral("no control named ") + name;
    // Asks whether the widget would show once its window does, so a control on a hidden page is
    // refused even though it exists.
    if (!target->isVisibleTo(target->window()))
        return name + QStringLiteral(" is hidden");
    if (!target->isEnabled())
        return name + QStringLiteral(" is disabled");
    QTest::mouseClick(target, Qt::LeftButton);
    return WaitForServerRuns(target->window());
}

QString WaitForServerRuns(QWidget *window, int timeoutMs)
{
    const auto running = [window] {
        // The runs are looked up again at each check, because events handled while waiting may
        // create or delete them.
        const QList<TServerRunView *> runs = window->findChildren<TServerRunView *>();
        return std::any_of(runs.cbegin(), runs.cend(), [](const TServerRunView *run) { return run->IsRunning(); });
    };
    if (!QTest::qWaitFor([&] { return !running(); }, timeoutMs))
        return QStringLiteral("a run over the servers did not end");
    return QString();
}

QString ShowMainWindow(TMainForm &form)
{
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return QStringLiteral("the main window was not exposed");
    if (!QTest::qWaitFor([&form] { return form.KeysListed(); }))
        return QStringLiteral("the main window did not list the keys");
    return QString();
}

QString TriggerAction(QWidget *root, const QString &name)
{
    auto *action = root->findChild<QAction *>(name);
    if (!action)
        return QStringLiteral("no action named ") + name;
    if (!action->isEnabled())
        return name + QStringLiteral(" is disabled");
    action->trigger();
    return QString();
}

std::shared_ptr<bool> AnswerModal(std::function<void(QWidget *modal)> answer)
{
    auto done = std::make_shared<bool>(false);
    // The zero timer fires at the next pass of an event loop, normally the one the modal window
    // runs itself. The flag is shared, so it stays valid if the caller has already let go of its
    // copy.
    QTimer::singleShot(0, [answer = std::move(answer), done] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            answer(modal);
            *done = true;
        } else {
            QTest::qFail("no modal window was open to answer", __FILE__, __LINE__);
        }
        // A failed check must not leave the test waiting on a window that nobody closes.
        if (QTest::currentTestFailed()) {
            // Visible dialogs are rejected along with the modal one, since nested dialogs each
            // keep an event loop of their own waiting.
            for (QWidget *window : QApplication::topLevelWidgets()) {
                if (auto *dialog = qobject_cast<QDialog *>(window); dialog && dialog->isVisible())
                    dialog->reject();
            }
        }
    });
    return done;
}

EachEventLoopPass::EachEventLoopPass(std::function<void()> call)
{
    m_timer.setInterval(0);
    // The connection ends with m_timer, so destroying the object also ends the calls.
    QObject::connect(&m_timer, &QTimer::timeout, std::move(call));
    m_timer.start();
}

bool SaveScreenshot(QWidget *widget, const QString &name)
{
    QApplication::processEvents();
    return QDir().mkpath(QStringLiteral(VANTREL_SCREENSHOT_DIR)) &&
           widget->grab().save(QStringLiteral(VANTREL_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
}

QColor TextColour(const QWidget *widget)
{
    return widget->palette().color(QPalette::WindowText);
}

QString ShownToolTip(const QString &tip)
{
    QTextDocument shown;
    // The choice between markup and plain text decides what is left: "<b>Key</b>" gives "Key",
    // while "a < b" stays as it is.
    if (Qt::mightBeRichText(tip))
        shown.setHtml(tip);
    else
        shown.setPlainText(tip);
    return shown.toPlainText().trimmed();
}

bool DrawsMonospaced(const QWidget *widget)
{
    const QFontMetrics metrics(widget->font());
    const int width = metrics.horizontalAdvance(QLatin1Char('i'));
    return width > 0 && metrics.horizontalAdvance(QLatin1Char('W')) == width &&
           metrics.horizontalAdvance(QLatin1Char('.')) == width;
}

bool ChooseSignInMethod(QWidget *dialog, const QString &keyName)
{
    auto *box = dialog->findChild<QComboBox *>(QStringLiteral("FMethodBox"));
    // The two spaces and the bracket mark the end of the name, so "admin" finds "admin  (ed25519)"
    // but not "admin2  (ed25519)". A missing box and a missing entry both give -1.
    const int index = box ? box->findText(keyName + QStringLiteral("  ("), Qt::MatchStartsWith) : -1;
    if (index < 0)
        return false;
    box->setCurrentIndex(index);
    return true;
}

} // namespace testsupport

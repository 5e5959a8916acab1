/*
 * Checks the shared widgets, prompts and layout helpers by driving real Qt objects: it grabs
 * rendered pixels, compares geometry, answers modal boxes and resizes a window. Tests that open a
 * prompt share one order of calls. AnswerModal is given a lambda first, then the prompt is opened,
 * and its return value is compared with what the lambda pressed. The flag AnswerModal returns is
 * checked last, so a prompt that never showed its box fails the test. Checks with several cases
 * take their rows from a slot of the same name ending in _data.
 */
#include "GuiTestSupport.h"

#include "widgets/BusyState.h"
#include "widgets/FormParts.h"
#include "widgets/GradientPanel.h"
#include "widgets/ImageList.h"
#include "widgets/NavigationButton.h"
#include "widgets/Prompts.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include <stdexcept>

using namespace testsupport;

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    int count = 0;

protected:
    // Installed on a widget with installEventFilter, this sees each event before the widget does.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        // Returning false passes the event on, so the widget still paints; true would swallow it
        // and change what is being measured.
        return false;
    }
};

// Compares red, green and blue separately, each allowed to differ by up to the tolerance; alpha is
// ignored. With a tolerance of 6, a red of 100 matches 94 to 106, and a tolerance of 0 asks for
// equal channels.
bool near(QColor actual, QColor expected, int tolerance = 6)
{
    return qAbs(actual.red() - expected.red()) <= tolerance && qAbs(actual.green() - expected.green()) <= tolerance &&
           qAbs(actual.blue() - expected.blue()) <= tolerance;
}

// Text that Qt would take for rich text if left to detect the format: shown as markup it would
// lose its tags and turn into italics, an image and a link. The tests compare it character for
// character.
const QString kMarkup = QStringLiteral("<i>work key</i> <img src=\"x.png\"> <a href=\"http://x\">x</a>");

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// its namesake, which then runs once per row. Each test builds its own widgets, so none depends on
// the order.
class WidgetsTest : public QObject
{
    Q_OBJECT

private slots:
    void navigationButtonPaints();
    void headerPaints();
    void bandsSpanTheirWindow();
    void labelsShowPlainText();
    void messageBoxesShowPlainText_data();
    void messageBoxesShowPlainText();
    void busyStateComesBack();
    void messageLine_data();
    void messageLine();
    void messageLineKeepsBoxOnScreen();
    void enterGivesTheDefaultAnswer_data();
    void enterGivesTheDefaultAnswer();
    void fingerprintLinesStayWhole_data();
    void fingerprintLinesStayWhole();
    void fieldColumnMakesRoomForCaptions();
    void windowSizeFollowed();
};

void WidgetsTest::navigationButtonPaints()
{
    TImageList images(QSize(24, 24));
    TSSHNavigationButton button;
    button.SetCaption(QStringLiteral("A caption far too long to fit in the button at all"));
    button.resize(178, 42);
    QImage inactive = button.grab().toImage();
    // The caption may cover one of the two sample points, so either one showing the bare fill is
    // enough here.
    QVERIFY(near(inactive.pixelColor(100, 20), Theme::NavFill, 0) ||
            near(inactive.pixelColor(30, 20), Theme::NavFill, 0));
    QCOMPARE(inactive.pixelColor(100, 0), Theme::NavLine);
    QCOMPARE(inactive.pixelColor(0, 20), Theme::NavLine);
    // The button is 178 by 42, so (177, 41) is its last pixel and the outline has to reach the far
    // corner.
    QCOMPARE(inactive.pixelColor(177, 41), Theme::NavLine);
    QCOMPARE(inactive.pixelColor(30, 20), Theme::NavFill);  // no icon drawn for index -1
    // 178 - 8 = 170, so x = 175 lies between the end of the caption's room and the outline at 177.
    // Caption ink here would mean the long text was not cut.
    QCOMPARE(inactive.pixelColor(175, 20), Theme::NavFill); // the caption stops 8 pixels short

    button.SetActive(true);
    const QImage active = button.grab().toImage();
    QCOMPARE(active.pixelColor(2, 20), Theme::NavActiveLine);   // accent bar
    QCOMPARE(active.pixelColor(100, 0), Theme::NavActiveLine);  // outline
    QCOMPARE(active.pixelColor(175, 20), Theme::NavActiveFill); // fill

    // A property set to its current value does not repaint.
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    // The window is exposed and pending events are processed before the count is set to zero;
    // otherwise paints caused by showing the button would be counted against the setters.
    PaintCounter counter;
    button.installEventFilter(&counter);
    QApplication::processEvents();
    counter.count = 0;
    button.SetActive(true);
    button.SetImageIndex(-1);
    QApplication::processEvents();
    QCOMPARE(counter.count, 0);
    // A real change must repaint. This also proves that the counter works, without which the zero
    // above would mean nothing.
    button.SetActive(false);
    QTRY_VERIFY(counter.count > 0);
}

void WidgetsTest::headerPaints()
{
    TGradientPanel header;
    header.resize(400, 58);
    const QImage image = header.grab().toImage();
    // From the top colour down to the bottom one, halfway between them in the middle.
    const auto halfway = [](int top, int bottom) { return (top + bottom) / 2; };
    const QColor middle(halfway(Theme::HeaderTop.red(), Theme::HeaderBottom.red()),
                        halfway(Theme::HeaderTop.green(), Theme::HeaderBottom.green()),
                        halfway(Theme::HeaderTop.blue(), Theme::HeaderBottom.blue()));
    QVERIFY(near(image.pixelColor(399, 0), Theme::HeaderTop));
    QVERIFY(near(image.pixelColor(399, 57), Theme::HeaderBottom));
    // Row 29 of 0 to 57 is just past the exact middle, and the halved sums drop any fraction,
    // hence the wider tolerance of 8.
    QVERIFY(near(image.pixelColor(399, 29), middle, 8));
}

void WidgetsTest::bandsSpanTheirWindow()
{
    QWidget window;
    window.setFixedSize(650, 430);
    TGradientPanel *header = MakeHeaderBand(&window, QStringLiteral("Key Properties"), 56, 15);
    QCOMPARE(header->geometry(), QRect(0, 0, 650, 56));
    QCOMPARE(header->Caption(), QStringLiteral("Key Properties"));
    QVERIFY(header->font().bold());
    QCOMPARE(header->font().pointSize(), 15);
    QFrame *bar = MakeButtonBar(&window, 54);
    // The bar sits on the bottom edge: 430 - 54 = 376. The window is never shown, so the helpers
    // must set this geometry themselves.
    QCOMPARE(bar->geometry(), QRect(0, 376, 650, 54));
    // A layout may stretch them across, never up or down.
    QCOMPARE(header->maximumHeight(), 56);
    QCOMPARE(bar->maximumHeight(), 54);
}

void WidgetsTest::labelsShowPlainText()
{
    QWidget window;
    QLabel *labels[] = {
        MakeLabel(&window, kMarkup, QRect(0, 0, 100, 20)),
        MakeFieldLabel(&window, kMarkup, QRect(0, 30, 100, 20)),
        MakeValueLabel(&window, kMarkup, QRect(0, 60, 100, 20), QStringLiteral("Value")),
    };
    for (QLabel *label : labels) {
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), kMarkup);
    }
    // A long value runs on past the width it was given, on one line, and can be selected.
    QLabel *value = labels[2];
    QVERIFY(value->width() >= QFontMetrics(value->font()).horizontalAdvance(kMarkup));
    // The height is still the 20 it was given, so the longer text widened the label and did not
    // wrap.
    QCOMPARE(value->height(), 20);
    QVERIFY(value->textInteractionFlags() & Qt::TextSelectableByMouse);
    // Where it may run past the window's edge, its tip holds all of it, as written; a value that fits has none.
    QCOMPARE(ShownToolTip(value->toolTip()), kMarkup);
    QVERIFY(MakeValueLabel(&window, "short", QRect(0, 90, 100, 20), "Short")->toolTip().isEmpty());
    QVERIFY(labels[1]->font().bold());
}

void WidgetsTest::messageBoxesShowPlainText_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("information") << 0;
    QTest::newRow("error") << 1;
    QTest::newRow("warning question") << 2;
    QTest::newRow("input box") << 3;
}

void WidgetsTest::messageBoxesShowPlainText()
{
    QFETCH(int, kind);
    TQtPrompts prompts;
    const QString text = "Are you sure you want to delete \"" + kMarkup + "\"?\r\n\r\nPublic key:\r\n/home/" + kMarkup;
    const auto answered = AnswerModal([&](QWidget *modal) {
        // The input box is a plain dialog with a label of its own, so it is inspected separately;
        // the other kinds are QMessageBox objects.
        if (kind == 3) {
            const QList<QLabel *> labels = modal->findChildren<QLabel *>();
            QCOMPARE(labels.size(), 1);
            QCOMPARE(labels.first()->textFormat(), Qt::PlainText);
            // The input box keeps the text as passed, with its \r\n pairs, while the message boxes
            // below are expected to hold \n alone.
            QCOMPARE(labels.first()->text(), text);
            qobject_cast<QDialog *>(modal)->reject();
            return;
        }
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->text(), QString(text).replace("\r\n", "\n"));
        // Only the warning question has a No button to press; the other two boxes are closed with
        // OK.
        box->button(kind == 2 ? QMessageBox::No : QMessageBox::Ok)->click();
    });
    if (kind == 0)
        prompts.Information(nullptr, text);
    else if (kind == 1)
        prompts.Error(nullptr, text);
    else if (kind == 2)
        QVERIFY(!prompts.ConfirmWarning(nullptr, text));
    else {
        // A rejected input box must return false and leave the caller's string alone, so it starts
        // with a value that would show an overwrite.
        QString typed = "kept";
        QVERIFY(!prompts.InputText(nullptr, "Confirm", text, typed));
        QCOMPARE(typed, QStringLiteral("kept"));
    }
    QTRY_VERIFY(*answered);
}

void WidgetsTest::busyStateComesBack()
{
    QWidget window;
    auto *button = new QPushButton(&window);
    auto *off = new QPushButton(&window);
    // Disabled before the busy state begins, so that restoring can be told apart from simply
    // enabling everything.
    off->setEnabled(false);
    auto *gone = new QPushButton(&window);
    try {
        const TBusyState busy({button, off, gone}, TBusyState::NoRepaint);
        QVERIFY(!button->isEnabled());
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        // Deleting a listed button while the busy state is alive checks that its end copes with a
        // widget that no longer exists.
        delete gone;
        // The throw leaves the scope by stack unwinding, so only the destructor of the busy object
        // can restore the buttons and the cursor.
        throw std::runtime_error("a failure on the way");
    } catch (const std::runtime_error &) {
    }
    QVERIFY(button->isEnabled());
    QVERIFY(!off->isEnabled()); // it was off before
    // A null override cursor means the stack is empty: each cursor pushed was popped.
    QVERIFY(!QApplication::overrideCursor());

    {
        const TBusyState busy;
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    QVERIFY(!QApplication::overrideCursor());
}

void WidgetsTest::messageLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("line");
    QTest::newRow("short plain") << "id_ed25519 \"work\" $(x)" << 120 << "id_ed25519 \"work\" $(x)";
    // Each control character becomes one space, so \r\n gives two, and the result has two spaces
    // between a and b.
    QTest::newRow("line breaks and tab") << "a\r\nb\nc\td" << 120 << "a  b c d";
    QTest::newRow("escape and unicode separators") << QString("x\x1b]0;y\u2028z") << 120 << "x ]0;y z";
    QTest::newRow("exactly the limit") << QString(10, 'k') << 10 << QString(10, 'k');
    // The limit counts the dots: 12 characters from the front, 3 dots and 5 from the back make 20.
    QTest::newRow("long") << "start" + QString(10000, 'k') + "end" << 20 << "startkkkkkkk...kkend";
    // A cut never splits a character beyond 16 bits into halves.
    QTest::newRow("surrogates at the cuts")
        << QString(5, 'a') + QString::fromUtf8("\U0001F511") + QString(20, 'b') + QString::fromUtf8("\U0001F511") + "cc"
        << 12 << QString(5, 'a') + "..." + "cc";
}

void WidgetsTest::messageLine()
{
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QString, line);
    QCOMPARE(MessageLine(text, limit), line);
}

void WidgetsTest::messageLineKeepsBoxOnScreen()
{
    TQtPrompts prompts;
    // The run of 10000 letters has no place to wrap, so uncut it would push the box wider than the
    // screen. The call to MessageLine below relies on its default limit.
    const QString name = "'$(touch pwned)'\n`id`; " + QString(10000, 'n');
    const QString text = "Install this public key on the server?\r\n\r\nKey:  " + MessageLine(name);
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    const auto answered = AnswerModal([&](QWidget *modal) {
        QVERIFY2(modal->width() <= screen.width(), qPrintable(QString::number(modal->width())));
        QVERIFY(modal->height() <= screen.height());
        qobject_cast<QMessageBox *>(modal)->button(QMessageBox::No)->click();
    });
    QVERIFY(!prompts.ConfirmWarning(nullptr, text));
    QTRY_VERIFY(*answered);
}

void WidgetsTest::enterGivesTheDefaultAnswer_data()
{
    QTest::addColumn<bool>("warning");
    QTest::addColumn<bool>("defaultNo");
    QTest::newRow("question, Yes by default") << false << false;
    QTest::newRow("question, No by default") << false << true;
    QTest::newRow("warning, Yes by default") << true << false;
    QTest::newRow("warning, No by default") << true << true;
}

void WidgetsTest::enterGivesTheDefaultAnswer()
{
    QFETCH(bool, warning);
    QFETCH(bool, defaultNo);
    TQtPrompts prompts;
    const auto answered = AnswerModal([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        // QDialog answers Return by clicking its default button, so checking that button first
        // tells a wrong default from a wrong return value.
        QCOMPARE(box->defaultButton(), box->button(defaultNo ? QMessageBox::No : QMessageBox::Yes));
        // Enter, as a user pressing it for the window behind would.
        QTest::keyClick(box, Qt::Key_Return);
    });
    const TDefaultAnswer answer = defaultNo ? TDefaultAnswer::No : TDefaultAnswer::Yes;
    const bool yes = warning ? prompts.ConfirmWarning(nullptr, "Store these keys?", answer)
                             : prompts.Confirm(nullptr, "Remove this host?", answer);
    QTRY_VERIFY(*answered);
    QCOMPARE(yes, !defaultNo);
}

void WidgetsTest::fingerprintLinesStayWhole_data()
{
    // The host key dialog's own questions: a paragraph far wider than the box,
    // beside fingerprint lines wider or narrower than the box would be.
    const QString replace = "The server keys have changed since they were trusted.\r\n\r\nAn unexpected change can "
                            "indicate a man-in-the-middle attack. Replace the trusted keys only after verifying the "
                            "new fingerprints through the server console or administrator.\r\n\r\n";
    const QString fingerprint = "SHA256:mGQC5SCvxw/61IQ9+abcdefghijklmnopqrstuvwxyz";
    // The sample must be as long as a real one: "SHA256:" is 7 characters and an unpadded base64
    // SHA-256 digest is 43. A shorter one would make the width checks easier to pass.
    QCOMPARE(fingerprint.size(), 50);
    const QString question = "\r\n\r\nStore these keys in Vantrel's private trust file?";
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fingerprint");
    QTest::newRow("labelled fingerprints") << replace + "ssh-ed25519\r\n  " + fingerprint + "\r\nFingerprint:  " +
                                                  fingerprint + question
                                           << fingerprint;
    QTest::newRow("fingerprints alone") << replace + "ssh-rsa\r\n  " + fingerprint + "\r\nssh-ed25519\r\n  " +
                                               fingerprint + question
                                        << fingerprint;
    // Here the fingerprint line is the widest text, so the box cannot owe its width to a long
    // paragraph.
    QTest::newRow("short paragraph") << "Trust these?\r\n\r\nssh-ed25519\r\n  " + fingerprint << fingerprint;
}

void WidgetsTest::fingerprintLinesStayWhole()
{
    QFETCH(QString, text);
    QFETCH(QString, fingerprint);
    TQtPrompts prompts;
    const auto answered = AnswerModal([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        // This is the object name QMessageBox itself gives its text label, so the lookup depends
        // on Qt's own widget box being used, not a native one.
        auto *label = box->findChild<QLabel *>("qt_msgbox_label");
        QVERIFY(label);
        // Every line that holds a fingerprint fits the label's width, as far as
        // three quarters of the screen allow: no break falls inside one.
        const int room = box->screen()->availableGeometry().width() * 3 / 4;
        for (const QString &line : box->text().split('\n')) {
            if (line.contains(fingerprint))
                QVERIFY2(label->width() >= qMin(label->fontMetrics().horizontalAdvance(line), room),
                         qPrintable(line));
        }
        // And the whole text is there to read, inside the box: nothing runs off
        // the label's right edge or below it.
        const QRect needed = label->fontMetrics().boundingRect(
            QRect(0, 0, label->width(), 100000), label->wordWrap() ? int(Qt::TextWordWrap) : 0, label->text());
        // The text is laid out again at the label's width with height to spare. A needed width
        // above the label's means a word that could not wrap; a needed height above it means lines
        // cut off at the bottom.
        QVERIFY2(needed.width() <= label->width() && needed.height() <= label->height(),
                 qPrintable(QStringLiteral("%1x%2 in %3x%4")
                                .arg(needed.width())
                                .arg(needed.height())
                                .arg(label->width())
                                .arg(label->height())));
        // QRect::right() is the last column inside the rectangle, so it must be less than the
        // box's width.
        QVERIFY(label->geometry().right() < box->width());
        QVERIFY(SaveScreenshot(box, "question-fingerprints-" + QString(QTest::currentDataTag()).replace(' ', '-')));
        box->button(QMessageBox::No)->click();
    });
    QVERIFY(!prompts.ConfirmWarning(nullptr, text, TDefaultAnswer::No));
    QTRY_VERIFY(*answered);
}

void WidgetsTest::fieldColumnMakesRoomForCaptions()
{
    QWidget window;
    window.resize(400, 200);
    QLabel *shortCaption = AddLabel(&window, "Port", 22, 10);
    // A caption that fits leaves the column at the usual 138, so ordinary forms keep their layout.
    QCOMPARE(FieldColumn({shortCaption}, 22, 138), 138);
    // A caption wider than its room, as with a wide fallback font: the boxes move right of it.
    QFont wide = window.font();
    wide.setPointSize(wide.pointSize() * 2);
    // Child widgets inherit the window's font, so the enlarged size reaches the captions.
    window.setFont(wide);
    QLabel *longCaption = AddLabel(&window, "Remote user name", 22, 40);
    const int left = FieldColumn({shortCaption, longCaption}, 22, 138);
    const int needed = longCaption->fontMetrics().horizontalAdvance(longCaption->text());
    QVERIFY(longCaption->width() >= needed);
    // The caption starts at 22 and must end at least 4 pixels before the boxes. If it needs 200,
    // the column has to be at 226 or further right, not at 138.
    QVERIFY2(left >= 22 + needed + 4, qPrintable(QString::number(left)));
}

void WidgetsTest::windowSizeFollowed()
{
    QWidget window;
    window.resize(600, 400);
    MakeHeaderBand(&window, "Header", 56, 15);
    auto *list = new QFrame(&window);
    list->setGeometry(22, 80, 556, 200);
    auto *status = MakeLabel(&window, "status", QRect(22, 290, 556, 20));
    QFrame *bar = MakeButtonBar(&window, 56);
    auto *action = MakeButton(bar, "Act", QRect(16, 12, 100, 30));
    auto *close = MakeButton(bar, "Close", QRect(496, 12, 88, 30));
    // Everything has been placed for 600 by 400 by now. The frame in the first list is expected to
    // grow in both directions, the label in the last one to widen and move down.
    FollowWindowSize(&window, {list}, {}, {status});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.resize(900, 500);
    // Waits until the header has taken the new width; the comparisons after it read the geometry
    // once, relying on the same resize having reached the other widgets.
    QTRY_COMPARE(window.findChild<QWidget *>("Header")->width(), 900);
    // The window grew by 300 by 100, so 556 by 200 becomes 856 by 300 while the top left corner
    // stays put.
    QCOMPARE(list->geometry(), QRect(22, 80, 856, 300));
    QCOMPARE(status->geometry(), QRect(22, 390, 856, 20));
    // The bar keeps its height of 56 and returns to the bottom edge: 500 - 56 = 444.
    QCOMPARE(bar->geometry(), QRect(0, 444, 900, 56));
    QCOMPARE(action->geometry(), QRect(16, 12, 100, 30)); // actions stay left
    QCOMPARE(close->geometry(), QRect(796, 12, 88, 30));  // Close keeps to the right edge
}

// Supplies main() with a QApplication, which widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(WidgetsTest)
#include "tst_widgets.moc"

// The windows at the scale the run was started with (QT_SCALE_FACTOR) in the
// desktop's light look and in a dark one: pictures to look at, and every text
// checked on the pixels for contrast with what is painted behind it.

#include "GuiTestSupport.h"
#include "ScriptedPrompts.h"
#include "TestSupport.h"

#include "app/MainForm.h"
#include "dialogs/AboutDialog.h"
#include "dialogs/HostProfilesDialog.h"
#include "dialogs/KeyPropertiesDialog.h"
#include "keys/KeyDiscovery.h"
#include "widgets/GradientPanel.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QStyle>
#include <QStyleFactory>
#include <QTabBar>
#include <QTableView>
#include <QtMath>
#include <QtTest>

#include <cmath>
#include <map>
#include <tuple>
#include <vector>

using namespace testsupport;

namespace {

// Weighs a pixel by the WCAG formula for relative luminance: each sRGB channel is made linear
// first, then the three are summed. The weights add up to 1, so black gives 0 and white gives 1.
// Alpha plays no part.
double luminance(QRgb pixel)
{
    auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(pixel)) + 0.7152 * channel(qGreen(pixel)) + 0.0722 * channel(qBlue(pixel));
}

// The brighter of the two goes on top, so the order of the arguments does not matter and the
// result is at least 1. Black on white gives 1.05 / 0.05 = 21. The 0.05 also keeps the divisor
// above zero for black.
double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of a text as painted: the most frequent colour of its area is
// the background, the pixel that stands out most from it is the text's core.
double paintedContrast(const QImage &picture, const QRect &area)
{
    // The alpha bits are forced on in each key, so pixels that differ only in alpha count as one
    // colour. QRect's bottom() and right() are the last pixels inside, hence the <= in both loops.
    // The caller must have clipped the area to the picture.
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[picture.pixel(x, y) | 0xff000000u];
    }
    QRgb background = 0;
    int most = -1;
    for (const auto &[colour, count] : counts) {
        // On a tie the colour with the lowest value wins, because the map is walked in rising
        // order and only a larger count replaces the choice.
        if (count > most) {
            most = count;
            background = colour;
        }
    }
    // An area of a single colour stays at 1.0, so text painted in its own background colour is
    // reported as unreadable.
    double best = 1.0;
    for (const auto &[colour, count] : counts)
        best = std::max(best, contrast(colour, background));
    return best;
}

QPalette darkPalette()
{
    // The colours of a common dark Fusion setup.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(53, 53, 53));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(35, 35, 35));
    dark.setColor(QPalette::AlternateBase, QColor(53, 53, 53));
    dark.setColor(QPalette::ToolTipBase, QColor(25, 25, 25));
    dark.setColor(QPalette::ToolTipText, Qt::white);
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, QColor(53, 53, 53));
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::BrightText, Qt::red);
    dark.setColor(QPalette::Link, QColor(42, 130, 218));
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, QColor(35, 35, 35));
    dark.setColor(QPalette::PlaceholderText, QColor(160, 160, 160));
    // setColor() without a group writes all colour groups, so these three must come after the
    // general roles above or they would be overwritten.
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(127, 127, 127));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(127, 127, 127));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(127, 127, 127));
    return dark;
}

} // namespace

// Qt Test runs init() and cleanup() around each row of windows_data(), so the light and the dark
// pass each get a fresh profile with fresh keys. windows() opens the windows and look() does the
// measuring for each of them.
class AppearanceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void windows_data();
    void windows();

private:
    void look(QWidget *window, const QString &name);

    std::unique_ptr<IsolatedProfile> m_profile;
    ScriptedPrompts m_prompts;
    // Used only in the names of the pictures; the measuring takes its ratio from the grabbed
    // picture.
    QString m_scale;
    QPalette m_lightPalette;
    QString m_lightStyle;
};

void AppearanceTest::initTestCase()
{
    m_scale = qEnvironmentVariable("QT_SCALE_FACTOR", "1");
    m_lightPalette = QApplication::palette();
    // The name is kept rather than the pointer, because QApplication::setStyle() deletes the style
    // it replaces. It must be read before the dark row changes the look.
    m_lightStyle = QApplication::style()->name();
    QDir().mkpath(VANTREL_SCREENSHOT_DIR);
}

void AppearanceTest::init()
{
    m_profile = std::make_unique<IsolatedProfile>();
    qputenv("SSH_AUTH_SOCK", QFile::encodeName(m_profile->root() + "/no-agent.sock"));
    // At least one key has to exist: windows() selects the first row and opens the properties of
    // the first key.
    GenerateKey(m_profile->sshFolder(), "id_ed25519", "ed25519", 0, "me@laptop");
    GenerateKey(m_profile->sshFolder(), "id_rsa", "rsa", 3072, "build server");
}

void AppearanceTest::cleanup()
{
    // The style goes back before the palette, so the saved colours have the last word. The windows
    // are gone by now, since they are locals of windows().
    QApplication::setStyle(QStyleFactory::create(m_lightStyle));
    QApplication::setPalette(m_lightPalette);
    m_profile.reset();
}

void AppearanceTest::windows_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// A failing QVERIFY here returns only from look(), so the caller must ask
// QTest::currentTestFailed() before it goes on.
void AppearanceTest::look(QWidget *window, const QString &name)
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QApplication::processEvents();
    const QPixmap grabbed = window->grab();
    QVERIFY(grabbed.save(QStringLiteral(VANTREL_SCREENSHOT_DIR "/appearance-%1-x%2.png").arg(name, m_scale)));
    const QImage picture = grabbed.toImage();
    const qreal ratio = grabbed.devicePixelRatio();
    // The scale reached the pixels: a window twice as large at scale 2.
    QVERIFY2(qAbs(picture.width() - window->width() * ratio) <= 1.0,
             qPrintable(QStringLiteral("%1 pixels wide at scale %2").arg(picture.width()).arg(ratio)));

    QStringList unreadable;
    // Each text with the part of its control it is painted in.
    std::vector<std::tuple<QWidget *, QRect, QString>> texts;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(window) || !widget->isEnabled())
            continue;
        // In the widget's own coordinates: the area inside its margins, cut to the widget so that
        // no neighbour's pixels are counted.
        const QRect whole = widget->contentsRect() & QRect(QPoint(0, 0), widget->size());
        if (auto *label = qobject_cast<QLabel *>(widget))
            texts.emplace_back(widget, whole, label->text());
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            texts.emplace_back(widget, whole, button->text());
        else if (auto *band = qobject_cast<TGradientPanel *>(widget))
            texts.emplace_back(widget, whole, band->Caption());
        else if (auto *tabs = qobject_cast<QTabBar *>(widget)) {
            // Each tab is measured alone, since the selected one may have another background than
            // the rest.
            for (int tab = 0; tab < tabs->count(); ++tab) {
                if (tabs->isTabEnabled(tab))
                    texts.emplace_back(widget, tabs->tabRect(tab), tabs->tabText(tab));
            }
        }
    }
    for (const auto &[widget, local, text] : texts) {
        if (text.trimmed().isEmpty())
            continue;
        const QRect inWindow(widget->mapTo(window, local.topLeft()), local.size());
        // Widget positions are in logical units and the picture is in device pixels. At ratio 1.5
        // a control at (10, 20) of 101 by 17 becomes (15, 30) of 151 by 25. The cut with
        // picture.rect() keeps paintedContrast() from reading outside the picture.
        const QRect area = QRect(QPoint(qFloor(inWindow.left() * ratio), qFloor(inWindow.top() * ratio)),
                                 QSize(qFloor(inWindow.width() * ratio), qFloor(inWindow.height() * ratio))) &
                           picture.rect();
        if (area.width() < 4 || area.height() < 4)
            continue;
        const double measured = paintedContrast(picture, area);
        // 3:1, what large text and the parts of a control need at least; the
        // texts that fail here are all but invisible.
        if (measured < 3.0)
            unreadable << QStringLiteral("%1 \"%2\" (%3:1)").arg(widget->objectName(), text).arg(measured, 0, 'f', 1);
    }
    // Failures are gathered first, so one run names all the unreadable texts of a window and not
    // just the first.
    QVERIFY2(unreadable.isEmpty(), qPrintable(name + ": " + unreadable.join(", ")));
}

void AppearanceTest::windows()
{
    QFETCH(bool, dark);
    if (dark) {
        // Style and palette are set before the form is built, so the windows are created in the
        // dark look. The light row keeps the look the program started with.
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        QApplication::setPalette(darkPalette());
    }
    const QString look_ = dark ? QStringLiteral("dark") : QStringLiteral("light");
    {
        TMainForm form(m_prompts);
        form.resize(880, 600);
        const QString shown = ShowMainWindow(form);
        QVERIFY2(shown.isEmpty(), qPrintable(shown));
        auto *keys = form.findChild<QTableView *>("FKeyList");
        keys->selectRow(0);
        look(&form, "main-" + look_);
        if (QTest::currentTestFailed())
            return;
        // The dialogs are children of the form but live on the stack. Being declared after it they
        // are destroyed before it, so the form never tries to delete them itself.
        TKeyPropertiesDialog properties(*form.Keys().front(), m_prompts, &form);
        look(&properties, "key-properties-" + look_);
        if (QTest::currentTestFailed())
            return;
        THostProfilesDialog hosts(&form, m_prompts);
        look(&hosts, "host-profiles-" + look_);
        if (QTest::currentTestFailed())
            return;
        TAboutDialog about(&form);
        look(&about, "about-" + look_);
    }
}

QTEST_MAIN(AppearanceTest)
#include "tst_appearance.moc"

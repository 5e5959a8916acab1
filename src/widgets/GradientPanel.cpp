/*
 * Paints a two-colour vertical band with one line of text over it. The constructor takes the
 * colours from the theme; SetCaption stores new text, asks for a repaint and announces the name
 * change to assistive technology.
 */
#include "GradientPanel.h"

#include "CaptionAccessible.h"
#include "Theme.h"

#include <QLinearGradient>
#include <QPainter>

namespace {

// The band is the window's heading; its caption is what a screen reader reads.
class TGradientPanelAccessible : public TCaptionAccessible<TGradientPanel>
{
public:
    explicit TGradientPanelAccessible(TGradientPanel *panel)
        : TCaptionAccessible(panel, QAccessible::Heading)
    {
    }
};

} // namespace

TGradientPanel::TGradientPanel(QWidget *AOwner)
    : QWidget(AOwner)
    , FColorTop(Theme::HeaderTop)
    , FColorBottom(Theme::HeaderBottom)
{
    // Qt does not clear the background first, so paintEvent must cover each pixel, which its
    // full-rect gradient does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    InstallAccessibleFactory<TGradientPanel, TGradientPanelAccessible>();
}

void TGradientPanel::SetCaption(const QString &caption)
{
    if (caption == FCaption)
        return;
    FCaption = caption;
    update();
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void TGradientPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, FColorTop);
    gradient.setColorAt(1, FColorBottom);
    painter.fillRect(rect(), gradient);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics metrics(font());
    // drawText at a point takes the baseline: height 40 with a font of height 16 and ascent 12
    // gives 12 + 12 = 24.
    const int top = (height() - metrics.height()) / 2;
    painter.drawText(QPoint(16, top + metrics.ascent()), FCaption);
}

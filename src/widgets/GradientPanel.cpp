#include "GradientPanel.h"

#include "Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLinearGradient>
#include <QPainter>

namespace {

// The band is the window's heading; its caption is what a screen reader reads.
class GradientPanelAccessible : public QAccessibleWidget
{
public:
    explicit GradientPanelAccessible(TGradientPanel *panel)
        : QAccessibleWidget(panel, QAccessible::Heading)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        const QString text = QAccessibleWidget::text(kind);
        if (kind == QAccessible::Name && text.isEmpty())
            return static_cast<TGradientPanel *>(widget())->Caption();
        return text;
    }
};

QAccessibleInterface *gradientPanelAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String(TGradientPanel::staticMetaObject.className()) && object->isWidgetType())
        return new GradientPanelAccessible(static_cast<TGradientPanel *>(object));
    return nullptr;
}

} // namespace

TGradientPanel::TGradientPanel(QWidget *AOwner)
    : QWidget(AOwner)
    , FColorTop(Theme::HeaderTop)
    , FColorBottom(Theme::HeaderBottom)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(gradientPanelAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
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
    const int top = (height() - metrics.height()) / 2;
    painter.drawText(QPoint(16, top + metrics.ascent()), FCaption);
}

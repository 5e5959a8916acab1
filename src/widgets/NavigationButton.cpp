#include "NavigationButton.h"

#include "ImageList.h"
#include "Theme.h"

#include <QMouseEvent>
#include <QPainter>

TSSHNavigationButton::TSSHNavigationButton(QWidget *AOwner)
    : QWidget(AOwner)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(178, 42);
}

void TSSHNavigationButton::SetCaption(const QString &caption)
{
    if (caption == FCaption)
        return;
    FCaption = caption;
    update();
}

void TSSHNavigationButton::SetImages(const TImageList *images)
{
    if (images == FImages)
        return;
    FImages = images;
    update();
}

void TSSHNavigationButton::SetImageIndex(int index)
{
    if (index == FImageIndex)
        return;
    FImageIndex = index;
    update();
}

void TSSHNavigationButton::SetActive(bool active)
{
    if (active == FActive)
        return;
    FActive = active;
    update();
}

bool TSSHNavigationButton::LoadPngResource(const QString &AResourceName)
{
    FPngImage = QPixmap(QStringLiteral(":/") + AResourceName);
    update();
    return !FPngImage.isNull();
}

void TSSHNavigationButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), FActive ? Theme::NavActiveFill : Theme::NavFill);
    // The outline covers (0, 0, Width, Height): its right and bottom lines fall on the last pixels.
    painter.setPen(QPen(FActive ? Theme::NavActiveLine : Theme::NavLine, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(0, 0, width() - 1, height() - 1);
    if (FActive)
        painter.fillRect(0, 0, 4, height(), Theme::NavActiveLine);

    if (!FPngImage.isNull()) {
        const QSize size = FPngImage.deviceIndependentSize().toSize();
        painter.drawPixmap(12, (height() - size.height()) / 2, FPngImage);
    } else if (FImages && FImageIndex >= 0 && FImageIndex < FImages->count()) {
        FImages->draw(painter, 12, (height() - FImages->size().height()) / 2, FImageIndex);
    }

    QFont captionFont(NavigationFontName());
    captionFont.setPointSize(9);
    captionFont.setBold(FActive);
    painter.setFont(captionFont);
    painter.setPen(Theme::NavText);
    const QRect textRect(46, 0, width() - 8 - 46, height());
    // "&" stays a character: no mnemonic handling in plain drawText.
    const QString shown = QFontMetrics(captionFont).elidedText(FCaption, Qt::ElideRight, textRect.width());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void TSSHNavigationButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked(this);
}

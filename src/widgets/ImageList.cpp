/*
 * Loads pixmaps from Qt resources and hands them out by position, in the order of the Add calls. A
 * failed load still appends an entry, so later indexes do not shift.
 */
#include "ImageList.h"

#include <QPainter>

namespace {

QString ResourcePath(const QString &name)
{
    return QStringLiteral(":/") + name;
}

} // namespace

TImageList::TImageList(QSize size)
    : FSize(size)
{
}

QPixmap TImageList::Image(int index) const
{
    // An index out of range gives a null pixmap, which Icon and Draw test for.
    return index >= 0 && index < Count() ? FImages[std::size_t(index)] : QPixmap();
}

QIcon TImageList::Icon(int index) const
{
    const QPixmap pixmap = Image(index);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

void TImageList::Draw(QPainter &painter, int x, int y, int index) const
{
    const QPixmap pixmap = Image(index);
    if (!pixmap.isNull())
        painter.drawPixmap(x, y, pixmap);
}

void TImageList::AddIconResource(const QString &name)
{
    const QIcon icon(ResourcePath(name));
    FImages.push_back(icon.pixmap(FSize));
}

void TImageList::AddPngResource(const QString &name, bool flatten, const QColor &background)
{
    QPixmap png(ResourcePath(name));
    if (!flatten) {
        FImages.push_back(png);
        return;
    }
    // A PNG that fails to load has an empty size, so its entry becomes a plain background block of
    // the list's size.
    QPixmap flat(png.size().isEmpty() ? FSize : png.size());
    flat.fill(background);
    QPainter painter(&flat);
    painter.drawPixmap(0, 0, png);
    painter.end();
    FImages.push_back(flat);
}

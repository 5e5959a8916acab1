#include "ImageList.h"

#include <QPainter>

namespace {

QString resourcePath(const QString &name)
{
    return QStringLiteral(":/") + name;
}

} // namespace

TImageList::TImageList(QSize size)
    : m_size(size)
{
}

QPixmap TImageList::image(int index) const
{
    return index >= 0 && index < count() ? m_images[std::size_t(index)] : QPixmap();
}

QIcon TImageList::icon(int index) const
{
    const QPixmap pixmap = image(index);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

void TImageList::draw(QPainter &painter, int x, int y, int index) const
{
    const QPixmap pixmap = image(index);
    if (!pixmap.isNull())
        painter.drawPixmap(x, y, pixmap);
}

void TImageList::addIconResource(const QString &name)
{
    const QIcon icon(resourcePath(name));
    m_images.push_back(icon.pixmap(m_size));
}

void TImageList::addPngResource(const QString &name, bool flatten, const QColor &background)
{
    QPixmap png(resourcePath(name));
    if (!flatten) {
        m_images.push_back(png);
        return;
    }
    QPixmap flat(png.size().isEmpty() ? m_size : png.size());
    flat.fill(background);
    QPainter painter(&flat);
    painter.drawPixmap(0, 0, png);
    painter.end();
    m_images.push_back(flat);
}
